/*
 * Serves a filter's reads, seeks and tells from memory or from a C stream, with the short reads
 * and failures the options ask for. Each entry gets its own object back from the HostFile pointer,
 * charges the call to the shared budget, does the work, and returns its status through Log. The
 * counters in the shared base run for the object's whole life, so seeking back doesn't restart a
 * script or a failure count.
 */
#include "refhost/host_file.h"

#include <errno.h>
#include <string.h>
#include <sys/stat.h>

#include <algorithm>
#include <type_traits>

namespace refhost {

static_assert(std::is_standard_layout<HostFileBase>::value,
              "the HostFile* to HostFileBase* cast needs standard layout");

namespace {

// The host words are the host's own; a recognisable value makes a filter
// that writes them visible in a debugger.
template <typename F> void Hook(F *self) {
  self->file.hostWord0 = self;
  self->file.hostWord2 = self;
  // F's own entries go in, because each casts the HostFile back with F::From; entries of another
  // type would treat the object as the wrong struct.
  self->file.read = &F::Read;
  self->file.seek = &F::Seek;
  self->file.tell = &F::Tell;
}

HostCall SeekCall(int32_t origin, int32_t offset, uint32_t posAfter) {
  HostCall c;
  c.kind = HostCallKind::kSeek;
  c.origin = origin;
  c.offset = offset;
  c.posAfter = posAfter;
  return c;
}

HostCall ReadCall(uint32_t asked, uint32_t given, uint32_t posAfter) {
  HostCall c;
  c.kind = HostCallKind::kRead;
  c.asked = asked;
  c.given = given;
  c.posAfter = posAfter;
  return c;
}

HostCall TellCall(uint32_t posAfter) {
  HostCall c;
  c.kind = HostCallKind::kTell;
  c.posAfter = posAfter;
  return c;
}

} // namespace

// Returns copies, in call order; the result is empty when logCalls is off.
std::vector<HostCall> HostFileBase::CallsOf(HostCallKind kind) const {
  std::vector<HostCall> out;
  for (const HostCall &c : calls)
    if (c.kind == kind)
      out.push_back(c);
  return out;
}

// Counts the call even when there is no budget, so allCalls stays a true total. With callBudget 3,
// calls 1 to 3 pass and the fourth sets budgetSpent; every later call fails too.
bool HostFileBase::OverBudget() {
  if (++allCalls <= options.callBudget || options.callBudget == 0)
    return false;
  budgetSpent = true;
  return true;
}

// Picks the cap for one read: the script first, then the cycle, then maxRead. The cycle is indexed
// by the number of the read, which also counts scripted reads and those outside the ranges. With
// readScript {5} and readCycle {3, 1}, read 0 gets at most 5 bytes, read 1 at most 1 (1 % 2 = 1)
// and read 2 at most 3.
uint32_t HostFileBase::ReadLimit(uint32_t position, uint32_t count) {
  const HostFileOptions &o = options;
  bool limited = o.shortReadsIn.empty();
  for (const PositionRange &r : o.shortReadsIn)
    if (position >= r.from && position < r.to)
      limited = true;
  const uint32_t index = readCalls++;
  if (!limited)
    return count;
  if (readScriptNext < o.readScript.size())
    return std::min(count, o.readScript[readScriptNext++]);
  if (!o.readCycle.empty())
    return std::min(count, o.readCycle[index % o.readCycle.size()]);
  return o.maxRead != 0 ? std::min(count, o.maxRead) : count;
}

// The three conditions are alternatives; one is enough to fail the tell. With tellFailFrom 2,
// tellFailEvery 3 and tellFailTimes 2, tells 2 and 5 fail, while tell 8 passes because (8 - 2) / 3
// = 2 is no longer below 2.
bool HostFileBase::TellFails(uint32_t position) {
  const HostFileOptions &o = options;
  const uint32_t i = ++tellCalls; // 1-based
  const bool counted = o.tellFailFrom != 0 && i >= o.tellFailFrom &&
                       (i - o.tellFailFrom) % o.tellFailEvery == 0 &&
                       (i - o.tellFailFrom) / o.tellFailEvery < o.tellFailTimes;
  return o.tellFails || counted ||
         std::find(o.tellFailsAt.begin(), o.tellFailsAt.end(), position) !=
             o.tellFailsAt.end();
}

// Gives back the status whether or not the call is kept, so turning logging off doesn't change
// what the filter sees.
int32_t HostFileBase::Log(HostCall call) {
  if (options.logCalls)
    calls.push_back(call);
  return call.status;
}

// ---- over memory ----------------------------------------------------------

MemoryHostFile::MemoryHostFile(std::vector<uint8_t> own,
                               const HostFileOptions &o)
    : bytes(std::move(own)) {
  options = o;
  // Points data at the object's own bytes; a later Borrow redirects reads without touching that
  // vector.
  Borrow(bytes.data(), bytes.size());
  Hook(this);
}

// Goes through the base because HostFile is its first member, then down to the type that installed
// the entry. Valid only for a HostFile embedded in a MemoryHostFile.
MemoryHostFile *MemoryHostFile::From(HostFile *file) {
  return static_cast<MemoryHostFile *>(reinterpret_cast<HostFileBase *>(file));
}

int32_t VW_CALL MemoryHostFile::Read(HostFile *file, void *buffer,
                                     uint32_t count, uint32_t *countRead) {
  MemoryHostFile *self = From(file);
  // Taken before ReadLimit advances the counter, so it is this read's number from 0. With
  // readsFailFrom 2 the third read is the first to fail, yet its bytes are still delivered and the
  // position still moves.
  const uint32_t index = self->readCalls;
  uint32_t given = 0;
  if (!self->OverBudget()) {
    uint32_t available = 0;
    // A seek may have left the position past the end, where the unsigned subtraction would wrap to
    // a huge count.
    if (self->position < self->size)
      available = static_cast<uint32_t>(self->size - self->position);
    given = std::min(self->ReadLimit(self->position, count), available);
  }
  if (given != 0)
    memcpy(buffer, self->data + self->position, given);
  self->position += given;
  self->bytesDelivered += given;
  *countRead = given;
  HostCall c = ReadCall(count, given, self->position);
  if (self->budgetSpent || index >= self->options.readsFailFrom)
    c.status = self->options.failStatus;
  return self->Log(c);
}

int32_t VW_CALL MemoryHostFile::Seek(HostFile *file, int32_t origin,
                                     int32_t offset) {
  MemoryHostFile *self = From(file);
  // The sum is done in 64 bits so that a position near the 32-bit limit plus an offset can't wrap.
  // An unknown origin gets base -1, which is tested on its own: offset 5 would otherwise give the
  // valid-looking target 4.
  int64_t base = origin == 0 ? 0 : origin == 1 ? self->position : -1;
  int64_t target = base + offset;
  int32_t status = 0;
  // Unknown origins and targets before the start or past 32 bits fail and
  // leave the position alone; anywhere after the end is fine.
  if (self->OverBudget() || base < 0 || target < 0 ||
      target > INT64_C(0xFFFFFFFF))
    status = self->options.failStatus;
  else
    self->position = static_cast<uint32_t>(target);
  HostCall c = SeekCall(origin, offset, self->position);
  c.status = status;
  return self->Log(c);
}

int32_t VW_CALL MemoryHostFile::Tell(HostFile *file, uint32_t *position) {
  MemoryHostFile *self = From(file);
  HostCall c = TellCall(self->position);
  // Once the budget is spent TellFails isn't reached, so such tells don't advance tellCalls.
  if (self->OverBudget() || self->TellFails(self->position))
    c.status = self->options.failStatus;
  else
    *position = self->position;
  return self->Log(c);
}

// ---- over a file ----------------------------------------------------------

StdioHostFile::~StdioHostFile() {
  if (fp != nullptr)
    fclose(fp);
}

bool StdioHostFile::Open(const std::string &path, std::string *error,
                         const HostFileOptions &o) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) {
    *error = std::string("cannot open: ") + strerror(errno);
    return false;
  }
  // Checked here because fopen can succeed on a directory when opening for reading.
  if (S_ISDIR(st.st_mode)) {
    *error = "is a directory";
    return false;
  }
  fp = fopen(path.c_str(), "rb");
  if (fp == nullptr) {
    *error = std::string("cannot open: ") + strerror(errno);
    return false;
  }
  // A read of the first byte tells unreadable files (and special files that
  // fail on read) apart before the filter sees them.
  int c = fgetc(fp);
  // An empty file also gives EOF but no stream error, so it is accepted.
  if (c == EOF && ferror(fp)) {
    *error = std::string("cannot read: ") + strerror(errno);
    fclose(fp);
    fp = nullptr;
    return false;
  }
  // Undoes the probe: back to byte 0, with the end-of-file mark cleared.
  rewind(fp);
  size = static_cast<uint64_t>(st.st_size);
  options = o;
  // The entries are installed last, so only a successful Open makes hostFile() usable.
  Hook(this);
  return true;
}

StdioHostFile *StdioHostFile::From(HostFile *file) {
  return static_cast<StdioHostFile *>(reinterpret_cast<HostFileBase *>(file));
}

int32_t VW_CALL StdioHostFile::Read(HostFile *file, void *buffer,
                                    uint32_t count, uint32_t *countRead) {
  StdioHostFile *self = From(file);
  const uint32_t index = self->readCalls;
  // ftell costs a system call: only when the position is wanted.
  const HostFileOptions &o = self->options;
  // When skipped, the 0 is harmless: ReadLimit looks at the position only if there are ranges, and
  // the logged position is then dropped.
  const long at = o.logCalls || !o.shortReadsIn.empty() ? ftell(self->fp) : 0;
  uint32_t given = 0;
  bool failed = self->OverBudget();
  if (!failed) {
    uint32_t limit = self->ReadLimit(static_cast<uint32_t>(at), count);
    given = static_cast<uint32_t>(fread(buffer, 1, limit, self->fp));
    // The stream's error mark is sticky, so after one read error later reads keep failing until a
    // seek clears it.
    failed = ferror(self->fp) != 0 || index >= self->options.readsFailFrom;
  }
  self->bytesDelivered += given;
  *countRead = given;
  HostCall c = ReadCall(count, given, static_cast<uint32_t>(at) + given);
  if (failed)
    c.status = self->options.failStatus;
  return self->Log(c);
}

int32_t VW_CALL StdioHostFile::Seek(HostFile *file, int32_t origin,
                                    int32_t offset) {
  StdioHostFile *self = From(file);
  // A negative offset from the start is refused before the stream is touched; the budget comes
  // first so that refused seeks are counted as well.
  bool ok =
      !self->OverBudget() && (origin == 1 || (origin == 0 && offset >= 0));
  if (ok) {
    // fseek drops the end-of-file mark but not the error mark, which would make the next read
    // report failure.
    clearerr(self->fp);
    ok = fseek(self->fp, offset, origin == 0 ? SEEK_SET : SEEK_CUR) == 0;
  }
  const long at = self->options.logCalls ? ftell(self->fp) : 0;
  HostCall c = SeekCall(origin, offset, static_cast<uint32_t>(at));
  c.status = ok ? 0 : self->options.failStatus;
  return self->Log(c);
}

int32_t VW_CALL StdioHostFile::Tell(HostFile *file, uint32_t *position) {
  StdioHostFile *self = From(file);
  const long p = ftell(self->fp);
  HostCall c = TellCall(static_cast<uint32_t>(p));
  // A failed ftell is ruled out before TellFails, so it neither counts as a tell nor is compared
  // with tellFailsAt as a converted -1.
  if (self->OverBudget() || p < 0 || self->TellFails(static_cast<uint32_t>(p)))
    c.status = self->options.failStatus;
  else
    *position = static_cast<uint32_t>(p);
  return self->Log(c);
}

} // namespace refhost
