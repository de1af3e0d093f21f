/*
 * Runs the filter over bytes in memory and keeps what it reports, for tests to check. Calls go
 * through the protocol driver, while this code adds the call budget, the status lists and the
 * decision whether a close is due. The order is start, open, section and read calls, then finish.
 * RunHost goes through that whole order and copies the results out, and the unpacking functions at
 * the end turn recorded rows into one byte per pixel for comparison.
 */
#include "support/host.h"

#include <gtest/gtest.h>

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

// The driver is given a pointer into file_, so file_ has to stay declared before driver_: it is
// then built first and destroyed last.
Host::Host(std::vector<uint8_t> bytes, const HostOptions &options,
           FilterApi api)
    : options_(options), file_(std::move(bytes), options),
      driver_(api, file_.hostFile()) {
  // The tests check what they receive themselves: the driver's oracle
  // neither learns nor compares.
  driver_.Untrack();
  driver_.SetBreakAnswer(options.breakAnswer);
}

Host::~Host() { Finish(); }

bool Host::Start() { return driver_.Start(); }

int16_t Host::Open() {
  int16_t r = driver_.Open(options_.typeId, &fileInfo_);
  opened_ = r == 0;
  // Kept apart from opened_ so that Close can tell a failed open from one that was never tried.
  openFailed_ = !opened_;
  return r;
}

int16_t Host::Section() {
  // Counts toward maxStreamCalls in ReadAll too, so single calls made beforehand use up part of
  // its budget.
  ++streamCalls_;
  driver_.Section();
  sectionResults_.push_back(driver_.lastStatus());
  return driver_.lastStatus();
}

ReadEnd Host::Read() {
  ++streamCalls_;
  const ReadEnd end = driver_.Read();
  readResults_.push_back(driver_.lastStatus());
  return end;
}

void Host::ReadRows(int n) {
  for (int i = 0; i < n; ++i)
    Read();
}

void Host::ReadToEnd(int most) {
  for (int i = 0; i < most; ++i)
    if (Read() != ReadEnd::kRow)
      return;
}

SaveData Host::Record() { return driver_.places().at(driver_.Record()).save; }

void Host::Return(const SaveData &record, bool withSeek) {
  driver_.ReturnToRecord(record, withSeek);
}

int16_t Host::Tell() { return driver_.Tell(); }

int16_t Host::Seek() { return driver_.Seek(); }

SaveData Host::GetData() { return driver_.GetData(); }

void Host::SetData(const SaveData &data) { driver_.SetData(data); }

RunEnd Host::ReadAll() {
  if (!opened_)
    return RunEnd::kNotOpen;
  bool needSection = true;
  uint32_t idle = 0;
  // Catches a fatal error reported before the loop, such as during the open; the loop itself
  // compares counts around each call.
  if (options_.stopOnFatal && recorder().fatalCount() != 0)
    return RunEnd::kFatal;
  while (streamCalls_ < options_.maxStreamCalls) {
    const uint32_t fatalsBefore = recorder().fatalCount();
    const bool wasSection = needSection;
    ReadEnd end;
    if (needSection) {
      Section();
      // Section() returns the status, so how the call ended has to be fetched from the driver.
      end = driver_.lastEnd();
      needSection = false;
    } else {
      end = Read();
    }
    if (options_.stopOnFatal && recorder().fatalCount() != fatalsBefore)
      return RunEnd::kFatal;
    // With maxIdleCalls at 4, the fourth read in a row without a break ends the run. A section
    // call without a break neither adds to the streak nor resets it.
    if (end == ReadEnd::kIdle) {
      // A section call normally reports no break; only reads count as idle.
      if (!wasSection && ++idle >= options_.maxIdleCalls)
        return RunEnd::kIdle;
      continue;
    }
    idle = 0;
    if (end == ReadEnd::kEnd)
      return RunEnd::kEndBreak;
    if (end == ReadEnd::kNextSection)
      needSection = true;
  }
  return RunEnd::kCallLimit;
}

void Host::Close() {
  // A host may close a stream that failed to open, when it is told to.
  if (opened_ || (openFailed_ && options_.closeAfterFailedOpen))
    driver_.Close(true);
  // Clearing both flags makes a second Close skip the stream, which matters because the destructor
  // calls Finish again after an explicit one.
  opened_ = false;
  openFailed_ = false;
}

void Host::Finish() {
  Close();
  driver_.Finish();
}

OpenHost::OpenHost(const std::vector<uint8_t> &bytes,
                   const HostOptions &options)
    : Host(bytes, options) {
  // EXPECT does not stop the test, so Open is still called after a failed Start and the test body
  // still runs.
  EXPECT_TRUE(Start());
  EXPECT_EQ(Open(), 0);
}

GfTestView ViewOf(const FilterInstance *instance) {
  GfTestView v;
  GfTestViewOf(instance, &v);
  return v;
}

const char *ReadEndName(ReadEnd end) {
  switch (end) {
  case ReadEnd::kRow:
    return "row";
  case ReadEnd::kNextSection:
    return "next section";
  case ReadEnd::kEnd:
    return "end";
  case ReadEnd::kIdle:
    return "no break";
  }
  return "?";
}

HostRun RunHost(const std::vector<uint8_t> &bytes, const HostOptions &options,
                FilterApi api) {
  HostRun run;
  Host host(bytes, options, api);
  // The file belongs to the local host and is gone once this function returns: compare this
  // pointer with localDownFile, but do not follow it.
  run.hostFile = host.file().hostFile();
  if (host.Start()) {
    run.allocated = run.localUp = true;
    run.openResult = host.Open();
    run.fileInfo = host.fileInfo();
    run.end = host.ReadAll();
  } else {
    // Tells a failed allocation from a failed VwLocalUp, and has to be read before Finish frees
    // the instance.
    run.allocated = host.instance() != nullptr;
  }
  // Comes before the results are copied, so that they include the closing calls and the file
  // VwLocalDown hands back.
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
  // Also keeps a depth of 0 from reaching the division below.
  if (bitsPerPixel != 1 && bitsPerPixel != 4 && bitsPerPixel != 8)
    return out;
  unsigned perByte = 8 / bitsPerPixel;
  unsigned mask = (1u << bitsPerPixel) - 1;
  out.reserve(width);
  for (unsigned x = 0; x < width; ++x) {
    size_t byte = x / perByte;
    if (byte >= row.size())
      break;
    // At 4 bits, pixel 0 has shift 4 and pixel 1 shift 0, so the byte 0xA3 gives 10, then 3.
    unsigned shift = 8 - bitsPerPixel * (x % perByte + 1);
    out.push_back(static_cast<uint8_t>((row[byte] >> shift) & mask));
  }
  return out;
}

// A row too short for the width adds fewer pixels and moves the later ones up, so y * width finds
// a row only when those before it are full.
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
