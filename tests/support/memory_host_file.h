// A HostFile over bytes in memory, with a log of every call the filter
// makes through it, so tests can assert exact read/seek/tell sequences and
// provoke short reads and failing tells.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "giffilter/giffilter.h"

namespace gftest {

enum class HostCallKind { kRead, kSeek, kTell };

// The positions from..to - 1.
struct PositionRange {
  uint32_t from = 0;
  uint32_t to = 0;
};

// One call of a HostFile entry, as the filter made it.
struct HostCall {
  HostCallKind kind = HostCallKind::kRead;
  uint32_t asked = 0;    // read: count asked for
  uint32_t given = 0;    // read: count delivered
  int32_t origin = 0;    // seek: 0 start, 1 current
  int32_t offset = 0;    // seek
  uint32_t posAfter = 0; // position once the call returned
  int32_t status = 0;    // what the entry returned
};

// All members are public so the struct stays standard-layout: that is what
// makes the cast from the HostFile* the filter passes back well defined.
// Tests set the knobs directly.
struct MemoryHostFile {
  HostFile file; // must stay the first member

  std::vector<uint8_t> bytes;
  uint32_t position = 0; // may lie beyond the end; reads there give 0 bytes

  // Short reads: each read delivers at most the next readScript entry; once
  // the script is used up, at most maxRead bytes (0: no limit). A script
  // entry of 0 makes that read deliver nothing.
  std::vector<uint32_t> readScript;
  size_t readScriptNext = 0;
  uint32_t maxRead = 0;
  // After the script, instead of maxRead: limits taken in turn, round and
  // round over every read of the session, so that a second pass over the
  // same bytes splits its reads differently from the first.
  std::vector<uint32_t> readCycle;
  // Reads from this one on (counting from 0) return -1, still delivering.
  uint32_t readsFailFrom = UINT32_MAX;
  uint32_t readCalls = 0;
  // Where short reads happen: when not empty, readScript and maxRead apply
  // only to reads that start inside one of these ranges; a read elsewhere
  // delivers all it can and uses no script entry.
  std::vector<PositionRange> shortReadsIn;

  // A failing tell returns -1 and leaves *position untouched. tellFails
  // fails every tell; tellFailsAt only those made at these positions.
  bool tellFails = false;
  std::vector<uint32_t> tellFailsAt;

  std::vector<HostCall> calls; // every call, in order
  uint64_t bytesDelivered = 0; // by all reads

  explicit MemoryHostFile(std::vector<uint8_t> data = {});
  MemoryHostFile(const MemoryHostFile &) = delete;
  MemoryHostFile &operator=(const MemoryHostFile &) = delete;

  HostFile *hostFile() { return &file; }
  static MemoryHostFile *From(HostFile *file);

  // Calls of one kind only, in order.
  std::vector<HostCall> CallsOf(HostCallKind kind) const;

  // The three entries the filter calls.
  static int32_t VW_CALL Read(HostFile *file, void *buffer, uint32_t count,
                              uint32_t *countRead);
  static int32_t VW_CALL Seek(HostFile *file, int32_t origin, int32_t offset);
  static int32_t VW_CALL Tell(HostFile *file, uint32_t *position);
};

} // namespace gftest
