/*
 * Drives a filter through the entry points of a FilterApi and gathers what it does. Host owns the
 * file and the recorder and holds the filter's two objects; ReadAll picks its next call by the
 * breaks the recorder has noted, so the filter's output steers the call loop. Start must come
 * before Open and Open before ReadAll, and Finish undoes them in reverse. RunHost goes through
 * that sequence once and copies the results out before its Host goes away.
 */
#include "support/host.h"

namespace gftest {

const char *RunEndName(RunEnd end) {
  switch (end) {
  case RunEnd::kEndBreak:
    return "end break";
  case RunEnd::kIdle:
    return "idle";
  case RunEnd::kCallLimit:
    return "call limit";
  case RunEnd::kNotOpen:
    return "not open";
  case RunEnd::kFatal:
    return "fatal error";
  }
  return "?";
}

Host::Host(std::vector<uint8_t> bytes, const HostOptions &options,
           FilterApi api)
    : api_(api), options_(options), file_(std::move(bytes), options) {
  recorder_.SetBreakAnswer(options.breakAnswer);
}

Host::~Host() { Finish(); }

// On failure whatever was obtained stays in instance_ and local_ for Finish to release.
bool Host::Start() {
  instance_ = api_.allocProc();
  if (instance_ == nullptr)
    return false;
  api_.localUp(file_.hostFile(), &local_, instance_);
  if (local_ == nullptr)
    return false;
  // After VwLocalUp: it puts the default routine into every slot.
  recorder_.Install(instance_, api_.setSoRtn, api_.setUser);
  return true;
}

// A result of 0 alone counts as open. openFailed_ keeps a failed open apart from one never tried,
// which Close needs for closeAfterFailedOpen.
int16_t Host::Open() {
  recorder_.BeginCall(HostStep::kOpen);
  int16_t r =
      api_.streamOpen(local_, options_.typeId, 0, &fileInfo_, instance_);
  opened_ = r == 0;
  openFailed_ = !opened_;
  return r;
}

int16_t Host::Section() {
  ++streamCalls_;
  recorder_.BeginCall(HostStep::kSection);
  int16_t r = api_.streamSection(local_, instance_);
  sectionResults_.push_back(r);
  return r;
}

int16_t Host::Read() {
  ++streamCalls_;
  recorder_.BeginCall(HostStep::kRead);
  int16_t r = api_.streamRead(local_, instance_);
  readResults_.push_back(r);
  return r;
}

int16_t Host::Tell() {
  recorder_.BeginCall(HostStep::kTell);
  return api_.streamTell(local_, instance_);
}

int16_t Host::Seek() {
  recorder_.BeginCall(HostStep::kSeek);
  return api_.streamSeek(local_, instance_);
}

SaveData Host::GetData() {
  SaveData d{};
  api_.getData(&d, instance_);
  return d;
}

void Host::SetData(const SaveData &data) { api_.setData(&data, instance_); }

// The call budget also counts Section and Read calls made directly on this Host, and a second
// ReadAll starts with a section call again.
RunEnd Host::ReadAll() {
  if (!opened_)
    return RunEnd::kNotOpen;
  bool needSection = true;
  uint32_t idle = 0;
  if (options_.stopOnFatal && recorder_.fatalCount() != 0)
    return RunEnd::kFatal;
  while (streamCalls_ < options_.maxStreamCalls) {
    uint32_t breaksBefore = recorder_.breakCount();
    uint32_t fatalsBefore = recorder_.fatalCount();
    bool wasSection = needSection;
    if (needSection) {
      Section();
      needSection = false;
    } else {
      Read();
    }
    if (options_.stopOnFatal && recorder_.fatalCount() != fatalsBefore)
      return RunEnd::kFatal;
    // With maxIdleCalls at 4, a section call followed by four silent reads ends the run on the
    // fourth.
    if (recorder_.breakCount() == breaksBefore) {
      // A section call normally reports no break; only reads count as idle.
      if (!wasSection && ++idle >= options_.maxIdleCalls)
        return RunEnd::kIdle;
      continue;
    }
    idle = 0;
    // The last break of the call says what comes next.
    int32_t last = recorder_.lastBreakKind();
    if (last == VW_BREAK_END)
      return RunEnd::kEndBreak;
    if (last == VW_BREAK_SECTION)
      needSection = true;
  }
  return RunEnd::kCallLimit;
}

void Host::Close() {
  bool mayClose = opened_ || (openFailed_ && options_.closeAfterFailedOpen);
  if (mayClose && local_ != nullptr) {
    recorder_.BeginCall(HostStep::kClose);
    api_.streamClose(local_, instance_);
  }
  // Cleared so that a later Close, such as the one inside Finish, does not close the stream twice.
  opened_ = false;
  openFailed_ = false;
}

// The instance goes last because streamClose still takes it.
void Host::Finish() {
  Close();
  if (local_ != nullptr) {
    api_.localDown(local_, &localDownFile_);
    local_ = nullptr;
  }
  if (instance_ != nullptr) {
    api_.freeProc(instance_);
    instance_ = nullptr;
  }
}

HostRun RunHost(const std::vector<uint8_t> &bytes, const HostOptions &options,
                FilterApi api) {
  HostRun run;
  Host host(bytes, options, api);
  run.hostFile = host.file().hostFile();
  if (host.Start()) {
    run.allocated = run.localUp = true;
    run.openResult = host.Open();
    run.fileInfo = host.fileInfo();
    run.end = host.ReadAll();
  } else {
    // Asked before Finish, which sets instance_ to null.
    run.allocated = host.instance() != nullptr;
  }
  // Finish comes before the copying so that localDownFile is set and the events and file calls of
  // closing are included. The HostFile pointers in run serve for comparison, since host and its
  // file end with this function.
  host.Finish();
  run.sectionResults = host.sectionResults();
  run.readResults = host.readResults();
  run.breakLimitHit = host.recorder().breakLimitHit();
  run.localDownFile = host.localDownFile();
  run.userMismatches = host.recorder().UserMismatches();
  run.sections = host.recorder().Sections();
  run.fatalErrors = host.recorder().FatalErrors();
  run.events = host.recorder().events();
  run.fileCalls = host.file().calls;
  return run;
}

std::vector<uint8_t> UnpackRow(const std::vector<uint8_t> &row,
                               unsigned bitsPerPixel, unsigned width) {
  std::vector<uint8_t> out;
  // Also keeps a 0 from reaching the division below.
  if (bitsPerPixel != 1 && bitsPerPixel != 4 && bitsPerPixel != 8)
    return out;
  unsigned perByte = 8 / bitsPerPixel;
  unsigned mask = (1u << bitsPerPixel) - 1;
  out.reserve(width);
  for (unsigned x = 0; x < width; ++x) {
    size_t byte = x / perByte;
    if (byte >= row.size())
      break;
    // Counts down from the top bits: with 4 bits per pixel, x = 1 gives shift 0 and x = 2 starts
    // the next byte with shift 4.
    unsigned shift = 8 - bitsPerPixel * (x % perByte + 1);
    out.push_back(static_cast<uint8_t>((row[byte] >> shift) & mask));
  }
  return out;
}

// A row shorter than the width adds fewer pixels and is not padded, so the pixels after it move
// up.
std::vector<uint8_t> SectionPixels(const RecordedSection &section) {
  std::vector<uint8_t> out;
  for (const std::vector<uint8_t> &row : section.rows) {
    std::vector<uint8_t> px =
        UnpackRow(row, section.header.outBits, section.header.width);
    out.insert(out.end(), px.begin(), px.end());
  }
  return out;
}

} // namespace gftest
