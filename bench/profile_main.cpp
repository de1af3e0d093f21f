// Profiling helper: decodes one file N times, with nothing else in the
// process worth measuring, for perf and callgrind.
//
//   gf_profile [--giflib] FILE [N]
//
// --giflib decodes with giflib instead of the filter, so both can be
// profiled the same way. Each decode is the benchmark's timed path; the
// first is also checked against giflib pixel for pixel.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "decoders.h"

int main(int argc, char **argv) {
  bool giflib = false;
  int arg = 1;
  if (arg < argc && strcmp(argv[arg], "--giflib") == 0) {
    giflib = true;
    ++arg;
  }
  if (arg >= argc || argc - arg > 2) {
    fprintf(stderr, "usage: %s [--giflib] FILE [N]\n", argv[0]);
    return 2;
  }
  const std::string path = argv[arg];
  const long n = arg + 1 < argc ? strtol(argv[arg + 1], nullptr, 10) : 10;
  std::vector<uint8_t> bytes;
  if (!gfbench::ReadWholeFile(path, &bytes)) {
    fprintf(stderr, "gf_profile: cannot read %s\n", path.c_str());
    return 1;
  }

  // A profile of wrong output is worthless: check once before the loop.
  std::vector<gfbench::DecodedImage> ours, theirs;
  std::string err;
  if (!gfbench::FilterDecodeAll(bytes.data(), bytes.size(), &ours, &err) ||
      !gfbench::GiflibDecodeAll(bytes.data(), bytes.size(), &theirs, &err)) {
    fprintf(stderr, "gf_profile: %s: %s\n", path.c_str(), err.c_str());
    return 1;
  }
  std::string diff = gfbench::CompareImages(ours, theirs);
  if (!diff.empty()) {
    fprintf(stderr, "gf_profile: %s: filter and giflib differ: %s\n",
            path.c_str(), diff.c_str());
    return 1;
  }

  uint64_t fold = 0, pixels = 0;
  for (long i = 0; i < n; ++i) {
    gfbench::DecodeSummary s = giflib ? gfbench::GiflibDecode(bytes.data(), bytes.size())
                                      : gfbench::FilterDecode(bytes.data(), bytes.size());
    if (!s.ok) {
      fprintf(stderr, "gf_profile: %s: %s\n", path.c_str(), s.error.c_str());
      return 1;
    }
    fold ^= s.fold;
    pixels += s.pixels;
  }
  printf("%s: %ld decode(s) by %s, %llu pixels, fold %016llx\n",
         path.c_str(), n, giflib ? "giflib" : "the filter",
         static_cast<unsigned long long>(pixels),
         static_cast<unsigned long long>(fold));
  return 0;
}
