/*
 * Turns the filter's output callbacks into an ordered list of events that a host can watch live or
 * query afterwards. A new OutputRecorder enters itself in a process-wide registry under a fresh
 * id, and Install gives the filter that id together with the callbacks. Each callback finds its
 * recorder through Find, packs its arguments into an OutEvent and passes it to Record, which
 * stamps the announced host call, settles the answer to a break, copies the row and stores the
 * event. The views are worked out anew from the stored events, so they are empty after Clear or
 * when events are not kept.
 */
#include "refhost/output_recorder.h"

#include <algorithm>
#include <atomic>
#include <map>

#if defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <mutex>
#endif

namespace refhost {
namespace {

// Ids start well away from 0 and small numbers, so a filter that passes a
// zeroed or made-up user1 is caught as a stray call rather than matched.
constexpr uint32_t kFirstId = 0x6A500001u;

// Hosts may read several files at once, one recorder per thread: the
// registry is shared by all of them, behind one lock. The Windows build's
// C++ library has no std::mutex, so it takes the system's lock.
#if defined(_WIN32)
class RegistryLock {
public:
  void lock() { AcquireSRWLockExclusive(&lock_); }
  void unlock() { ReleaseSRWLockExclusive(&lock_); }

private:
  SRWLOCK lock_ = SRWLOCK_INIT;
};
#else
using RegistryLock = std::mutex;
#endif

// Scoped lock that needs only lock() and unlock(), so it works with either RegistryLock. Neither
// lock is recursive: a thread that already has a Hold on the registry must not take a second one.
class Hold {
public:
  explicit Hold(RegistryLock &lock) : lock_(lock) { lock_.lock(); }
  ~Hold() { lock_.unlock(); }
  Hold(const Hold &) = delete;
  Hold &operator=(const Hold &) = delete;

private:
  RegistryLock &lock_;
};

// `lock` guards `live` and `nextId`. The two counters are atomic because they are also read
// without it, by Find's fast path and by StrayCalls.
struct Registry {
  RegistryLock lock;
  std::map<uint32_t, OutputRecorder *> live;
  uint32_t nextId = kFirstId; // never reused: a stale id stays stray
  std::atomic<uint64_t> stray{0};
  // Counts the recorders that went away: while it stands still, every
  // recorder a thread found is still there.
  std::atomic<uint64_t> removals{0};
};

// Built on first use. A recorder's constructor comes through here, so even for a recorder with
// static storage the registry is finished first and destroyed later, and the recorder's destructor
// can still use it.
Registry &TheRegistry() {
  static Registry r;
  return r;
}

// Per thread: its stray calls (the filter calls the output routines on the
// thread that called into it, so a host reading one file per thread can
// tell its own stray calls from the others'), and the recorder it found
// last, so that the calls of one stream take the lock once, not once per
// row.
thread_local uint64_t tStray = 0;
// These three belong together. Once `removals` has moved on, tFound may point at a destroyed
// recorder, so Find compares the count before it hands the pointer out.
thread_local uint32_t tFoundId = 0;
thread_local OutputRecorder *tFound = nullptr;
thread_local uint64_t tFoundAt = 0; // `removals` when it was found

// Returns the live recorder registered under user1, or nullptr after counting a stray call. The
// lock covers the lookup, not the use of the result, so a recorder must outlive the callbacks that
// are running on it.
OutputRecorder *Find(uint32_t user1) {
  Registry &r = TheRegistry();
  // The removal of any recorder, not just the cached one, makes this test fail and sends the
  // thread through the map once more. A new recorder does not disturb it, since ids are not
  // reused.
  if (tFound != nullptr && tFoundId == user1 &&
      tFoundAt == r.removals.load(std::memory_order_acquire))
    return tFound;
  Hold hold(r.lock);
  auto it = r.live.find(user1);
  if (it == r.live.end()) {
    // A miss leaves the cached recorder alone, so one stray call does not cost the current stream
    // its fast path.
    ++r.stray;
    ++tStray;
    return nullptr;
  }
  tFoundId = user1;
  tFound = it->second;
  // Relaxed is enough here: the destructor raises the count while holding the same lock, so the
  // map entry and the count just read belong together.
  tFoundAt = r.removals.load(std::memory_order_relaxed);
  return it->second;
}

OutEvent Event(OutKind kind, uint32_t user1, uint32_t user2) {
  OutEvent e;
  e.kind = kind;
  e.user1 = user1;
  e.user2 = user2;
  return e;
}

int16_t VW_CALL OnBreak(int32_t kind, int32_t zero, uint32_t user1,
                        uint32_t user2) {
  OutputRecorder *r = Find(user1);
  if (r == nullptr)
    return 1; // stop: nobody is listening
  OutEvent e = Event(OutKind::kBreak, user1, user2);
  e.value = kind;
  e.zeroA = zero;
  return r->Record(std::move(e), nullptr);
}

void VW_CALL OnSectionKind(int32_t kind, int32_t zeroA, int32_t zeroB,
                           uint32_t user1, uint32_t user2) {
  if (OutputRecorder *r = Find(user1)) {
    OutEvent e = Event(OutKind::kSectionKind, user1, user2);
    e.value = kind;
    e.zeroA = zeroA;
    e.zeroB = zeroB;
    r->Record(std::move(e), nullptr);
  }
}

void VW_CALL OnFatalError(int32_t code, uint32_t user1, uint32_t user2) {
  if (OutputRecorder *r = Find(user1)) {
    OutEvent e = Event(OutKind::kFatalError, user1, user2);
    e.value = code;
    r->Record(std::move(e), nullptr);
  }
}

void VW_CALL OnBitmapHeader(const BitmapHeader *header, uint32_t user1,
                            uint32_t user2) {
  if (OutputRecorder *r = Find(user1)) {
    OutEvent e = Event(OutKind::kBitmapHeader, user1, user2);
    // A null header is still recorded as an event; its null address tells it apart from a header
    // that was really passed.
    e.address = header;
    if (header != nullptr)
      e.header = *header;
    r->Record(std::move(e), nullptr);
  }
}

void VW_CALL OnPaletteBegin(uint32_t user1, uint32_t user2) {
  if (OutputRecorder *r = Find(user1))
    r->Record(Event(OutKind::kPaletteBegin, user1, user2), nullptr);
}

void VW_CALL OnPaletteEntry(uint8_t red, uint8_t green, uint8_t blue,
                            uint32_t user1, uint32_t user2) {
  if (OutputRecorder *r = Find(user1)) {
    OutEvent e = Event(OutKind::kPaletteEntry, user1, user2);
    e.rgb = Rgb{red, green, blue};
    r->Record(std::move(e), nullptr);
  }
}

void VW_CALL OnPaletteEnd(uint32_t user1, uint32_t user2) {
  if (OutputRecorder *r = Find(user1))
    r->Record(Event(OutKind::kPaletteEnd, user1, user2), nullptr);
}

// Passes the row on by pointer, since its length is not among the arguments: Record works it out
// from the latest header.
void VW_CALL OnScanLine(const uint8_t *row, uint32_t user1, uint32_t user2) {
  if (OutputRecorder *r = Find(user1))
    r->Record(Event(OutKind::kScanLine, user1, user2), row);
}

// The slots share one pointer type although the routines differ in their parameters. The pointer
// must be converted back to the routine's own type before it is called.
template <typename Fn> VwRoutine AsRoutine(Fn fn) {
  return reinterpret_cast<VwRoutine>(fn);
}

// Install walks this list and asks RoutineFor for each entry. A slot added here needs a case there
// too, or Install would put nullptr into it.
constexpr int kSlots[] = {
    VW_SLOT_BREAK,         VW_SLOT_SECTION_KIND,  VW_SLOT_FATAL_ERROR,
    VW_SLOT_BITMAP_HEADER, VW_SLOT_PALETTE_BEGIN, VW_SLOT_PALETTE_ENTRY,
    VW_SLOT_PALETTE_END,   VW_SLOT_SCAN_LINE,
};

} // namespace

// There is no default label, so a compiler that warns about unhandled enumerators can point out a
// kind added later. The "?" is for values outside the enumeration.
const char *OutKindName(OutKind kind) {
  switch (kind) {
  case OutKind::kBreak:
    return "Break";
  case OutKind::kSectionKind:
    return "SectionKind";
  case OutKind::kFatalError:
    return "FatalError";
  case OutKind::kBitmapHeader:
    return "BitmapHeader";
  case OutKind::kPaletteBegin:
    return "PaletteBegin";
  case OutKind::kPaletteEntry:
    return "PaletteEntry";
  case OutKind::kPaletteEnd:
    return "PaletteEnd";
  case OutKind::kScanLine:
    return "ScanLine";
  }
  return "?";
}

const char *HostStepName(HostStep step) {
  switch (step) {
  case HostStep::kNone:
    return "none";
  case HostStep::kOpen:
    return "VwStreamOpen";
  case HostStep::kSection:
    return "VwStreamSection";
  case HostStep::kRead:
    return "VwStreamRead";
  case HostStep::kTell:
    return "VwStreamTell";
  case HostStep::kSeek:
    return "VwStreamSeek";
  case HostStep::kClose:
    return "VwStreamClose";
  }
  return "?";
}

BreakAnswer AnswerAlways(int16_t answer) {
  return [answer](uint32_t, int32_t) { return answer; };
}

// The index is 0-based, hence the + 1: with k = 3 the breaks with index 2, 5 and 8 get the answer.
// k = 0 answers 0 throughout, and testing it first avoids a division by zero.
BreakAnswer AnswerEveryKth(uint32_t k, int16_t answer) {
  return [k, answer](uint32_t index, int32_t) -> int16_t {
    return k != 0 && (index + 1) % k == 0 ? answer : 0;
  };
}

// Starts with an answer of 0 to every break, so the filter runs on until the host sets something
// else. The other members are initialized before this body runs, so the registry is given a
// recorder that is ready for events.
OutputRecorder::OutputRecorder() : answer_(AnswerAlways(0)) {
  Registry &r = TheRegistry();
  Hold hold(r.lock);
  id_ = r.nextId++;
  user2_ = id_ ^ 0xFFFF0000u; // differs from user1 in every recorder
  r.live[id_] = this;
}

// The entry goes and the count rises under one lock, so a lookup under that lock sees both changes
// or neither. The higher count makes the other threads drop their cached pointers; a late call
// with this id then ends up as a stray.
OutputRecorder::~OutputRecorder() {
  Registry &r = TheRegistry();
  Hold hold(r.lock);
  r.live.erase(id_);
  r.removals.fetch_add(1, std::memory_order_release);
}

// The filter is given the id and the user2 value of this moment. After a later SetUser2 it goes on
// bringing back the old value, which UserMismatches then counts, until Install or setUser is
// called again.
void OutputRecorder::Install(FilterInstance *instance, VwSetSoRtnFn setSoRtn,
                             VwSetUserFn setUser) const {
  for (int slot : kSlots)
    setSoRtn(static_cast<int16_t>(slot), RoutineFor(slot), instance);
  setUser(id_, user2_, instance);
}

VwRoutine OutputRecorder::RoutineFor(int slot) {
  switch (slot) {
  case VW_SLOT_BREAK:
    return AsRoutine(OnBreak);
  case VW_SLOT_SECTION_KIND:
    return AsRoutine(OnSectionKind);
  case VW_SLOT_FATAL_ERROR:
    return AsRoutine(OnFatalError);
  case VW_SLOT_BITMAP_HEADER:
    return AsRoutine(OnBitmapHeader);
  case VW_SLOT_PALETTE_BEGIN:
    return AsRoutine(OnPaletteBegin);
  case VW_SLOT_PALETTE_ENTRY:
    return AsRoutine(OnPaletteEntry);
  case VW_SLOT_PALETTE_END:
    return AsRoutine(OnPaletteEnd);
  case VW_SLOT_SCAN_LINE:
    return AsRoutine(OnScanLine);
  default:
    return nullptr;
  }
}

// Counts before the call is made, so the first announced call is number 1 and 0 is left for events
// that came before any announcement.
void OutputRecorder::BeginCall(HostStep step) {
  ++call_;
  step_ = step;
}

// Fills in what the callback could not know and returns the answer for the filter, which only the
// break routine passes on. It takes no lock, so calls to one recorder must not overlap.
int16_t OutputRecorder::Record(OutEvent e, const uint8_t *row) {
  e.call = call_;
  e.step = step_;
  switch (e.kind) {
  case OutKind::kBreak:
    e.breakIndex = breaks_++;
    lastBreakKind_ = e.value;
    // breaks_ already includes this break: with a limit of 2, the breaks with index 0 and 1 are
    // answered normally and the third is the first to be forced to 1.
    if (breaks_ > breakLimit_) {
      breakLimitHit_ = true;
      e.answer = 1;
    } else if (!observer_) {
      // Skipped when there is an observer, so a BreakAnswer that keeps its own count does not
      // advance then. answer_ must hold a callable here, as an empty std::function throws.
      e.answer = answer_(e.breakIndex, e.value);
    }
    break;
  case OutKind::kFatalError:
    ++fatals_;
    break;
  case OutKind::kBitmapHeader:
    haveHeader_ = true;
    lastHeader_ = e.header;
    break;
  case OutKind::kScanLine: {
    // The filter reuses its line buffer, so the bytes are copied now.
    size_t n = noHeaderRowBytes_;
    // Rounds up to whole bytes: a width of 10 at 4 bits gives (40 + 7) / 8 = 5. The product is
    // taken in 64 bits so that a large width does not overflow before the cap below.
    if (haveHeader_)
      n = (static_cast<uint64_t>(lastHeader_.width) * lastHeader_.outBits + 7) /
          8;
    n = std::min(n, rowCopyLimit_);
    e.address = row;
    e.rowSizedByHeader = haveHeader_;
    // With a null row, or when events are not kept, e.row stays empty. An observer can then still
    // read the bytes through e.address, but only until it returns.
    if (row != nullptr && keepEvents_)
      e.row.assign(row, row + n);
    break;
  }
  default:
    break;
  }
  // Runs after the switch so that the observer sees the event filled in. Its return value counts
  // for breaks alone, and not once the limit has been hit.
  if (observer_) {
    int16_t answer = observer_(e);
    if (e.kind == OutKind::kBreak && !breakLimitHit_)
      e.answer = answer;
  }
  int16_t answer = e.answer;
  if (keepEvents_)
    events_.push_back(std::move(e));
  return answer;
}

// Callbacks reach a recorder by its id, so for them only user2 can differ; the user1 test matters
// for events passed straight to Record. The comparison uses the present user2_, not the one in
// force when the event came.
size_t OutputRecorder::UserMismatches() const {
  return static_cast<size_t>(
      std::count_if(events_.begin(), events_.end(), [this](const OutEvent &e) {
        return e.user1 != id_ || e.user2 != user2_;
      }));
}

uint64_t OutputRecorder::StrayCalls() { return TheRegistry().stray; }

uint64_t OutputRecorder::StrayCallsOnThisThread() { return tStray; }

// Works in two passes: forwards, each event gets the section open at that time; backwards, fatal
// errors move to the section their host call went on to announce. Example: section kind (call 2),
// row (call 3), fatal error and section kind (both call 4) give 0, 0, 0, 1 at first, and then 0,
// 0, 1, 1.
std::vector<int> OutputRecorder::Owners() const {
  std::vector<int> owner(events_.size(), -1);
  int section = -1;
  for (size_t i = 0; i < events_.size(); ++i) {
    const OutEvent &e = events_[i];
    // A fatal error does not open a section, so one that comes before all other output keeps -1
    // unless the second pass moves it.
    if (e.kind == OutKind::kSectionKind ||
        (section < 0 && e.kind != OutKind::kFatalError))
      ++section; // output before any section kind opens one
    owner[i] = section;
  }
  // Backwards: a fatal error followed, within the same host call, by a
  // section kind belongs to that section.
  int pending = -1;
  uint32_t pendingCall = 0;
  for (size_t i = events_.size(); i-- > 0;) {
    const OutEvent &e = events_[i];
    if (e.call != pendingCall)
      pending = -1;
    // Call 0 means that the host announced nothing, so two events numbered 0 need not come from
    // the same call and are not tied together.
    if (e.kind == OutKind::kSectionKind && e.call != 0) {
      pending = owner[i];
      pendingCall = e.call;
    } else if (e.kind == OutKind::kFatalError && pending >= 0) {
      owner[i] = pending;
    }
  }
  return owner;
}

std::vector<RecordedSection> OutputRecorder::Sections() const {
  std::vector<RecordedSection> out;
  std::vector<int> owner = Owners();
  for (size_t i = 0; i < events_.size(); ++i) {
    const OutEvent &e = events_[i];
    // Only fatal errors can be without a section. They are left out here but still appear in
    // FatalErrors with section -1.
    if (owner[i] < 0)
      continue;
    if (static_cast<size_t>(owner[i]) >= out.size())
      out.resize(owner[i] + 1);
    RecordedSection &s = out[owner[i]];
    switch (e.kind) {
    case OutKind::kSectionKind:
      s.kind = e.value;
      break;
    case OutKind::kBitmapHeader:
      s.header = e.header;
      s.headerCount++;
      break;
    case OutKind::kPaletteBegin:
      s.paletteBegun = true;
      break;
    case OutKind::kPaletteEntry:
      s.palette.push_back(e.rgb);
      break;
    case OutKind::kPaletteEnd:
      s.paletteEnded = true;
      break;
    case OutKind::kScanLine:
      s.rows.push_back(e.row);
      break;
    case OutKind::kBreak:
      s.breakKinds.push_back(e.value);
      break;
    case OutKind::kFatalError:
      s.fatalErrors.push_back(e.value);
      break;
    }
  }
  return out;
}

// Walks the events in the order they came while counting rows per section, so `row` is the number
// of rows before the error, not the section's total. An error moved forward to a section not yet
// announced gets row 0.
std::vector<RecordedFatal> OutputRecorder::FatalErrors() const {
  std::vector<RecordedFatal> out;
  std::vector<int> owner = Owners();
  std::vector<size_t> rows; // per section, so far
  for (size_t i = 0; i < events_.size(); ++i) {
    const OutEvent &e = events_[i];
    if (owner[i] >= 0 && static_cast<size_t>(owner[i]) >= rows.size())
      rows.resize(owner[i] + 1, 0);
    if (e.kind == OutKind::kScanLine && owner[i] >= 0)
      ++rows[owner[i]];
    if (e.kind != OutKind::kFatalError)
      continue;
    RecordedFatal f;
    f.code = e.value;
    f.section = owner[i];
    f.row = owner[i] >= 0 ? rows[owner[i]] : 0;
    f.eventIndex = i;
    f.step = e.step;
    out.push_back(f);
  }
  return out;
}

std::vector<int32_t> OutputRecorder::BreakKinds() const {
  std::vector<int32_t> out;
  for (const OutEvent &e : events_)
    if (e.kind == OutKind::kBreak)
      out.push_back(e.value);
  return out;
}

std::vector<OutKind> OutputRecorder::Kinds() const {
  std::vector<OutKind> out;
  for (const OutEvent &e : events_)
    out.push_back(e.kind);
  return out;
}

} // namespace refhost
