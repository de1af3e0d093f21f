// Records every call of the eight output routines the filter uses, in
// order, with their arguments and the user values that came with them.
//
// user1 and user2 are 32-bit, too small for a pointer on the 64-bit build,
// so each recorder registers under a 32-bit id and passes that id as user1;
// the routines look the recorder up by it. user2 is a per-recorder value
// that every call must bring back unchanged.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <functional>
#include <vector>

#include "giffilter/giffilter.h"
#include "refhost/rgb.h"

namespace refhost {

enum class OutKind {
  kBreak,
  kSectionKind,
  kFatalError,
  kBitmapHeader,
  kPaletteBegin,
  kPaletteEntry,
  kPaletteEnd,
  kScanLine,
};

const char *OutKindName(OutKind kind);

// The host entry point a call came during, as the host announces it.
enum class HostStep { kNone, kOpen, kSection, kRead, kTell, kSeek, kClose };

const char *HostStepName(HostStep step);

// One output routine call.
struct OutEvent {
  OutKind kind = OutKind::kBreak;
  int32_t value = 0;        // break kind, section kind or fatal error code
  int32_t zeroA = 0;        // break: its second argument; section kind: zeroA
  int32_t zeroB = 0;        // section kind: zeroB
  Rgb rgb;                  // palette entry
  BitmapHeader header{};    // bitmap header, copied at the call
  std::vector<uint8_t> row; // scan line, copied at the call
  const void *address = nullptr; // the header or row passed, during the call
  bool rowSizedByHeader = false; // false: no header yet, a capped copy
  int16_t answer = 0;            // break: what the recorder answered
  uint32_t breakIndex = 0;       // break: breaks received before this one
  uint32_t user1 = 0, user2 = 0;
  uint32_t call = 0; // number of the host call it came during (0: unknown)
  HostStep step = HostStep::kNone;
};

// Answer for the break with the given index (0-based, counted over the
// recorder's life) and kind. Nonzero makes the filter return to the host.
using BreakAnswer = std::function<int16_t(uint32_t breakIndex, int32_t kind)>;

BreakAnswer AnswerAlways(int16_t answer);
// Nonzero at every k-th break (the k-th, 2k-th, ...), 0 at the others.
BreakAnswer AnswerEveryKth(uint32_t k, int16_t answer = 1);

// What the filter reported for one image.
struct RecordedSection {
  int32_t kind = -1; // from OutSectionKind; -1: output before any
  int headerCount = 0;
  BitmapHeader header{}; // the last one received
  bool paletteBegun = false;
  bool paletteEnded = false;
  Palette palette;
  std::vector<std::vector<uint8_t>> rows;
  std::vector<int32_t> breakKinds;
  std::vector<int32_t> fatalErrors;
};

// A fatal error belongs to the section current when it came, except that
// one reported during a host call that goes on to announce a section (the
// filter checks an image before announcing it) belongs to that section.
struct RecordedFatal {
  int32_t code = 0;
  int section = -1; // index into Sections(); -1: no section to belong to
  size_t row = 0;   // rows that section had received before the error
  size_t eventIndex = 0;
  HostStep step = HostStep::kNone; // the host call it came during
};

class OutputRecorder {
public:
  OutputRecorder();
  ~OutputRecorder();
  OutputRecorder(const OutputRecorder &) = delete;
  OutputRecorder &operator=(const OutputRecorder &) = delete;

  // Puts the eight routines into their slots and sets user1/user2. Call it
  // after VwLocalUp, which resets every slot. The entry points can be
  // given for a library reached through its routine table.
  void Install(FilterInstance *instance, VwSetSoRtnFn setSoRtn = VwSetSoRtn,
               VwSetUserFn setUser = VwSetUser) const;
  // The routine this recorder uses for a slot (nullptr for other slots).
  static VwRoutine RoutineFor(int slot);

  uint32_t user1() const { return id_; }
  uint32_t user2() const { return user2_; }
  void SetUser2(uint32_t user2) { user2_ = user2; }

  void SetBreakAnswer(BreakAnswer answer) { answer_ = std::move(answer); }
  // A host that checks every call as it comes: the observer sees each
  // event complete, before it is kept, and answers the breaks in place of
  // the BreakAnswer (the break limit still applies). Without kept events
  // the recorder copies no rows and stores nothing.
  using Observer = std::function<int16_t(const OutEvent &event)>;
  void SetObserver(Observer observer) { observer_ = std::move(observer); }
  void SetKeepEvents(bool keep) { keepEvents_ = keep; }
  // After this many breaks every break is answered 1, so a filter that
  // never stops delivering rows cannot hang a test.
  void SetBreakLimit(uint32_t limit) { breakLimit_ = limit; }
  bool breakLimitHit() const { return breakLimitHit_; }

  // Bytes copied per scan line: (width * outBits + 7) / 8 of the latest
  // header, at most rowCopyLimit; before any header, noHeaderBytes.
  void SetRowCopyLimit(size_t limit) { rowCopyLimit_ = limit; }
  void SetNoHeaderRowBytes(size_t bytes) { noHeaderRowBytes_ = bytes; }

  const std::vector<OutEvent> &events() const { return events_; }
  // Forgets the events; the counts and the latest header (which sizes the
  // next rows) stay.
  void Clear() { events_.clear(); }

  uint32_t breakCount() const { return breaks_; }
  uint32_t fatalCount() const { return fatals_; }
  // Kind of the latest break received (0 before any); Clear keeps it.
  int32_t lastBreakKind() const { return lastBreakKind_; }
  // Events whose user1 or user2 differed from this recorder's values.
  size_t UserMismatches() const;
  // Calls whose user1 named no live recorder, across all recorders.
  static uint64_t StrayCalls();
  // Those of them made on the calling thread.
  static uint64_t StrayCallsOnThisThread();

  // Views of events().
  std::vector<RecordedSection> Sections() const;
  std::vector<RecordedFatal> FatalErrors() const;
  std::vector<int32_t> BreakKinds() const;
  std::vector<OutKind> Kinds() const;

  // The host says which entry point it calls next; later events carry its
  // number and step until the next announcement.
  void BeginCall(HostStep step);
  HostStep step() const { return step_; }

  // Appends one event; the routines call it, tests may too.
  int16_t Record(OutEvent event, const uint8_t *row);

private:
  // For every event, the index of the section it belongs to (see
  // RecordedFatal), -1 for none.
  std::vector<int> Owners() const;

  uint32_t id_;
  uint32_t user2_;
  BreakAnswer answer_;
  Observer observer_;
  bool keepEvents_ = true;
  uint32_t breakLimit_ = 1000000;
  bool breakLimitHit_ = false;
  uint32_t breaks_ = 0;
  uint32_t fatals_ = 0;
  int32_t lastBreakKind_ = 0;
  bool haveHeader_ = false;
  BitmapHeader lastHeader_{};
  size_t rowCopyLimit_ = 4096; // the filter's line buffer
  size_t noHeaderRowBytes_ = 64;
  uint32_t call_ = 0;
  HostStep step_ = HostStep::kNone;
  std::vector<OutEvent> events_;
};

} // namespace refhost
