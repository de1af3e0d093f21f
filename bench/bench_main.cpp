// Whole-file decode speed of the filter, through its host protocol, against
// giflib on the same bytes in memory.
//
//   gf_bench [benchmark flags] [--gf_summary=FILE] [FILE.gif | DIR]...
//
// Without files it takes the benchmark set from bench/data (see
// make-bench-files.sh). Before anything is timed, every file is decoded
// once by both and compared pixel for pixel; a difference ends the run with
// exit status 1. After the runs a table gives each file's pixels, both
// speeds in output megapixels per second (the median when repetitions are
// asked for), their ratio and both peak heap figures.
#include <dirent.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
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

struct FileCase {
  std::string path;
  std::string name;
  std::vector<uint8_t> bytes;
  uint32_t images = 0;
  uint64_t pixels = 0;
  uint64_t checksum = 0;
  HeapUse filterHeap;
  HeapUse giflibHeap;
};

// The benchmark set in the order of the table.
const char *const kDefaultFiles[] = {
    "plasma-256.gif", "plasma-256-interlaced.gif", "plasma-16.gif",
    "plasma-2.gif",   "plasma-256-nodither.gif",   "anim-120.gif",
};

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
  DIR *d = opendir(path.c_str());
  if (d == nullptr)
    return false;
  closedir(d);
  return true;
}

// The known set first, in table order, then any other GIF in the folder.
std::vector<std::string> GifsIn(const std::string &dir) {
  std::vector<std::string> known, others;
  DIR *d = opendir(dir.c_str());
  if (d == nullptr)
    return known;
  while (dirent *e = readdir(d)) {
    std::string n = e->d_name;
    if (n.size() > 4 && n.compare(n.size() - 4, 4, ".gif") == 0)
      others.push_back(n);
  }
  closedir(d);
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

// Both decodes once, outside any timing: they must agree on every pixel of
// every image, and the timed paths must decode the same images.
void Verify(FileCase *fc) {
  std::vector<DecodedImage> ours, theirs;
  std::string err;
  if (!gfbench::FilterDecodeAll(fc->bytes.data(), fc->bytes.size(), &ours,
                                &err))
    Fail(fc->name + ": filter decode: " + err);
  if (!gfbench::GiflibDecodeAll(fc->bytes.data(), fc->bytes.size(), &theirs,
                                &err))
    Fail(fc->name + ": giflib decode: " + err);
  std::string diff = gfbench::CompareImages(ours, theirs);
  uint64_t a = gfbench::PixelChecksum(ours);
  uint64_t b = gfbench::PixelChecksum(theirs);
  if (!diff.empty() || a != b) {
    char buf[120];
    snprintf(buf, sizeof buf, " (checksums %016llx filter, %016llx giflib)",
             static_cast<unsigned long long>(a),
             static_cast<unsigned long long>(b));
    Fail(fc->name + ": filter and giflib differ: " +
         (diff.empty() ? std::string("checksum only") : diff) + buf);
  }
  fc->checksum = a;
  fc->images = static_cast<uint32_t>(ours.size());
  fc->pixels = 0;
  for (const DecodedImage &img : ours)
    fc->pixels += uint64_t(img.width) * img.height;

  // Heap figures come from the timed paths themselves, run once more.
  gfbench::HeapCounterBegin();
  DecodeSummary f = gfbench::FilterDecode(fc->bytes.data(), fc->bytes.size());
  fc->filterHeap = gfbench::HeapCounterEnd();
  gfbench::HeapCounterBegin();
  DecodeSummary g = gfbench::GiflibDecode(fc->bytes.data(), fc->bytes.size());
  fc->giflibHeap = gfbench::HeapCounterEnd();
  if (!f.ok)
    Fail(fc->name + ": filter (timed path): " + f.error);
  if (!g.ok)
    Fail(fc->name + ": giflib (timed path): " + g.error);
  if (f.images != fc->images || f.pixels != fc->pixels ||
      g.images != fc->images || g.pixels != fc->pixels)
    Fail(fc->name + ": the timed paths decode other images than the check");
  if (fc->filterHeap.leftBytes != 0)
    Fail(fc->name + ": the filter run left " +
         std::to_string(fc->filterHeap.leftBytes) + " heap bytes behind");
  fprintf(stderr,
          "verified %s: %u image(s), %llu pixels, checksum %016llx\n",
          fc->name.c_str(), fc->images,
          static_cast<unsigned long long>(fc->pixels),
          static_cast<unsigned long long>(fc->checksum));
}

void SetCounters(benchmark::State &state, const FileCase &fc,
                 const HeapUse &heap) {
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(fc.pixels));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(fc.bytes.size()));
  state.counters["pixels"] = benchmark::Counter(double(fc.pixels));
  if (gfbench::HeapCounterAvailable()) {
    state.counters["peak_heap"] = benchmark::Counter(
        double(heap.peakBytes), benchmark::Counter::kDefaults,
        benchmark::Counter::kIs1024);
    state.counters["allocs"] = benchmark::Counter(double(heap.allocCalls));
  }
}

void BenchFilter(benchmark::State &state, const FileCase *fc) {
  for (auto _ : state) {
    DecodeSummary s = gfbench::FilterDecode(fc->bytes.data(), fc->bytes.size());
    benchmark::DoNotOptimize(s.fold);
    if (!s.ok) {
      state.SkipWithError(s.error.c_str());
      break;
    }
  }
  SetCounters(state, *fc, fc->filterHeap);
}

void BenchGiflib(benchmark::State &state, const FileCase *fc) {
  for (auto _ : state) {
    DecodeSummary s = gfbench::GiflibDecode(fc->bytes.data(), fc->bytes.size());
    benchmark::DoNotOptimize(s.fold);
    if (!s.ok) {
      state.SkipWithError(s.error.c_str());
      break;
    }
  }
  SetCounters(state, *fc, fc->giflibHeap);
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
    std::string out;
    char line[400];
    snprintf(line, sizeof line,
             "\n%d-bit build, speed in output Mpx/s (%s), ratio = "
             "filter/giflib, peak heap in KiB\n\n",
             int(sizeof(void *) * 8),
             rates_.empty() ? "no runs"
             : std::all_of(rates_.begin(), rates_.end(),
                           [](const std::pair<const std::string, Rate> &p) {
                             return p.second.rank == 3;
                           })
                 ? "median"
                 : "mean or single run");
    out += line;
    out += "| file | pixels | filter Mpx/s | giflib Mpx/s | ratio | filter "
           "peak KiB | giflib peak KiB |\n";
    out += "|---|---:|---:|---:|---:|---:|---:|\n";
    for (const auto &fc : files_) {
      auto f = rates_.find("filter/" + fc->name);
      auto g = rates_.find("giflib/" + fc->name);
      if (f == rates_.end() && g == rates_.end())
        continue; // filtered out
      auto mpx = [](const std::map<std::string, Rate>::const_iterator &it,
                    const std::map<std::string, Rate> &m) {
        char b[32] = "-";
        if (it != m.end())
          snprintf(b, sizeof b, "%.1f", it->second.perSecond / 1e6);
        return std::string(b);
      };
      char ratio[32] = "-";
      if (f != rates_.end() && g != rates_.end() && g->second.perSecond > 0)
        snprintf(ratio, sizeof ratio, "%.2f",
                 f->second.perSecond / g->second.perSecond);
      auto kib = [](const HeapUse &h) {
        char b[32] = "n/a";
        if (gfbench::HeapCounterAvailable())
          snprintf(b, sizeof b, "%.1f", double(h.peakBytes) / 1024.0);
        return std::string(b);
      };
      snprintf(line, sizeof line, "| %s | %llu | %s | %s | %s | %s | %s |\n",
               fc->name.c_str(), static_cast<unsigned long long>(fc->pixels),
               mpx(f, rates_).c_str(), mpx(g, rates_).c_str(), ratio,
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

} // namespace

int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);

  std::string summaryPath;
  std::vector<std::string> paths;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a.rfind("--gf_summary=", 0) == 0)
      summaryPath = a.substr(strlen("--gf_summary="));
    else if (a.rfind("--", 0) == 0)
      Fail("unknown option " + a);
    else if (IsDirectory(a)) {
      std::vector<std::string> in = GifsIn(a);
      paths.insert(paths.end(), in.begin(), in.end());
    } else
      paths.push_back(a);
  }
  if (paths.empty()) {
    paths = GifsIn(GF_BENCH_DATA_DIR);
    if (paths.empty())
      Fail(std::string("no files given and none in ") + GF_BENCH_DATA_DIR +
           " (run bench/make-bench-files.sh)");
  }

  std::vector<std::unique_ptr<FileCase>> files;
  for (const std::string &p : paths) {
    auto fc = std::make_unique<FileCase>();
    fc->path = p;
    fc->name = BaseName(p);
    if (!gfbench::ReadWholeFile(p, &fc->bytes))
      Fail("cannot read " + p);
    Verify(fc.get());
    files.push_back(std::move(fc));
  }
  for (const auto &fc : files) {
    benchmark::RegisterBenchmark(("filter/" + fc->name).c_str(), BenchFilter,
                                 fc.get())
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("giflib/" + fc->name).c_str(), BenchGiflib,
                                 fc.get())
        ->Unit(benchmark::kMillisecond);
  }

  SummaryReporter reporter(files, summaryPath);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  if (reporter.errors() != 0)
    Fail(std::to_string(reporter.errors()) + " benchmark run(s) failed");
  return 0;
}
