// HostFile objects for hosts that drive the filter: one over bytes in
// memory, one over a file on disk. Both log the calls the filter makes
// through them and can give short reads, failing reads and failing tells,
// as one options struct says, so a host can provoke what real files and
// real hosts do.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include <string>
#include <vector>

#include "giffilter/giffilter.h"

namespace refhost {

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

struct HostFileOptions {
  // Short reads: each read delivers at most the next readScript entry; once
  // the script is used up, at most maxRead bytes (0: no limit). A script
  // entry of 0 makes that read deliver nothing.
  std::vector<uint32_t> readScript;
  uint32_t maxRead = 0;
  // After the script, instead of maxRead: limits taken in turn, round and
  // round over every read of the session, so that a second pass over the
  // same bytes splits its reads differently from the first.
  std::vector<uint32_t> readCycle;
  // Reads from this one on (counting from 0) fail, still delivering.
  uint32_t readsFailFrom = UINT32_MAX;
  // Where short reads happen: when not empty, readScript, readCycle and
  // maxRead apply only to reads that start inside one of these ranges; a
  // read elsewhere delivers all it can and uses no script entry.
  std::vector<PositionRange> shortReadsIn;

  // A failing tell fails and leaves *position untouched. tellFails fails
  // every tell; tellFailsAt those made at these positions; tellFailFrom
  // (1-based, 0: none) the tells counted from there in steps of
  // tellFailEvery, tellFailTimes of them.
  bool tellFails = false;
  std::vector<uint32_t> tellFailsAt;
  uint32_t tellFailFrom = 0;
  uint32_t tellFailEvery = 1;
  uint32_t tellFailTimes = UINT32_MAX;

  // After this many calls in all every call fails and reads deliver
  // nothing, which ends the data for a filter that keeps calling (0: no
  // budget).
  uint64_t callBudget = 0;
  // What a failing call returns.
  int32_t failStatus = -1;
  // Keep every call in `calls`; off for long runs.
  bool logCalls = true;
};

// What both files share: the HostFile the filter is handed, the options
// and the log. HostFile is the first member of this standard-layout struct,
// so the HostFile* the filter passes back leads here, and from here down to
// the file it belongs to.
struct HostFileBase {
  HostFile file;
  HostFileOptions options;

  std::vector<HostCall> calls; // every call, in order (options.logCalls)
  uint32_t readCalls = 0;
  uint32_t tellCalls = 0;
  uint64_t allCalls = 0;
  uint64_t bytesDelivered = 0; // by all reads
  size_t readScriptNext = 0;
  bool budgetSpent = false;

  HostFile *hostFile() { return &file; }
  // Calls of one kind only, in order.
  std::vector<HostCall> CallsOf(HostCallKind kind) const;

protected:
  HostFileBase() = default;
  HostFileBase(const HostFileBase &) = delete;
  HostFileBase &operator=(const HostFileBase &) = delete;
  // The entries' shared part: the budget, the read limit at `position`,
  // whether this tell fails, and the log.
  bool OverBudget();
  uint32_t ReadLimit(uint32_t position, uint32_t count);
  bool TellFails(uint32_t position);
  int32_t Log(HostCall call);
};

struct MemoryHostFile : HostFileBase {
  std::vector<uint8_t> bytes;    // the file's own copy, unless borrowed
  const uint8_t *data = nullptr; // what reads deliver from
  size_t size = 0;
  uint32_t position = 0; // may lie beyond the end; reads there give 0 bytes

  explicit MemoryHostFile(std::vector<uint8_t> bytes = {},
                          const HostFileOptions &options = {});
  // Reads from memory the caller keeps alive, with no copy or allocation.
  void Borrow(const uint8_t *from, size_t count) {
    data = from;
    size = count;
  }
  static MemoryHostFile *From(HostFile *file);

  // The three entries the filter calls.
  static int32_t VW_CALL Read(HostFile *file, void *buffer, uint32_t count,
                              uint32_t *countRead);
  static int32_t VW_CALL Seek(HostFile *file, int32_t origin, int32_t offset);
  static int32_t VW_CALL Tell(HostFile *file, uint32_t *position);
};

// Over a file opened for reading; a read error of the stream fails the
// read, and seeks go where the C library puts them.
struct StdioHostFile : HostFileBase {
  FILE *fp = nullptr;
  uint64_t size = 0;

  StdioHostFile() = default;
  ~StdioHostFile();
  // Opens `path`; false, with `error` saying why, for a file that cannot
  // be opened, a directory, or a file whose first read fails.
  bool Open(const std::string &path, std::string *error,
            const HostFileOptions &options = {});
  static StdioHostFile *From(HostFile *file);

  static int32_t VW_CALL Read(HostFile *file, void *buffer, uint32_t count,
                              uint32_t *countRead);
  static int32_t VW_CALL Seek(HostFile *file, int32_t origin, int32_t offset);
  static int32_t VW_CALL Tell(HostFile *file, uint32_t *position);
};

} // namespace refhost
