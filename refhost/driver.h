// The protocol driver: one host session over the filter, with the calls in
// the order a host makes them (open, sections, rows, records, returns), the
// places it records, and every output held to the straight read by the
// return oracle as it comes. It is the one driver of the protocol: the
// giffilter command, the fuzz target and every test (through gftest::Host)
// drive the filter through it, each adding its own checks as an observer
// of the outputs.
//
//   ProtocolDriver d(FilterApi::Linked(), file.hostFile());
//   d.recorder().SetBreakAnswer(AnswerAlways(1));   // one row per call
//   d.Start();  d.Open();
//   std::vector<size_t> places = ReadStraightRecording(d);
//   d.oracle().Seal();
//   ReturnAndReadOn(d, places[3], SIZE_MAX, true);   // held to the first pass
//   d.oracle().mismatches();
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "giffilter/giffilter.h"
#include "refhost/filter_api.h"
#include "refhost/output_recorder.h"
#include "refhost/return_oracle.h"

namespace refhost {

// What a VwStreamRead call ended with.
enum class ReadEnd {
  kRow,         // its last break was 8
  kNextSection, // a break 3: the next section follows
  kEnd,         // a break 2
  kIdle,        // no break at all
};

// A place the host recorded: the record and what the host knew there.
struct RecordedPlace {
  SaveData save{};
  ReturnOracle::Place where; // the oracle's place
  int32_t lastBreak = 0;     // the break before the record; 0 at a section
                             // start
  long section = -1;         // the oracle's section; -1 once it lost track
  long rows = 0;             // rows of that section the host held
  bool afterEnd = false;     // in a section the host started after a break
                             // of kind 2: the empty one
};

class ProtocolDriver {
public:
  // The host's own look at every output, after the oracle's: `same` tells
  // whether it is what the straight read gave there (always true while the
  // oracle does not track the host). Its answer to a break is the answer;
  // without an observer the recorder's BreakAnswer answers.
  using Observer = std::function<int16_t(const OutEvent &event, bool same)>;
  // Called with the name of every entry point, before and after the call.
  using EntryHook = std::function<void(const char *entry, bool before)>;

  // The filter's entry points and the file the stream reads. With an
  // oracle, the outputs are held to what another session taught it (the
  // straight read of the giffilter command); else the driver has its own.
  ProtocolDriver(const FilterApi &api, HostFile *file,
                 ReturnOracle *oracle = nullptr);
  ~ProtocolDriver();
  ProtocolDriver(const ProtocolDriver &) = delete;
  ProtocolDriver &operator=(const ProtocolDriver &) = delete;

  OutputRecorder &recorder() { return recorder_; }
  ReturnOracle &oracle() { return *oracle_; }
  void SetObserver(Observer observer) { observer_ = std::move(observer); }
  // Without an observer: the answer to each break (default: 1, one row
  // per call).
  void SetBreakAnswer(BreakAnswer answer) { answer_ = std::move(answer); }
  void SetEntryHook(EntryHook hook) { hook_ = std::move(hook); }

  // VwAllocProc, VwLocalUp, the output routines and VwSetUser; false when
  // the instance or the StreamLocal could not be had.
  bool Start();
  // VwStreamOpen (info: a copy of the FileInfo). The oracle starts again
  // from the file's start.
  int16_t Open(uint16_t typeId = VW_TYPE_GIF, FileInfo *info = nullptr);
  // VwStreamSection; the oracle takes what comes as the next section's.
  // False when the host left the section before with less than the first
  // pass had there (always true while the oracle does not track the host).
  // lastEnd() tells whether it gave a break.
  bool Section();
  // VwStreamRead: how it ended.
  ReadEnd Read();
  // VwStreamTell and VwGetData: the place's index in places().
  size_t Record();
  // The four calls of a record and a return one by one, for a host that
  // makes them in an order of its own; the oracle no longer tracks a host
  // that gives VwSetData a record or seeks on its own.
  int16_t Tell();
  SaveData GetData();
  void SetData(const SaveData &record);
  int16_t Seek();
  // VwSetData with a recorded place's record, then VwStreamSeek (or no
  // seek: the filter is left to find the place in the next VwStreamRead,
  // and the oracle no longer tracks the host). The host takes up what it
  // knew there: the section's header sizes the rows that follow.
  void Return(size_t place, bool withSeek = true);
  // VwSetData with twelve bytes no VwGetData made, and the seek when asked:
  // the oracle no longer tracks the host. lastBreak is the break the host
  // takes the record's place to follow (8: rows may come; 3: the next
  // section does), as lastBreak() gives it from then on.
  void ReturnToRecord(const SaveData &record, bool withSeek,
                      int32_t lastBreak = VW_BREAK_ROW);
  // VwStreamClose, once the stream is open (evenIfNotOpen: also after an
  // open that failed, or a second time).
  void Close(bool evenIfNotOpen = false);
  // Close, VwLocalDown, VwFreeProc; idempotent.
  void Finish();

  FilterInstance *instance() const { return instance_; }
  StreamLocal *local() const { return local_; }
  const FilterApi &api() const { return api_; }
  const std::vector<RecordedPlace> &places() const { return places_; }
  bool tracking() const { return tracking_; }
  // The oracle stops tracking the host: from now on nothing is learnt or
  // compared (a host that makes its own checks).
  void Untrack() { tracking_ = false; }
  // The kind of the break before the host's place (0 at a section start).
  int32_t lastBreak() const { return lastBreak_; }
  // The host's section was started after a break of kind 2, where nothing
  // follows: the filter owes it the empty section.
  bool afterEnd() const { return afterEnd_; }
  // Breaks in the latest VwStreamSection or VwStreamRead, and how it ended.
  uint32_t breaksInLastCall() const { return breaksInCall_; }
  ReadEnd lastEnd() const { return lastEnd_; }
  // What the latest stream entry point returned (VwStreamOpen,
  // VwStreamSection, VwStreamRead, VwStreamTell, VwStreamSeek).
  int16_t lastStatus() const { return status_; }
  // What VwLocalDown handed back (nullptr before it).
  HostFile *localDownFile() const { return localDownFile_; }
  // The header of the section the host stands in, as it knows it (nullptr
  // before any, and from a section kind until its header). An observer
  // sees it, and rowsHeld(), with its output already taken in.
  const BitmapHeader *header() const {
    return haveHeader_ ? &header_ : nullptr;
  }
  // Rows of the current section the host holds: counted from its section
  // kind, and after a return what the host held at the place.
  long rowsHeld() const { return rows_; }
  // What the driver found wrong with the calls themselves: a VwGetData or
  // VwStreamOpen that wrote past its record, a VwLocalDown that handed back
  // another file.
  const std::vector<std::string> &problems() const { return problems_; }

private:
  int16_t OnEvent(const OutEvent &e);
  // Starts counting the breaks of a stream call; EndCall says how it ended.
  void BeginCall();
  ReadEnd EndCall(int32_t breakBefore);
  // VwSetData and VwStreamSeek, the oracle left as it is.
  void PutData(const SaveData &record);
  int16_t SeekCall();
  void Enter(const char *entry, HostStep step);
  void Leave(const char *entry);
  void Problem(const std::string &what);

  FilterApi api_;
  HostFile *file_;
  std::unique_ptr<ReturnOracle> ownOracle_;
  ReturnOracle *oracle_;
  OutputRecorder recorder_;
  Observer observer_;
  BreakAnswer answer_ = AnswerAlways(1);
  EntryHook hook_;
  FilterInstance *instance_ = nullptr;
  StreamLocal *local_ = nullptr;
  bool opened_ = false;
  std::vector<RecordedPlace> places_;
  bool tracking_ = true;
  int32_t lastBreak_ = 0;
  bool afterEnd_ = false;
  uint32_t breaksInCall_ = 0;
  bool endInCall_ = false;
  ReadEnd lastEnd_ = ReadEnd::kIdle;
  int16_t status_ = 0;
  HostFile *localDownFile_ = nullptr;
  bool haveHeader_ = false;
  BitmapHeader header_{};
  long rows_ = 0;
  std::vector<std::string> problems_;
};

// The comparison with the straight read, in two steps.
//
// Reads the opened file straight through the driver, one row per call (the
// driver's answer to every break must be 1), starting every section it has
// and recording the place after each section start and each break; after
// a break 2 it goes on for as long as rows come. afterRecord, when given,
// sees each place's index as it is recorded. Returns the indices.
std::vector<size_t>
ReadStraightRecording(ProtocolDriver &d,
                      const std::function<void(size_t)> &afterRecord = {});

// Returns to a recorded place and reads on: `rows` more rows (SIZE_MAX:
// until the section ends or no row comes), after a place at a break 3
// (with goOn) from the next section. The oracle holds everything that
// comes to what followed the place in the straight read.
void ReturnAndReadOn(ProtocolDriver &d, size_t place, size_t rows, bool goOn);

} // namespace refhost
