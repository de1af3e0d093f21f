#include "host.h"

#include "refhost/driver.h"
#include "refhost/host_file.h"
#include "refhost/output_recorder.h"
#include "refhost/return_oracle.h"

#include <stdio.h>
#include <string.h>
#include <zlib.h>

#include <algorithm>
#include <memory>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#include <limits.h>
#include <unistd.h>
#endif

namespace gft {

uint32_t Crc32(const uint8_t *data, size_t size, uint32_t crc) {
  uLong c = crc;
  // zlib counts in uInt.
  while (size > 0) {
    uInt n = size > 0x40000000u ? 0x40000000u : static_cast<uInt>(size);
    c = crc32(c, data, n);
    data += n;
    size -= n;
  }
  return static_cast<uint32_t>(c);
}

// ---- Loading ----------------------------------------------------------------

namespace {

std::string ExecutableDir() {
#if defined(_WIN32)
  char buf[MAX_PATH];
  DWORD n = GetModuleFileNameA(nullptr, buf, sizeof buf);
  if (n == 0 || n >= sizeof buf)
    return ".";
  std::string p(buf, n);
  size_t slash = p.find_last_of("\\/");
  return slash == std::string::npos ? "." : p.substr(0, slash);
#else
  char buf[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0)
    return ".";
  std::string p(buf, static_cast<size_t>(n));
  size_t slash = p.find_last_of('/');
  return slash == std::string::npos ? "." : p.substr(0, slash);
#endif
}

#ifndef GIFFILTER_LIBDIR_FROM_BINDIR
#define GIFFILTER_LIBDIR_FROM_BINDIR "../lib"
#endif

#ifndef GIFFILTER_LIBRARY_NAME
#if defined(_WIN32)
#define GIFFILTER_LIBRARY_NAME "giffilter.dll"
#else
#define GIFFILTER_LIBRARY_NAME "libgiffilter.so.0"
#endif
#endif

// Entries the table must hold; 15 and 16 are null by design.
constexpr int kTableSize = VW_RTN_MAX_ENTRIES;
constexpr int kTableGuard = 2; // entries past the table that must stay intact

// Stands in every entry of the table before VwGetRtns fills it.
void Sentinel() {}

} // namespace

std::vector<std::string> DefaultLibraryCandidates() {
  const std::string dir = ExecutableDir();
  const std::string name = GIFFILTER_LIBRARY_NAME;
#if defined(_WIN32)
  // Installed, the DLL and the command share the bin directory.
  return {dir + "\\" + name};
#else
  return {dir + "/" + name,
          dir + "/" + GIFFILTER_LIBDIR_FROM_BINDIR + "/" + name};
#endif
}

Library::~Library() {
  if (handle_ == nullptr)
    return;
#if defined(_WIN32)
  FreeLibrary(static_cast<HMODULE>(handle_));
#else
  dlclose(handle_);
#endif
}

bool Library::Load(const std::string &path, std::string *error) {
  path_ = path;
  VwGetRtnsFn getRtns = nullptr;
#if defined(_WIN32)
  HMODULE h = LoadLibraryA(path.c_str());
  if (h == nullptr) {
    *error =
        "cannot load library (error " + std::to_string(GetLastError()) + ")";
    return false;
  }
  handle_ = h;
  getRtns = reinterpret_cast<VwGetRtnsFn>(
      reinterpret_cast<void (*)(void)>(GetProcAddress(h, "VwGetRtns")));
#else
  void *h = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (h == nullptr) {
    const char *why = dlerror();
    *error = std::string("cannot load library: ") + (why ? why : "unknown");
    return false;
  }
  handle_ = h;
  void *sym = dlsym(h, "VwGetRtns");
  static_assert(sizeof(sym) == sizeof(getRtns), "code and data pointers");
  memcpy(&getRtns, &sym, sizeof sym);
#endif
  if (getRtns == nullptr) {
    *error = "library has no VwGetRtns";
    return false;
  }

  // A sentinel in every entry shows which ones the library wrote, and two
  // entries past the announced size show that it stayed inside the table.
  VwRoutine table[kTableSize + kTableGuard];
  VwRoutine sentinel = reinterpret_cast<VwRoutine>(&Sentinel);
  for (VwRoutine &e : table)
    e = sentinel;
  getRtns(table, kTableSize);
  for (int i = kTableSize; i < kTableSize + kTableGuard; ++i) {
    if (table[i] != sentinel) {
      *error = "VwGetRtns wrote past the end of the routine table";
      return false;
    }
  }
  const int required[] = {
      VW_RTN_STREAM_OPEN, VW_RTN_STREAM_SECTION, VW_RTN_STREAM_READ,
      VW_RTN_STREAM_TELL, VW_RTN_STREAM_SEEK,    VW_RTN_GET_INFO,
      VW_RTN_GET_DATA,    VW_RTN_SET_DATA,       VW_RTN_LOCAL_UP,
      VW_RTN_LOCAL_DOWN,  VW_RTN_ALLOC_PROC,     VW_RTN_FREE_PROC,
      VW_RTN_SET_USER,    VW_RTN_SET_SO_RTN,     VW_RTN_STREAM_CLOSE};
  for (int i : required) {
    if (table[i] == nullptr || table[i] == sentinel) {
      *error = "routine table entry " + std::to_string(i) + " is empty";
      return false;
    }
  }
  static_cast<refhost::FilterApi &>(*this) = FromTable(table);
  getInfo = reinterpret_cast<VwGetInfoFn>(table[VW_RTN_GET_INFO]);
  return true;
}

std::string Library::BuildStamp() const {
  if (getInfo == nullptr)
    return "";
  // Buffers larger than any answer, so a wrong length cannot hurt us.
  char date[VW_INFO_MAX_BYTES * 2] = {0};
  char time[VW_INFO_MAX_BYTES * 2] = {0};
  if (getInfo(date, VW_INFO_BUILD_DATE) != 1 ||
      getInfo(time, VW_INFO_BUILD_TIME) != 1)
    return "";
  date[11] = 0;
  time[8] = 0;
  return std::string(date) + " " + time;
}

// ---- Records --------------------------------------------------------------

uint32_t Section::RowBytes() const {
  if (!sawHeader)
    return 0;
  uint64_t bits = uint64_t(header.width) * header.outBits;
  return static_cast<uint32_t>((bits + 7) / 8);
}

bool FileResult::Warned(const FatalReport &f) const {
  return f.aboutRows && f.section >= 1 &&
         static_cast<size_t>(f.section) <= sections.size() &&
         !sections[f.section - 1].warning.empty();
}

bool FileResult::Failed() const {
  if (!readable || !opened || !problems.empty())
    return true;
  for (const FatalReport &f : fatals)
    if (!Warned(f))
      return true;
  for (const Section &s : sections)
    if (!s.Complete() || s.Damaged() || s.TooLarge())
      return true;
  return false;
}

namespace {

// "image data ends early: section 2 (40x40, 40 rows, reported at row 24)".
// Reports from the search for the next image after the section's last row
// are counted in the same line: when the data ran out with the file, that
// search meets the end of the file too, and one fault is one line.
std::string DamageMessage(const Section &s, size_t number, size_t laterReports,
                          const GifStructure &gif) {
  std::string m =
      "image data ends early: section " + std::to_string(number) + " (";
  if (s.sawHeader)
    m += std::to_string(s.header.width) + "x" +
         std::to_string(s.header.height) + ", ";
  m += std::to_string(s.rows.size());
  if (s.sawHeader && s.rows.size() != s.header.height)
    m += " of " + std::to_string(s.header.height);
  m += s.rows.size() == 1 ? " row, " : " rows, ";
  const FatalReport &f = s.firstDamage;
  if (f.phase == "read")
    m += "reported at row " + std::to_string(f.row);
  else
    m += "reported at " + f.phase;
  if (s.damageReports > 1)
    m += ", " + std::to_string(s.damageReports) + " reports";
  if (laterReports != 0)
    m += "; " + std::to_string(laterReports) + " more report" +
         (laterReports == 1 ? "" : "s") + " after its last row";
  m += ")";
  // A size the filter does not take is reported at the start; the data
  // that then ran out is the fault, and the size may explain it.
  if (number <= gif.images.size()) {
    const int size = gif.images[number - 1].minCodeSize;
    if (size >= 0 && (size < 2 || size > 9))
      m += "; LZW minimum code size " + std::to_string(size);
  }
  return m;
}

// Why the open was reported, from the command's own reading of the file's
// start: a file cut within its header or colour table says so.
std::string OpenFailure(const GifStructure &g) {
  if (!g.signature)
    return "not a GIF file";
  if (!g.screen)
    return "file ends within its header (" + std::to_string(g.size) +
           " of 13 bytes)";
  const uint64_t table = 13 + 3 * uint64_t(g.globalColours);
  if (g.size < table)
    return "file ends within its global colour table (" +
           std::to_string(g.size - 13) + " of " + std::to_string(table - 13) +
           " bytes)";
  if (g.images.empty() && !g.trailer && g.strayByte < 0)
    return "file ends before its first image";
  return "";
}

// The minimum code size outside 2..9 that the filter reports at an image's
// start and still decodes with: when every report about the image came
// then and the command's own decoding finds every pixel in the data, the
// rows are the image's own and the report a warning.
std::string StartReportWarning(const FileResult &r, size_t i,
                               const Input &input) {
  const Section &s = r.sections[i];
  if (s.damageReports == 0 || s.TooLarge() || !s.Complete() ||
      i >= r.gif.images.size())
    return "";
  const GifImageDescriptor &d = r.gif.images[i];
  if (d.width != s.header.width || d.height != s.header.height ||
      (d.minCodeSize >= 2 && d.minCodeSize <= 9))
    return "";
  for (const FatalReport &f : r.fatals)
    if (f.section == static_cast<int>(i + 1) && f.aboutRows &&
        (f.phase != "section start" || f.code != VW_FATAL_BAD_DATA))
      return "";
  const uint64_t pixels = uint64_t(d.width) * d.height;
  if (DataPixels(input, d.dataPos, pixels) < pixels)
    return "";
  return "LZW minimum code size " + std::to_string(d.minCodeSize) +
         ", outside the 2 to 9 the filter expects (reported at the "
         "section's start); all " +
         std::to_string(s.rows.size()) + " rows came from the image data";
}

// Bytes the filter left after the last image it found: the rest of a file
// that another one was appended to, or images behind a byte that starts no
// block. Only when the command's reading found the same images and ended
// where the filter's did.
std::string LeftOverWarning(const FileResult &r) {
  const GifStructure &g = r.gif;
  if (!r.opened || !r.problems.empty() ||
      g.images.size() != r.sections.size() || g.end >= g.size)
    return "";
  if (r.sections.empty() ? !r.noImage
                         : !r.sections.back().ended ||
                               r.sections.back().endKind != VW_BREAK_END)
    return "";
  const uint64_t n = g.size - g.end;
  const std::string bytes = std::to_string(n) + (n == 1 ? " byte" : " bytes");
  std::string m = r.sections.empty()
                      ? "no image, and " + bytes + " from offset " +
                            std::to_string(g.end) + " not read"
                      : bytes + " after the last image, from offset " +
                            std::to_string(g.end) + ", not read";
  if (g.trailer)
    return m + (n == 1 ? ": it follows" : ": they follow") + " the trailer";
  if (g.strayByte >= 0) {
    char hex[16];
    snprintf(hex, sizeof hex, "0x%02x", static_cast<unsigned>(g.strayByte));
    return m + ": byte " + hex + " there starts no block";
  }
  return "";
}

} // namespace

std::vector<std::string> FileResult::FailureMessages() const {
  if (!readable)
    return {hostError};
  if (!opened && openStatus != 0)
    return {"the filter refused the stream (status " +
            std::to_string(openStatus) + ")"};
  auto damaged = [&](int section) {
    return section >= 1 && static_cast<size_t>(section) <= sections.size() &&
           sections[section - 1].Damaged();
  };
  std::vector<std::string> out;
  for (size_t i = 0; i < sections.size(); ++i) {
    const Section &s = sections[i];
    if (s.TooLarge()) {
      out.push_back("section " + std::to_string(i + 1) + ": image " +
                    std::to_string(s.header.width) + "x" +
                    std::to_string(s.header.height) +
                    " is larger than the filter supports (" +
                    std::to_string(kMaxRowWidth) + " x " +
                    std::to_string(kMaxRowHeight) + ")");
      continue;
    }
    if (!s.Damaged())
      continue;
    size_t later = 0;
    for (const FatalReport &f : fatals)
      if (!f.aboutRows && f.section == static_cast<int>(i + 1))
        ++later;
    out.push_back(DamageMessage(s, i + 1, later, gif));
  }
  // Reports the lines above do not cover: at the open, in the search for
  // the next image after an undamaged section.
  std::vector<const FatalReport *> others;
  for (const FatalReport &f : fatals)
    if (!f.aboutRows && !damaged(f.section))
      others.push_back(&f);
  if (!others.empty()) {
    const FatalReport &f = *others.front();
    if (f.section == 0 && !gifSignature) {
      out.push_back("not a GIF file");
      return out;
    }
    if (f.section == 0) {
      std::string why = OpenFailure(gif);
      if (!why.empty()) {
        out.push_back(why);
        return out;
      }
    }
    std::string what =
        f.code == VW_FATAL_INTERLACE_ROW ? "image data ends early" : "bad data";
    std::string more =
        others.size() > 1
            ? " (" + std::to_string(others.size()) + " fatal reports)"
            : "";
    // After every row of an undamaged section the report is the search's
    // for the next image: the damage lies in the blocks behind the image
    // data, and the section itself is whole.
    const Section *after = nullptr;
    if (f.section >= 1 && static_cast<size_t>(f.section) <= sections.size())
      after = &sections[f.section - 1];
    if (after != nullptr && after->sawHeader && after->header.height != 0 &&
        static_cast<uint32_t>(f.row) >= after->header.height) {
      out.push_back(what + " after section " + std::to_string(f.section) +
                    ": fatal error " + std::to_string(f.code) +
                    " in the blocks that follow its image data (all " +
                    std::to_string(after->header.height) + " rows came" +
                    (others.size() > 1 ? "; " + std::to_string(others.size()) +
                                             " fatal reports"
                                       : "") +
                    ")");
      return out;
    }
    std::string where = f.section == 0
                            ? std::string("while opening")
                            : "in section " + std::to_string(f.section) +
                                  " at row " + std::to_string(f.row);
    out.push_back(what + ": fatal error " + std::to_string(f.code) + " " +
                  where + more);
    return out;
  }
  if (!problems.empty()) {
    std::string all;
    for (const std::string &p : problems)
      all += (all.empty() ? "" : "; ") + p;
    out.push_back("filter broke the call protocol: " + all);
    return out;
  }
  for (size_t i = 0; i < sections.size(); ++i) {
    const Section &s = sections[i];
    if (!s.Complete() && !s.Damaged() && !s.TooLarge()) {
      out.push_back("image data ends early: section " + std::to_string(i + 1) +
                    " has " + std::to_string(s.rows.size()) + " of " +
                    std::to_string(s.header.height) + " rows");
      break;
    }
  }
  return out;
}

std::vector<std::string> FileResult::WarningMessages() const {
  std::vector<std::string> out;
  for (size_t i = 0; i < sections.size(); ++i)
    if (!sections[i].warning.empty())
      out.push_back("section " + std::to_string(i + 1) + ": " +
                    sections[i].warning);
  out.insert(out.end(), warnings.begin(), warnings.end());
  return out;
}

std::string FileResult::FailureMessage() const {
  std::string all;
  for (const std::string &m : FailureMessages())
    all += (all.empty() ? "" : "; ") + m;
  return all;
}

// ---- Sessions: one instance and one stream each ---------------------------

namespace {

using refhost::OutEvent;
using refhost::OutKind;
using refhost::OutputRecorder;

enum class Phase { Idle, Open, SectionStart, Read, Seek };

const char *PhaseName(Phase p) {
  switch (p) {
  case Phase::Open:
    return "open";
  case Phase::SectionStart:
    return "section start";
  case Phase::Read:
    return "read";
  case Phase::Seek:
    return "seek";
  default:
    return "idle";
  }
}

// One stream through the reference host's protocol driver, with the
// command's checks of every output as it comes. With an oracle, what comes
// is also held to (or, on the first pass, taught to) it.
class Session {
public:
  Session(Library &lib, FileResult &result, ReadMode mode,
          refhost::ReturnOracle *oracle = nullptr)
      : lib_(lib), result_(result), mode_(mode), oracle_(oracle) {}
  ~Session() { Close(); }

  // Creates the instance and stream and opens it; false when nothing more
  // can be done with the file.
  bool Open(OpenedInput *file) {
    file_ = file;
    strayAtStart_ = Strays();
    driver_.reset(new refhost::ProtocolDriver(lib_, file->hostFile(),
                                              oracle_ ? oracle_ : &own_));
    // The routines' checks come here as the calls come; nothing is kept.
    refhost::OutputRecorder &recorder = driver_->recorder();
    recorder.SetKeepEvents(false);
    recorder.SetBreakLimit(UINT32_MAX);
    driver_->SetObserver(
        [this](const OutEvent &e, bool) { return OnEvent(e); });
    if (!driver_->Start()) {
      Problem(driver_->instance() == nullptr
                  ? "VwAllocProc gave no instance"
                  : "VwLocalUp gave no stream block");
      return false;
    }
    FileInfo info;
    phase_ = Phase::Open;
    int16_t status = driver_->Open(VW_TYPE_GIF, &info);
    phase_ = Phase::Idle;
    streamOpen_ = status == 0;
    result_.openStatus = status;
    result_.opened = streamOpen_;
    memcpy(result_.fileInfo, &info, VW_FILE_INFO_SIZE);
    TakeProblems();
    return streamOpen_;
  }

  void Close() {
    if (driver_ != nullptr) {
      driver_->Finish();
      TakeProblems();
      driver_.reset();
    }
    streamOpen_ = false;
    if (Strays() != strayAtStart_) {
      Problem("an output routine was called with user values never set");
      strayAtStart_ = Strays();
    }
    if (file_ != nullptr && file_->base()->budgetSpent) {
      Problem("the filter used more file calls than the file can need");
      file_->base()->budgetSpent = false;
    }
  }

  // Starts section `number` (1-based) into `target`.
  void StartSection(int number, Section *target) {
    number_ = number;
    target_ = target;
    pendingRow_ = false;
    phase_ = Phase::SectionStart;
    driver_->Section();
    phase_ = Phase::Idle;
    if (!target->sawKind)
      Problem("section " + std::to_string(number) + " has no section kind");
    if (!target->sawHeader)
      Problem("section " + std::to_string(number) + " has no BitmapHeader");
    if (target->sawHeader) {
      const BitmapHeader &h = target->header;
      if (h.outBits != 1 && h.outBits != 4 && h.outBits != 8)
        Problem("section " + std::to_string(number) + " has outBits " +
                std::to_string(h.outBits));
      if (h.kind == 8 && target->PaletteCount() == 0)
        Problem("section " + std::to_string(number) +
                " has kind 8 but no palette");
    }
  }

  // One VwStreamRead; returns the number of breaks it gave.
  size_t ReadOnce() {
    phase_ = Phase::Read;
    driver_->Read();
    phase_ = Phase::Idle;
    return driver_->breaksInLastCall();
  }

  // Records the current place (VwStreamTell, then VwGetData): its index
  // among the driver's places, or -1 when the record could not be had.
  long RecordPlace() {
    const size_t before = driver_->problems().size();
    const size_t i = driver_->Record();
    if (driver_->problems().size() != before) {
      TakeProblems();
      return -1;
    }
    return static_cast<long>(i);
  }

  // Returns to a recorded place with VwSetData and VwStreamSeek; the rows
  // that follow go to `target`, which takes over the section's header.
  void Restore(long place, int number, Section *target) {
    number_ = number;
    target_ = target;
    pendingRow_ = false;
    phase_ = Phase::Seek;
    driver_->Return(static_cast<size_t>(place));
    phase_ = Phase::Idle;
  }

  bool stopped() const { return stop_; }
  void Problem(const std::string &what) {
    // One of each kind is enough to read; a looping filter would repeat.
    if (result_.problems.size() < 20 &&
        std::find(result_.problems.begin(), result_.problems.end(), what) ==
            result_.problems.end())
      result_.problems.push_back(what);
  }

  // ---- output routines ----

  // Calls whose user values name no session.
  uint64_t Strays() const {
    return OutputRecorder::StrayCallsOnThisThread() + userMismatches_;
  }

  // What the driver found wrong with the calls themselves.
  void TakeProblems() {
    if (driver_ == nullptr)
      return;
    for (const std::string &p : driver_->problems())
      Problem(p);
  }

  int16_t OnEvent(const OutEvent &e) {
    if (e.user2 != driver_->recorder().user2()) {
      ++userMismatches_;
      return 1;
    }
    const uint8_t *row = static_cast<const uint8_t *>(e.address);
    switch (e.kind) {
    case OutKind::kBreak:
      return OnBreak(e.value, e.zeroA);
    case OutKind::kSectionKind:
      OnSectionKind(e.value, e.zeroA, e.zeroB);
      break;
    case OutKind::kFatalError:
      OnFatal(e.value);
      break;
    case OutKind::kBitmapHeader:
      OnBitmapHeader(e.address != nullptr ? &e.header : nullptr);
      break;
    case OutKind::kPaletteBegin:
      OnPaletteBegin();
      break;
    case OutKind::kPaletteEntry:
      OnPaletteEntry(e.rgb.r, e.rgb.g, e.rgb.b);
      break;
    case OutKind::kPaletteEnd:
      OnPaletteEnd();
      break;
    case OutKind::kScanLine:
      OnScanLine(row);
      break;
    }
    return 0;
  }

  int16_t OnBreak(int32_t kind, int32_t zero) {
    if (zero != 0)
      Problem("OutBreak's second argument is " + std::to_string(zero));
    const bool hadRow = pendingRow_;
    pendingRow_ = false;
    if (target_ == nullptr || phase_ != Phase::Read) {
      Problem(std::string("OutBreak during ") + PhaseName(phase_));
      stop_ = true;
      return 1;
    }
    Section &s = *target_;
    // Every break follows its row, except the one end break of an image
    // that has no rows at all.
    if (!hadRow && !(s.rows.empty() && s.breaks.empty())) {
      Problem("OutBreak without a row");
      stop_ = true;
      return 1;
    }
    s.breaks.push_back(kind);
    if (kind == VW_BREAK_END || kind == VW_BREAK_SECTION) {
      s.ended = true;
      s.endKind = kind;
      // Asking for more after the last row leaves the image's data.
      return 1;
    }
    if (kind != VW_BREAK_ROW) {
      Problem("OutBreak kind " + std::to_string(kind));
      stop_ = true;
      return 1;
    }
    if (s.sawHeader && s.rows.size() >= s.header.height) {
      Problem("break 8 after the image's last row");
      stop_ = true;
      return 1;
    }
    return mode_ == ReadMode::Piecewise ? 1 : 0;
  }

  void OnSectionKind(int32_t kind, int32_t a, int32_t b) {
    if (!SectionCall("OutSectionKind"))
      return;
    Section &s = *target_;
    s.sawKind = true;
    ++s.kindCalls;
    s.kindArgs[0] = kind;
    s.kindArgs[1] = a;
    s.kindArgs[2] = b;
  }

  void OnBitmapHeader(const BitmapHeader *h) {
    if (!SectionCall("OutBitmapHeader"))
      return;
    Section &s = *target_;
    ++s.headerCalls;
    if (h == nullptr) {
      Problem("OutBitmapHeader without a header");
      return;
    }
    memcpy(&s.header, h, sizeof s.header);
    s.sawHeader = true;
  }

  void OnPaletteBegin() {
    if (SectionCall("OutPaletteBegin"))
      ++target_->paletteBegins;
  }

  void OnPaletteEntry(uint8_t r, uint8_t g, uint8_t b) {
    if (!SectionCall("OutPaletteEntry"))
      return;
    Section &s = *target_;
    if (s.paletteBegins == 0 || s.paletteEnds != 0)
      Problem("OutPaletteEntry outside OutPaletteBegin/End");
    if (s.PaletteCount() >= 256) {
      Problem("more than 256 palette entries");
      return;
    }
    s.palette.push_back(r);
    s.palette.push_back(g);
    s.palette.push_back(b);
  }

  void OnPaletteEnd() {
    if (SectionCall("OutPaletteEnd"))
      ++target_->paletteEnds;
  }

  void OnScanLine(const uint8_t *row) {
    if (target_ == nullptr || phase_ != Phase::Read) {
      Problem(std::string("OutScanLine during ") + PhaseName(phase_));
      return;
    }
    Section &s = *target_;
    if (pendingRow_) {
      Problem("two rows without a break between them");
      stop_ = true;
    }
    pendingRow_ = true;
    if (!s.sawHeader || row == nullptr) {
      Problem("OutScanLine without a header or row");
      return;
    }
    if (s.rows.size() >= s.header.height) {
      Problem("more rows than the BitmapHeader's height");
      stop_ = true;
      return;
    }
    uint32_t n = s.RowBytes();
    std::vector<uint8_t> copy(row, row + n);
    uint64_t bits = uint64_t(s.header.width) * s.header.outBits;
    if (bits % 8 != 0 && n > 0)
      copy[n - 1] &= static_cast<uint8_t>(0xFF00u >> (bits % 8));
    s.rows.push_back(std::move(copy));
  }

  void OnFatal(int32_t code) {
    FatalReport f;
    f.code = code;
    f.section = phase_ == Phase::Open ? 0 : number_;
    f.row = target_ ? static_cast<int>(target_->rows.size()) : 0;
    f.phase = PhaseName(phase_);
    // The call in progress decides whose report it is. Inside the
    // VwStreamRead that hands out an image's last row, the search for the
    // next image runs after that row's OutScanLine and before its
    // OutBreak: a report then is the search's, not the rows'.
    if (target_ != nullptr &&
        (phase_ == Phase::SectionStart || phase_ == Phase::Read)) {
      Section &s = *target_;
      const bool afterLastRow = phase_ == Phase::Read && pendingRow_ &&
                                s.sawHeader && s.header.height != 0 &&
                                s.rows.size() >= s.header.height;
      f.aboutRows = !afterLastRow;
      if (f.aboutRows && s.damageReports++ == 0)
        s.firstDamage = f;
    }
    if (code != VW_FATAL_BAD_DATA && code != VW_FATAL_INTERLACE_ROW)
      Problem("OutFatalError code " + std::to_string(code));
    // A damaged interlaced image gives one report per row read ahead; keep
    // enough to show where, not every one.
    if (result_.fatals.size() < 10000)
      result_.fatals.push_back(f);
  }

private:
  bool SectionCall(const char *what) {
    if (target_ == nullptr || phase_ != Phase::SectionStart) {
      Problem(std::string(what) + " during " + PhaseName(phase_));
      return false;
    }
    return true;
  }

  Library &lib_;
  FileResult &result_;
  ReadMode mode_;
  refhost::ReturnOracle *oracle_;
  refhost::ReturnOracle own_; // without a shared one: taught, never read
  std::unique_ptr<refhost::ProtocolDriver> driver_;
  uint64_t userMismatches_ = 0;
  OpenedInput *file_ = nullptr;
  bool streamOpen_ = false;
  Phase phase_ = Phase::Idle;
  int number_ = 0;
  Section *target_ = nullptr;
  bool pendingRow_ = false;
  bool stop_ = false;
  uint64_t strayAtStart_ = 0;
};

// VwStreamOpen's status cannot tell a stream without images from one with
// them: the open leaves the file just after the byte that ended its block
// scan, which is an image separator only when an image follows.
bool NoImageFollows(OpenedInput *f) { return f->ByteBefore() != ','; }

struct Place {
  long index;  // among the driver's places
  int section; // 1-based
  size_t rows; // rows of the section the host held
};

// Reads every section; with `places`, records the place before every row
// that has one (after VwStreamSection and after every VwStreamRead).
void ReadSections(Session &s, FileResult &r, OpenedInput *f,
                  std::vector<Place> *places) {
  // An image takes at least 12 bytes of the file.
  const uint64_t maxSections = f->size() / 12 + 1;
  for (uint64_t k = 1; k <= maxSections && !s.stopped(); ++k) {
    r.sections.emplace_back();
    Section &sec = r.sections.back();
    const int number = static_cast<int>(k);
    s.StartSection(number, &sec);
    if (!sec.sawHeader)
      return;
    auto record = [&] {
      if (places == nullptr || sec.ended || sec.header.width == 0 ||
          sec.rows.size() >= sec.header.height)
        return;
      Place p;
      p.section = number;
      p.rows = sec.rows.size();
      p.index = s.RecordPlace();
      if (p.index >= 0)
        places->push_back(p);
    };
    record();
    // Every call must hand out at least one row; a row-less image gets a
    // single end break.
    const uint64_t maxCalls = uint64_t(sec.header.height) + 2;
    uint64_t calls = 0;
    while (!sec.ended && !s.stopped()) {
      if (++calls > maxCalls) {
        s.Problem("VwStreamRead called more often than the image has rows");
        return;
      }
      if (s.ReadOnce() == 0) {
        s.Problem("VwStreamRead returned without a break");
        return;
      }
      record();
    }
    if (!sec.ended || sec.endKind == VW_BREAK_END)
      return;
  }
  if (!s.stopped())
    s.Problem("more sections than the file can hold");
}

} // namespace

namespace {

// A read of the file; with an oracle, it learns the read (the first pass
// of a verify).
FileResult ReadFileWith(Library &lib, const Input &input, ReadMode mode,
                        refhost::ReturnOracle *oracle);

} // namespace

FileResult ReadFile(Library &lib, const Input &input, ReadMode mode) {
  return ReadFileWith(lib, input, mode, nullptr);
}

namespace {

FileResult ReadFileWith(Library &lib, const Input &input, ReadMode mode,
                        refhost::ReturnOracle *oracle) {
  FileResult r;
  r.path = input.name;
  OpenedInput f;
  if (!f.Open(input, &r.hostError))
    return r;
  r.readable = true;
  Session s(lib, r, mode, oracle);
  if (s.Open(&f) && r.fatals.empty()) {
    if (NoImageFollows(&f))
      r.noImage = true;
    else
      ReadSections(s, r, &f, nullptr);
  }
  s.Close();
  // A report during the open means the filter could not take the file,
  // whatever the status said.
  if (r.opened && !r.fatals.empty() && r.fatals.front().section == 0)
    r.opened = false;
  r.gif = ReadGifStructure(input);
  if (!r.opened)
    r.gifSignature = r.gif.signature;
  for (size_t i = 0; i < r.sections.size(); ++i)
    r.sections[i].warning = StartReportWarning(r, i, input);
  std::string left = LeftOverWarning(r);
  if (!left.empty())
    r.warnings.push_back(left);
  return r;
}

using refhost::ReturnOracle;

std::string Where(int section, size_t row) {
  return "section " + std::to_string(section) + " row " + std::to_string(row);
}

// The oracle's differences from the `from`-th on, in the command's words
// (sections count from 1), each after `how`.
void Report(const ReturnOracle &oracle, size_t from, const std::string &how,
            std::vector<std::string> *out) {
  const std::vector<refhost::ReturnMismatch> &all = oracle.mismatches();
  for (size_t i = from; i < all.size() && out->size() < 50; ++i) {
    const refhost::ReturnMismatch &m = all[i];
    const int k = static_cast<int>(m.section + 1);
    const std::string at =
        m.atRow ? Where(k, m.row) : "section " + std::to_string(k);
    out->push_back(how + at + " " + m.what);
  }
}

std::string FatalKey(const FileResult &r) {
  std::string k;
  for (const FatalReport &f : r.fatals)
    k += std::to_string(f.code) + "@" + std::to_string(f.section) + ":" +
         std::to_string(f.row) + " ";
  return k;
}

// A fixed-seed generator, the same in every build, so a shuffled order
// found wanting can be replayed anywhere.
struct Shuffler {
  uint32_t state = 0x9E3779B9u;
  uint32_t Next() {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return state;
  }
};

} // namespace

VerifyReport VerifyFile(Library &lib, const Input &input, size_t maxRestores,
                        uint64_t maxRowBytes) {
  VerifyReport rep;
  // The straight read is what the other two are held to: the oracle
  // learns it as it comes, reports included.
  ReturnOracle oracle;
  rep.straight = ReadFileWith(lib, input, ReadMode::Straight, &oracle);
  const FileResult &straight = rep.straight;
  if (!straight.readable || !straight.opened || straight.sections.empty())
    return rep;
  oracle.FileEnds();
  oracle.Seal();

  // The piecewise read and the returns share one stream, as a host that
  // shows a document page by page would.
  FileResult pw;
  pw.path = input.name;
  OpenedInput f;
  if (!f.Open(input, &pw.hostError)) {
    rep.differences.push_back("second read: " + pw.hostError);
    return rep;
  }
  pw.readable = true;
  // The piecewise read is held to the straight one as it comes.
  size_t kept = oracle.mismatches().size();
  Session s(lib, pw, ReadMode::Piecewise, &oracle);
  std::vector<Place> places;
  if (s.Open(&f) && pw.fatals.empty() && !NoImageFollows(&f))
    ReadSections(s, pw, &f, &places);
  oracle.FileEnds();
  if (FatalKey(straight) != FatalKey(pw))
    rep.differences.push_back("piecewise read: fatal reports differ");
  Report(oracle, kept, "piecewise read: ", &rep.differences);
  for (const Section &sec : pw.sections)
    rep.piecewiseRows += sec.rows.size();
  rep.placesRecorded = places.size();

  Shuffler rng;
  for (size_t i = places.size(); i > 1; --i)
    std::swap(places[i - 1], places[rng.Next() % i]);
  if (maxRestores != 0 && places.size() > maxRestores)
    places.resize(maxRestores);

  // After each return, the next rows must be those of the straight read;
  // two of them show that the decoder state, not just one row, came back.
  const size_t kRowsAfterReturn = 2;
  uint64_t rowBytesSpent = 0;
  for (const Place &p : places) {
    if (s.stopped() || rep.differences.size() >= 50)
      break;
    const size_t si = static_cast<size_t>(p.section - 1);
    if (si >= straight.sections.size())
      continue;
    const Section &want = straight.sections[si];
    rowBytesSpent += uint64_t(p.rows + kRowsAfterReturn) * want.RowBytes();
    if (maxRowBytes != 0 && rowBytesSpent > maxRowBytes &&
        rep.placesRestored > 0)
      break;
    Section got;
    got.sawHeader = true;
    got.header = want.header;
    kept = oracle.mismatches().size();
    // The driver takes the oracle back to the place; what comes after the
    // return is held to what followed it.
    s.Restore(p.index, p.section, &got);
    ++rep.placesRestored;
    const std::string how = "return to " + Where(p.section, p.rows) + ": ";
    for (size_t row = p.rows;
         row < p.rows + kRowsAfterReturn && row < want.rows.size(); ++row) {
      got.rows.clear();
      got.breaks.clear();
      got.ended = false;
      const size_t before = oracle.mismatchCount();
      if (s.ReadOnce() == 0 || got.rows.size() != 1) {
        rep.differences.push_back(how + "no row handed out");
        break;
      }
      if (oracle.mismatchCount() != before)
        break;
    }
    Report(oracle, kept, how, &rep.differences);
  }
  s.Close();
  rep.problems = pw.problems;
  return rep;
}

} // namespace gft
