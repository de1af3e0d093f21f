/*
 * Serves reads, seeks and tells from a byte vector. The constructor puts three static functions
 * into the HostFile, and a call through it gets back to the whole object by From. The three share
 * position, obey the knobs set on the object, and append a HostCall once the position is settled,
 * failed calls included.
 */
#include "support/memory_host_file.h"

#include <string.h>

#include <algorithm>
#include <type_traits>

namespace gftest {

static_assert(std::is_standard_layout<MemoryHostFile>::value,
              "the HostFile* to MemoryHostFile* cast needs standard layout");

MemoryHostFile::MemoryHostFile(std::vector<uint8_t> data)
    : bytes(std::move(data)) {
  // The host words are the host's own; a recognisable value makes a filter
  // that writes them visible in a debugger.
  file.hostWord0 = this;
  file.hostWord2 = this;
  file.read = &MemoryHostFile::Read;
  file.seek = &MemoryHostFile::Seek;
  file.tell = &MemoryHostFile::Tell;
}

// Holds just for a HostFile that is the first member of a MemoryHostFile; then both have the same
// address.
MemoryHostFile *MemoryHostFile::From(HostFile *file) {
  return reinterpret_cast<MemoryHostFile *>(file);
}

std::vector<HostCall> MemoryHostFile::CallsOf(HostCallKind kind) const {
  std::vector<HostCall> out;
  for (const HostCall &c : calls)
    if (c.kind == kind)
      out.push_back(c);
  return out;
}

int32_t VW_CALL MemoryHostFile::Read(HostFile *file, void *buffer,
                                     uint32_t count, uint32_t *countRead) {
  MemoryHostFile *self = From(file);
  // With no ranges given, short reads apply everywhere.
  bool limited = self->shortReadsIn.empty();
  for (const PositionRange &r : self->shortReadsIn)
    if (self->position >= r.from && self->position < r.to)
      limited = true;
  uint32_t limit = count;
  // Counts scripted reads and those outside the ranges too, so readCycle need not start at its
  // first entry: with a cycle of {1, 5} after a script of three, index 3 takes the 5.
  const uint32_t index = self->readCalls++;
  if (limited) {
    if (self->readScriptNext < self->readScript.size())
      limit = std::min(limit, self->readScript[self->readScriptNext++]);
    else if (!self->readCycle.empty())
      limit = std::min(limit, self->readCycle[index % self->readCycle.size()]);
    else if (self->maxRead != 0)
      limit = std::min(limit, self->maxRead);
  }
  // Stays 0 at or beyond the end, where the subtraction could wrap.
  uint32_t available = 0;
  if (self->position < self->bytes.size())
    available = static_cast<uint32_t>(self->bytes.size() - self->position);
  uint32_t given = std::min(limit, available);
  if (given != 0)
    memcpy(buffer, self->bytes.data() + self->position, given);
  self->position += given;
  self->bytesDelivered += given;
  *countRead = given;

  HostCall c;
  c.kind = HostCallKind::kRead;
  c.asked = count;
  c.given = given;
  c.posAfter = self->position;
  // The bytes are already delivered and the position has moved; readsFailFrom changes the status
  // alone.
  c.status = index >= self->readsFailFrom ? -1 : 0;
  self->calls.push_back(c);
  return c.status;
}

int32_t VW_CALL MemoryHostFile::Seek(HostFile *file, int32_t origin,
                                     int32_t offset) {
  MemoryHostFile *self = From(file);
  int64_t base = origin == 0 ? 0 : origin == 1 ? self->position : -1;
  // Worked out in 64 bits so that it can fall below 0 or pass 32 bits without wrapping: position 5
  // with origin 1 and offset -6 gives -1 and is refused.
  int64_t target = base + offset;
  int32_t status = 0;
  // Unknown origins and targets before the start or past 32 bits fail and
  // leave the position alone; anywhere after the end is fine.
  if (base < 0 || target < 0 || target > INT64_C(0xFFFFFFFF))
    status = -1;
  else
    self->position = static_cast<uint32_t>(target);

  HostCall c;
  c.kind = HostCallKind::kSeek;
  c.origin = origin;
  c.offset = offset;
  c.posAfter = self->position;
  c.status = status;
  self->calls.push_back(c);
  return status;
}

// An entry of tellFailsAt must equal the current position exactly, and a failed tell is still
// logged.
int32_t VW_CALL MemoryHostFile::Tell(HostFile *file, uint32_t *position) {
  MemoryHostFile *self = From(file);
  int32_t status = 0;
  if (self->tellFails ||
      std::find(self->tellFailsAt.begin(), self->tellFailsAt.end(),
                self->position) != self->tellFailsAt.end())
    status = -1;
  else
    *position = self->position;

  HostCall c;
  c.kind = HostCallKind::kTell;
  c.posAfter = self->position;
  c.status = status;
  self->calls.push_back(c);
  return status;
}

} // namespace gftest
