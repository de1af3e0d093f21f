// A host that drives the filter through its public entry points the way a
// document viewer does, over the reference host's MemoryHostFile and
// OutputRecorder.
//
//   Host host(bytes);          // or RunHost(bytes) for the whole run
//   host.Start();              // VwAllocProc, VwLocalUp, recorder, VwSetUser
//   host.Open();               // VwStreamOpen(local, 1503, 0, &info, inst)
//   host.ReadAll();            // VwStreamSection / VwStreamRead per image
//   host.Finish();             // VwStreamClose, VwLocalDown, VwFreeProc
#pragma once

#include <stdint.h>

#include <vector>

#include "giffilter/giffilter.h"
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
  OutputRecorder &recorder() { return recorder_; }
  FilterInstance *instance() { return instance_; }
  StreamLocal *local() { return local_; }
  const FilterApi &api() const { return api_; }

  // VwAllocProc, VwLocalUp, recorder installation and VwSetUser; false when
  // the instance or the StreamLocal could not be had.
  bool Start();
  int16_t Open();
  const FileInfo &fileInfo() const { return fileInfo_; }
  bool opened() const { return opened_; }

  // Single calls, each recorded in the results below.
  int16_t Section();
  int16_t Read();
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
  HostFile *localDownFile() const { return localDownFile_; }

private:
  FilterApi api_;
  HostOptions options_;
  MemoryHostFile file_;
  OutputRecorder recorder_;
  FilterInstance *instance_ = nullptr;
  StreamLocal *local_ = nullptr;
  FileInfo fileInfo_{};
  bool opened_ = false;
  bool openFailed_ = false;
  uint32_t streamCalls_ = 0;
  std::vector<int16_t> sectionResults_;
  std::vector<int16_t> readResults_;
  HostFile *localDownFile_ = nullptr;
};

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
