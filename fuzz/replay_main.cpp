// Replays files through the fuzz target without libFuzzer, so the corpora
// run in the project's own gcc builds (ASan+UBSan on linux64, plain and
// under memcheck on linux32).
//
//   gif_fuzz_replay [--timeout SECONDS] [--quiet] [--known-open FILE] PATH...
//
// A PATH that is a directory stands for every regular file in it (not
// recursively), in name order. --known-open names the list of findings not
// fixed yet (fuzz/known-open.txt: lines "CHECKS FILE-NAME ..."): for a file
// of that name only the checks listed there are off; every other check,
// and the sanitizers, still apply. Exit status 0 when every file ran through;
// a failed check aborts with the file's name. An empty list of files is an
// error, so a corpus that went missing does not pass unnoticed.
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv);
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);
extern "C" const char *gf_fuzz_input_name;
extern "C" void gf_fuzz_set_file_relax(const char *names);

namespace {

void OnAlarm(int) {
  // Only async-signal-safe calls here.
  const char msg[] = "\ngif_fuzz_replay: time limit reached: an entry point "
                     "does not return on ";
  (void)!write(2, msg, sizeof msg - 1);
  if (gf_fuzz_input_name != nullptr)
    (void)!write(2, gf_fuzz_input_name, strlen(gf_fuzz_input_name));
  (void)!write(2, "\n", 1);
  abort();
}

bool IsDir(const std::string &p) {
  struct stat st;
  return stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

void Collect(const std::string &path, std::vector<std::string> &out) {
  if (!IsDir(path)) {
    out.push_back(path);
    return;
  }
  std::error_code ec;
  std::vector<std::string> names;
  for (const auto &e : std::filesystem::directory_iterator(path, ec)) {
    const std::string name = e.path().filename().string();
    if (name[0] != '.' && e.is_regular_file(ec))
      names.push_back(e.path().string());
  }
  if (ec) {
    fprintf(stderr, "gif_fuzz_replay: cannot open %s\n", path.c_str());
    exit(2);
  }
  std::sort(names.begin(), names.end());
  out.insert(out.end(), names.begin(), names.end());
}

bool ReadFile(const std::string &path, std::vector<uint8_t> &bytes) {
  FILE *f = fopen(path.c_str(), "rb");
  if (f == nullptr)
    return false;
  bytes.clear();
  uint8_t buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0)
    bytes.insert(bytes.end(), buf, buf + n);
  bool ok = !ferror(f);
  fclose(f);
  return ok;
}

// known-open.txt: "checks file-name description...", # comments.
std::vector<std::pair<std::string, std::string>>
ReadKnownOpen(const char *path) {
  std::vector<std::pair<std::string, std::string>> out;
  FILE *f = fopen(path, "r");
  if (f == nullptr) {
    fprintf(stderr, "gif_fuzz_replay: cannot read %s\n", path);
    exit(2);
  }
  char line[1024];
  while (fgets(line, sizeof line, f) != nullptr) {
    char checks[256], name[512];
    if (line[0] == '#' || sscanf(line, "%255s %511s", checks, name) != 2)
      continue;
    out.emplace_back(name, checks);
  }
  fclose(f);
  return out;
}

std::string BaseName(const std::string &p) {
  size_t slash = p.rfind('/');
  return slash == std::string::npos ? p : p.substr(slash + 1);
}

} // namespace

int main(int argc, char **argv) {
  unsigned timeout = 120;
  bool quiet = false;
  std::vector<std::string> files;
  std::vector<std::pair<std::string, std::string>> open;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--timeout" && i + 1 < argc) {
      timeout = static_cast<unsigned>(atoi(argv[++i]));
    } else if (a == "--quiet") {
      quiet = true;
    } else if (a == "--known-open" && i + 1 < argc) {
      open = ReadKnownOpen(argv[++i]);
    } else {
      Collect(a, files);
    }
  }
  if (files.empty()) {
    fprintf(stderr, "gif_fuzz_replay: no files to replay\n");
    return 2;
  }
  LLVMFuzzerInitialize(&argc, &argv);
  signal(SIGALRM, OnAlarm);
  std::vector<uint8_t> bytes;
  for (const std::string &f : files) {
    if (!ReadFile(f, bytes)) {
      fprintf(stderr, "gif_fuzz_replay: cannot read %s\n", f.c_str());
      return 2;
    }
    gf_fuzz_input_name = f.c_str();
    const char *relax = nullptr;
    for (const auto &o : open)
      if (o.first == BaseName(f))
        relax = o.second.c_str();
    gf_fuzz_set_file_relax(relax);
    if (!quiet || relax != nullptr)
      fprintf(stderr, "replay %s (%zu bytes)%s%s\n", f.c_str(), bytes.size(),
              relax ? ", open finding, checks off: " : "", relax ? relax : "");
    alarm(timeout);
    // A copy of exactly the input's size, so reads past it show.
    uint8_t *copy =
        static_cast<uint8_t *>(malloc(bytes.size() ? bytes.size() : 1));
    if (!bytes.empty())
      memcpy(copy, bytes.data(), bytes.size());
    LLVMFuzzerTestOneInput(copy, bytes.size());
    free(copy);
    alarm(0);
  }
  gf_fuzz_input_name = nullptr;
  fprintf(stderr, "gif_fuzz_replay: %zu files replayed, all checks held\n",
          files.size());
  return 0;
}
