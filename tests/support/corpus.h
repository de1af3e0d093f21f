// The committed test files: tests/corpus/*.gif, made by
// scripts/make-corpus.sh and described in tests/corpus/README.md.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

namespace gftest {

// The corpus directory (GF_CORPUS_DIR, set by the build).
std::string CorpusDir();
// Names (not paths) of the corpus GIF files, sorted.
std::vector<std::string> CorpusFiles();
// Names (not paths) of the *.gif files in `dir`, sorted; none when it
// cannot be read.
std::vector<std::string> GifNamesIn(const std::string &dir);
// Joins a folder and a name.
std::string PathIn(const std::string &dir, const std::string &name);
// The bytes of a corpus file, by name.
std::vector<uint8_t> CorpusFile(const std::string &name);
// The whole file; empty when it cannot be read.
std::vector<uint8_t> ReadFileBytes(const std::string &path);
bool WriteFileBytes(const std::string &path, const std::vector<uint8_t> &bytes);

} // namespace gftest
