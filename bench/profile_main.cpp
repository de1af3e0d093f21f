// Profiling helper: decodes one file (or every GIF of a folder) N times,
// with nothing else in the process worth measuring, for perf and callgrind.
//
//   gf_profile [--no-check] [--giflib | --wuffs] FILE|DIR [N]
//
// --giflib and --wuffs decode with that peer instead of the filter, so all
// can be profiled the same way. Each decode is the benchmark's timed path;
// before the loop every file is also checked: the filter against giflib
// pixel for pixel, and against wuffs when the build has it. --no-check
// leaves the check out, for timing a library changed on purpose to give
// other pixels (to see what a step of the decoder costs by taking it out);
// a decode that reports a fatal error still ends the run.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "decoders.h"

namespace {

// The GIFs of a folder, sorted; a file stands for itself.
std::vector<std::string> InputsOf(const std::string &path) {
  std::vector<std::string> out;
  std::error_code ec;
  if (!std::filesystem::is_directory(path, ec)) {
    out.push_back(path);
    return out;
  }
  for (const auto &e : std::filesystem::directory_iterator(path, ec))
    if (e.path().extension() == ".gif")
      out.push_back(e.path().string());
  std::sort(out.begin(), out.end());
  return out;
}

// A profile of wrong output is worthless: every decoder once, compared.
bool Check(const std::string &path, const std::vector<uint8_t> &bytes) {
  std::vector<gfbench::DecodedImage> ours, theirs;
  std::string err;
  if (!gfbench::FilterDecodeAll(bytes.data(), bytes.size(), &ours, &err) ||
      !gfbench::GiflibDecodeAll(bytes.data(), bytes.size(), &theirs, &err)) {
    fprintf(stderr, "gf_profile: %s: %s\n", path.c_str(), err.c_str());
    return false;
  }
  std::string diff = gfbench::CompareImages(ours, theirs);
  if (diff.empty() && gfbench::HaveWuffs()) {
    if (!gfbench::WuffsDecodeAll(bytes.data(), bytes.size(), &theirs, &err)) {
      fprintf(stderr, "gf_profile: %s: %s\n", path.c_str(), err.c_str());
      return false;
    }
    diff = gfbench::CompareClipped(ours, theirs);
  }
  if (!diff.empty()) {
    fprintf(stderr, "gf_profile: %s: the decoders differ: %s\n", path.c_str(),
            diff.c_str());
    return false;
  }
  return true;
}

} // namespace

int main(int argc, char **argv) {
  const char *who = "the filter";
  gfbench::DecodeSummary (*decode)(const uint8_t *, size_t) =
      gfbench::FilterDecode;
  int arg = 1;
  bool check = true;
  if (arg < argc && strcmp(argv[arg], "--no-check") == 0) {
    check = false;
    ++arg;
  }
  if (arg < argc && strcmp(argv[arg], "--giflib") == 0) {
    who = "giflib";
    decode = gfbench::GiflibDecode;
    ++arg;
  } else if (arg < argc && strcmp(argv[arg], "--wuffs") == 0) {
    if (!gfbench::HaveWuffs()) {
      fprintf(stderr, "gf_profile: this build has no wuffs "
                      "(configure with -DGIFFILTER_BENCH_WUFFS=...)\n");
      return 2;
    }
    who = "wuffs";
    decode = gfbench::WuffsDecode;
    ++arg;
  }
  if (arg >= argc || argc - arg > 2) {
    fprintf(stderr,
            "usage: %s [--no-check] [--giflib | --wuffs] FILE|DIR [N]\n",
            argv[0]);
    return 2;
  }
  const std::string path = argv[arg];
  const long n = arg + 1 < argc ? strtol(argv[arg + 1], nullptr, 10) : 10;
  std::vector<std::vector<uint8_t>> inputs;
  for (const std::string &p : InputsOf(path)) {
    std::vector<uint8_t> bytes;
    if (!gfbench::ReadWholeFile(p, &bytes)) {
      fprintf(stderr, "gf_profile: cannot read %s\n", p.c_str());
      return 1;
    }
    if (check && !Check(p, bytes))
      return 1;
    inputs.push_back(std::move(bytes));
  }
  if (inputs.empty()) {
    fprintf(stderr, "gf_profile: no GIF files in %s\n", path.c_str());
    return 1;
  }

  uint64_t fold = 0, pixels = 0, images = 0;
  for (long i = 0; i < n; ++i) {
    for (const std::vector<uint8_t> &bytes : inputs) {
      gfbench::DecodeSummary s = decode(bytes.data(), bytes.size());
      if (!s.ok) {
        fprintf(stderr, "gf_profile: %s: %s\n", path.c_str(), s.error.c_str());
        return 1;
      }
      fold ^= s.fold;
      pixels += s.pixels;
      images += s.images;
    }
  }
  printf("%s: %ld decode(s) of %zu file(s) by %s, %llu images, %llu pixels, "
         "fold %016llx\n",
         path.c_str(), n, inputs.size(), who,
         static_cast<unsigned long long>(images),
         static_cast<unsigned long long>(pixels),
         static_cast<unsigned long long>(fold));
  return 0;
}
