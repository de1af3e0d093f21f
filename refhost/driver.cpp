#include "refhost/driver.h"

#include <string.h>

#include <algorithm>

namespace refhost {

namespace {

// Guard bytes after a record the filter fills: they show a write past it.
constexpr size_t kGuard = 8;
constexpr uint8_t kGuardByte = 0x5A;

bool GuardIntact(const uint8_t *guard) {
  for (size_t i = 0; i < kGuard; ++i)
    if (guard[i] != kGuardByte)
      return false;
  return true;
}

} // namespace

ProtocolDriver::ProtocolDriver(const FilterApi &api, HostFile *file,
                               ReturnOracle *oracle)
    : api_(api), file_(file), oracle_(oracle) {
  if (oracle_ == nullptr) {
    ownOracle_.reset(new ReturnOracle);
    oracle_ = ownOracle_.get();
  }
  recorder_.SetObserver([this](const OutEvent &e) { return OnEvent(e); });
}

ProtocolDriver::~ProtocolDriver() { Finish(); }

void ProtocolDriver::Enter(const char *entry, HostStep step) {
  recorder_.BeginCall(step);
  if (hook_)
    hook_(entry, true);
}

void ProtocolDriver::Leave(const char *entry) {
  if (hook_)
    hook_(entry, false);
}

void ProtocolDriver::Problem(const std::string &what) {
  if (problems_.size() < 20 &&
      std::find(problems_.begin(), problems_.end(), what) == problems_.end())
    problems_.push_back(what);
}

bool ProtocolDriver::Start() {
  Enter("VwAllocProc", HostStep::kNone);
  instance_ = api_.allocProc();
  Leave("VwAllocProc");
  if (instance_ == nullptr)
    return false;
  Enter("VwLocalUp", HostStep::kNone);
  api_.localUp(file_, &local_, instance_);
  Leave("VwLocalUp");
  if (local_ == nullptr)
    return false;
  // After VwLocalUp, which resets every slot.
  recorder_.Install(instance_, api_.setSoRtn, api_.setUser);
  return true;
}

int16_t ProtocolDriver::Open(uint16_t typeId, FileInfo *info) {
  std::vector<uint8_t> block(VW_FILE_INFO_SIZE + kGuard, kGuardByte);
  // A stream starts at the file's start: what the open reports is held to
  // what came before the first section.
  if (tracking_)
    oracle_->ReturnTo(ReturnOracle::Place{});
  Enter("VwStreamOpen", HostStep::kOpen);
  const int16_t status = api_.streamOpen(
      local_, typeId, 0, reinterpret_cast<FileInfo *>(block.data()), instance_);
  Leave("VwStreamOpen");
  status_ = status;
  if (!GuardIntact(block.data() + VW_FILE_INFO_SIZE))
    Problem("VwStreamOpen wrote past the 12-byte FileInfo");
  if (info != nullptr)
    memcpy(info, block.data(), VW_FILE_INFO_SIZE);
  opened_ = opened_ || status == 0;
  return status;
}

void ProtocolDriver::BeginCall() {
  breaksInCall_ = 0;
  endInCall_ = false;
}

ReadEnd ProtocolDriver::EndCall(int32_t breakBefore) {
  if (breaksInCall_ == 0) {
    lastBreak_ = breakBefore;
    lastEnd_ = ReadEnd::kIdle;
  } else if (endInCall_ || lastBreak_ == VW_BREAK_END) {
    // An end break anywhere in the call ends the host's reading of the
    // file, whatever the answers let come after it.
    lastEnd_ = ReadEnd::kEnd;
  } else {
    lastEnd_ =
        lastBreak_ == VW_BREAK_SECTION ? ReadEnd::kNextSection : ReadEnd::kRow;
  }
  return lastEnd_;
}

bool ProtocolDriver::Section() {
  // What arrives belongs to the next section.
  const bool same = !tracking_ || oracle_->Section();
  afterEnd_ = lastBreak_ == VW_BREAK_END;
  lastBreak_ = 0;
  BeginCall();
  Enter("VwStreamSection", HostStep::kSection);
  status_ = api_.streamSection(local_, instance_);
  Leave("VwStreamSection");
  EndCall(0);
  return same;
}

ReadEnd ProtocolDriver::Read() {
  const int32_t before = lastBreak_;
  BeginCall();
  Enter("VwStreamRead", HostStep::kRead);
  status_ = api_.streamRead(local_, instance_);
  Leave("VwStreamRead");
  return EndCall(before);
}

int16_t ProtocolDriver::Tell() {
  Enter("VwStreamTell", HostStep::kTell);
  status_ = api_.streamTell(local_, instance_);
  Leave("VwStreamTell");
  return status_;
}

SaveData ProtocolDriver::GetData() {
  std::vector<uint8_t> block(VW_SAVE_DATA_SIZE + kGuard, kGuardByte);
  Enter("VwGetData", HostStep::kNone);
  api_.getData(block.data(), instance_);
  Leave("VwGetData");
  if (!GuardIntact(block.data() + VW_SAVE_DATA_SIZE))
    Problem("VwGetData wrote past the 12-byte SaveData");
  SaveData save;
  memcpy(&save, block.data(), VW_SAVE_DATA_SIZE);
  return save;
}

void ProtocolDriver::SetData(const SaveData &record) {
  tracking_ = false;
  PutData(record);
}

int16_t ProtocolDriver::Seek() {
  tracking_ = false;
  return SeekCall();
}

void ProtocolDriver::PutData(const SaveData &record) {
  // Exactly the record's twelve bytes, in a block of their own.
  std::vector<uint8_t> block(VW_SAVE_DATA_SIZE);
  memcpy(block.data(), &record, VW_SAVE_DATA_SIZE);
  Enter("VwSetData", HostStep::kNone);
  api_.setData(block.data(), instance_);
  Leave("VwSetData");
}

int16_t ProtocolDriver::SeekCall() {
  Enter("VwStreamSeek", HostStep::kSeek);
  status_ = api_.streamSeek(local_, instance_);
  Leave("VwStreamSeek");
  return status_;
}

size_t ProtocolDriver::Record() {
  Tell();
  RecordedPlace p;
  p.save = GetData();
  p.where = oracle_->Here();
  p.lastBreak = lastBreak_;
  p.section = tracking_ ? p.where.section : -1;
  p.rows = rows_;
  p.afterEnd = afterEnd_;
  places_.push_back(p);
  return places_.size() - 1;
}

void ProtocolDriver::Return(size_t place, bool withSeek) {
  const RecordedPlace p = places_.at(place);
  // The host goes back to what it knew at that place, before the seek:
  // what the seek hands out (nothing, if all is well) is held to what
  // followed the place. Without the seek the filter has to find the place
  // itself, and what follows is not compared.
  const BitmapHeader *known =
      withSeek && tracking_ ? oracle_->HeaderOf(p.section) : nullptr;
  if (known != nullptr) {
    oracle_->ReturnTo(p.where);
    header_ = *known;
    haveHeader_ = true;
  } else {
    tracking_ = false;
  }
  lastBreak_ = p.lastBreak;
  afterEnd_ = p.afterEnd;
  rows_ = p.rows;
  PutData(p.save);
  if (withSeek)
    SeekCall();
}

void ProtocolDriver::ReturnToRecord(const SaveData &record, bool withSeek,
                                    int32_t lastBreak) {
  tracking_ = false;
  // Nothing the host knew tells where such a record stands; it goes on
  // from there as it says.
  lastBreak_ = lastBreak;
  afterEnd_ = false;
  PutData(record);
  if (withSeek)
    SeekCall();
}

void ProtocolDriver::Close(bool evenIfNotOpen) {
  if ((!opened_ && !evenIfNotOpen) || instance_ == nullptr || local_ == nullptr)
    return;
  Enter("VwStreamClose", HostStep::kClose);
  api_.streamClose(local_, instance_);
  Leave("VwStreamClose");
  opened_ = false;
}

void ProtocolDriver::Finish() {
  Close();
  if (local_ != nullptr) {
    HostFile *back = nullptr;
    Enter("VwLocalDown", HostStep::kNone);
    api_.localDown(local_, &back);
    Leave("VwLocalDown");
    local_ = nullptr;
    localDownFile_ = back;
    if (back != file_)
      Problem("VwLocalDown handed back another file object");
  }
  if (instance_ != nullptr) {
    Enter("VwFreeProc", HostStep::kNone);
    api_.freeProc(instance_);
    Leave("VwFreeProc");
    instance_ = nullptr;
  }
}

int16_t ProtocolDriver::OnEvent(const OutEvent &e) {
  bool same = true;
  if (e.kind == OutKind::kSectionKind) {
    // A section starts here: a row that came before it in the same call
    // (the end of an image a return left unfinished) was the last one's.
    rows_ = 0;
    haveHeader_ = false;
  }
  if (e.kind == OutKind::kScanLine) {
    // The row as the host sizes it: by the header of the section it
    // stands in.
    size_t n = 0;
    if (haveHeader_)
      n = std::min<uint64_t>(
          (uint64_t(header_.width) * header_.outBits + 7) / 8, 4096);
    if (tracking_)
      same = oracle_->Row(static_cast<const uint8_t *>(e.address),
                          e.address != nullptr ? n : 0);
    ++rows_;
  } else if (tracking_) {
    same = oracle_->Output(e);
  }
  if (e.kind == OutKind::kBitmapHeader && e.address != nullptr) {
    header_ = e.header;
    haveHeader_ = true;
  }
  if (e.kind == OutKind::kBreak) {
    ++breaksInCall_;
    lastBreak_ = e.value;
    endInCall_ = endInCall_ || e.value == VW_BREAK_END;
  }
  if (observer_)
    return observer_(e, same);
  return e.kind == OutKind::kBreak ? answer_(e.breakIndex, e.value) : 0;
}

std::vector<size_t>
ReadStraightRecording(ProtocolDriver &d,
                      const std::function<void(size_t)> &afterRecord) {
  std::vector<size_t> places;
  auto record = [&] {
    places.push_back(d.Record());
    if (afterRecord)
      afterRecord(places.back());
  };
  for (size_t image = 0; image < 10000; ++image) {
    d.Section();
    record();
    bool next = false;
    for (int idle = 0; idle < 2 && !next;) {
      const ReadEnd r = d.Read();
      if (r == ReadEnd::kIdle) {
        ++idle;
        continue;
      }
      next = r == ReadEnd::kNextSection;
      record();
    }
    if (!next)
      break;
  }
  if (d.tracking())
    d.oracle().FileEnds();
  return places;
}

void ReturnAndReadOn(ProtocolDriver &d, size_t place, size_t rows, bool goOn) {
  const int32_t lastBreak = d.places().at(place).lastBreak;
  d.Return(place, true);
  if (lastBreak == VW_BREAK_SECTION && goOn)
    d.Section();
  size_t got = 0;
  for (int idle = 0; idle < 2 && got < rows && got < 400000;) {
    const ReadEnd r = d.Read();
    if (r == ReadEnd::kIdle) {
      ++idle;
      continue;
    }
    got += d.breaksInLastCall();
    if (r == ReadEnd::kNextSection)
      break;
  }
  if (rows == SIZE_MAX && d.tracking())
    d.oracle().SectionEnds();
}

} // namespace refhost
