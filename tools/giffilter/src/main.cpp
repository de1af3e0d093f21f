// giffilter: convert, describe and check GIF files through the filter
// library, loaded at run time the way a document-viewing host loads it.
#include <errno.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#if defined(_WIN32)
#include <direct.h>
#include <fcntl.h>
#include <io.h>
#else
#include <unistd.h>
#endif

#include "host.h"
#include "json.h"
#include "png_write.h"

#ifndef GIFFILTER_TOOL_VERSION
#define GIFFILTER_TOOL_VERSION "0.0.0"
#endif

namespace gft {
namespace {

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

const char kUsage[] =
    "Usage: giffilter [--library PATH] COMMAND [OPTIONS] FILE...\n"
    "\n"
    "Reads GIF files through the giffilter library, as a document viewer\n"
    "would, and reports what the library hands over.\n"
    "\n"
    "Commands:\n"
    "  convert FILE... [-o DIR] [--force]\n"
    "      Write every image (section) of every file as NAME-K.png in DIR\n"
    "      (default: the current directory), K counting from 1. Indexed\n"
    "      PNGs for sections with a palette, greyscale otherwise, at the\n"
    "      section's own bit depth. Existing files are kept unless --force.\n"
    "  info FILE... [--json]\n"
    "      Describe what the library reported for each file and section:\n"
    "      FileInfo, BitmapHeader, palette size, rows, break kinds and\n"
    "      fatal errors. --json prints one JSON document for the run.\n"
    "  verify FILE... [--max-restores N]\n"
    "      Read each file straight through, then row by row, then return to\n"
    "      every recorded place in shuffled order, and report any row that\n"
    "      differs. Returns stop after N places (0: all); without the option\n"
    "      after 10000 places or about 1 GiB of rows decoded again.\n"
    "\n"
    "Options:\n"
    "  --library PATH   load this library instead of the one installed with\n"
    "                   the command\n"
    "  -h, --help       show this help and exit\n"
    "  --version        show the version and exit\n"
    "\n"
    "Exit status: 0 success, 1 a file could not be read or decoded (or\n"
    "verify found a difference), 2 usage error.\n";

// ---- diagnostics and progress ----------------------------------------------

bool g_progressShown = false;
size_t g_progressWidth = 0;

void ClearProgress() {
  if (!g_progressShown)
    return;
  fprintf(stderr, "\r%*s\r", static_cast<int>(g_progressWidth), "");
  g_progressShown = false;
}

void Diag(const std::string &file, const std::string &message) {
  ClearProgress();
  if (file.empty())
    fprintf(stderr, "giffilter: %s\n", message.c_str());
  else
    fprintf(stderr, "giffilter: %s: %s\n", file.c_str(), message.c_str());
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
  void Show(size_t index, const std::string &file) {
    if (!enabled)
      return;
    ClearProgress();
    std::string line = "[" + std::to_string(index + 1) + "/" +
                       std::to_string(total) + "] " + file;
    if (line.size() > 76)
      line = line.substr(0, 73) + "...";
    fprintf(stderr, "%s", line.c_str());
    fflush(stderr);
    g_progressWidth = line.size();
    g_progressShown = true;
  }
  void Done() { ClearProgress(); }
};

// ---- command line -----------------------------------------------------------

struct Options {
  std::string command;
  std::vector<std::string> files;
  std::string library;
  std::string outDir;
  bool force = false;
  bool json = false;
  size_t maxRestores = 10000;
  // Without --max-restores, returns also stop after about this many bytes
  // of rows re-produced.
  uint64_t maxRowBytes = uint64_t(1) << 30;
};

int UsageError(const std::string &message) {
  Diag("", message);
  fprintf(stderr, "Try 'giffilter --help'.\n");
  return kExitUsage;
}

// Takes the value of an option given as "--name VALUE" or "--name=VALUE".
bool OptionValue(const std::vector<std::string> &args, size_t *i,
                 const std::string &name, std::string *value, bool *missing) {
  const std::string &a = args[*i];
  if (a == name) {
    if (*i + 1 >= args.size()) {
      *missing = true;
      return true;
    }
    *value = args[++*i];
    return true;
  }
  if (a.size() > name.size() + 1 && a.compare(0, name.size(), name) == 0 &&
      a[name.size()] == '=') {
    *value = a.substr(name.size() + 1);
    return true;
  }
  return false;
}

// The library's own build stamp, when one can be loaded; --version
// succeeds without it.
void PrintLibraryVersion(const std::string &given) {
  std::vector<std::string> paths =
      given.empty() ? DefaultLibraryCandidates() : std::vector<std::string>{given};
  for (const std::string &path : paths) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0)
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

// Returns -1 when the command should run, else the exit status.
int Parse(const std::vector<std::string> &args, Options *o) {
  bool filesOnly = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string &a = args[i];
    if (filesOnly || a.empty() || a[0] != '-' || a == "-") {
      if (o->command.empty()) {
        if (a != "convert" && a != "info" && a != "verify")
          return UsageError("unknown command '" + a + "'");
        o->command = a;
      } else {
        o->files.push_back(a);
      }
      continue;
    }
    if (a == "--") {
      filesOnly = true;
      continue;
    }
    if (a == "-h" || a == "--help") {
      fputs(kUsage, stdout);
      return kExitOk;
    }
    if (a == "--version") {
      printf("giffilter %s\n", GIFFILTER_TOOL_VERSION);
      printf("PNG writer: %s\n", PngWriterName());
      PrintLibraryVersion(o->library);
      return kExitOk;
    }
    std::string value;
    bool missing = false;
    if (OptionValue(args, &i, "--library", &value, &missing)) {
      if (missing)
        return UsageError("option '--library' needs a path");
      o->library = value;
      continue;
    }
    if (o->command == "convert") {
      if (a == "--force" || a == "-f") {
        o->force = true;
        continue;
      }
      if (OptionValue(args, &i, "-o", &value, &missing) ||
          OptionValue(args, &i, "--output", &value, &missing)) {
        if (missing || value.empty())
          return UsageError("option '" + a + "' needs a directory");
        o->outDir = value;
        continue;
      }
    }
    if (o->command == "info" && a == "--json") {
      o->json = true;
      continue;
    }
    if (o->command == "verify" &&
        OptionValue(args, &i, "--max-restores", &value, &missing)) {
      char *end = nullptr;
      errno = 0;
      unsigned long n = missing ? 0 : strtoul(value.c_str(), &end, 10);
      if (missing || value.empty() || *end != 0 || errno != 0 ||
          value[0] == '-')
        return UsageError("option '--max-restores' needs a count");
      o->maxRestores = n;
      o->maxRowBytes = 0;
      continue;
    }
    if (o->command.empty())
      return UsageError("unknown option '" + a + "'");
    return UsageError("unknown option '" + a + "' for " + o->command);
  }
  if (o->command.empty())
    return UsageError("no command given");
  if (o->files.empty())
    return UsageError(o->command + ": no input files");
  return -1;
}

bool LoadFilter(const Options &o, Library *lib) {
  std::string error;
  if (!o.library.empty()) {
    if (lib->Load(o.library, &error))
      return true;
    Diag(o.library, error);
    return false;
  }
  std::vector<std::string> tried;
  for (const std::string &path : DefaultLibraryCandidates()) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0)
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

// ---- shared formatting ------------------------------------------------------

std::string Count(size_t n, const char *noun) {
  return std::to_string(n) + " " + noun + (n == 1 ? "" : "s");
}

// "8 x 47, 3": runs of equal break kinds.
std::string BreakSummary(const std::vector<int32_t> &breaks) {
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

uint32_t Le32(const uint8_t *p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 |
         uint32_t(p[3]) << 24;
}

std::string TypeName(const uint8_t info[VW_FILE_INFO_SIZE]) {
  std::string s;
  for (int i = 8; i < 12 && info[i] != 0; ++i)
    s += static_cast<char>(info[i]);
  return s;
}

uint32_t RowsCrc(const Section &s) {
  uint32_t crc = 0;
  for (const auto &row : s.rows)
    crc = Crc32(row.data(), row.size(), crc);
  return crc;
}

std::vector<FatalReport> FatalsOf(const FileResult &r, int section) {
  std::vector<FatalReport> out;
  for (const FatalReport &f : r.fatals)
    if (f.section == section)
      out.push_back(f);
  return out;
}

// "fatal 2 at row 0 (section start) x 12": repeats of one report folded.
std::vector<std::string> FatalLines(const std::vector<FatalReport> &fs) {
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

// ---- info ---------------------------------------------------------------------

void PrintInfoText(const FileResult &r) {
  if (!r.readable)
    return;
  printf("* %s %s\n", r.path.c_str(),
         Count(r.sections.size(), "section").c_str());
  if (!r.opened) {
    printf("  open refused, status %d\n", r.openStatus);
    return;
  }
  const uint8_t *fi = r.fileInfo;
  printf("  file info %u 0x%x \"%s\" [%s]\n", static_cast<unsigned>(Le32(fi)),
         static_cast<unsigned>(Le32(fi + 4)), TypeName(fi).c_str(),
         Hex(fi, VW_FILE_INFO_SIZE, " ").c_str());
  for (const std::string &l : FatalLines(FatalsOf(r, 0)))
    printf("  %s\n", l.c_str());
  if (r.noImage)
    printf("  no image\n");
  for (size_t i = 0; i < r.sections.size(); ++i) {
    const Section &s = r.sections[i];
    const BitmapHeader &h = s.header;
    printf("  + section #%zu", i + 1);
    if (s.sawHeader)
      printf(" %ux%u kind %u outBits %u", static_cast<unsigned>(h.width),
             static_cast<unsigned>(h.height), static_cast<unsigned>(h.kind),
             static_cast<unsigned>(h.outBits));
    printf("\n");
    if (s.sawKind && (s.kindArgs[0] != VW_SECTION_BITMAP || s.kindArgs[1] ||
                      s.kindArgs[2] || s.kindCalls != 1))
      printf("    section kind %d %d %d (%d calls)\n", s.kindArgs[0],
             s.kindArgs[1], s.kindArgs[2], s.kindCalls);
    if (s.sawHeader)
      printf("    header %u %u %u %u %u %u %u %u %u %u\n",
             static_cast<unsigned>(h.headerSize),
             static_cast<unsigned>(h.kind), static_cast<unsigned>(h.width),
             static_cast<unsigned>(h.height),
             static_cast<unsigned>(h.widthAgain),
             static_cast<unsigned>(h.oneA), static_cast<unsigned>(h.outBits),
             static_cast<unsigned>(h.oneB), static_cast<unsigned>(h.zeroA),
             static_cast<unsigned>(h.zeroB));
    if (s.paletteBegins || s.PaletteCount())
      printf("    palette [%u]\n", static_cast<unsigned>(s.PaletteCount()));
    std::string rows = "rows " + std::to_string(s.rows.size());
    if (s.sawHeader && !s.Complete())
      rows += " of " + std::to_string(h.height) + " (ends early)";
    else if (s.Damaged())
      rows += " (image data ends early)";
    printf("    %s, %u byte%s each, breaks %s\n", rows.c_str(),
           static_cast<unsigned>(s.RowBytes()), s.RowBytes() == 1 ? "" : "s",
           s.breaks.empty() ? "none" : BreakSummary(s.breaks).c_str());
    for (const std::string &l :
         FatalLines(FatalsOf(r, static_cast<int>(i + 1))))
      printf("    %s\n", l.c_str());
  }
  for (const std::string &p : r.problems)
    printf("  problem: %s\n", p.c_str());
}

void InfoJson(Json &j, const FileResult &r) {
  j.BeginObject();
  j.Key("file").String(r.path);
  j.Key("ok").Bool(!r.Failed());
  if (r.Failed())
    j.Key("error").String(r.FailureMessage());
  else
    j.Key("error").Null();
  j.Key("opened").Bool(r.opened);
  if (r.readable) {
    j.Key("openStatus").Int(r.openStatus);
    j.Key("fileInfo").BeginObject();
    j.Key("bytes").String(Hex(r.fileInfo, VW_FILE_INFO_SIZE, nullptr));
    j.Key("infoA").Uint(Le32(r.fileInfo));
    j.Key("infoB").Uint(Le32(r.fileInfo + 4));
    j.Key("typeName").String(TypeName(r.fileInfo));
    j.EndObject();
  }
  j.Key("noImage").Bool(r.noImage);
  j.Key("sections").BeginArray();
  for (size_t i = 0; i < r.sections.size(); ++i) {
    const Section &s = r.sections[i];
    const BitmapHeader &h = s.header;
    j.BeginObject();
    j.Key("section").Uint(i + 1);
    j.Key("sectionKind").BeginArray();
    if (s.sawKind)
      for (int32_t v : s.kindArgs)
        j.Int(v);
    j.EndArray();
    if (s.sawHeader) {
      j.Key("header").BeginObject();
      j.Key("headerSize").Uint(h.headerSize);
      j.Key("kind").Uint(h.kind);
      j.Key("width").Uint(h.width);
      j.Key("height").Uint(h.height);
      j.Key("widthAgain").Uint(h.widthAgain);
      j.Key("oneA").Uint(h.oneA);
      j.Key("outBits").Uint(h.outBits);
      j.Key("oneB").Uint(h.oneB);
      j.Key("zeroA").Uint(h.zeroA);
      j.Key("zeroB").Uint(h.zeroB);
      j.EndObject();
    } else {
      j.Key("header").Null();
    }
    j.Key("palette").Uint(s.PaletteCount());
    j.Key("paletteCrc32")
        .String(Hex32(Crc32(s.palette.data(), s.palette.size())));
    j.Key("rows").Uint(s.rows.size());
    j.Key("rowBytes").Uint(s.RowBytes());
    j.Key("rowsCrc32").String(Hex32(RowsCrc(s)));
    j.Key("breaks").String(BreakSummary(s.breaks));
    j.Key("end").Int(s.ended ? s.endKind : 0);
    j.Key("complete").Bool(s.Complete());
    j.Key("damaged").Bool(s.Damaged());
    j.EndObject();
  }
  j.EndArray();
  j.Key("fatalErrors").BeginArray();
  for (const FatalReport &f : r.fatals) {
    j.BeginObject();
    j.Key("code").Int(f.code);
    j.Key("section").Int(f.section);
    j.Key("row").Int(f.row);
    j.Key("phase").String(f.phase);
    j.EndObject();
  }
  j.EndArray();
  j.Key("problems").BeginArray();
  for (const std::string &p : r.problems)
    j.String(p);
  j.EndArray();
  j.EndObject();
}

int RunInfo(Library &lib, const Options &o, Progress &progress) {
  int status = kExitOk;
  Json j;
  if (o.json) {
    j.BeginObject();
    j.Key("tool").String("giffilter");
    j.Key("version").String(GIFFILTER_TOOL_VERSION);
    j.Key("files").BeginArray();
  }
  for (size_t i = 0; i < o.files.size(); ++i) {
    progress.Show(i, o.files[i]);
    FileResult r = ReadFile(lib, o.files[i], ReadMode::Straight);
    if (r.Failed()) {
      for (const std::string &m : r.FailureMessages())
        Diag(r.path, m);
      status = kExitFailed;
    }
    if (o.json) {
      InfoJson(j, r);
    } else {
      ClearProgress();
      PrintInfoText(r);
      fflush(stdout);
    }
  }
  progress.Done();
  if (o.json) {
    j.EndArray();
    j.EndObject();
    fputs(j.str().c_str(), stdout);
    fputc('\n', stdout);
  }
  return status;
}

// ---- convert --------------------------------------------------------------------

bool Exists(const std::string &path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

bool IsDirectory(const std::string &path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string BaseName(const std::string &path) {
#if defined(_WIN32)
  size_t slash = path.find_last_of("/\\:");
#else
  size_t slash = path.find_last_of('/');
#endif
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  size_t dot = name.find_last_of('.');
  if (dot != std::string::npos && dot > 0)
    name.resize(dot);
  return name;
}

std::string JoinPath(const std::string &dir, const std::string &name) {
  if (dir.empty() || dir == ".")
    return name;
  char last = dir.back();
  if (last == '/' || last == '\\')
    return dir + name;
  return dir + "/" + name;
}

// The PNG of one section: the header decides the depth and whether the
// palette is used; indices past the palette get black entries, since a PNG
// reader may refuse an index without a colour.
PngImage ImageOf(const Section &s) {
  PngImage img;
  img.width = s.header.width;
  img.height = s.header.height;
  img.depth = static_cast<int>(s.header.outBits);
  img.rows = &s.rows;
  img.indexed = s.header.kind == 8 && s.PaletteCount() > 0;
  if (!img.indexed)
    return img;
  const uint32_t maxEntries = 1u << img.depth;
  uint32_t count = s.PaletteCount() < maxEntries ? s.PaletteCount() : maxEntries;
  uint32_t used = 0;
  const uint32_t mask = maxEntries - 1;
  for (const auto &row : s.rows) {
    for (uint32_t x = 0; x < img.width && used < maxEntries; ++x) {
      uint32_t bit = x * img.depth;
      uint32_t v = (row[bit / 8] >> (8 - img.depth - bit % 8)) & mask;
      if (v + 1 > used)
        used = v + 1;
    }
  }
  img.palette.assign(s.palette.begin(), s.palette.begin() + 3 * count);
  if (used > count)
    img.palette.resize(3 * used, 0);
  return img;
}

int RunConvert(Library &lib, const Options &o, Progress &progress) {
  const std::string dir = o.outDir.empty() ? "." : o.outDir;
  if (!IsDirectory(dir)) {
#if defined(_WIN32)
    int made = _mkdir(dir.c_str());
#else
    int made = mkdir(dir.c_str(), 0777);
#endif
    if (made != 0) {
      Diag(dir, std::string("cannot create output directory: ") +
                    strerror(errno));
      return kExitFailed;
    }
  }
  int status = kExitOk;
  for (size_t i = 0; i < o.files.size(); ++i) {
    progress.Show(i, o.files[i]);
    FileResult r = ReadFile(lib, o.files[i], ReadMode::Straight);
    if (!r.readable || !r.opened || !FatalsOf(r, 0).empty()) {
      Diag(r.path, r.FailureMessage());
      status = kExitFailed;
      continue;
    }
    if (r.noImage) {
      Diag(r.path, "no image to convert");
      continue;
    }
    // Every name is checked before any is written, so a refused file
    // leaves nothing half done.
    const std::string base = BaseName(r.path);
    std::vector<std::string> targets;
    bool refused = false;
    for (size_t k = 0; k < r.sections.size(); ++k) {
      targets.push_back(
          JoinPath(dir, base + "-" + std::to_string(k + 1) + ".png"));
      if (!o.force && Exists(targets.back())) {
        Diag(r.path, targets.back() + " exists (use --force to overwrite)");
        refused = true;
      }
    }
    if (refused) {
      status = kExitFailed;
      continue;
    }
    bool fileOk = true;
    for (size_t k = 0; k < r.sections.size(); ++k) {
      const Section &s = r.sections[k];
      if (!s.sawHeader)
        continue;
      if (s.header.width == 0 || s.header.height == 0) {
        Diag(r.path, "section " + std::to_string(k + 1) + " is " +
                         std::to_string(s.header.width) + "x" +
                         std::to_string(s.header.height) +
                         "; no PNG written");
        continue;
      }
      if (s.RowBytes() == 0 || (s.header.outBits != 1 &&
                                s.header.outBits != 4 &&
                                s.header.outBits != 8)) {
        fileOk = false;
        continue;
      }
      std::string error;
      if (!WritePng(targets[k], ImageOf(s), &error)) {
        Diag(targets[k], error);
        fileOk = false;
        continue;
      }
      ClearProgress();
      printf("%s\n", targets[k].c_str());
      fflush(stdout);
    }
    if (r.Failed()) {
      for (const std::string &m : r.FailureMessages())
        Diag(r.path, m + "; PNGs hold the rows received");
      fileOk = false;
    }
    if (!fileOk)
      status = kExitFailed;
  }
  progress.Done();
  return status;
}

// ---- verify -------------------------------------------------------------------

int RunVerify(Library &lib, const Options &o, Progress &progress) {
  int status = kExitOk;
  for (size_t i = 0; i < o.files.size(); ++i) {
    progress.Show(i, o.files[i]);
    VerifyReport rep =
        VerifyFile(lib, o.files[i], o.maxRestores, o.maxRowBytes);
    const FileResult &r = rep.straight;
    size_t rows = 0;
    for (const Section &s : r.sections)
      rows += s.rows.size();
    bool failed = false;
    if (r.Failed()) {
      for (const std::string &m : r.FailureMessages())
        Diag(r.path, m);
      failed = true;
    }
    for (const std::string &p : rep.problems) {
      Diag(r.path, "second read: filter broke the call protocol: " + p);
      failed = true;
    }
    for (const std::string &d : rep.differences)
      Diag(r.path, d);
    if (!r.readable) {
      status = kExitFailed;
      continue;
    }
    ClearProgress();
    printf("%s: %s (%s, %s; piecewise %s; %zu of %zu places restored)\n",
           r.path.c_str(),
           !rep.differences.empty() ? "DIFFERS" : failed ? "failed" : "ok",
           Count(r.sections.size(), "section").c_str(),
           Count(rows, "row").c_str(),
           Count(rep.piecewiseRows, "row").c_str(), rep.placesRestored,
           rep.placesRecorded);
    fflush(stdout);
    if (failed || !rep.differences.empty())
      status = kExitFailed;
  }
  progress.Done();
  return status;
}

int Main(int argc, char **argv) {
#if defined(_WIN32)
  // The same bytes on every platform: no CR before each LF.
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
#endif
  std::vector<std::string> args(argv + 1, argv + argc);
  Options o;
  int parsed = Parse(args, &o);
  if (parsed >= 0)
    return parsed;
  Library lib;
  if (!LoadFilter(o, &lib))
    return kExitFailed;
  Progress progress;
  progress.total = o.files.size();
  progress.enabled = o.files.size() >= 8 && StderrIsTerminal();
  if (o.command == "convert")
    return RunConvert(lib, o, progress);
  if (o.command == "info")
    return RunInfo(lib, o, progress);
  return RunVerify(lib, o, progress);
}

} // namespace
} // namespace gft

int main(int argc, char **argv) { return gft::Main(argc, argv); }
