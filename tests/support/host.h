// A host that drives the filter through its public entry points the way a
// document viewer does: the reference host's protocol driver over a
// MemoryHostFile, every output kept by the driver's OutputRecorder.
//
//   Host host(bytes);          // or RunHost(bytes) for the whole run
//   host.Start();              // VwAllocProc, VwLocalUp, recorder, VwSetUser
//   host.Open();               // VwStreamOpen(local, 1503, 0, &info, inst)
//   host.ReadAll();            // VwStreamSection / VwStreamRead per image
//   host.Finish();             // VwStreamClose, VwLocalDown, VwFreeProc
//
// Or call by call: Section(), Read() (how it ended: a row, the next
// section, the end, or no break), Record() and Return(record).
#pragma once

#include <stdint.h>

#include <ostream>
#include <vector>

#include "giffilter/giffilter.h"
#include "giffilter/testing.h"
#include "refhost/driver.h"
#include "refhost/filter_api.h"
#include "refhost/host_file.h"
#include "refhost/output_recorder.h"

namespace gftest {

// The host parts every test uses come from the reference host.
using namespace refhost;

// The file's options (short reads, failing tells) and how the host runs.
struct HostOptions : HostFileOptions {
  uint16_t typeId = VW_TYPE_GIF;
  BreakAnswer breakAnswer = AnswerAlways(0);
  // VwStreamSection and VwStreamRead calls in all; past it the run stops.
  uint32_t maxStreamCalls = 100000;
  // VwStreamRead calls in a row that report no break before the run gives
  // up.
  uint32_t maxIdleCalls = 4;
  // Like a host whose fatal-error routine ends the stream: no stream call
  // after one that reported a fatal error (VwStreamOpen included).
  bool stopOnFatal = false;
  // A host does not close a stream that failed to open.
  bool closeAfterFailedOpen = false;
};

// How ReadAll ended.
enum class RunEnd {
  kEndBreak,  // a break of kind 2
  kIdle,      // maxIdleCalls calls in a row without a break
  kCallLimit, // maxStreamCalls reached
  kNotOpen,   // VwStreamOpen failed or was never called
  kFatal,     // stopOnFatal and a fatal error came
};

const char *RunEndName(RunEnd end);

// Everything a whole run produced.
struct HostRun {
  bool allocated = false; // VwAllocProc gave an instance
  bool localUp = false;   // VwLocalUp gave a StreamLocal
  int16_t openResult = -1;
  FileInfo fileInfo{};
  std::vector<int16_t> sectionResults; // one per VwStreamSection call
  std::vector<int16_t> readResults;    // one per VwStreamRead call
  RunEnd end = RunEnd::kNotOpen;
  bool breakLimitHit = false;
  HostFile *localDownFile = nullptr; // what VwLocalDown handed back
  HostFile *hostFile = nullptr;      // what the run handed to VwLocalUp
  size_t userMismatches = 0;
  std::vector<RecordedSection> sections;
  std::vector<RecordedFatal> fatalErrors;
  std::vector<OutEvent> events;
  std::vector<HostCall> fileCalls;
};

class Host {
public:
  explicit Host(std::vector<uint8_t> bytes, const HostOptions &options = {},
                FilterApi api = FilterApi::Linked());
  // Finishes whatever is still open.
  ~Host();
  Host(const Host &) = delete;
  Host &operator=(const Host &) = delete;

  MemoryHostFile &file() { return file_; }
  ProtocolDriver &driver() { return driver_; }
  // The driver's recorder, which keeps every output; the driver answers
  // the breaks (SetBreakAnswer), not the recorder's own BreakAnswer.
  OutputRecorder &recorder() { return driver_.recorder(); }
  FilterInstance *instance() { return driver_.instance(); }
  StreamLocal *local() { return driver_.local(); }
  const FilterApi &api() const { return driver_.api(); }
  // The answer to every break from now on.
  void SetBreakAnswer(BreakAnswer answer) {
    driver_.SetBreakAnswer(std::move(answer));
  }

  // VwAllocProc, VwLocalUp, recorder installation and VwSetUser; false when
  // the instance or the StreamLocal could not be had.
  bool Start();
  int16_t Open();
  const FileInfo &fileInfo() const { return fileInfo_; }
  bool opened() const { return opened_; }

  // Single calls, each recorded in the results below: VwStreamSection
  // (its status), VwStreamRead (how it ended; its status is in
  // readResults()).
  int16_t Section();
  ReadEnd Read();
  // VwStreamRead n times, and until a break other than 8 or a call without
  // a break (at most `most` calls).
  void ReadRows(int n);
  void ReadToEnd(int most = 100000);
  // VwStreamTell and VwGetData; VwSetData and VwStreamSeek (or VwSetData
  // alone, for the VwStreamRead that finds the record restored).
  SaveData Record();
  void Return(const SaveData &record, bool withSeek = true);
  // The four calls one by one.
  int16_t Tell();
  int16_t Seek();
  SaveData GetData();
  void SetData(const SaveData &data);

  // Section and read calls until a break of kind 2, calling VwStreamSection
  // first and again after every break of kind 3.
  RunEnd ReadAll();

  void Close();  // VwStreamClose, if the stream is open
  void Finish(); // Close, VwLocalDown, VwFreeProc; idempotent

  const std::vector<int16_t> &sectionResults() const { return sectionResults_; }
  const std::vector<int16_t> &readResults() const { return readResults_; }
  uint32_t streamCalls() const { return streamCalls_; }
  HostFile *localDownFile() const { return driver_.localDownFile(); }

private:
  HostOptions options_;
  MemoryHostFile file_;
  ProtocolDriver driver_;
  FileInfo fileInfo_{};
  bool opened_ = false;
  bool openFailed_ = false;
  uint32_t streamCalls_ = 0;
  std::vector<int16_t> sectionResults_;
  std::vector<int16_t> readResults_;
};

// A host over bytes, started and opened (a failure of either is a test
// failure), for the tests of single calls.
struct OpenHost : Host {
  explicit OpenHost(const std::vector<uint8_t> &bytes,
                    const HostOptions &options = {});
  FilterInstance *inst() { return instance(); }
  OutputRecorder &rec() { return recorder(); }
};

// What the filter knows of its place, image, store and stream.
GfTestView ViewOf(const FilterInstance *instance);

// How a read ended, as a test names it.
const char *ReadEndName(ReadEnd end);

// The whole call order over bytes; see Host.
HostRun RunHost(const std::vector<uint8_t> &bytes,
                const HostOptions &options = {},
                FilterApi api = FilterApi::Linked());

// One packed row (1, 4 or 8 bits per pixel, leftmost pixel in the most
// significant bits) back to one byte per pixel. Gives fewer than width
// pixels when the row is too short.
std::vector<uint8_t> UnpackRow(const std::vector<uint8_t> &row,
                               unsigned bitsPerPixel, unsigned width);

// All rows of a section unpacked with its header's width and outBits, top
// to bottom.
std::vector<uint8_t> SectionPixels(const RecordedSection &section);

} // namespace gftest

namespace refhost {
// GoogleTest prints a ReadEnd by its name.
inline void PrintTo(ReadEnd end, std::ostream *os) {
  *os << gftest::ReadEndName(end);
}
} // namespace refhost
