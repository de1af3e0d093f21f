// Whole-file decode speed of the filter, through its host protocol, against
// giflib (and wuffs, when the build has it) on the same bytes in memory.
//
//   gf_bench [benchmark flags] [--gf_summary=FILE] [--gf_set=DIR]
//            [FILE.gif | DIR]...
//
// Without files it takes the benchmark set from bench/data (see
// make-bench-files.sh). A case is one file, or a set of small files: each
// GIF of a folder given with --gf_set, or of a subfolder of a DIR given. One
// iteration of a set decodes every file in it once, each through the whole
// protocol. Before anything is timed, every file is decoded once by each
// decoder and compared pixel for pixel; a difference ends the run with exit
// status 1. After the runs a table gives each case's pixels, the speeds in
// output megapixels per second (the median when repetitions are asked for),
// the filter's ratio to each peer and the peak heap figures.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "decoders.h"
#include "heap_counter.h"

namespace {

using gfbench::DecodedImage;
using gfbench::DecodeSummary;
using gfbench::HeapUse;

// One file of a case, read once.
struct GifFile {
  std::string name;
  std::vector<uint8_t> bytes;
};

// A case: one file, or a set of small files decoded one after the other.
struct FileCase {
  std::string name; // a set's ends in '/'
  std::vector<GifFile> files;
  uint32_t images = 0;
  uint64_t pixels = 0; // summed over the files
  uint64_t checksum = 0;
  // The largest peak of one whole decode among the files.
  HeapUse filterHeap;
  HeapUse giflibHeap;
  HeapUse wuffsHeap;
};

// The benchmark set in the order of the table; names ending in '/' are
// sets (subfolders).
const char *const kDefaultFiles[] = {
    "plasma-256.gif",          "plasma-256-interlaced.gif",
    "plasma-16.gif",           "plasma-2.gif",
    "plasma-256-nodither.gif", "anim-120.gif",
    "anim-delta-300.gif",      "anim-screen-100.gif",
    "screen-800x600.gif",      "icons/",
    "interlaced-small/",
};

using DecodeFn = DecodeSummary (*)(const uint8_t *, size_t);

[[noreturn]] void Fail(const std::string &what) {
  fprintf(stderr, "gf_bench: FAILED: %s\n", what.c_str());
  fflush(stderr);
  exit(1);
}

std::string BaseName(const std::string &path) {
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool IsDirectory(const std::string &path) {
  std::error_code ec;
  return std::filesystem::is_directory(path, ec);
}

bool IsGifName(const std::string &n) {
  return n.size() > 4 && n.compare(n.size() - 4, 4, ".gif") == 0;
}

// The GIF files directly in dir, sorted.
std::vector<std::string> GifFilesIn(const std::string &dir) {
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto &e : std::filesystem::directory_iterator(dir, ec)) {
    const std::string n = e.path().filename().string();
    if (IsGifName(n) && !e.is_directory(ec))
      out.push_back(dir + "/" + n);
  }
  std::sort(out.begin(), out.end());
  return out;
}

// The cases of a folder: each GIF in it, each subfolder holding GIFs as a
// set (named "sub/"); the known ones first, in table order, then the rest
// sorted.
std::vector<std::string> CasesIn(const std::string &dir) {
  std::vector<std::string> known, others;
  std::error_code ec;
  if (!IsDirectory(dir))
    return known;
  for (const auto &e : std::filesystem::directory_iterator(dir, ec)) {
    const std::string n = e.path().filename().string();
    if (n.empty() || n[0] == '.')
      continue;
    const std::string path = dir + "/" + n;
    if (IsDirectory(path)) {
      if (!GifFilesIn(path).empty())
        others.push_back(n + "/");
    } else if (IsGifName(n)) {
      others.push_back(n);
    }
  }
  std::sort(others.begin(), others.end());
  for (const char *k : kDefaultFiles) {
    auto it = std::find(others.begin(), others.end(), k);
    if (it != others.end()) {
      known.push_back(dir + "/" + k);
      others.erase(it);
    }
  }
  for (const std::string &n : others)
    known.push_back(dir + "/" + n);
  return known;
}

// Every decoder once on one file, outside any timing: they must agree on
// every pixel of every image, and the timed paths must decode the same
// images. Adds the file's images, pixels and heap peaks to the case.
void VerifyFile(FileCase *fc, const GifFile &gf,
                std::vector<DecodedImage> *all) {
  const std::string where = fc->files.size() > 1 ? fc->name + gf.name : gf.name;
  const uint8_t *data = gf.bytes.data();
  const size_t size = gf.bytes.size();
  std::vector<DecodedImage> ours, theirs;
  std::string err;
  if (!gfbench::FilterDecodeAll(data, size, &ours, &err))
    Fail(where + ": filter decode: " + err);
  if (!gfbench::GiflibDecodeAll(data, size, &theirs, &err))
    Fail(where + ": giflib decode: " + err);
  std::string diff = gfbench::CompareImages(ours, theirs);
  uint64_t a = gfbench::PixelChecksum(ours);
  uint64_t b = gfbench::PixelChecksum(theirs);
  if (!diff.empty() || a != b) {
    char buf[120];
    snprintf(buf, sizeof buf, " (checksums %016llx filter, %016llx giflib)",
             static_cast<unsigned long long>(a),
             static_cast<unsigned long long>(b));
    Fail(where + ": filter and giflib differ: " +
         (diff.empty() ? std::string("checksum only") : diff) + buf);
  }
  uint32_t images = static_cast<uint32_t>(ours.size());
  uint64_t pixels = 0;
  for (const DecodedImage &img : ours)
    pixels += uint64_t(img.width) * img.height;
  if (gfbench::HaveWuffs()) {
    std::vector<DecodedImage> frames;
    if (!gfbench::WuffsDecodeAll(data, size, &frames, &err))
      Fail(where + ": wuffs decode: " + err);
    diff = gfbench::CompareClipped(ours, frames);
    if (!diff.empty())
      Fail(where + ": filter and wuffs differ: " + diff);
  }

  // Heap figures come from the timed paths themselves, run once more.
  auto timed = [&](const char *who, DecodeFn fn, HeapUse *peak) {
    gfbench::HeapCounterBegin();
    DecodeSummary s = fn(data, size);
    HeapUse h = gfbench::HeapCounterEnd();
    if (!s.ok)
      Fail(where + ": " + who + " (timed path): " + s.error);
    // wuffs counts only the part of each frame on the canvas.
    if (s.images != images ||
        (fn != gfbench::WuffsDecode && s.pixels != pixels))
      Fail(where + ": the timed " + who +
           " path decodes other images than the check");
    if (h.peakBytes > peak->peakBytes)
      *peak = h;
    return h;
  };
  HeapUse f = timed("filter", gfbench::FilterDecode, &fc->filterHeap);
  timed("giflib", gfbench::GiflibDecode, &fc->giflibHeap);
  if (gfbench::HaveWuffs())
    timed("wuffs", gfbench::WuffsDecode, &fc->wuffsHeap);
  if (f.leftBytes != 0)
    Fail(where + ": the filter run left " + std::to_string(f.leftBytes) +
         " heap bytes behind");
  fc->images += images;
  fc->pixels += pixels;
  for (DecodedImage &img : ours)
    all->push_back(std::move(img));
}

void Verify(FileCase *fc) {
  std::vector<DecodedImage> all;
  for (const GifFile &gf : fc->files)
    VerifyFile(fc, gf, &all);
  fc->checksum = gfbench::PixelChecksum(all);
  char files[40] = "";
  if (fc->files.size() > 1)
    snprintf(files, sizeof files, "%zu files, ", fc->files.size());
  fprintf(stderr,
          "verified %s: %s%u image(s), %llu pixels, checksum %016llx%s\n",
          fc->name.c_str(), files, fc->images,
          static_cast<unsigned long long>(fc->pixels),
          static_cast<unsigned long long>(fc->checksum),
          gfbench::HaveWuffs() ? " (filter, giflib and wuffs agree)"
                               : " (filter and giflib agree)");
}

uint64_t BytesOf(const FileCase &fc) {
  uint64_t n = 0;
  for (const GifFile &gf : fc.files)
    n += gf.bytes.size();
  return n;
}

void SetCounters(benchmark::State &state, const FileCase &fc,
                 const HeapUse &heap) {
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(fc.pixels));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(BytesOf(fc)));
  state.counters["pixels"] = benchmark::Counter(double(fc.pixels));
  if (gfbench::HeapCounterAvailable()) {
    state.counters["peak_heap"] = benchmark::Counter(
        double(heap.peakBytes), benchmark::Counter::kDefaults,
        benchmark::Counter::kIs1024);
    state.counters["allocs"] = benchmark::Counter(double(heap.allocCalls));
  }
}

// One iteration decodes every file of the case once.
template <DecodeFn Decode, HeapUse FileCase::*Heap>
void BenchDecoder(benchmark::State &state, const FileCase *fc) {
  for (auto _ : state) {
    for (const GifFile &gf : fc->files) {
      DecodeSummary s = Decode(gf.bytes.data(), gf.bytes.size());
      benchmark::DoNotOptimize(s.fold);
      if (!s.ok) {
        state.SkipWithError(s.error.c_str());
        return;
      }
    }
  }
  SetCounters(state, *fc, fc->*Heap);
}

// The usual console output, and at the end one row per file: the median
// rate when repetitions ran, else the mean, else the single run.
class SummaryReporter : public benchmark::ConsoleReporter {
public:
  SummaryReporter(const std::vector<std::unique_ptr<FileCase>> &files,
                  std::string summaryPath)
      : ConsoleReporter(OO_Tabular), files_(files),
        summaryPath_(std::move(summaryPath)) {}

  void ReportRuns(const std::vector<Run> &runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run &r : runs) {
      if (r.error_occurred) {
        ++errors_;
        continue;
      }
      int rank = r.run_type == Run::RT_Iteration ? 1
                 : r.aggregate_name == "mean"    ? 2
                 : r.aggregate_name == "median"  ? 3
                                                 : 0;
      if (rank == 0)
        continue;
      auto c = r.counters.find("items_per_second");
      if (c == r.counters.end())
        continue;
      Rate &slot = rates_[r.run_name.function_name];
      if (rank >= slot.rank) {
        slot.rank = rank;
        slot.perSecond = c->second.value;
      }
    }
  }

  void Finalize() override {
    ConsoleReporter::Finalize();
    std::string table = Table();
    fputs(table.c_str(), stdout);
    fflush(stdout);
    if (!summaryPath_.empty()) {
      FILE *f = fopen(summaryPath_.c_str(), "w");
      if (f == nullptr)
        Fail("cannot write " + summaryPath_);
      fputs(table.c_str(), f);
      fclose(f);
    }
  }

  int errors() const { return errors_; }

private:
  struct Rate {
    int rank = 0;
    double perSecond = 0;
  };

  std::string Table() const {
    const bool wuffs = gfbench::HaveWuffs();
    std::string out;
    char line[512];
    snprintf(line, sizeof line,
             "\n%d-bit build, speed in output Mpx/s (%s), ratios = the "
             "filter's speed over the peer's, peak heap in KiB\n\n",
             int(sizeof(void *) * 8),
             rates_.empty() ? "no runs"
             : std::all_of(rates_.begin(), rates_.end(),
                           [](const std::pair<const std::string, Rate> &p) {
                             return p.second.rank == 3;
                           })
                 ? "median"
                 : "mean or single run");
    out += line;
    if (wuffs) {
      out += "| file | pixels | filter Mpx/s | giflib Mpx/s | wuffs Mpx/s | "
             "filter/wuffs | filter/giflib | filter peak KiB | giflib peak "
             "KiB | wuffs peak KiB |\n";
      out += "|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|\n";
    } else {
      out += "| file | pixels | filter Mpx/s | giflib Mpx/s | filter/giflib | "
             "filter peak KiB | giflib peak KiB |\n";
      out += "|---|---:|---:|---:|---:|---:|---:|\n";
    }
    auto rateOf = [this](const std::string &name) {
      auto it = rates_.find(name);
      return it == rates_.end() ? -1.0 : it->second.perSecond;
    };
    auto mpx = [](double r) {
      char b[32] = "-";
      if (r >= 0)
        snprintf(b, sizeof b, "%.1f", r / 1e6);
      return std::string(b);
    };
    auto ratio = [](double a, double b) {
      char r[32] = "-";
      if (a >= 0 && b > 0)
        snprintf(r, sizeof r, "%.2f", a / b);
      return std::string(r);
    };
    auto kib = [](const HeapUse &h) {
      char b[32] = "n/a";
      if (gfbench::HeapCounterAvailable())
        snprintf(b, sizeof b, "%.1f", double(h.peakBytes) / 1024.0);
      return std::string(b);
    };
    for (const auto &fc : files_) {
      const double f = rateOf("filter/" + fc->name);
      const double g = rateOf("giflib/" + fc->name);
      const double w = rateOf("wuffs/" + fc->name);
      if (f < 0 && g < 0 && w < 0)
        continue; // filtered out
      std::string name = fc->name;
      if (fc->files.size() > 1)
        name += " (" + std::to_string(fc->files.size()) + " files)";
      if (wuffs)
        snprintf(line, sizeof line,
                 "| %s | %llu | %s | %s | %s | %s | %s | %s | %s | %s |\n",
                 name.c_str(), static_cast<unsigned long long>(fc->pixels),
                 mpx(f).c_str(), mpx(g).c_str(), mpx(w).c_str(),
                 ratio(f, w).c_str(), ratio(f, g).c_str(),
                 kib(fc->filterHeap).c_str(), kib(fc->giflibHeap).c_str(),
                 kib(fc->wuffsHeap).c_str());
      else
        snprintf(line, sizeof line, "| %s | %llu | %s | %s | %s | %s | %s |\n",
                 name.c_str(), static_cast<unsigned long long>(fc->pixels),
                 mpx(f).c_str(), mpx(g).c_str(), ratio(f, g).c_str(),
                 kib(fc->filterHeap).c_str(), kib(fc->giflibHeap).c_str());
      out += line;
    }
    return out;
  }

  const std::vector<std::unique_ptr<FileCase>> &files_;
  std::string summaryPath_;
  std::map<std::string, Rate> rates_;
  int errors_ = 0;
};

// A case from a path: a file, or (set) every GIF of a folder.
std::unique_ptr<FileCase> LoadCase(const std::string &path, bool set) {
  auto fc = std::make_unique<FileCase>();
  std::vector<std::string> paths;
  if (set) {
    std::string dir = path;
    while (dir.size() > 1 && dir.back() == '/')
      dir.pop_back();
    fc->name = BaseName(dir) + "/";
    paths = GifFilesIn(dir);
    if (paths.empty())
      Fail("no GIF files in " + dir);
  } else {
    fc->name = BaseName(path);
    paths.push_back(path);
  }
  for (const std::string &p : paths) {
    GifFile gf;
    gf.name = BaseName(p);
    if (!gfbench::ReadWholeFile(p, &gf.bytes))
      Fail("cannot read " + p);
    fc->files.push_back(std::move(gf));
  }
  return fc;
}

} // namespace

int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);

  std::string summaryPath;
  // Each case as a path, and whether it is a set.
  std::vector<std::pair<std::string, bool>> cases;
  auto addFolder = [&cases](const std::string &dir) {
    for (const std::string &c : CasesIn(dir))
      cases.emplace_back(c, c.back() == '/');
  };
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a.rfind("--gf_summary=", 0) == 0)
      summaryPath = a.substr(strlen("--gf_summary="));
    else if (a.rfind("--gf_set=", 0) == 0)
      cases.emplace_back(a.substr(strlen("--gf_set=")), true);
    else if (a.rfind("--", 0) == 0)
      Fail("unknown option " + a);
    else if (IsDirectory(a))
      addFolder(a);
    else
      cases.emplace_back(a, false);
  }
  if (cases.empty()) {
    addFolder(GF_BENCH_DATA_DIR);
    if (cases.empty())
      Fail(std::string("no files given and none in ") + GF_BENCH_DATA_DIR +
           " (run bench/make-bench-files.sh)");
  }

  std::vector<std::unique_ptr<FileCase>> files;
  for (const auto &c : cases) {
    std::unique_ptr<FileCase> fc = LoadCase(c.first, c.second);
    Verify(fc.get());
    files.push_back(std::move(fc));
  }
  for (const auto &fc : files) {
    benchmark::RegisterBenchmark(
        ("filter/" + fc->name).c_str(),
        BenchDecoder<gfbench::FilterDecode, &FileCase::filterHeap>, fc.get())
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(
        ("giflib/" + fc->name).c_str(),
        BenchDecoder<gfbench::GiflibDecode, &FileCase::giflibHeap>, fc.get())
        ->Unit(benchmark::kMillisecond);
    if (gfbench::HaveWuffs())
      benchmark::RegisterBenchmark(
          ("wuffs/" + fc->name).c_str(),
          BenchDecoder<gfbench::WuffsDecode, &FileCase::wuffsHeap>, fc.get())
          ->Unit(benchmark::kMillisecond);
  }

  SummaryReporter reporter(files, summaryPath);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  if (reporter.errors() != 0)
    Fail(std::to_string(reporter.errors()) + " benchmark run(s) failed");
  return 0;
}
