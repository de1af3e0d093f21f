/*
 * Lists the GIF files of a directory and moves whole files between disk and memory. Names from the
 * list carry no directory, so CorpusFile joins them to the corpus directory again before reading.
 * Failures come back as an empty result or false, so callers must check for them.
 */
#include "support/corpus.h"

#include <stdio.h>

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace gftest {

std::string CorpusDir() {
#ifdef GF_CORPUS_DIR
  return GF_CORPUS_DIR;
#else
  // Relative to the working directory of the test run.
  return "tests/corpus";
#endif
}

std::vector<std::string> GifNamesIn(const std::string &dir) {
  namespace fs = std::filesystem;
  std::vector<std::string> names;
  std::error_code ec;
  // The error_code forms do not throw; an error ends the walk and keeps the names found so far.
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end;
       it.increment(ec)) {
    const fs::path &p = it->path();
    if (p.extension() == ".gif" && p.stem() != "")
      names.push_back(p.filename().string());
  }
  // Directory order is unspecified, so sorting keeps runs repeatable.
  std::sort(names.begin(), names.end());
  return names;
}

std::string PathIn(const std::string &dir, const std::string &name) {
  return (std::filesystem::path(dir) / name).string();
}

std::vector<std::string> CorpusFiles() { return GifNamesIn(CorpusDir()); }

std::vector<uint8_t> CorpusFile(const std::string &name) {
  return ReadFileBytes(PathIn(CorpusDir(), name));
}

std::vector<uint8_t> ReadFileBytes(const std::string &path) {
  std::vector<uint8_t> bytes;
  FILE *f = fopen(path.c_str(), "rb");
  if (f == nullptr)
    return bytes;
  uint8_t buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0)
    bytes.insert(bytes.end(), buf, buf + n);
  fclose(f);
  return bytes;
}

bool WriteFileBytes(const std::string &path,
                    const std::vector<uint8_t> &bytes) {
  FILE *f = fopen(path.c_str(), "wb");
  if (f == nullptr)
    return false;
  bool ok = fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  // The file is closed even after a short write, and a failed close counts as failure because
  // buffered bytes may be lost there.
  return fclose(f) == 0 && ok;
}

} // namespace gftest
