// The fuzz target: one whole host session over the input.
//
// Input layout:  [ GIF bytes ][ control bytes ][ n ]
// The last byte n gives the count of control bytes before it (n & 63,
// capped at what is there); every host decision comes from them, so the
// fuzzer explores host behaviour and file contents together. A file with
// n = 0 (or control bytes that are all 0) runs as a plain host: full
// reads, a working tell, every break answered 1, no returns.
//
// Control bytes (missing ones read as 0):
//   c[0] flags  bit0 short reads        bit1 reads that give nothing now
//               bit2 failing tell       bit3 one allocation fails   and then
//               bit4 hostile records    bit5 extra calls after the end
//               bit6 answer 0 to some breaks (c[1] picks which)
//               bit7 answer 0 to end breaks too (the filter goes on)
//   c[1] break answers: with bit6, break i is answered 0 unless
//        i % (c[1] % 16 + 2) == 0
//   c[2] short reads: at most c[2] % 64 + 1 bytes; with bit7 only every
//        ((c[2] >> 6) & 1) + 2nd read is short
//   c[3] tell failure: mode c[3] & 3 (0 always, 1 every n-th, 2 from the
//        n-th on, 3 only the n-th), n = (c[3] >> 2) + 1
//   c[4] with flag bit3, allocation c[4] % 16 + 1 fails, counted from
//        VwAllocProc; bit6 slot numbers out of range and a null routine;
//        bit7 VwStreamOpen of another file type first
//   c[5..] actions, 4 bytes each: delay (host steps to wait), op, a, b
// With bit 0x40 of n, three more host bytes come before the actions:
//   c[5] flags  bit0 reads whose sizes follow a running count of read
//               calls: read i of the session gives at most
//               1 + (i * c[6] + c[7]) % (c[2] % 64 + 1) bytes, so a second
//               pass over the same bytes splits its reads differently
//   c[6], c[7]  the multiplier and the offset of those sizes
//   c[8..] actions, with two more operations (op % 8): 6 reads now, even
//        at a place after an image's last row; 7 starts one more section
//        after a break of kind 2 (it must be the empty one)
//
// What it asserts (see README.md for the derivations):
//   - every entry point returns: calls through the HostFile and to the
//     output routines per entry point stay under a budget, and the host
//     loop ends within a call budget that grows only with rows and returns;
//   - in a straight run (no return, no hostile record, no failing tell, no
//     empty reads) the bytes read stay below 2 * size + 13 + 5141 per
//     section, every VwStreamRead delivers a break, and the sections never
//     outnumber the image separators;
//   - rows handed out per section never exceed its height, and never come
//     without a BitmapHeader;
//   - section starts move forward through the file between two returns,
//     and never outnumber the bytes 0x2C (+ 1), whatever the host does;
//   - arguments of every output call are in range and carry user1/user2;
//   - nothing is handed out after a break of kind 2 or 3 in its section,
//     and a section started after a break of kind 2 is the empty one;
//   - two records of one place hold the same place, however the filter
//     got there;
//   - after VwStreamClose, VwLocalDown and VwFreeProc no block is left;
//   - VwGetInfo and VwGetRtns write nothing past the sizes they are given.
// With GF_FUZZ_STRICT=1 it also asserts that a return to a recorded place
// hands out the same section kinds, headers, palettes, rows, breaks and
// reports as the straight run did after that place.
//
// The control bytes become a Plan (DecodePlan); the session carries it out
// through the reference host's protocol driver (refhost/driver.h), which
// makes the calls, keeps what the host knows (the section's header, the
// rows it holds, the break before its place, the places it recorded) and
// holds the outputs to the straight run, while the checks here observe
// every output.
// GF_FUZZ_RELAX=bytes,sections,... switches single checks off, so a long
// run can go on past a known finding.
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "giffilter/giffilter.h"
#include "giffilter/testing.h"
#include "refhost/driver.h"
#include "refhost/host_file.h"
#include "refhost/return_oracle.h"

// Set by the replayer to the file being run, for the failure message.
extern "C" const char *gf_fuzz_input_name;
const char *gf_fuzz_input_name = nullptr;

namespace {

// ---- checks ------------------------------------------------------------

enum Check : unsigned {
  kCheckBytes = 1u << 0,       // straight-run byte bound
  kCheckSections = 1u << 1,    // sections <= image separators
  kCheckIdle = 1u << 2,        // straight VwStreamRead without a break
  kCheckRows = 1u << 3,        // rows per section <= height
  kCheckBudget = 1u << 4,      // host loop call budget
  kCheckForward = 1u << 5,     // section starts move forward
  kCheckIdentity = 1u << 6,    // returns re-deliver the same rows, breaks
  kCheckLeaks = 1u << 7,       // no block left after the session
  kCheckArgs = 1u << 8,        // output call arguments
  kCheckEntry = 1u << 9,       // per-entry-point call budgets
  kCheckEmptyOpen = 1u << 10,  // no image at the open: one section at most
  kCheckTellRows = 1u << 11,   // kCheckRows against the header, after a
                               // HostTell failed
  kCheckEndless = 1u << 12,    // sections since a return <= bytes 0x2C + 1
  kCheckReturnRows = 1u << 13, // kCheckRows against the header, after a
                               // return
  kCheckAfterEnd = 1u << 14,   // nothing after an end break; the empty
                               // section after a break of kind 2
  kCheckSamePlace = 1u << 15,  // two records of one place are equal
};

struct CheckName {
  const char *name;
  unsigned bit;
};
const CheckName kCheckNames[] = {
    {"bytes", kCheckBytes},         {"sections", kCheckSections},
    {"idle", kCheckIdle},           {"rows", kCheckRows},
    {"budget", kCheckBudget},       {"forward", kCheckForward},
    {"identity", kCheckIdentity},   {"leaks", kCheckLeaks},
    {"args", kCheckArgs},           {"entry", kCheckEntry},
    {"emptyopen", kCheckEmptyOpen}, {"tellrows", kCheckTellRows},
    {"endless", kCheckEndless},     {"returnrows", kCheckReturnRows},
    {"afterend", kCheckAfterEnd},   {"sameplace", kCheckSamePlace},
};

unsigned gChecks = ~0u & ~kCheckIdentity;
unsigned gBaseChecks = gChecks; // from the environment, before any file's

unsigned Relaxed(unsigned checks, const char *names) {
  if (names == nullptr)
    return checks;
  for (const CheckName &c : kCheckNames) {
    // Whole names only: "rows" must not switch off "rowsfoo".
    size_t len = strlen(c.name);
    for (const char *hit = strstr(names, c.name); hit != nullptr;
         hit = strstr(hit + 1, c.name)) {
      bool startOk = hit == names || hit[-1] == ',' || hit[-1] == ' ';
      bool endOk = hit[len] == 0 || hit[len] == ',' || hit[len] == ' ';
      if (startOk && endOk)
        checks &= ~c.bit;
    }
  }
  return checks;
}
bool gVerbose = false;
bool gTrace = false;
uint64_t gMaxStoreBytes = 0;
bool gConfigured = false;

#define TRACE(...)                                                             \
  do {                                                                         \
    if (gTrace)                                                                \
      fprintf(stderr, __VA_ARGS__);                                            \
  } while (0)

void Configure() {
  if (gConfigured)
    return;
  gConfigured = true;
  const char *strict = getenv("GF_FUZZ_STRICT");
  if (strict != nullptr && strict[0] == '1')
    gChecks |= kCheckIdentity;
  gChecks = Relaxed(gChecks, getenv("GF_FUZZ_RELAX"));
  gBaseChecks = gChecks;
  const char *verbose = getenv("GF_FUZZ_VERBOSE");
  gVerbose = verbose != nullptr && verbose[0] == '1';
  // A limit on the allocation calls of one entry point: 8, plus 16 for
  // each MiB (the count of 64 KiB growths); the next call fails as an
  // allocation would (0: no limit). It dates from an InterlaceStore that
  // grew by 64 KiB, which under ASan (realloc always moves) cost seconds
  // per input; the store now doubles and reaches its largest size, 64 MiB,
  // in ten calls, so the limit no longer stops a store's growth.
  const char *store = getenv("GF_FUZZ_MAX_STORE_MB");
  if (store != nullptr)
    gMaxStoreBytes = strtoull(store, nullptr, 10) << 20;
  const char *trace = getenv("GF_FUZZ_TRACE");
  gTrace = trace != nullptr && trace[0] == '1';
  gVerbose = gVerbose || gTrace;
}

// What the session was doing, for failure messages.
const char *gEntry = "none";
unsigned long gStep = 0;

const char *CheckNameOf(unsigned bit) {
  for (const CheckName &c : kCheckNames)
    if (c.bit == bit)
      return c.name;
  return "?";
}

[[noreturn]] void Fail(const char *check, const char *fmt, ...) {
  fprintf(stderr, "\ngiffilter fuzz: check \"%s\" failed", check);
  if (gf_fuzz_input_name != nullptr)
    fprintf(stderr, " on %s", gf_fuzz_input_name);
  fprintf(stderr, " (host step %lu, in %s): ", gStep, gEntry);
  va_list ap;
  va_start(ap, fmt);
  vfprintf(stderr, fmt, ap);
  va_end(ap);
  fprintf(stderr, "\n");
  abort();
}

#define CHECK(bit, cond, ...)                                                  \
  do {                                                                         \
    if ((gChecks & (bit)) && !(cond))                                          \
      Fail(CheckNameOf(bit), __VA_ARGS__);                                     \
  } while (0)

// ---- control bytes -----------------------------------------------------

struct Control {
  const uint8_t *p = nullptr;
  size_t n = 0;
  size_t at = 0;
  bool extended = false; // bit 0x40 of the count byte: c[5..7] and ops 6, 7
  uint8_t Byte() { return at < n ? p[at++] : 0; }
};

enum Flag : uint8_t {
  kFlagShortReads = 0x01,
  kFlagEmptyReads = 0x02,
  kFlagTellFails = 0x04,
  kFlagAllocFails = 0x08,
  kFlagHostile = 0x10,
  kFlagExtraCalls = 0x20,
  kFlagSomeZero = 0x40,
  kFlagIgnoreEnd = 0x80,
};

// c[5] with the extended layout.
enum Flag2 : uint8_t {
  kFlag2CountedReads = 0x01,
};

// ---- the HostFile over the input ---------------------------------------

// The reference host's file over the input, behind entries of the fuzz
// target's own that check every call first. The filter is handed `file`.
struct FuzzFile {
  HostFile file;
  refhost::MemoryHostFile mem;

  // knobs, turned into mem's read cycle
  uint32_t shortMax = 0;   // 0: full reads
  uint32_t shortEvery = 1; // which reads are short
  uint32_t countedMod = 0; // 0: off; else read i gives at most
  uint32_t countedK = 0;   //   1 + (i * countedK + countedM) % countedMod
  uint32_t countedM = 0;
  uint8_t emptyPattern = 0; // bits of read index % 8: that read gives 0

  // counters
  uint64_t callsInEntry = 0;
  bool tellEverFailed = false;
  bool emptyGiven = false;
  bool shortGiven = false;

  const uint8_t *data() const { return mem.data; }
  uint32_t size() const { return static_cast<uint32_t>(mem.size); }
  uint32_t pos() const { return mem.position; }

  // The limits of the knobs, one per read index, over a whole period of
  // them. The count runs over the whole session, so the same request gets
  // another size on the next pass over the same bytes.
  void MakeReadCycle() {
    if (shortMax == 0 && countedMod == 0 && emptyPattern == 0)
      return;
    // A multiple of every period in use (at most 3 * 64 * 8 reads).
    const uint32_t n = (shortMax != 0 ? shortEvery : 1) *
                       (countedMod != 0 ? countedMod : 1) *
                       (emptyPattern != 0 ? 8 : 1);
    std::vector<uint32_t> &cycle = mem.options.readCycle;
    cycle.assign(n, UINT32_MAX);
    for (uint32_t i = 0; i < n; ++i) {
      if (shortMax != 0 && i % shortEvery == 0)
        cycle[i] = shortMax;
      if (countedMod != 0)
        cycle[i] =
            std::min(cycle[i], 1 + (i * countedK + countedM) % countedMod);
      if (emptyPattern != 0 && (emptyPattern >> (i % 8)) & 1)
        cycle[i] = 0;
    }
  }
};

FuzzFile &TheFile();

// Calls through the HostFile within one entry point. A loop that keeps
// calling the file without end shows here rather than as a timeout.
uint64_t gHostCallBudget = 0;

void CountHostCall(FuzzFile *f) {
  ++f->callsInEntry;
  CHECK(kCheckEntry, f->callsInEntry <= gHostCallBudget,
        "more than %llu HostFile calls in one entry point: it does not return",
        static_cast<unsigned long long>(gHostCallBudget));
}

int32_t VW_CALL FileRead(HostFile *, void *buffer, uint32_t count,
                         uint32_t *countRead) {
  FuzzFile *f = &TheFile();
  CountHostCall(f);
  CHECK(kCheckArgs, countRead != nullptr, "HostRead without a count pointer");
  CHECK(kCheckArgs, count <= 4608, "HostRead of %u bytes at once", count);
  CHECK(kCheckArgs, buffer != nullptr || count == 0, "HostRead into null");
  const std::vector<uint32_t> &cycle = f->mem.options.readCycle;
  if (!cycle.empty()) {
    const uint32_t most = cycle[f->mem.readCalls % cycle.size()];
    f->emptyGiven |= most == 0;
    f->shortGiven |= most < count;
  }
  const uint32_t at = f->pos();
  int32_t status = refhost::MemoryHostFile::Read(f->mem.hostFile(), buffer,
                                                 count, countRead);
  // The whole destination must be writable: touch its last byte too so a
  // buffer too small for what was asked shows even on a short read.
  if (*countRead != 0)
    static_cast<volatile uint8_t *>(buffer)[count - 1] =
        static_cast<volatile uint8_t *>(buffer)[count - 1];
  TRACE("    read %u at %u: %u\n", count, at, *countRead);
  return status;
}

int32_t VW_CALL FileSeek(HostFile *, int32_t origin, int32_t offset) {
  FuzzFile *f = &TheFile();
  CountHostCall(f);
  CHECK(kCheckArgs, origin == 0 || origin == 1, "HostSeek origin %d", origin);
  TRACE("    seek %d %d\n", origin, offset);
  // A target outside 32 bits fails and leaves the position where it was.
  return refhost::MemoryHostFile::Seek(f->mem.hostFile(), origin, offset);
}

int32_t VW_CALL FileTell(HostFile *, uint32_t *position) {
  FuzzFile *f = &TheFile();
  CountHostCall(f);
  CHECK(kCheckArgs, position != nullptr, "HostTell without a pointer");
  int32_t status = refhost::MemoryHostFile::Tell(f->mem.hostFile(), position);
  if (status != 0) {
    f->tellEverFailed = true;
    TRACE("    (tell %u fails)\n", f->mem.tellCalls);
  }
  return status;
}

// ---- the session ---------------------------------------------------------

// Where a section's outputs have got to, in the order they must come.
enum class SectionStep {
  kNone,         // no section kind yet
  kKind,         // the section kind: its BitmapHeader is next
  kHeader,       // the header: a palette (kind 8) or rows next
  kPaletteBegun, // palette entries, then its end
  kPaletteEnded, // rows; also where a return leaves the host
};

struct Session {
  // The host session: the protocol driver makes every entry point call
  // from the open on, holds the outputs to the straight run and keeps what
  // the host knows (the section's header, the rows it holds, the break
  // before its place, the places it recorded); the session keeps what the
  // checks need beyond that.
  std::unique_ptr<refhost::ProtocolDriver> driver;
  FuzzFile file;
  uint8_t flags = 0;
  uint8_t answerPeriod = 2;

  // the order and the end of the current section (args, afterend)
  SectionStep step = SectionStep::kNone;
  long sectionKinds = 0;   // section kinds received in all
  long rowsSinceStart = 0; // rows since the section start or a return
  int paletteEntries = 0;
  int atEnd = 0;            // 2 or 3: the section has had its end break (or the
                            // host returned to a place after one): nothing more
                            // may come in it
  bool endByReturn = false; // atEnd or the driver's afterEnd come from a
                            // return
  long standingAt = -1;     // record whose place the host stands at (it
                            // returned there or recorded it, and nothing has
                            // come since); -1 none
  uint64_t outputsInEntry = 0;

  // what the host knows of the straight sequence (the driver's oracle:
  // headers, rows, breaks and reports as first seen, section by section)
  // is followed while the driver tracks the host's place: not once a
  // record was restored without its seek or a hostile record was used
  bool tracking() const { return driver->tracking(); }
  FilterInstance *inst() const { return driver->instance(); }
  const BitmapHeader *header() const { return driver->header(); }
  bool hostileUsed = false; // a hostile record has been given to VwSetData
  bool allocFailed = false; // an allocation was made to fail
  long allocTarget = 0;     // the allocation (1-based) made to fail; 0 none
  long armedAt = 0;         // allocation the memory layer will fail; 0 none
  bool straight = true;     // no return and no hostile record yet
  long restores = 0;

  // sections and forward motion
  long sectionsStarted = 0;
  long sectionsAfterEnd = 0; // of those, started after a break of kind 2
  long sectionsSinceReturn = 0;
  int64_t lastSectionStart = -1;

  // budgets
  uint64_t calls = 0;
  uint64_t budget = 64;
};

Session *gS = nullptr;
FuzzFile &TheFile() { return gS->file; }

// What the filter knows of its place, through the test accessor.
GfTestView ViewOf(const FilterInstance *inst) {
  GfTestView v;
  GfTestViewOf(inst, &v);
  return v;
}

bool AllocationHasFailed() {
  const Session &s = *gS;
  return s.allocFailed ||
         (s.armedAt != 0 && GfTestMemGetStats().allocCalls >= s.armedAt);
}

// Whether a return can be held to the first pass (its rows and headers,
// the records made on the way): not when the first pass could not give
// what a return gives. A failed allocation is not
// repeated, so a store that failed the first time may hold the rows when
// the image is rebuilt; a failed tell loses the decoder's place, so the
// rows ran out where a return with a working tell decodes them. An empty
// read ends the file where it stood, for the returns too.
bool ReturnsComparable() {
  const Session &s = *gS;
  return !(s.file.tellEverFailed || AllocationHasFailed());
}

// The check a return's rows and headers are held to.
unsigned IdentityCheck() {
  return ReturnsComparable() ? static_cast<unsigned>(kCheckIdentity) : 0u;
}

// Two records of one place: the same conditions as the rows of a return,
// and no hostile record used before (a record made after one holds
// whatever place the hostile one named).
unsigned SamePlaceCheck() {
  const Session &s = *gS;
  return ReturnsComparable() && !s.hostileUsed
             ? static_cast<unsigned>(kCheckSamePlace)
             : 0u;
}

// Output after an end break is a fault wherever it comes from; after a
// return to a place behind an end, only when the return can be compared
// with the first pass at all.
unsigned AfterEndCheck() {
  const Session &s = *gS;
  return !s.endByReturn || (ReturnsComparable() && !s.hostileUsed)
             ? static_cast<unsigned>(kCheckAfterEnd)
             : 0u;
}

constexpr uint64_t kOutputBudgetPerEntry = 8u << 20;

void CountOutput(uint32_t u1, uint32_t u2) {
  Session &s = *gS;
  const refhost::OutputRecorder &r = s.driver->recorder();
  CHECK(kCheckArgs, u1 == r.user1() && u2 == r.user2(),
        "output call with user values %08x %08x", u1, u2);
  ++s.outputsInEntry;
  CHECK(kCheckEntry, s.outputsInEntry <= kOutputBudgetPerEntry,
        "more than %llu output calls in one entry point: it does not return",
        static_cast<unsigned long long>(kOutputBudgetPerEntry));
}

// What came where the host had been before differs from what came there
// the first time (the oracle has the details).
void Identity(bool same) {
  if (same)
    return;
  const refhost::ReturnMismatch &m = gS->driver->oracle().mismatches().back();
  CHECK(IdentityCheck(), false, "section %ld, row %ld, after a return: %s",
        m.section, m.row, m.what.c_str());
}

// ---- output routines ---------------------------------------------------
//
// The driver's routines receive every call; Observe hands each to the
// check of its kind, with the driver's view of the host (header, rows held)
// already updated by it.

using refhost::OutEvent;
using refhost::OutKind;

int16_t OnBreak(const OutEvent &e) {
  Session &s = *gS;
  const int32_t kind = e.value, zero = e.zeroA;
  CHECK(kCheckArgs, kind == 2 || kind == 3 || kind == 8, "break kind %d", kind);
  CHECK(kCheckArgs, zero == 0, "break's second argument %d", zero);
  CHECK(kCheckArgs, s.step != SectionStep::kNone, "break outside a section");
  TRACE("    break %d\n", kind);
  // An image's rows end with its break of kind 2 or 3; an answer of 0
  // there, or a further VwStreamRead, finds nothing more. A section
  // started after a kind-2 break is empty: its one break is an end.
  CHECK(AfterEndCheck(), s.atEnd == 0,
        "break %d after the section's end break (kind %d)%s", kind, s.atEnd,
        s.endByReturn ? ", after a return to that place" : "");
  CHECK(AfterEndCheck(), !s.driver->afterEnd() || kind == 2,
        "break %d in the section after the end: the empty one ends with 2",
        kind);
  if (kind == 2 || kind == 3) {
    s.atEnd = kind;
    s.endByReturn = false;
  }
  s.standingAt = -1;
  if (kind == 2) {
    if (!(s.flags & kFlagIgnoreEnd))
      return 1;
  }
  if (!(s.flags & kFlagSomeZero))
    return 1;
  return e.breakIndex % (s.answerPeriod) == 0 ? 1 : 0;
}

void OnSectionKind(const OutEvent &e) {
  Session &s = *gS;
  CHECK(kCheckArgs,
        e.value == VW_SECTION_BITMAP && e.zeroA == 0 && e.zeroB == 0,
        "section kind %d %d %d", e.value, e.zeroA, e.zeroB);
  s.step = SectionStep::kKind;
  ++s.sectionKinds;
  s.standingAt = -1;
  s.paletteEntries = 0;
  s.rowsSinceStart = 0;
}

void OnFatal(const OutEvent &e) {
  CHECK(kCheckArgs, e.value == 1 || e.value == 2, "fatal error code %d",
        e.value);
  TRACE("    fatal %d\n", e.value);
}

void OnHeader(const OutEvent &e) {
  Session &s = *gS;
  const BitmapHeader *h = static_cast<const BitmapHeader *>(e.address);
  CHECK(kCheckArgs, h != nullptr, "null BitmapHeader");
  BitmapHeader hd;
  memcpy(&hd, h, sizeof hd);
  CHECK(kCheckArgs, s.step == SectionStep::kKind,
        "BitmapHeader without its section kind");
  CHECK(kCheckArgs,
        hd.headerSize == 40 && hd.width == hd.widthAgain && hd.oneA == 1 &&
            hd.oneB == 1 && hd.zeroA == 0 && hd.zeroB == 0 &&
            (hd.outBits == 1 || hd.outBits == 4 || hd.outBits == 8) &&
            (hd.kind == 8 || hd.kind == 4 || hd.kind == 2) &&
            hd.width <= 65535 && hd.height <= 65535,
        "BitmapHeader size %u kind %u %ux%u (%u) bits %u", hd.headerSize,
        hd.kind, hd.width, hd.height, hd.widthAgain, hd.outBits);
  TRACE("    header %ux%u kind %u bits %u\n", hd.width, hd.height, hd.kind,
        hd.outBits);
  CHECK(AfterEndCheck(),
        !s.driver->afterEnd() || (hd.width == 0 && hd.height == 0),
        "section after a break of kind 2 is %ux%u, not the empty one", hd.width,
        hd.height);
  s.step = SectionStep::kHeader;
  // Every section may take its rows one call each, plus its end and a
  // return's worth of slack.
  s.budget += static_cast<uint64_t>(hd.height) + 8;
}

void OnPaletteBegin() {
  Session &s = *gS;
  CHECK(kCheckArgs,
        s.step == SectionStep::kHeader && s.header() != nullptr &&
            s.header()->kind == 8,
        "palette begin out of place");
  s.step = SectionStep::kPaletteBegun;
}

void OnPaletteEntry() {
  Session &s = *gS;
  CHECK(kCheckArgs, s.step == SectionStep::kPaletteBegun,
        "palette entry out of place");
  ++s.paletteEntries;
  CHECK(kCheckArgs, s.paletteEntries <= 256, "more than 256 palette entries");
}

void OnPaletteEnd() {
  Session &s = *gS;
  CHECK(kCheckArgs, s.step == SectionStep::kPaletteBegun,
        "palette end out of place");
  CHECK(kCheckArgs,
        s.paletteEntries >= 2 &&
            (s.paletteEntries & (s.paletteEntries - 1)) == 0,
        "palette of %d entries", s.paletteEntries);
  s.step = SectionStep::kPaletteEnded;
}

volatile uint64_t gRowSink = 0;

void OnScanLine(const OutEvent &e) {
  Session &s = *gS;
  const uint8_t *row = static_cast<const uint8_t *>(e.address);
  // The driver has counted this row already.
  const long rowIndex = s.driver->rowsHeld() - 1;
  const BitmapHeader *header = s.header();
  CHECK(kCheckArgs, row != nullptr, "null scan line");
  CHECK(kCheckRows, header != nullptr, "scan line without a BitmapHeader");
  CHECK(AfterEndCheck(), s.atEnd == 0,
        "row %ld after the section's end break (kind %d)%s", rowIndex, s.atEnd,
        s.endByReturn ? ", after a return to that place" : "");
  CHECK(AfterEndCheck(), !s.driver->afterEnd(),
        "row %ld in the section after a break of kind 2", rowIndex);
  s.standingAt = -1;
  // After a hostile record the rows may belong to an image the host never
  // got a header for: then only the filter's own image can be checked.
  const GfTestView view = ViewOf(s.inst());
  const uint32_t width =
      s.tracking() && header != nullptr ? header->width : view.imageWidth;
  // Once a tell has failed the host's records hold positions made from it;
  // rows past the header after a return to them are their own finding, and
  // so are rows past the header after any return.
  // An empty read ends the file for the filter, so a host that gave one
  // is held to all of this as for the file cut there.
  const unsigned headerCheck = s.file.tellEverFailed ? kCheckTellRows
                               : s.straight          ? kCheckRows
                                                     : kCheckReturnRows;
  CHECK(headerCheck, width >= 1 && width <= 4096,
        "scan line of an image %u wide", width);
  // Whatever the host knows: the filter's own image must have rows.
  CHECK(kCheckRows,
        view.imageWidth >= 1 && view.imageWidth <= 4096 &&
            view.imageHeight >= 1 && view.imageHeight <= 32767 && !view.rowLess,
        "scan line of the filter's image %ux%u (place %d)", view.imageWidth,
        view.imageHeight, int(view.place));
  CHECK(kCheckArgs,
        header == nullptr || header->kind != 8 ||
            s.step == SectionStep::kPaletteEnded,
        "scan line before the palette ended");
  // The row as the host sizes it, by the header it holds.
  const size_t rowBytes =
      header != nullptr ? (header->width * header->outBits + 7) / 8 : 0;
  const size_t n = rowBytes < 4096 ? rowBytes : 4096;
  uint64_t h = refhost::HashBytes(row, n);
  // Branch on every byte's value: memcheck reports a row that holds
  // uninitialised bytes here, at the host's use of it.
  if (h == 0x123456789abcdefull)
    gRowSink = gRowSink + 1;

  if (gTrace) {
    fprintf(stderr, "    row %ld (%016llx)", rowIndex,
            static_cast<unsigned long long>(h));
    for (size_t i = 0; i < n && i < 24; ++i)
      fprintf(stderr, "%s%02x", i ? "" : " ", row[i]);
    fprintf(stderr, "\n");
  }
  ++s.rowsSinceStart;
  // The filter's own height: after a hostile record the rows may belong to
  // an image the host never got a header for.
  CHECK(kCheckRows, s.rowsSinceStart <= view.imageHeight,
        "%ld rows since the section start or return, image height %u",
        s.rowsSinceStart, view.imageHeight);
  if (s.tracking()) {
    const long height = header != nullptr ? header->height : 0;
    CHECK(headerCheck, rowIndex < height, "row %ld of a section %ld high",
          rowIndex, height);
  }
}

// Every output: the user values and the budget of the entry point, the
// check of its kind, and then whether it is what the straight run gave
// there (same, from the driver's oracle): every output a return hands
// out, reports, palettes and section kinds included, is held to what
// followed the recorded place. The answer to a break is the host's.
int16_t Observe(const OutEvent &e, bool same) {
  CountOutput(e.user1, e.user2);
  int16_t answer = 0;
  switch (e.kind) {
  case OutKind::kBreak:
    answer = OnBreak(e);
    break;
  case OutKind::kSectionKind:
    OnSectionKind(e);
    break;
  case OutKind::kFatalError:
    OnFatal(e);
    break;
  case OutKind::kBitmapHeader:
    OnHeader(e);
    break;
  case OutKind::kPaletteBegin:
    OnPaletteBegin();
    break;
  case OutKind::kPaletteEntry:
    OnPaletteEntry();
    break;
  case OutKind::kPaletteEnd:
    OnPaletteEnd();
    break;
  case OutKind::kScanLine:
    OnScanLine(e);
    break;
  }
  Identity(same);
  return answer;
}

// ---- file structure ----------------------------------------------------

// Image separators a reader meets walking the blocks from the header:
// extensions and image data skipped sub-block by sub-block, and every
// image counted that has its descriptor.
long StructuralImages(const uint8_t *d, uint32_t n) {
  if (n < 13)
    return 0;
  uint64_t p = 13;
  if (d[10] & 0x80)
    p += 3u << ((d[10] & 7) + 1);
  long images = 0;
  auto skipSubBlocks = [&]() -> bool {
    for (;;) {
      if (p >= n)
        return false;
      uint8_t len = d[p++];
      if (len == 0)
        return true;
      p += len;
    }
  };
  for (;;) {
    if (p >= n)
      return images;
    uint8_t intro = d[p++];
    if (intro == 0x21) {
      p += 1; // label
      if (!skipSubBlocks())
        return images;
    } else if (intro == 0x2C) {
      ++images;
      if (p + 9 > n)
        return images;
      uint8_t flags = d[p + 8];
      p += 9;
      if (flags & 0x80)
        p += 3u << ((flags & 7) + 1);
      p += 1; // minimum code size
      if (!skipSubBlocks())
        return images;
    } else {
      return images;
    }
  }
}

long CountByte(const uint8_t *d, uint32_t n, uint8_t b) {
  long c = 0;
  for (uint32_t i = 0; i < n; ++i)
    c += d[i] == b;
  return c;
}

// ---- the host ----------------------------------------------------------

// Before every entry point: the allocation the control bytes make fail,
// if it is still to come, or else the end of the growth one entry point
// may make (GF_FUZZ_MAX_STORE_MB), whichever comes first.
void ArmAllocationFailure() {
  Session &s = *gS;
  const long calls = GfTestMemGetStats().allocCalls;
  if (s.armedAt != 0 && calls >= s.armedAt)
    s.allocFailed = true; // the armed allocation has failed
  long at = 0;
  if (s.allocTarget > calls)
    at = s.allocTarget;
  if (gMaxStoreBytes != 0) {
    long cap = calls + 8 + static_cast<long>(gMaxStoreBytes >> 16);
    if (at == 0 || cap < at)
      at = cap;
  }
  s.armedAt = at;
  GfTestMemFailAt(at == 0 ? 0 : at - calls);
}

// Before every entry point call: the per-entry budgets start again.
void EnterEntry(const char *name) {
  ArmAllocationFailure();
  TRACE("%s (file at %u)\n", name, gS->file.pos());
  gEntry = name;
  gS->file.callsInEntry = 0;
  gS->outputsInEntry = 0;
}

void CheckInstance(const char *after) {
  const GfTestView in = ViewOf(gS->inst());
  // After every row call the counters describe one place of one image. An
  // image without rows counts its one end break as its 1. A place behind an
  // image (a return left the instance there) may keep the count of the
  // image before it, whose height the instance no longer holds.
  const bool behind =
      in.place == GF_TEST_PLACE_BEHIND_IMAGE || in.place == GF_TEST_PLACE_END;
  const int most = behind ? 32767 : in.rowLess ? 1 : in.imageHeight;
  CHECK(kCheckRows, in.currentRow >= 0 && in.currentRow <= most,
        "after %s: currentRow %d, image height %u", after, in.currentRow,
        in.imageHeight);
  CHECK(kCheckRows, in.rowsDelivered == in.currentRow,
        "after %s: rowsDelivered %d, currentRow %d", after, in.rowsDelivered,
        in.currentRow);
}

void DoSection() {
  Session &s = *gS;
  const long kindsBefore = s.sectionKinds;
  s.atEnd = 0;
  // What arrives belongs to the next section of the straight run. After a
  // break of kind 2 nothing follows: a section started there (the driver's
  // afterEnd) is the empty one, wherever the file stands, held as the end
  // itself was when the host returned there. (The driver takes the latest
  // break for it; a break after an end break has failed afterend already.)
  Identity(s.driver->Section());
  s.endByReturn = s.endByReturn && s.driver->afterEnd();
  ++s.calls;
  ++s.sectionsStarted;
  // Its own section kind, not one of an earlier call, and its header.
  CHECK(kCheckArgs,
        s.sectionKinds > kindsBefore && s.step >= SectionStep::kHeader &&
            s.header() != nullptr,
        "VwStreamSection gave no section kind and BitmapHeader");
  if (s.driver->afterEnd()) {
    // Not a section of the file's: neither counted against its image
    // separators nor held to start further into the file.
    ++s.sectionsAfterEnd;
    return;
  }
  ++s.sectionsSinceReturn;
  if (!s.file.tellEverFailed) {
    // Between two returns every section starts further into the file: so
    // sections are bounded by the separators and the session ends. The
    // start is the descriptor the section's record names, not where the
    // file stood at the call: after a return to a place past an image's
    // last row that rebuilt the image, the section first finishes it and
    // starts at the image after it, while the file stood wherever the
    // rebuild's read-ahead had left it, possibly past later images.
    SaveData d;
    VwGetData(&d, s.inst());
    const int64_t startPos = d.sectionPos;
    CHECK(kCheckForward, startPos > s.lastSectionStart,
          "section %ld starts at %lld, the one before at %lld",
          s.sectionsStarted, static_cast<long long>(startPos),
          static_cast<long long>(s.lastSectionStart));
    s.lastSectionStart = startPos;
  }
}

using refhost::ReadEnd;

// One VwStreamRead through the driver, which tells how it ended.
ReadEnd DoRead() {
  Session &s = *gS;
  const ReadEnd end = s.driver->Read();
  ++s.calls;
  CheckInstance("VwStreamRead");
  return end;
}

void TraceState(const char *what) {
  if (!gTrace)
    return;
  const GfTestView i = ViewOf(gS->inst());
  SaveData d;
  VwGetData(&d, gS->inst());
  fprintf(stderr,
          "    %s: resume %08x section %u image %u rows %d/%d of %ux%u "
          "place %d\n",
          what, d.resumePos, d.sectionPos, i.imagePos, i.currentRow,
          i.rowsDelivered, i.imageWidth, i.imageHeight, int(i.place));
}

// After either kind of return: the session is no longer straight, the
// section starts and rows are counted from here, and a return's rows come
// in no palette order of their own.
void Returned() {
  Session &s = *gS;
  ++s.restores;
  s.budget += 32767 + 8;
  s.straight = false;
  s.sectionsSinceReturn = 0;
  s.lastSectionStart = -1;
  s.rowsSinceStart = 0;
  s.step = SectionStep::kPaletteEnded;
}

// A record of the host's place, at most 8 per session, held to any earlier
// record of the same place.
void Record() {
  Session &s = *gS;
  const std::vector<refhost::RecordedPlace> &places = s.driver->places();
  if (places.size() >= 8)
    return;
  const size_t index = s.driver->Record();
  const refhost::RecordedPlace &p = places[index];
  CHECK(kCheckArgs, s.driver->problems().empty(), "%s",
        s.driver->problems().front().c_str());
  s.calls += 2;
  TraceState("recorded");
  // Which earlier record holds the same place: the one the host returned
  // to or recorded last, if nothing came since; else, while the host
  // follows the straight sequence, one made after the same row (and the
  // same break) of the same section. (In a section after the end,
  // sectionPos is wherever the file stood then, which the read sizes
  // decide.)
  long same = s.standingAt;
  if (same < 0 && p.section >= 0 && !p.afterEnd) {
    for (size_t i = 0; i < index; ++i) {
      const refhost::RecordedPlace &q = places[i];
      if (q.section == p.section && q.rows == p.rows &&
          q.lastBreak == p.lastBreak && !q.afterEnd) {
        same = static_cast<long>(i);
        break;
      }
    }
  }
  if (same >= 0) {
    // The position the tell gives may differ (a pass that read the data
    // in other pieces stands elsewhere); the place itself may not.
    const SaveData &q = places[same].save;
    CHECK(SamePlaceCheck(),
          q.sectionPos == p.save.sectionPos &&
              q.rowsDelivered == p.save.rowsDelivered &&
              memcmp(q.reserved, p.save.reserved, 2) == 0,
          "record %zu (sectionPos %u, %d rows, bytes %02x %02x) holds "
          "another place than record %ld of the same place (sectionPos %u, "
          "%d rows, bytes %02x %02x)",
          index, p.save.sectionPos, p.save.rowsDelivered, p.save.reserved[0],
          p.save.reserved[1], same, q.sectionPos, q.rowsDelivered,
          q.reserved[0], q.reserved[1]);
  }
  s.standingAt = static_cast<long>(index);
}

// A SaveData record no VwGetData produced: sectionPos anywhere, counts
// beyond every image, negative counts.
SaveData HostileRecord(uint8_t a, uint8_t b) {
  Session &s = *gS;
  const std::vector<refhost::RecordedPlace> &places = s.driver->places();
  const uint32_t size = s.file.size();
  uint32_t sectionPos = 0;
  uint32_t resumePos = 0;
  switch (a & 7) {
  case 0: { // just after the b-th byte 0x2C of the file
    long want = b, seen = 0;
    sectionPos = size;
    for (uint32_t i = 0; i < size; ++i)
      if (s.file.data()[i] == 0x2C && seen++ == want) {
        sectionPos = i + 1;
        break;
      }
    break;
  }
  case 1: // just after the b-th zero byte: a place after image data
  {
    long want = b, seen = 0;
    sectionPos = size;
    for (uint32_t i = 0; i < size; ++i)
      if (s.file.data()[i] == 0 && seen++ == want) {
        sectionPos = i + 1;
        break;
      }
    break;
  }
  case 2:
    sectionPos = size ? (static_cast<uint32_t>(b) * 257u) % (size + 16) : b;
    break;
  case 3:
    sectionPos = 0xFFFFFFFFu - b;
    break;
  case 4:
    sectionPos = 0x7FFFFFF0u + b;
    break;
  case 5:
    sectionPos = 0;
    break;
  default: // a recorded place moved a little
    if (!places.empty())
      sectionPos = places[b % places.size()].save.sectionPos +
                   static_cast<uint32_t>(static_cast<int8_t>(a) >> 3);
    break;
  }
  switch ((a >> 3) & 3) {
  case 0:
    resumePos = s.file.pos();
    break;
  case 1:
    resumePos = 0;
    break;
  case 2:
    resumePos = 0xFFFFFFFFu;
    break;
  default:
    resumePos = size ? (static_cast<uint32_t>(b) * 131u) % (size + 8) : 0;
    break;
  }
  static const int16_t kRows[] = {-32768, -1,    0,     1,  2,    7,
                                  8,      100,   32767, -2, 4095, 4096,
                                  16383,  16384, 32766, 3};
  int16_t rows = kRows[(a >> 5) & 7];
  if ((b & 0x80) && ((a >> 5) & 7) == 7)
    rows = static_cast<int16_t>(ViewOf(s.inst()).currentRow + (b & 0x7F) - 64);
  SaveData save;
  save.resumePos = resumePos;
  save.sectionPos = sectionPos;
  save.rowsDelivered = rows;
  save.reserved[0] = b;
  save.reserved[1] = a;
  return save;
}

// ---- the plan ----------------------------------------------------------

// One host action of the control bytes: after `delay` host steps, the
// operation `op` with its two arguments.
struct Action {
  uint8_t delay, op, a, b;
};

// Everything the control bytes ask of the host, decoded before the
// session starts; the session carries it out through the driver.
struct Plan {
  uint8_t flags = 0, c1 = 0, c2 = 0, c3 = 0, c4 = 0;
  bool extended = false;
  uint8_t x0 = 0, x1 = 0, x2 = 0; // the extended layout's host bytes
  std::vector<Action> actions;
};

Plan DecodePlan(Control ctl) {
  Plan p;
  p.flags = ctl.Byte();
  p.c1 = ctl.Byte();
  p.c2 = ctl.Byte();
  p.c3 = ctl.Byte();
  p.c4 = ctl.Byte();
  p.extended = ctl.extended;
  if (ctl.extended) {
    p.x0 = ctl.Byte();
    p.x1 = ctl.Byte();
    p.x2 = ctl.Byte();
  }
  // Whole actions only; a partial one at the end is not one.
  for (size_t n = ctl.n > ctl.at ? (ctl.n - ctl.at) / 4 : 0; n > 0; --n) {
    Action a;
    a.delay = ctl.Byte();
    a.op = ctl.Byte();
    a.a = ctl.Byte();
    a.b = ctl.Byte();
    p.actions.push_back(a);
  }
  return p;
}

void RunSession(const uint8_t *gif, size_t gifSize, const Plan &plan) {
  Session &s = *gS;
  s.flags = plan.flags;
  const uint8_t c1 = plan.c1, c2 = plan.c2, c3 = plan.c3, c4 = plan.c4;
  s.answerPeriod = static_cast<uint8_t>(c1 % 16 + 2);
  const uint8_t x0 = plan.x0, x1 = plan.x1, x2 = plan.x2;
  FuzzFile &f = s.file;
  f.file.hostWord0 = &f;
  f.file.read = FileRead;
  f.file.hostWord2 = &f;
  f.file.seek = FileSeek;
  f.file.tell = FileTell;
  f.mem.Borrow(gif, gifSize);
  f.mem.options.logCalls = false;
  if (s.flags & kFlagShortReads) {
    f.shortMax = c2 % 64 + 1;
    f.shortEvery = (s.flags & kFlagIgnoreEnd) ? ((c2 >> 6) & 1) + 2 : 1;
  }
  if (x0 & kFlag2CountedReads) {
    f.countedMod = c2 % 64 + 1u;
    f.countedK = x1;
    f.countedM = x2;
  }
  if (s.flags & kFlagEmptyReads)
    f.emptyPattern = static_cast<uint8_t>(c2 | 1);
  f.MakeReadCycle();
  if (s.flags & kFlagTellFails) {
    // Every tell, every n-th, all from the n-th on, or the n-th alone.
    const uint32_t n = (c3 >> 2) + 1u;
    refhost::HostFileOptions &o = f.mem.options;
    switch (c3 & 3) {
    case 0:
      o.tellFails = true;
      break;
    case 1:
      o.tellFailFrom = o.tellFailEvery = n;
      break;
    case 2:
      o.tellFailFrom = n;
      break;
    default:
      o.tellFailFrom = n;
      o.tellFailTimes = 1;
      break;
    }
  }
  // Every loop in the filter makes at least one HostFile call per byte it
  // moves over or per row; twice the file in one-byte steps, plus a full
  // image of rows, plus the refills of a file read twice, is far more than
  // any entry point needs.
  gHostCallBudget = 4ull * gifSize + 200000;

  GfTestMemResetCounts();
  const long liveBefore = GfTestMemGetStats().liveBlocks;
  if (s.flags & kFlagAllocFails)
    s.allocTarget = c4 % 16 + 1;
  ArmAllocationFailure();

  // The two queries a host makes before anything else, into blocks of
  // exactly the size it says it has: neither may write past them.
  {
    gEntry = "VwGetInfo";
    uint8_t *info = new uint8_t[VW_INFO_MAX_BYTES];
    VwGetInfo(info, static_cast<uint16_t>(c1 % 16));
    delete[] info;
    gEntry = "VwGetRtns";
    const uint16_t count = static_cast<uint16_t>(c2 % 24);
    VwRoutine *table = new VwRoutine[count ? count : 1];
    VwGetRtns(table, count);
    delete[] table;
  }

  // The session's calls go through the protocol driver; before each one
  // the per-entry budgets start again and the allocation to fail is armed.
  s.driver.reset(
      new refhost::ProtocolDriver(refhost::FilterApi::Linked(), &f.file));
  refhost::ProtocolDriver &d = *s.driver;
  d.recorder().SetKeepEvents(false);
  d.recorder().SetBreakLimit(UINT32_MAX);
  d.SetObserver(Observe);
  d.SetEntryHook([](const char *entry, bool before) {
    if (before) {
      EnterEntry(entry);
      return;
    }
    gEntry = "host";
    if (strcmp(entry, "VwSetData") == 0)
      TraceState("restored");
    else if (strcmp(entry, "VwStreamSeek") == 0)
      TraceState("after seek");
  });
  const uint64_t strayBefore =
      refhost::OutputRecorder::StrayCallsOnThisThread();
  const bool started = d.Start();
  FilterInstance *const inst = d.instance();
  if (inst == nullptr) {
    CHECK(kCheckArgs, s.allocTarget == 1, "VwAllocProc failed on its own");
    GfTestMemFailAt(0);
    CHECK(kCheckLeaks, GfTestMemGetStats().liveBlocks == liveBefore,
          "blocks left after a failed VwAllocProc");
    return;
  }
  // The slots are reset whether or not the block was had (and the driver
  // installed its eight routines after that).
  for (int i = 0; i < VW_SLOT_COUNT; ++i)
    CHECK(kCheckArgs, GfTestSlot(inst, i + 1) != nullptr, "slot %d left null",
          i + 1);
  if (!started) {
    d.Finish();
    GfTestMemFailAt(0);
    CHECK(kCheckLeaks, GfTestMemGetStats().liveBlocks == liveBefore,
          "blocks left after a failed VwLocalUp");
    return;
  }
  if (c4 & 0x40) {
    // Slot numbers the filter does not have, and a null routine for a
    // slot it never calls: no slot it calls may change.
    VwRoutine before[VW_SLOT_COUNT];
    for (int i = 0; i < VW_SLOT_COUNT; ++i)
      before[i] = GfTestSlot(inst, i + 1);
    const VwRoutine other = before[VW_SLOT_BREAK - 1];
    VwSetSoRtn(0, other, inst);
    VwSetSoRtn(VW_SLOT_COUNT + 1, other, inst);
    VwSetSoRtn(-1, other, inst);
    VwSetSoRtn(1, nullptr, inst);
    for (int i = 1; i < VW_SLOT_COUNT; ++i)
      CHECK(kCheckArgs, GfTestSlot(inst, i + 1) == before[i],
            "slot %d changed by a call for another slot", i + 1);
    CHECK(kCheckArgs, GfTestSlot(inst, 1) != nullptr, "slot 1 left null");
  }

  if (c4 & 0x80) {
    // Another file type first: refused, with no output and no read.
    const int16_t r = d.Open(static_cast<uint16_t>(VW_TYPE_GIF + 1 + c1));
    CHECK(kCheckArgs,
          r == -1 && f.mem.readCalls == 0 && s.sectionKinds == 0 &&
              d.recorder().fatalCount() == 0,
          "VwStreamOpen of another type gave %d", r);
  }
  const int16_t opened = d.Open(VW_TYPE_GIF);
  CHECK(kCheckArgs, d.problems().empty(), "%s", d.problems().front().c_str());
  if (opened != 0) {
    // Only an allocation failure makes the open fail; nothing may have
    // been reported and no buffer may be left.
    CHECK(kCheckArgs,
          (s.flags & kFlagAllocFails) && d.recorder().breakCount() == 0 &&
              s.sectionKinds == 0 && d.recorder().fatalCount() == 0,
          "VwStreamOpen failed (%d) with output or without a failed "
          "allocation",
          opened);
  } else {
    const std::vector<refhost::RecordedPlace> &places = d.places();
    enum Next { kSection, kRead, kDone } next = kSection;
    // What the host does after a read, by how it ended.
    auto nextAfter = [](ReadEnd r) {
      return r == ReadEnd::kEnd           ? kDone
             : r == ReadEnd::kNextSection ? kSection
                                          : kRead;
    };
    unsigned idle = 0;
    size_t nextAction = 0;
    unsigned delay = plan.actions.empty() ? 0 : plan.actions[0].delay;
    const bool mayHostile = (s.flags & kFlagHostile) != 0;
    const long structural = StructuralImages(gif, f.size());
    const long commas = CountByte(gif, f.size(), 0x2C);
    bool giveUp = false;

    for (;;) {
      ++gStep;
      if (s.calls > s.budget || s.calls > 20000000) {
        CHECK(kCheckBudget, false,
              "host made %llu calls, budget %llu: the session does not end",
              static_cast<unsigned long long>(s.calls),
              static_cast<unsigned long long>(s.budget));
        break; // switched off for a known finding: the host gives up
      }

      // An action is due once its delay has passed, or at once when the
      // session would end otherwise.
      if (nextAction < plan.actions.size() && (delay == 0 || next == kDone)) {
        const Action &act = plan.actions[nextAction++];
        const uint8_t op = act.op, b = act.b;
        uint8_t a = act.a;
        delay = nextAction < plan.actions.size()
                    ? plan.actions[nextAction].delay
                    : 0;
        // Operations 6 and 7 exist only in the extended layout, so the
        // inputs written before them keep their meaning.
        const unsigned kind = plan.extended ? op % 8u : op % 6u;
        switch (kind) {
        case 0:
          if (s.sectionsStarted > 0)
            Record();
          break;
        case 5: // record and return there at once: the fast path
          if (next == kDone || s.sectionsStarted == 0)
            break;
          Record();
          if (places.empty())
            break;
          a = static_cast<uint8_t>(places.size() - 1);
          [[fallthrough]];
        case 1:
        case 2: {
          if (places.empty() || s.restores >= 8 || s.sectionsStarted == 0)
            break;
          const size_t at = a % places.size();
          // The driver takes its oracle back to the recorded place before
          // the seek, so what the seek hands out (it may hand out nothing)
          // is held to what followed that place; without the seek the
          // filter has to guess the place, and nothing more is compared.
          // The host goes back to what it knew there: the driver's header,
          // rows and break are the place's again (its rows also when the
          // oracle cannot follow, where the host still holds the place's).
          const bool withSeek = kind != 2;
          d.Return(at, withSeek);
          s.calls += withSeek ? 2 : 1;
          Returned();
          idle = 0;
          // The host stands at the recorded place again: a record made
          // before anything comes must hold the same place, and after an
          // end nothing more may come in that section.
          const int32_t before = d.lastBreak();
          s.standingAt = static_cast<long>(at);
          s.atEnd = before == 2 || before == 3 ? before : 0;
          s.endByReturn = s.atEnd != 0 || d.afterEnd();
          // After a place at an end the host may still read once: it may
          // hand out nothing.
          next = before == 3 ? kSection : kRead;
          break;
        }
        case 3:
        case 4: {
          if (!mayHostile || s.restores >= 8 || s.sectionsStarted == 0)
            break;
          // A hostile host still reads on, or starts a section: a record
          // made before that is one at a break 3, and a return to it starts
          // the section again. (The break before the hostile record says
          // nothing of where it stands, so the driver is told this one.)
          next = (b & 1) ? kSection : kRead;
          d.ReturnToRecord(HostileRecord(a, b), kind == 3,
                           next == kSection ? VW_BREAK_SECTION : VW_BREAK_ROW);
          s.calls += kind == 3 ? 2 : 1;
          Returned();
          idle = 0;
          s.hostileUsed = true;
          s.standingAt = -1;
          s.atEnd = 0;
          s.endByReturn = false;
          break;
        }
        case 6: {
          // A read now, whatever the host would do next: after an image's
          // last row (before the next section, or after the end) it must
          // hand out nothing; it need not deliver a break.
          if (s.sectionsStarted == 0)
            break;
          const ReadEnd r = DoRead();
          if (r == ReadEnd::kIdle)
            break;
          idle = 0;
          next = nextAfter(r);
          break;
        }
        case 7:
          // One more section after a break of kind 2: the empty one, with
          // its one end break.
          if (s.atEnd != 2)
            break;
          DoSection();
          idle = 0;
          next = kRead;
          if (s.header() == nullptr || s.header()->width != 0 ||
              s.header()->height != 0)
            giveUp = true; // switched off for a known finding: an image
                           // where the end was would only lead elsewhere
          break;
        }
        if (giveUp)
          break;
        continue;
      }
      if (delay > 0)
        --delay;

      if (next == kDone) {
        if ((s.flags & kFlagExtraCalls) && idle == 0) {
          // A host that reads once more after the end: nothing may come.
          idle = 1;
          DoRead();
          continue;
        }
        break;
      }
      if (next == kSection) {
        DoSection();
        next = kRead;
        if (s.straight && !f.shortGiven && !f.tellEverFailed) {
          // The host starts the first section whatever the open found;
          // every further one needs an image separator of the file.
          const long started = s.sectionsStarted - s.sectionsAfterEnd;
          if (structural == 0)
            CHECK(kCheckEmptyOpen, started <= 1,
                  "%ld sections from a file without an image (%ld bytes "
                  "0x2C)",
                  started, commas);
          else
            CHECK(kCheckSections, started <= structural,
                  "%ld sections, the file has %ld image separators (%ld "
                  "bytes 0x2C)",
                  started, structural, commas);
        }
        // Whatever the host and the file do: every section needs an image
        // separator the scan read, so a session without returns ends after
        // at most that many. This is what makes it end when a failing tell
        // leaves the filter without positions.
        if (s.sectionsSinceReturn > commas + 1) {
          CHECK(kCheckEndless, false,
                "%ld sections since the start or the latest return, the "
                "file has %ld bytes 0x2C: the sections do not end",
                s.sectionsSinceReturn, commas);
          break; // switched off for a known finding: the host gives up
        }
        continue;
      }
      ReadEnd r = DoRead();
      if (r == ReadEnd::kIdle) {
        // A straight host always gets a row or an end for its call.
        CHECK(kCheckIdle, !s.straight, "VwStreamRead delivered no break");
        if (++idle >= 2)
          next = kDone;
        continue;
      }
      idle = 0;
      next = nextAfter(r);
    }

    if (s.straight && !f.tellEverFailed) {
      const uint64_t bound = 2ull * f.size() + 13 +
                             5141ull * static_cast<uint64_t>(s.sectionsStarted);
      CHECK(kCheckBytes, f.mem.bytesDelivered <= bound,
            "a straight read of %u bytes read %llu bytes, bound %llu (%ld "
            "sections)",
            f.size(), static_cast<unsigned long long>(f.mem.bytesDelivered),
            static_cast<unsigned long long>(bound), s.sectionsStarted);
    }
    if (gVerbose)
      fprintf(stderr,
              "size %u: %ld sections (%ld separators), %llu bytes read, %llu "
              "calls, %ld returns, %ld fatal, %zu identity mismatches%s\n",
              f.size(), s.sectionsStarted, structural,
              static_cast<unsigned long long>(f.mem.bytesDelivered),
              static_cast<unsigned long long>(s.calls), s.restores,
              long(d.recorder().fatalCount()), d.oracle().mismatchCount(),
              s.straight ? " (straight)" : "");
  }

  if (opened == 0) {
    d.Close();
  } else if (s.flags & kFlagExtraCalls) {
    gEntry = "VwStreamClose"; // a host that closes a stream that never opened
    VwStreamClose(d.local(), inst);
  }
  if ((s.flags & kFlagExtraCalls) && opened == 0) {
    gEntry = "VwStreamClose";
    VwStreamClose(d.local(), inst); // a second close finds nothing to free
  }
  d.Finish(); // VwLocalDown, VwFreeProc
  CHECK(kCheckArgs, d.problems().empty(), "%s", d.problems().front().c_str());
  CHECK(kCheckArgs,
        refhost::OutputRecorder::StrayCallsOnThisThread() == strayBefore,
        "output calls with user values the host never set");
  GfTestMemFailAt(0);
  GfTestMemStats st = GfTestMemGetStats();
  CHECK(kCheckLeaks, st.liveBlocks == liveBefore && st.lockedBlocks == 0,
        "%ld blocks (%ld locked) left after close, down and free",
        st.liveBlocks - liveBefore, st.lockedBlocks);
}

} // namespace

// The replayer switches checks off for single files: reproducers of
// findings that are not fixed yet (fuzz/known-open.txt) still run every
// other check. names: comma-separated; null for none.
extern "C" void gf_fuzz_set_file_relax(const char *names) {
  Configure();
  gChecks = Relaxed(gBaseChecks, names);
}

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  Configure();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  Configure();
  // The HostFile speaks 32-bit positions; larger inputs say nothing new.
  if (size > (16u << 20))
    return 0;
  size_t nctl = 0;
  if (size > 0) {
    nctl = data[size - 1] & 63u;
    if (nctl > size - 1)
      nctl = size - 1;
  }
  size_t gifSize = size == 0 ? 0 : size - 1 - nctl;
  // Copies of exactly the right size: reads past either end show.
  uint8_t *gif = static_cast<uint8_t *>(malloc(gifSize ? gifSize : 1));
  if (gifSize)
    memcpy(gif, data, gifSize);
  Control ctl;
  ctl.p = data + gifSize;
  ctl.n = nctl;
  ctl.extended = size > 0 && (data[size - 1] & 0x40) != 0;

  Session session;
  gS = &session;
  gStep = 0;
  RunSession(gif, gifSize, DecodePlan(ctl));
  gS = nullptr;
  gEntry = "none";
  free(gif);
  return 0;
}
