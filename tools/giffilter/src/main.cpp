// giffilter: convert, describe and check GIF files through the filter
// library, loaded at run time the way a document-viewing host loads it.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <atomic>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <unistd.h>
#endif

#include "host.h"
#include "input.h"
#include "interrupt.h"
#include "output.h"
#include "png_write.h"
#include "threads.h"

#if defined(_WIN32)
// The C runtime expands wildcards in the arguments before main, as the
// Windows shells leave them to the program: `giffilter info *.gif` from
// cmd reads every GIF. A quoted argument, or one that matches nothing,
// stays as it was.
extern "C" {
int _dowildcard = -1;
}
#endif

#ifndef GIFFILTER_TOOL_VERSION
// This is the fallback for a build that passes no version of its own. The value appears in the
// output of --version and in the "version" field of the info --json document.
#define GIFFILTER_TOOL_VERSION "0.0.0"
#endif

namespace gft {
namespace {

using Json = nlohmann::ordered_json;

// Fail() sets 1 for a file and Main passes it on; 2 comes from UsageError before any file is read.
// Neither overlaps the 128 + N statuses of a stopped run.
constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

// Parse fills this in before any worker starts. From then on the workers share it by const
// reference and read it without a lock, so nothing may change it once RunFiles has begun.
struct Options {
  std::string command;
  std::vector<std::string> files;
  std::string library;
  // Empty means no -o was given: ConvertFile then builds its names under ".", and Main neither
  // checks nor creates a folder.
  std::string outDir;
  bool force = false;
  bool json = false;
  // Kept as typed, so it may hold repeats, any order, 0 or numbers past the last section.
  // ConvertFile sorts this out for each file, because only there is the section count known.
  std::vector<unsigned> sections; // convert: the sections to write, 1-based
  size_t maxRestores = 10000;
  // Without --max-restores, returns also stop after about this many bytes
  // of rows re-produced.
  uint64_t maxRowBytes = uint64_t(1) << 30;
  // The value 0 can only mean that -j was not given, since kJobs refuses a typed 0.
  unsigned jobs = 0; // 0: one per processor
  uint64_t pipeLimit =
      kDefaultPipeLimit; // bytes kept of an input that cannot seek
  bool quiet = false;
  bool verbose = false;
};

// ---- what a file's work prints ----------------------------------------------

// The lines one file's work prints, kept until every file before it has
// printed, so that output and diagnostics come in the order of the
// arguments however many files are read at once.
struct FileLog {
  struct Line {
    bool diagnostic;
    std::string text; // without the newline
  };
  std::vector<Line> lines;
  // Stays null except in info --json, where Main's collect step moves it into the document.
  Json json; // info --json: the file's object
  int status = kExitOk;

  void Out(std::string text) { lines.push_back({false, std::move(text)}); }
  // Recording a diagnostic leaves the status alone, which is how warnings are printed without
  // failing the run. A caller reporting a real failure must call Fail() as well.
  void Diag(const std::string &file, const std::string &message) {
    lines.push_back(
        {true, "giffilter: " + (file.empty() ? "" : file + ": ") + message});
  }
  void Fail() { status = kExitFailed; }
};

// These two have no lock. The first progress line is shown before the workers start, and after
// that only the thread that prints touches them; a worker must write to its FileLog and never
// print directly.
bool g_progressShown = false;
size_t g_progressWidth = 0;

// Overwrites the progress line with as many spaces as it had bytes, then returns the cursor to the
// first column, so that the next text starts on a blank line. It does nothing when no line is
// showing, which makes it cheap to call before each printed line.
void ClearProgress() {
  if (!g_progressShown)
    return;
  fprintf(stderr, "\r%*s\r", static_cast<int>(g_progressWidth), "");
  g_progressShown = false;
}

// Standard output is flushed before every diagnostic, so the two keep
// their order when both go to one file or terminal.
void PrintLines(const FileLog &log) {
  for (const FileLog::Line &l : log.lines) {
    if (l.diagnostic) {
      fflush(stdout);
      ClearProgress();
      fprintf(stderr, "%s\n", l.text.c_str());
      fflush(stderr);
    } else {
      ClearProgress();
      fputs(l.text.c_str(), stdout);
      fputc('\n', stdout);
    }
  }
  fflush(stdout);
}

// For messages that belong to no file's work, such as usage and library errors. It goes through a
// FileLog to get the same prefix and flushing, but prints at once, so calling it from a worker
// would break the order of the output.
void Diag(const std::string &file, const std::string &message) {
  FileLog log;
  log.Diag(file, message);
  PrintLines(log);
}

bool StderrIsTerminal() {
#if defined(_WIN32)
  return _isatty(_fileno(stderr)) != 0;
#else
  return isatty(fileno(stderr)) != 0;
#endif
}

struct Progress {
  bool enabled = false;
  size_t total = 0;
  // `done` is the number of files already printed, so the file shown is the next one: with 12
  // files and done = 0 the line reads "[1/12] a.gif".
  void Show(size_t done, const std::string &file) {
    if (!enabled)
      return;
    ClearProgress();
    std::string line = "[" + std::to_string(done + 1) + "/" +
                       std::to_string(total) + "] " + file;
    // A line that wrapped could not be erased by a carriage return, so it is held to 76 bytes: the
    // first 73 and three dots.
    if (line.size() > 76)
      line = line.substr(0, 73) + "...";
    fprintf(stderr, "%s", line.c_str());
    fflush(stderr);
    g_progressWidth = line.size();
    g_progressShown = true;
  }
  void Done() { ClearProgress(); }
};

// Runs `work` for every file, `jobs` of them at a time, each on its own
// filter instance, and prints each file's lines (then hands them to
// `collect`) in the order of the files as soon as the files before it are
// done.
void RunFiles(const Options &o, Progress &progress,
              const std::function<void(size_t, FileLog &)> &work,
              const std::function<void(size_t, FileLog &)> &collect) {
  const size_t n = o.files.size();
  unsigned jobs = o.jobs != 0 ? o.jobs : ProcessorCount();
  // More threads than files would find nothing to do. This also makes a single file take the plain
  // loop at the end, without any threads.
  if (jobs > n)
    jobs = static_cast<unsigned>(n);
  // Runs for one file at a time and in file order, on both the threaded and the plain path. That
  // is why `collect` may append to shared results without a lock.
  auto finish = [&](size_t i, FileLog &log) {
    PrintLines(log);
    collect(i, log);
    if (i + 1 < n)
      progress.Show(i + 1, o.files[i + 1]);
  };
  if (n != 0)
    progress.Show(0, o.files[0]);
  if (jobs > 1) {
    // One slot per file, sized here and not resized later. A worker fills slot i and sets done[i];
    // the printer empties it. Both vectors are touched only while holding m.
    std::vector<FileLog> logs(n);
    std::vector<char> done(n, 0);
    Monitor m;
    size_t next = 0; // the next file to start, under m
    // Each worker claims the next unstarted index, does the work with the lock released, and
    // stores the result under the lock. Files therefore start in order but may finish in any
    // order.
    auto worker = [&] {
      for (;;) {
        size_t i;
        {
          Locked hold(m);
          // Every file has been claimed, though some may still be in work on other threads. The
          // printer waits for the done flags, not for the workers to end, so there is nothing to
          // announce here.
          if (next >= n)
            return;
          i = next++;
        }
        // Local to this round, so `work` can fill it for as long as it likes without holding m and
        // stalling the other workers.
        FileLog log;
        work(i, log);
        // Held to the end of the loop body, so the printer cannot see done[i] set before logs[i]
        // has been moved in.
        Locked hold(m);
        logs[i] = std::move(log);
        done[i] = 1;
        m.NotifyAll();
      }
    };
    // Waits for file i even when later ones are ready. If file 2 finishes first, its log stays in
    // logs[2] until files 0 and 1 have been printed.
    auto printer = [&] {
      for (size_t i = 0; i < n; ++i) {
        FileLog log;
        {
          Locked hold(m);
          // The wait is a loop because each finished file wakes the printer, and it is often not
          // the one it needs next.
          while (!done[i])
            m.Wait();
          // Moved out so that printing happens with the lock released and the log's memory is
          // freed after this round.
          log = std::move(logs[i]);
        }
        finish(i, log);
      }
    };
    // When this returns false, the loop below starts again from file 0. A false return must
    // therefore mean that no file has been worked on or printed, or its output would appear twice.
    if (RunThreads(jobs, worker, printer))
      return;
  }
  for (size_t i = 0; i < n; ++i) {
    FileLog log;
    work(i, log);
    finish(i, log);
  }
}

// ---- shared formatting ------------------------------------------------------

std::string Count(size_t n, const char *noun) {
  // Only 1 takes the bare noun: "0 sections", "1 section", "2 sections".
  return std::to_string(n) + " " + noun + (n == 1 ? "" : "s");
}

// "8 x 47, 3": runs of equal break kinds.
std::string BreakSummary(const std::vector<int32_t> &breaks) {
  // Each entry is the kind, then its run length when above 1. Only neighbours are merged, so the
  // order survives: 8, 8, 3, 8 becomes "8 x 2, 3, 8". An empty list gives "", which InfoText
  // replaces by "none" and InfoJson passes on as it is.
  std::string s;
  for (size_t i = 0; i < breaks.size();) {
    size_t j = i;
    while (j < breaks.size() && breaks[j] == breaks[i])
      ++j;
    if (!s.empty())
      s += ", ";
    s += std::to_string(breaks[i]);
    if (j - i > 1)
      s += " x " + std::to_string(j - i);
    i = j;
  }
  return s;
}

// `sep` goes between bytes, not after the last one; null means none. Bytes 0a ff with " " give "0a
// ff".
std::string Hex(const uint8_t *p, size_t n, const char *sep) {
  static const char digits[] = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    if (i && sep)
      s += sep;
    s += digits[p[i] >> 4];
    s += digits[p[i] & 15];
  }
  return s;
}

std::string Hex32(uint32_t v) {
  char buf[16];
  snprintf(buf, sizeof buf, "%08x", static_cast<unsigned>(v));
  return buf;
}

// Built byte by byte, so the result does not depend on the host's byte order or on alignment: 01
// 02 00 00 gives 513. The casts come before the shifts because a top byte of 0x80 or more would
// not fit a signed int once shifted by 24.
uint32_t Le32(const uint8_t *p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 |
         uint32_t(p[3]) << 24;
}

// The name is up to four characters in bytes 8 to 11 and ends early at a zero byte. It may fill
// all four with no terminator, so it cannot be read as a C string.
std::string TypeName(const uint8_t info[VW_FILE_INFO_SIZE]) {
  std::string s;
  for (int i = 8; i < 12 && info[i] != 0; ++i)
    s += static_cast<char>(info[i]);
  return s;
}

// Each row's result is the starting value for the next, so the order of the rows counts. A section
// without rows gives 0.
uint32_t RowsCrc(const Section &s) {
  uint32_t crc = 0;
  for (const auto &row : s.rows)
    crc = Crc32(row.data(), row.size(), crc);
  return crc;
}

// Sections count from 1 here; 0 selects the reports that belong to no section, which ConvertFile
// treats as a reason to write nothing.
std::vector<FatalReport> FatalsOf(const FileResult &r, int section) {
  std::vector<FatalReport> out;
  for (const FatalReport &f : r.fatals)
    if (f.section == section)
      out.push_back(f);
  return out;
}

// "fatal 2 at row 0 (section start) x 12": repeats of one report folded.
std::vector<std::string> FatalLines(const std::vector<FatalReport> &fs) {
  // Only neighbouring reports with equal code, row and phase are folded. The section is not
  // compared, so pass the reports of a single section, as FatalsOf returns them. For section 0 the
  // row is left out, as there is no section for it to count in.
  std::vector<std::string> lines;
  for (size_t i = 0; i < fs.size();) {
    size_t j = i;
    while (j < fs.size() && fs[j].code == fs[i].code &&
           fs[j].row == fs[i].row && fs[j].phase == fs[i].phase)
      ++j;
    std::string line = "fatal " + std::to_string(fs[i].code);
    if (fs[i].section != 0)
      line += " at row " + std::to_string(fs[i].row);
    line += " (" + fs[i].phase + ")";
    if (j - i > 1)
      line += " x " + std::to_string(j - i);
    lines.push_back(line);
    i = j;
  }
  return lines;
}

std::string YesNo(bool v) { return v ? "yes" : "no"; }

const char *KindName(uint32_t kind) {
  switch (kind) {
  case 8:
    return "palette";
  case 4:
    return "1-bit, no palette";
  case 2:
    return "no palette, raw indices";
  default:
    return "unknown";
  }
}

// The descriptor of section `i` as the command read it, when it describes
// the image the filter handed over.
const GifImageDescriptor *DescriptorOf(const GifStructure &g, const Section &s,
                                       size_t i) {
  // The two lists are matched by index alone, and they could drift apart in a damaged file.
  // Requiring equal width and height drops such a pair instead of showing another image's
  // position. The pointer refers into g.images and is good only while `g` lives unchanged.
  if (i >= g.images.size() || !s.sawHeader)
    return nullptr;
  const GifImageDescriptor &d = g.images[i];
  if (d.width != s.header.width || d.height != s.header.height)
    return nullptr;
  return &d;
}

// ---- info
// ---------------------------------------------------------------------

void InfoText(const FileResult &r, const GifStructure &g, bool verbose,
              FileLog &log) {
  // The failures themselves are not added here: the caller sends them to standard error after this
  // text. An input that could not be read gets one line; one that did not open still shows its
  // logical screen if that was found.
  if (!r.readable) {
    log.Out("* " + r.path + " not read: " + r.hostError);
    return;
  }
  log.Out("* " + r.path + " " + Count(r.sections.size(), "section"));
  if (g.screen) {
    std::string screen = "  screen " + std::to_string(g.screenWidth) + "x" +
                         std::to_string(g.screenHeight) + ", version " +
                         g.version + ", global colours ";
    screen += g.globalColours ? std::to_string(g.globalColours) : "none";
    screen += ", background " + std::to_string(g.background) + ", aspect " +
              std::to_string(g.aspect);
    log.Out(screen);
  }
  if (!r.opened) {
    std::string why = r.FailureMessage();
    log.Out("  not opened: " +
            (why.empty() ? "status " + std::to_string(r.openStatus) : why));
    return;
  }
  const uint8_t *fi = r.fileInfo;
  char line[160];
  // snprintf cuts a result that would not fit into `line`, so a larger FileInfo would lose the end
  // of its hex dump rather than overrun the buffer.
  snprintf(line, sizeof line, "  file info %u 0x%x \"%s\" [%s]",
           static_cast<unsigned>(Le32(fi)), static_cast<unsigned>(Le32(fi + 4)),
           TypeName(fi).c_str(), Hex(fi, VW_FILE_INFO_SIZE, " ").c_str());
  log.Out(line);
  for (const std::string &l : FatalLines(FatalsOf(r, 0)))
    log.Out("  " + l);
  if (r.noImage)
    log.Out("  no image");
  for (size_t i = 0; i < r.sections.size(); ++i) {
    const Section &s = r.sections[i];
    const BitmapHeader &h = s.header;
    std::string head = "  + section #" + std::to_string(i + 1);
    if (s.sawHeader)
      head += " " + std::to_string(h.width) + "x" + std::to_string(h.height);
    log.Out(head);
    // The usual case is a single call with the bitmap kind and two zeros, and it is left out. Any
    // other kind, a nonzero argument or a repeated call gets this line.
    if (s.sawKind && (s.kindArgs[0] != VW_SECTION_BITMAP || s.kindArgs[1] ||
                      s.kindArgs[2] || s.kindCalls != 1))
      log.Out("    section kind " + std::to_string(s.kindArgs[0]) + " " +
              std::to_string(s.kindArgs[1]) + " " +
              std::to_string(s.kindArgs[2]) + " (" +
              std::to_string(s.kindCalls) + " calls)");
    if (s.sawHeader) {
      std::string place = "    width " + std::to_string(h.width) + ", height " +
                          std::to_string(h.height);
      if (const GifImageDescriptor *d = DescriptorOf(g, s, i))
        place += ", left " + std::to_string(d->left) + ", top " +
                 std::to_string(d->top) + ", interlaced " +
                 YesNo(d->interlaced);
      log.Out(place);
      std::string colours = "    colours ";
      colours += s.PaletteCount() ? std::to_string(s.PaletteCount()) : "none";
      if (const GifImageDescriptor *d = DescriptorOf(g, s, i))
        colours += d->localColours ? " (local)" : " (global)";
      colours += ", kind " + std::to_string(h.kind) + " (" + KindName(h.kind) +
                 "), bits " + std::to_string(h.outBits);
      log.Out(colours);
      if (verbose)
        log.Out(
            "    header headerSize " + std::to_string(h.headerSize) +
            ", kind " + std::to_string(h.kind) + ", width " +
            std::to_string(h.width) + ", height " + std::to_string(h.height) +
            ", widthAgain " + std::to_string(h.widthAgain) + ", oneA " +
            std::to_string(h.oneA) + ", outBits " + std::to_string(h.outBits) +
            ", oneB " + std::to_string(h.oneB) + ", zeroA " +
            std::to_string(h.zeroA) + ", zeroB " + std::to_string(h.zeroB));
    }
    // The cases are tried in order and one note at most is added. Too large comes first, then
    // missing rows, as in "rows 10 of 47 (ends early)". The last case is left for a damaged
    // section that has all its rows, or has no header to give a height.
    std::string rows = "rows " + std::to_string(s.rows.size());
    if (s.TooLarge())
      rows += " of " + std::to_string(h.height) +
              " (larger than the filter supports)";
    else if (s.sawHeader && !s.Complete())
      rows += " of " + std::to_string(h.height) + " (ends early)";
    else if (s.Damaged())
      rows += " (image data ends early)";
    log.Out("    " + rows + ", " + Count(s.RowBytes(), "byte") +
            " each, breaks " +
            (s.breaks.empty() ? std::string("none") : BreakSummary(s.breaks)));
    for (const std::string &l :
         FatalLines(FatalsOf(r, static_cast<int>(i + 1))))
      log.Out("    " + l);
    if (!s.warning.empty())
      log.Out("    warning: " + s.warning);
  }
  for (const std::string &w : r.warnings)
    log.Out("  warning: " + w);
  for (const std::string &p : r.problems)
    log.Out("  problem: " + p);
}

// Sections and fatal errors carry numbers from 1, as in the text output. Values that are not known
// are mostly written as null so that the keys stay put, but openStatus and fileInfo are left out
// altogether when the file could not be read. Keys appear in the order they are assigned here,
// since Json is the ordered variant.
Json InfoJson(const FileResult &r, const GifStructure &g) {
  Json j = Json::object();
  j["file"] = r.path;
  j["ok"] = !r.Failed();
  if (r.Failed())
    j["error"] = r.FailureMessage();
  else
    j["error"] = nullptr;
  j["opened"] = r.opened;
  if (r.readable) {
    j["openStatus"] = r.openStatus;
    Json fi = Json::object();
    fi["bytes"] = Hex(r.fileInfo, VW_FILE_INFO_SIZE, nullptr);
    fi["infoA"] = Le32(r.fileInfo);
    fi["infoB"] = Le32(r.fileInfo + 4);
    fi["typeName"] = TypeName(r.fileInfo);
    j["fileInfo"] = fi;
  }
  j["noImage"] = r.noImage;
  Json sections = Json::array();
  for (size_t i = 0; i < r.sections.size(); ++i) {
    const Section &s = r.sections[i];
    const BitmapHeader &h = s.header;
    Json o = Json::object();
    o["section"] = i + 1;
    // Starts as an empty array and stays empty when the filter never reported a section kind.
    o["sectionKind"] = Json::array();
    if (s.sawKind)
      for (int32_t v : s.kindArgs)
        o["sectionKind"].push_back(v);
    if (s.sawHeader) {
      Json hj = Json::object();
      hj["headerSize"] = h.headerSize;
      hj["kind"] = h.kind;
      hj["width"] = h.width;
      hj["height"] = h.height;
      hj["widthAgain"] = h.widthAgain;
      hj["oneA"] = h.oneA;
      hj["outBits"] = h.outBits;
      hj["oneB"] = h.oneB;
      hj["zeroA"] = h.zeroA;
      hj["zeroB"] = h.zeroB;
      o["header"] = hj;
    } else {
      o["header"] = nullptr;
    }
    o["palette"] = s.PaletteCount();
    o["paletteCrc32"] = Hex32(Crc32(s.palette.data(), s.palette.size()));
    o["rows"] = s.rows.size();
    o["rowBytes"] = s.RowBytes();
    o["rowsCrc32"] = Hex32(RowsCrc(s));
    o["breaks"] = BreakSummary(s.breaks);
    // 0 stands for a section whose end was not reached, so a consumer need not know what endKind
    // holds in that case.
    o["end"] = s.ended ? s.endKind : 0;
    o["complete"] = s.Complete();
    // A section that is too large can also count as damaged, so it is taken out here and reported
    // under tooLarge alone. The texts of InfoText give it the same precedence.
    o["damaged"] = s.Damaged() && !s.TooLarge();
    o["tooLarge"] = s.TooLarge();
    if (const GifImageDescriptor *d = DescriptorOf(g, s, i)) {
      o["left"] = d->left;
      o["top"] = d->top;
      o["interlaced"] = d->interlaced;
      o["localColours"] = d->localColours;
      // The reader's -1 for a missing byte becomes null, so no consumer takes it for a real code
      // size.
      if (d->minCodeSize >= 0)
        o["lzwMinimumCodeSize"] = d->minCodeSize;
      else
        o["lzwMinimumCodeSize"] = nullptr;
    } else {
      o["left"] = nullptr;
      o["top"] = nullptr;
      o["interlaced"] = nullptr;
      o["localColours"] = nullptr;
      o["lzwMinimumCodeSize"] = nullptr;
    }
    sections.push_back(o);
  }
  j["sections"] = sections;
  Json fatals = Json::array();
  for (const FatalReport &f : r.fatals)
    fatals.push_back(Json{{"code", f.code},
                          {"section", f.section},
                          {"row", f.row},
                          {"phase", f.phase}});
  j["fatalErrors"] = fatals;
  j["problems"] = r.problems;
  j["warnings"] = r.WarningMessages();
  if (g.screen)
    j["screen"] =
        Json{{"width", g.screenWidth},     {"height", g.screenHeight},
             {"version", g.version},       {"globalColours", g.globalColours},
             {"background", g.background}, {"aspect", g.aspect}};
  else
    j["screen"] = nullptr;
  return j;
}

// Any byte sequence: names that are not UTF-8 get U+FFFD for their bad
// bytes, so the document stays readable.
std::string Dump(const Json &j) {
  // The arguments ask for a single line (-1) and for UTF-8 left unescaped (false). The replace
  // handler is needed because the library's default throws on invalid UTF-8, and file names can
  // contain it.
  return j.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// ---- convert
// --------------------------------------------------------------------

// The PNG of one section: the header decides the depth and whether the
// palette is used; indices past the palette get black entries, since a PNG
// reader may refuse an index without a colour.
PngImage ImageOf(const FileResult &r, size_t i) {
  // Call this only for a section NoPngReason has passed: the bit arithmetic below needs a depth of
  // 1, 4 or 8. The image borrows the rows instead of copying them, so `r` must outlive it. The
  // height is the one the header declares, even when fewer rows arrived.
  const Section &s = r.sections[i];
  PngImage img;
  // The image's place on the logical screen, from its descriptor.
  if (const GifImageDescriptor *d = DescriptorOf(r.gif, s, i)) {
    img.hasOffset = true;
    img.left = d->left;
    img.top = d->top;
  }
  img.width = s.header.width;
  img.height = s.header.height;
  img.depth = static_cast<int>(s.header.outBits);
  img.rows = &s.rows;
  // Without a usable palette the image goes out as greyscale, and the scan for the highest index
  // is skipped.
  img.indexed = s.header.kind == 8 && s.PaletteCount() > 0;
  if (!img.indexed)
    return img;
  const uint32_t maxEntries = 1u << img.depth;
  uint32_t count =
      s.PaletteCount() < maxEntries ? s.PaletteCount() : maxEntries;
  // One more than the highest index found in the rows. The scan stops early when it reaches
  // maxEntries, as no pixel of this depth can go higher.
  uint32_t used = 0;
  const uint32_t mask = maxEntries - 1;
  for (const auto &row : s.rows) {
    for (uint32_t x = 0; x < img.width && used < maxEntries; ++x) {
      uint32_t bit = x * img.depth;
      // Pixels are packed from the high bits of each byte down. At depth 4, pixel 3 starts at bit
      // 12, which is byte 1 with shift 8 - 4 - 4 = 0, the low half; pixel 2 is the high half of
      // the same byte with shift 4. At depth 8 the shift is always 0.
      uint32_t v = (row[bit / 8] >> (8 - img.depth - bit % 8)) & mask;
      if (v + 1 > used)
        used = v + 1;
    }
  }
  // Three bytes per entry, and at most as many entries as the depth can address. Entries beyond
  // that could not be reached by any pixel.
  img.palette.assign(s.palette.begin(), s.palette.begin() + 3 * count);
  // With 4 palette entries and a highest index of 9, `used` is 10 and the palette grows from 12 to
  // 30 bytes, the new ones zero. It is not shortened when the pixels use fewer entries than it
  // has.
  if (used > count)
    img.palette.resize(3 * used, 0);
  return img;
}

// Why a section gets no PNG, or "" when it gets one.
std::string NoPngReason(const Section &s) {
  // The answer is worded to follow "section K " in ConvertFile's message. A missing header is
  // tested first because the later tests read its fields.
  const BitmapHeader &h = s.header;
  if (!s.sawHeader)
    return "has no BitmapHeader";
  if (h.width == 0 || h.height == 0)
    return "is " + std::to_string(h.width) + "x" + std::to_string(h.height);
  if (s.TooLarge())
    return "is larger than the filter supports";
  // These depths divide 8, so no pixel is split across two bytes, which ImageOf relies on.
  if (s.RowBytes() == 0 || (h.outBits != 1 && h.outBits != 4 && h.outBits != 8))
    return "has outBits " + std::to_string(h.outBits);
  if (s.rows.empty())
    return "received no rows";
  return "";
}

// ConvertFile compares the start of each failure message with this text to decide which note to
// add. It has to match the wording those messages use, or the note is silently dropped.
const char kDamagePrefix[] = "image data ends early";

// The output folder, made when the first PNG is about to be written, so
// that a run that writes nothing leaves no empty folder behind.
class OutputFolder {
public:
  explicit OutputFolder(std::string dir) : dir_(std::move(dir)) {}
  // False, with `error`, when it cannot be made.
  bool Make(std::string *error) {
    // All workers share one folder object. The first caller makes the folder while the others wait
    // on the lock, and later callers get the remembered result, including the error, with no
    // second attempt. An empty name succeeds without making anything.
    Locked hold(m_);
    if (!tried_) {
      tried_ = true;
      made_ = dir_.empty() || MakeDirectories(dir_, &error_);
    }
    *error = error_;
    return made_;
  }

private:
  Monitor m_;
  std::string dir_;
  bool tried_ = false;
  bool made_ = false;
  std::string error_;
};

// Reads the file once, chooses the sections, settles every target name, and only then writes.
// Failures up to the name check stop the file before any PNG exists; damage inside a section does
// not, so the rows that did arrive are still saved and the file is marked failed at the end.
void ConvertFile(Library &lib, const Options &o, const Input &input,
                 const std::string &clashesWith, OutputFolder &folder,
                 FileLog &log) {
  const std::string dir = o.outDir.empty() ? "." : o.outDir;
  const std::string base = BaseName(input.name);
  // An input that cannot be read says so, whatever its name.
  if (!clashesWith.empty() && input.error.empty()) {
    log.Diag(input.name,
             "its PNGs would have the names of those of " + clashesWith + " (" +
                 SectionFileName(dir, base, 1, 1) + ", ...); not converted");
    log.Fail();
    return;
  }
  FileResult r = ReadFile(lib, input, ReadMode::Straight);
  // Fatal errors of section 0 belong to the file as a whole and end the work here. Those of a
  // numbered section are reported after the writing.
  if (!r.readable || !r.opened || !FatalsOf(r, 0).empty()) {
    log.Diag(r.path, r.FailureMessage());
    log.Fail();
    return;
  }
  for (const std::string &w : r.WarningMessages())
    log.Diag(r.path, "warning: " + w);
  // A file without images is not a failure: the status stays 0, and only the message tells why
  // there is no PNG.
  if (r.noImage) {
    log.Diag(r.path, "no image to convert");
    return;
  }
  const size_t count = r.sections.size();
  std::vector<size_t> chosen; // 0-based
  if (o.sections.empty()) {
    for (size_t k = 0; k < count; ++k)
      chosen.push_back(k);
  } else {
    for (unsigned k : o.sections) {
      // A section that does not exist fails the file, but the loop goes on, so the other sections
      // asked for are still written.
      if (k == 0 || k > count) {
        log.Diag(r.path, "section " + std::to_string(k) +
                             " does not exist (the file has " +
                             Count(count, "section") + ")");
        log.Fail();
        continue;
      }
      // Repeats are dropped here and the order is restored below: --section 2,1,2 first gives the
      // indices 1, 0 and then, sorted, 0, 1.
      if (std::find(chosen.begin(), chosen.end(), k - 1) == chosen.end())
        chosen.push_back(k - 1);
    }
    std::sort(chosen.begin(), chosen.end());
  }

  // Every name is checked before any is written, so a refused file leaves
  // nothing half done.
  std::vector<std::pair<size_t, std::string>> targets;
  bool refused = false;
  for (size_t k : chosen) {
    const Section &s = r.sections[k];
    std::string why = NoPngReason(s);
    if (!why.empty()) {
      // Sections that merely have no pixels are no fault of the file.
      if (!s.TooLarge() && !s.Damaged() && !o.quiet)
        log.Diag(r.path, "section " + std::to_string(k + 1) + " " + why +
                             "; no PNG written");
      continue;
    }
    // The number is padded by the file's full section count, not by how many were chosen, so a
    // section has the same name whether it is written alone or with the rest.
    std::string target = SectionFileName(dir, base, k + 1, count);
    // The loop does not stop at the first clash, so one run lists every file that stands in the
    // way.
    if (!o.force && PathExists(target)) {
      log.Diag(r.path, target + " exists (use --force to overwrite)");
      refused = true;
    }
    targets.emplace_back(k, target);
  }
  if (refused) {
    log.Fail();
    return;
  }
  std::string folderError;
  // Reached only after the name check, and asked only when there is something to write, so a
  // refused or empty conversion makes no folder.
  if (!targets.empty() && !folder.Make(&folderError)) {
    log.Diag(r.path, folderError);
    log.Fail();
    return;
  }
  for (const auto &t : targets) {
    std::string error;
    PngImage img = ImageOf(r, t.first);
    // A PNG that cannot be written fails the file but does not keep the following ones from being
    // tried.
    if (!WriteFileSafely(
            t.second,
            [&](FILE *fp, std::string *e) { return WritePng(fp, img, e); },
            &error)) {
      log.Diag(t.second, error);
      log.Fail();
      continue;
    }
    if (!o.quiet)
      log.Out(t.second);
  }
  if (r.Failed()) {
    for (const std::string &m : r.FailureMessages()) {
      // sizeof counts the terminating zero, hence the - 1. A message shorter than the prefix
      // simply compares unequal.
      if (m.compare(0, sizeof kDamagePrefix - 1, kDamagePrefix) == 0)
        log.Diag(r.path, m + "; PNGs hold the rows received");
      else if (m.find("larger than the filter supports") != std::string::npos)
        log.Diag(r.path, m + "; no PNG written");
      else
        log.Diag(r.path, m);
    }
    log.Fail();
  }
}

// ---- verify
// -------------------------------------------------------------------

void VerifyOne(Library &lib, const Options &o, const Input &input,
               FileLog &log) {
  // The straight read inside the report serves for the usual failures and warnings, while the
  // report's own lists cover the second read. A protocol problem there counts as a failure,
  // whereas differing rows are kept apart so that the summary can name them.
  VerifyReport rep = VerifyFile(lib, input, o.maxRestores, o.maxRowBytes);
  const FileResult &r = rep.straight;
  size_t rows = 0;
  for (const Section &s : r.sections)
    rows += s.rows.size();
  bool failed = false;
  for (const std::string &w : r.WarningMessages())
    log.Diag(r.path, "warning: " + w);
  if (r.Failed()) {
    for (const std::string &m : r.FailureMessages())
      log.Diag(r.path, m);
    failed = true;
  }
  for (const std::string &p : rep.problems) {
    log.Diag(r.path, "second read: filter broke the call protocol: " + p);
    failed = true;
  }
  for (const std::string &d : rep.differences)
    log.Diag(r.path, d);
  if (!r.readable) {
    log.Fail();
    return;
  }
  const bool differs = !rep.differences.empty();
  if (failed || differs)
    log.Fail();
  // With --quiet the summary is printed only for files that failed or differ.
  if (o.quiet && !failed && !differs)
    return;
  // A file that both failed and differs is labelled DIFFERS, since the difference is what this
  // command looks for; the failure has its own lines above.
  log.Out(r.path + ": " +
          (differs  ? "DIFFERS"
           : failed ? "failed"
                    : "ok") +
          " (" + Count(r.sections.size(), "section") + ", " +
          Count(rows, "row") + "; piecewise " +
          Count(rep.piecewiseRows, "row") + "; " +
          std::to_string(rep.placesRestored) + " of " +
          std::to_string(rep.placesRecorded) + " places restored)");
}

// ---- command line -----------------------------------------------------------

bool LoadFilter(const Options &o, Library *lib) {
  std::string error;
  // A library named by the user is the only one tried. Falling back to another would hide that the
  // wrong one was in use.
  if (!o.library.empty()) {
    if (lib->Load(o.library, &error))
      return true;
    Diag(o.library, error);
    return false;
  }
  // The first candidate that exists decides. If it does not load, its error is reported and the
  // search ends, so a broken library is not passed over for a later one.
  for (const std::string &path : DefaultLibraryCandidates()) {
    if (!PathExists(path))
      continue;
    if (lib->Load(path, &error))
      return true;
    Diag(path, error);
    return false;
  }
  Diag("", "cannot find the giffilter library beside the command; use "
           "--library PATH");
  return false;
}

// The library's own build stamp, when one can be loaded; --version
// succeeds without it.
void PrintVersion(const std::string &given) {
  printf("giffilter %s\n", GIFFILTER_TOOL_VERSION);
  printf("PNG writer: %s\n", PngWriterName().c_str());
  std::vector<std::string> paths = given.empty()
                                       ? DefaultLibraryCandidates()
                                       : std::vector<std::string>{given};
  // Follows the rule of LoadFilter: only the first path that exists is tried. A load error is
  // printed as part of the version text and leaves the exit status at 0.
  for (const std::string &path : paths) {
    if (!PathExists(path))
      continue;
    Library lib;
    std::string error;
    if (lib.Load(path, &error))
      printf("library: %s, built %s\n", path.c_str(), lib.BuildStamp().c_str());
    else
      printf("library: %s: %s\n", path.c_str(), error.c_str());
    return;
  }
  printf("library: not found beside the command\n");
}

// Returns the status so that a caller can report and leave in one statement.
int UsageError(const std::string &message) {
  Diag("", message);
  fprintf(stderr, "Try 'giffilter --help'.\n");
  return kExitUsage;
}

const char kDescription[] =
    "Reads GIF files through the giffilter library, as a document viewer\n"
    "would, and reports what the library hands over: the images of a file\n"
    "(sections), each with its BitmapHeader, palette and rows. Extensions\n"
    "(transparency, delays, comments, loops) are not part of that output.";

const char kFooter[] =
    "FILE may be '-' for standard input; pipes and other files that cannot\n"
    "seek are read into memory first (at most --pipe-limit bytes), once\n"
    "their first bytes are GIF's signature. Arguments after '--' are files.\n"
    "\n"
    "Exit status: 0 success (warnings, such as bytes after the last image,\n"
    "are printed but do not fail), 1 a file could not be read or decoded\n"
    "(or verify found a difference), 2 usage error, 128 + N when stopped\n"
    "by signal N (SIGINT, SIGTERM, SIGHUP); temporary files are removed.";

// The help of the whole command and then of every command, as the manual
// page is made from it: one section per command, its options as a list.
std::string
AllHelp(CLI::App &app,
        const std::vector<std::pair<CLI::App *, std::string>> &commands) {
  std::string text = app.help();
  // Puts two spaces at the start and after every newline, then ends the block with a newline.
  auto indent = [](const std::string &block) {
    std::string out = "  ";
    for (char c : block) {
      out += c;
      if (c == '\n')
        out += "  ";
    }
    return out + "\n";
  };
  for (const auto &c : commands) {
    CLI::App *sub = c.first;
    text += "\nCommand " + sub->get_name() + ":\n";
    text +=
        "  giffilter [OPTIONS] " + sub->get_name() + " [OPTIONS] FILE...\n\n";
    text += indent(sub->get_description() + ".") + "\n";
    for (const CLI::Option *opt : sub->get_options()) {
      // Skips the FILE arguments, which the synopsis line already shows, and the help option that
      // each command carries.
      if (!opt->nonpositional() || opt->get_name() == "--help")
        continue;
      std::string left = "  " + opt->get_name(false, true);
      // A flag takes no value and has type size 0, so no value name follows it.
      if (opt->get_type_size() != 0)
        left += " " + opt->get_type_name();
      // Descriptions line up at column 24. A name that reaches that far gets two spaces instead,
      // so the two never run together.
      if (left.size() < 24)
        left.resize(24, ' ');
      else
        left += "  ";
      text += left + opt->get_description() + "\n";
    }
    text += "\n" + indent(c.second);
  }
  return text;
}

// Counts are digits only: the C library would take "-1" for a huge one.
const CLI::Validator kDigits(
    [](std::string &v) -> std::string {
      // For CLI11 a returned text is the error and an empty one means the value is accepted.
      // Signs, spaces and decimal points are all refused here.
      if (v.empty() || v.find_first_not_of("0123456789") != std::string::npos)
        return "needs a count, not '" + v + "'";
      return "";
    },
    "", "digits");

// -j: a count of one file at a time or more; without -j, one per processor.
const CLI::Validator kJobs(
    [](std::string &v) -> std::string {
      std::string why = kDigits(v);
      // Finding nothing but zeros catches "0" as well as "000". Refusing them keeps 0 free to mean
      // one job per processor.
      if (why.empty() && v.find_first_not_of('0') == std::string::npos)
        why = "needs a count of at least 1, not '" + v + "'";
      return why;
    },
    "", "jobs");

// "64K", "1M", "1G" or plain bytes: the limit for inputs that cannot seek,
// 1 byte to 4 GiB - 1 (the filter's positions are 32-bit).
const CLI::Validator kSize(
    [](std::string &v) -> std::string {
      // Without a unit this is npos, so `number` takes the whole text and `unit` stays empty.
      size_t digits = v.find_first_not_of("0123456789");
      std::string number = v.substr(0, digits);
      std::string unit = digits == std::string::npos ? "" : v.substr(digits);
      int shift = unit.empty()                   ? 0
                  : unit == "K" || unit == "KiB" ? 10
                  : unit == "M" || unit == "MiB" ? 20
                  : unit == "G" || unit == "GiB" ? 30
                                                 : -1;
      // The limit of 10 digits is what makes the next line work: such a number fits stoull, and
      // being below 2^34 it stays below 2^64 even when shifted by 30. The range test can then
      // trust the result.
      if (number.empty() || number.size() > 10 || shift < 0)
        return "needs a size such as 4096, 64K, 512M or 1G, not '" + v + "'";
      uint64_t n = std::stoull(number) << shift;
      // "4095M" is 4293918720 and passes; "4G" is exactly 2^32 and is refused.
      if (n == 0 || n >= (uint64_t(1) << 32))
        return "needs a size from 1 byte to less than 4 GiB, not '" + v + "'";
      // Rewrites the argument in plain bytes, "64K" to "65536", because the option's number type
      // cannot parse a unit. It must therefore be attached with transform(); check() would not
      // keep the change.
      v = std::to_string(n);
      return "";
    },
    "", "size");

// Returns -1 when the command should run, else the exit status.
int Parse(int argc, char **argv, Options *o) {
  // Everything after "--" is a file, whatever it looks like.
  std::vector<char *> args(argv, argv + argc);
  std::vector<std::string> afterDashes;
  for (size_t i = 1; i < args.size(); ++i) {
    if (strcmp(args[i], "--") == 0) {
      // For `convert a.gif -- -x.gif` the parser sees only the part before "--", and "-x.gif" is
      // kept aside. It joins the file list at the end, so these files come after the others.
      afterDashes.assign(args.begin() + i + 1, args.end());
      args.resize(i);
      break;
    }
  }

  CLI::App app(kDescription, "giffilter");
  app.footer(kFooter);
  // Unknown arguments are collected instead of refused, so that the loop after parsing can tell a
  // mistyped option from a mistyped command and name it.
  app.allow_extras();
  // Options of the whole command may also come after the command name.
  app.fallthrough();
  bool version = false;
  bool helpAll = false;
  app.add_flag("--help-all", helpAll,
               "Print this help and that of every command, then exit");
  app.add_flag("--version", version, "Print the version and exit");
  app.add_option("--library", o->library,
                 "Load this library instead of the one beside the command")
      ->type_name("PATH");
  app.add_option("-j,--jobs", o->jobs,
                 "Read N files at a time, N from 1 (default: one per "
                 "processor)")
      ->type_name("N")
      ->check(kJobs);
  app.add_option("--pipe-limit", o->pipeLimit,
                 "Keep at most SIZE bytes of an input that cannot seek (a "
                 "pipe, standard input, a device); default 1G")
      ->type_name("SIZE")
      ->transform(kSize);
  app.add_flag("-q,--quiet", o->quiet,
               "Print only what went wrong: no names of PNGs written, no lines "
               "for files verify finds sound, no progress");
  app.add_flag("-v,--verbose", o->verbose,
               "info: also show the BitmapHeader's raw fields");

  CLI::App *convert =
      app.add_subcommand("convert", "Write every image of every file as a PNG");
  convert->add_option("files", o->files, "GIF files")->type_name("FILE");
  convert
      ->add_option("-o,--output", o->outDir,
                   "Write into DIR, made when missing (default: .)")
      ->type_name("DIR");
  convert->add_flag("-f,--force", o->force, "Overwrite existing PNGs");
  // Each --section takes exactly one argument, which may hold several numbers separated by commas.
  // Without allow_extra_args(false) the option would also try to swallow the file names after it.
  convert
      ->add_option("--section", o->sections,
                   "Write only these sections (from 1; may be repeated)")
      ->delimiter(',')
      ->allow_extra_args(false)
      ->type_name("N[,M...]")
      ->check(kDigits);
  const std::string convertDetails(
      "Every image (section) of every file becomes DIR/NAME-K.png, NAME being\n"
      "the file's name without its extension ('stdin' for '-') and K the\n"
      "section's number, padded with zeros to the digits of the file's\n"
      "section count (x-001.png ... x-380.png). Sections with a palette\n"
      "become indexed PNGs, the others greyscale ones of the raw indices, at\n"
      "the section's own bit depth, with the image's place on the logical\n"
      "screen (its left and top) in an oFFs chunk. Transparency, frame delays\n"
      "and disposal are extensions, which the library does not hand over:\n"
      "they are not in the PNGs, and no PNG is a composed animation frame.\n"
      "Each PNG is written to a temporary file in DIR and renamed into place,\n"
      "so a failed or stopped write leaves no partial file and keeps the one\n"
      "it would have replaced. Existing files are kept unless --force; of two\n"
      "inputs with the same NAME only the first is converted. DIR is made\n"
      "when the first PNG is written. The command prints the name of every PNG "
      "it wrote.");

  CLI::App *info = app.add_subcommand(
      "info", "Describe what the library reported for each file");
  info->add_option("files", o->files, "GIF files")->type_name("FILE");
  info->add_flag("--json", o->json, "Print one JSON document for the run");
  const std::string infoDetails(
      "For each file: the logical screen, the FileInfo that VwStreamOpen\n"
      "wrote and, for each section, its size, place and interlacing (read\n"
      "from the file's image descriptor), colours, kind and bits (from the\n"
      "BitmapHeader), its rows and break kinds, and every fatal error.");

  CLI::App *verify = app.add_subcommand(
      "verify", "Check that straight, piecewise and restored reads agree");
  verify->add_option("files", o->files, "GIF files")->type_name("FILE");
  verify
      ->add_option("--max-restores", o->maxRestores,
                   "Return to at most N places of each file (0: all)")
      ->type_name("N")
      ->check(kDigits);
  const std::string verifyDetails(
      "Reads each file straight through, then row by row, then returns to\n"
      "every recorded place in shuffled order, and reports any row that\n"
      "differs. Without --max-restores, the returns of a file stop after\n"
      "10000 places or about 1 GiB of rows decoded again.");

  const std::vector<std::pair<CLI::App *, std::string>> commands = {
      {convert, convertDetails}, {info, infoDetails}, {verify, verifyDetails}};
  for (const auto &c : commands) {
    c.first->allow_extras();
    c.first->footer(c.second + "\n\n" + kFooter);
  }

  try {
    app.parse(static_cast<int>(args.size()), args.data());
  } catch (const CLI::CallForHelp &e) {
    // This handler has to come before the one for ParseError, its base class, or a request for
    // help would be reported as a usage error. exit() prints the help and gives status 0.
    return app.exit(e);
  } catch (const CLI::ParseError &e) {
    return UsageError(e.what());
  }
  // Both this and --version are handled before the checks for a command and files, so they work
  // alone.
  if (helpAll) {
    fputs(AllHelp(app, commands).c_str(), stdout);
    return kExitOk;
  }
  if (version) {
    PrintVersion(o->library);
    return kExitOk;
  }
  CLI::App *chosen = nullptr;
  for (CLI::App *sub : {convert, info, verify})
    if (sub->parsed())
      chosen = sub;
  // Leftovers may sit with the main parser or with the command, depending on where they stood, so
  // both lists are gathered.
  std::vector<std::string> extras = app.remaining();
  if (chosen != nullptr)
    for (const std::string &a : chosen->remaining())
      extras.push_back(a);
  for (const std::string &a : extras) {
    // A lone "-" means standard input and is let through by the size test.
    if (a.size() > 1 && a[0] == '-')
      return UsageError("unknown option '" + a + "'" +
                        (chosen ? " for " + chosen->get_name() : ""));
    if (chosen == nullptr)
      return UsageError("unknown command '" + a + "'");
    o->files.push_back(a);
  }
  // Tested after the leftovers, so a mistyped command is named in the message instead of being
  // reported as missing.
  if (chosen == nullptr)
    return UsageError("no command given");
  // An explicit count replaces the default pair of limits. Leaving the byte limit on could stop
  // the returns before the number the user asked for.
  if (chosen == verify && verify->count("--max-restores"))
    o->maxRowBytes = 0;
  o->command = chosen->get_name();
  o->files.insert(o->files.end(), afterDashes.begin(), afterDashes.end());
  if (o->files.empty())
    return UsageError(o->command + ": no input files");
  return -1;
}

#if defined(_WIN32)
// The console's code page before the command set it to UTF-8, given back
// when the command ends.
UINT g_consoleCodePage = 0;
void RestoreConsoleCodePage() { SetConsoleOutputCP(g_consoleCodePage); }
#endif

int Main(int argc, char **argv) {
#if defined(_WIN32)
  // The same bytes on every platform: no CR before each LF.
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
  // In text mode the C runtime would turn CR LF into LF and take byte 0x1A for the end of the
  // input, both of which would damage a GIF read from here.
  _setmode(_fileno(stdin), _O_BINARY);
  // The manifest makes the arguments and file names UTF-8, and so is what
  // the command prints; a console shows it as such only in its UTF-8 code
  // page. Pipes and files take the bytes as they are.
  g_consoleCodePage = GetConsoleOutputCP();
  // The code page is 0 when there is no console. Nothing is registered for the exit unless the
  // change was really made.
  if (g_consoleCodePage != 0 && g_consoleCodePage != CP_UTF8 &&
      SetConsoleOutputCP(CP_UTF8))
    atexit(RestoreConsoleCodePage);
#endif
  WatchInterrupts();
  Options o;
  int parsed = Parse(argc, argv, &o);
  if (parsed >= 0)
    return parsed;
  Library lib;
  if (!LoadFilter(o, &lib))
    return kExitFailed;

  // Standard input can be read once: every "-" stands for the same bytes.
  StandardInput standardInput;
  // Read only when some argument is "-"; otherwise the command would sit waiting for input nobody
  // asked for. It is done before the workers start, and they then share the result without
  // changing it.
  if (std::find(o.files.begin(), o.files.end(), "-") != o.files.end())
    standardInput = ReadStandardInput(o.pipeLimit);

  // A file in the way of the output folder fails the run at once; the
  // folder itself is made only when there is a PNG to write.
  OutputFolder folder(o.command == "convert" ? o.outDir : "");
  if (o.command == "convert" && !o.outDir.empty()) {
    std::string error;
    if (!CheckDirectories(o.outDir, &error)) {
      Diag("", error);
      return kExitFailed;
    }
  }

  Progress progress;
  progress.total = o.files.size();
  // The line is rewritten in place, which makes sense only on a terminal, and it is held back for
  // runs of fewer than 8 files.
  progress.enabled = o.files.size() >= 8 && !o.quiet && StderrIsTerminal();
  int status = kExitOk;
  Json files = Json::array();
  // RunFiles calls this in file order and never for two files at once, so `status` and `files`
  // need no lock and the JSON array follows the arguments. A later success does not reset an
  // earlier failure.
  auto collect = [&](size_t, FileLog &log) {
    if (log.status != kExitOk)
      status = log.status;
    if (o.json)
      files.push_back(std::move(log.json));
  };

  std::function<void(size_t, FileLog &)> work;
  // Indexed like o.files; an empty entry means no clash. It is complete before the workers start,
  // so the answer does not depend on which file finishes first.
  std::vector<std::string> clashes(o.files.size());
  if (o.command == "convert") {
    // Inputs of the same name would write the same PNGs: the first keeps
    // the name, the later ones are refused, whatever order they finish in.
    // Inputs that are not there take no name.
    std::map<std::string, size_t> firstOfName;
    for (size_t i = 0; i < o.files.size(); ++i) {
      if (o.files[i] != "-" && !PathExists(o.files[i]))
        continue;
      // emplace leaves an existing entry alone and returns it. For a/x.gif and b/x.gif the second
      // call yields index 0, so clashes[1] becomes "a/x.gif", which ConvertFile names in its
      // refusal.
      auto it = firstOfName.emplace(SameNameKey(BaseName(o.files[i])), i);
      if (!it.second)
        clashes[i] = o.files[it.first->second];
    }
    work = [&](size_t i, FileLog &log) {
      ConvertFile(lib, o, LoadInput(o.files[i], standardInput, o.pipeLimit),
                  clashes[i], folder, log);
    };
  } else if (o.command == "info") {
    // Warnings and failures go to standard error with --json too, so standard output holds nothing
    // but the document.
    work = [&](size_t i, FileLog &log) {
      Input in = LoadInput(o.files[i], standardInput, o.pipeLimit);
      FileResult r = ReadFile(lib, in, ReadMode::Straight);
      if (o.json)
        log.json = InfoJson(r, r.gif);
      else
        InfoText(r, r.gif, o.verbose, log);
      for (const std::string &w : r.WarningMessages())
        log.Diag(r.path, "warning: " + w);
      if (r.Failed()) {
        for (const std::string &m : r.FailureMessages())
          log.Diag(r.path, m);
        log.Fail();
      }
    };
  } else {
    work = [&](size_t i, FileLog &log) {
      VerifyOne(lib, o, LoadInput(o.files[i], standardInput, o.pipeLimit), log);
    };
  }
  RunFiles(o, progress, work, collect);
  progress.Done();
  // Printed once after the last file, since the document wraps all of their objects. Failed files
  // are in it as well, with "ok" false, and the exit status still reports them.
  if (o.json) {
    Json doc = Json::object();
    doc["tool"] = "giffilter";
    doc["version"] = GIFFILTER_TOOL_VERSION;
    doc["files"] = std::move(files);
    fputs(Dump(doc).c_str(), stdout);
    fputc('\n', stdout);
    fflush(stdout);
  }
  return status;
}

} // namespace
} // namespace gft

int main(int argc, char **argv) { return gft::Main(argc, argv); }
