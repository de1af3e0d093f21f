/*
 * Turns input paths into output names, checks or creates the output folder, and replaces files
 * atomically where the system's rename does so. Names come from BaseName and then SectionFileName,
 * while both folder functions share one walk over the path. WriteFileSafely creates a temporary
 * file, lets the caller fill it, closes it and renames it over the target; the order matters, as
 * each step runs only on the success of those before it, except closing and cleanup. Low-level
 * failures travel as errno values and become text through Why.
 */
#include "output.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>

#include <atomic>
#include <filesystem>
#include <system_error>

#include "interrupt.h"

#if defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <io.h>
#include <process.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace gft {

namespace {

// The command's paths are UTF-8 strings everywhere (on Windows through its
// manifest's code page). The file system library would take a narrow
// string in the C library's locale instead: they cross into it and back
// as UTF-8.
fs::path Path(const std::string &s) { return fs::u8path(s); }
std::string Utf8(const fs::path &p) { return p.u8string(); }

std::string Why(int error) { return std::generic_category().message(error); }

std::string Why(const std::error_code &ec) {
  // The C library's words, the same as for errno elsewhere.
  if (ec.category() == std::generic_category() ||
      ec.category() == std::system_category())
    return Why(ec.value());
  return ec.message();
}

int ProcessId() {
#if defined(_WIN32)
  return _getpid();
#else
  return static_cast<int>(getpid());
#endif
}

// Creates a file of a name nobody else has in `dir`, open for writing.
FILE *CreateTemporary(const fs::path &target, std::string *tmpName) {
  // Atomic, so threads of one process draw different numbers; the process id in the name separates
  // processes.
  static std::atomic<unsigned> counter{0};
  for (int attempt = 0; attempt < 100; ++attempt) {
    fs::path tmp = target;
    // For "out/a.png", process 41 and counter 0 this gives "out/.a.png.41.0.tmp". Staying in the
    // target's folder keeps the later rename within one directory.
    tmp.replace_filename(Path("." + Utf8(target.filename()) + "." +
                              std::to_string(ProcessId()) + "." +
                              std::to_string(counter++) + ".tmp"));
    *tmpName = Utf8(tmp);
    FILE *fp = CreateRegistered(*tmpName, [&]() -> FILE * {
#if defined(_WIN32)
      // Shared for deletion, so that a stop can remove the file while this
      // thread still has it open.
      HANDLE h = CreateFileA(tmpName->c_str(), GENERIC_WRITE,
                             FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                             CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
      if (h == INVALID_HANDLE_VALUE) {
        DWORD e = GetLastError();
        // Mapped to errno because the retry loop tests for EEXIST and the caller builds its
        // message from errno.
        errno = e == ERROR_FILE_EXISTS || e == ERROR_ALREADY_EXISTS ? EEXIST
                : e == ERROR_ACCESS_DENIED                          ? EACCES
                : e == ERROR_PATH_NOT_FOUND                         ? ENOENT
                : e == ERROR_DISK_FULL                              ? ENOSPC
                                                                    : EIO;
        return nullptr;
      }
      int fd =
          _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_WRONLY | _O_BINARY);
      // The descriptor takes over the handle only on success, so here the handle must be closed
      // directly; later, close(fd) closes both.
      if (fd < 0) {
        CloseHandle(h);
        DeleteFileA(tmpName->c_str());
        errno = EMFILE;
        return nullptr;
      }
      FILE *f = _fdopen(fd, "wb");
#else
      // O_EXCL makes an existing name fail with EEXIST instead of opening another writer's file.
      // The umask narrows mode 0666.
      int fd = open(tmpName->c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
      FILE *f = fd < 0 ? nullptr : fdopen(fd, "wb");
#endif
      // The file already exists on disk when only the stream could not be made, so it is removed
      // here. errno is saved first since close and remove may change it.
      if (f == nullptr && fd >= 0) {
        const int why = errno;
        close(fd);
        remove(tmpName->c_str());
        errno = why;
      }
      return f;
    });
    if (fp != nullptr)
      return fp;
    int why = errno;
    // Only a taken name is worth another attempt; a missing folder or a full disk would fail the
    // same way under the next number.
    if (why != EEXIST) {
      errno = why;
      return nullptr;
    }
  }
  errno = EEXIST;
  return nullptr;
}

bool RenameOver(const std::string &from, const std::string &to, int *why) {
#if defined(_WIN32)
  if (MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING))
    return true;
  *why = GetLastError() == ERROR_ACCESS_DENIED ? EACCES : EIO;
  return false;
#else
  if (rename(from.c_str(), to.c_str()) == 0)
    return true;
  *why = errno;
  return false;
#endif
}

// Walks the parts of `dir`; with `make`, creates the missing ones, else
// stops at the first missing one.
bool WalkDirectories(const std::string &dir, bool make, std::string *error) {
  fs::path so_far;
  for (const fs::path &part : Path(dir)) {
    so_far /= part;
    // These parts are joined to the path but never created. A trailing slash yields an empty part:
    // "a/b/" walks "a", "b", "".
    if (part.empty() || part == "." || part == ".." ||
        part == so_far.root_path())
      continue;
    std::error_code ec;
    fs::file_status st = fs::status(so_far, ec);
    if (fs::is_directory(st))
      continue;
    if (fs::exists(st)) {
      *error = ShownPath(Utf8(so_far)) + ": is not a directory";
      return false;
    }
    if (!make)
      return true;
    // create_directory also returns false, without an error, when the folder has appeared since
    // the check above, so only a set `ec` counts as failure.
    if (!fs::create_directory(so_far, ec) && ec) {
      *error =
          ShownPath(Utf8(so_far)) + ": cannot create directory: " + Why(ec);
      return false;
    }
  }
  return true;
}

} // namespace

std::string ShownPath(const std::string &path) {
#if defined(_WIN32)
  return Utf8(Path(path).make_preferred());
#else
  return path;
#endif
}

bool MakeDirectories(const std::string &dir, std::string *error) {
  return WalkDirectories(dir, true, error);
}

bool CheckDirectories(const std::string &dir, std::string *error) {
  return WalkDirectories(dir, false, error);
}

std::string BaseName(const std::string &path) {
  if (path == "-")
    return "stdin";
  std::string stem = Utf8(Path(path).filename());
  // "my.pic.gif" -> "my.pic"; ".gif" stays, it has no other name.
  size_t dot = stem.find_last_of('.');
  if (dot != std::string::npos && dot > 0)
    stem.resize(dot);
  // A path ending in a slash has no file name and becomes "image".
  return stem.empty() ? "image" : stem;
}

std::string SameNameKey(const std::string &base) {
#if defined(_WIN32)
  std::string key = base;
  // Only ASCII letters are folded; the bytes of multibyte UTF-8 characters lie outside this range
  // and stay unchanged.
  for (char &c : key)
    if (c >= 'A' && c <= 'Z')
      c = static_cast<char>(c - 'A' + 'a');
  return key;
#else
  return base;
#endif
}

std::string SectionFileName(const std::string &dir, const std::string &base,
                            size_t section, size_t count) {
  std::string number = std::to_string(section);
  // With 12 sections the width is 2, so section 7 becomes "07"; a longer number is never cut.
  const size_t width = std::to_string(count).size();
  if (number.size() < width)
    number.insert(0, width - number.size(), '0');
  std::string name = base + "-" + number + ".png";
  if (dir.empty() || dir == ".")
    return name;
  return ShownPath(Utf8(Path(dir) / Path(name)));
}

bool PathExists(const std::string &path) {
  std::error_code ec;
  // symlink_status does not follow links, so a link whose target is missing still counts as
  // existing.
  return fs::exists(fs::symlink_status(Path(path), ec));
}

bool WriteFileSafely(const std::string &path,
                     const std::function<bool(FILE *, std::string *)> &write,
                     std::string *error) {
  std::string tmp;
  FILE *fp = CreateTemporary(Path(path), &tmp);
  if (fp == nullptr) {
    *error = "cannot create: " + Why(errno);
    return false;
  }
  bool ok = write(fp, error);
  // Cleared so that a stale value from `write` is not reported; if the call fails without setting
  // errno, EIO stands in.
  errno = 0;
  if (ok && fflush(fp) != 0) {
    *error = "cannot write: " + Why(errno != 0 ? errno : EIO);
    ok = false;
  }
  errno = 0;
  // fclose comes first in the condition so the stream is closed even after a failure, while `ok`
  // keeps the earlier error message from being overwritten.
  if (fclose(fp) != 0 && ok) {
    *error = "cannot write: " + Why(errno != 0 ? errno : EIO);
    ok = false;
  }
  int why = 0;
  if (ok && !RenameOver(tmp, path, &why)) {
    *error = "cannot rename into place: " + Why(why);
    ok = false;
  }
  if (!ok)
    remove(tmp.c_str());
  // Comes last, so the name stays registered until the temporary file has been renamed or its
  // removal attempted.
  Unregister(tmp);
  return ok;
}

} // namespace gft
