#include "support/corpus.h"

#include <dirent.h>
#include <stdio.h>

#include <algorithm>

namespace gftest {

std::string CorpusDir() {
#ifdef GF_CORPUS_DIR
  return GF_CORPUS_DIR;
#else
  return "tests/corpus";
#endif
}

std::vector<std::string> CorpusFiles() {
  std::vector<std::string> names;
  DIR *dir = opendir(CorpusDir().c_str());
  if (dir == nullptr)
    return names;
  while (dirent *e = readdir(dir)) {
    std::string name = e->d_name;
    if (name.size() > 4 && name.compare(name.size() - 4, 4, ".gif") == 0)
      names.push_back(name);
  }
  closedir(dir);
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<uint8_t> CorpusFile(const std::string &name) {
  return ReadFileBytes(CorpusDir() + "/" + name);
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
  return fclose(f) == 0 && ok;
}

} // namespace gftest
