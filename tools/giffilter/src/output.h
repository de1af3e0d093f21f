// Where convert writes: the output folder, the names of the PNGs, and
// writes that leave either the whole new file or what was there before.
#pragma once

#include <stdio.h>

#include <functional>
#include <string>

namespace gft {

// Makes `dir` and any missing parents; false with `error` when a part of
// the path is a file or cannot be created.
bool MakeDirectories(const std::string &dir, std::string *error);
// False, with `error`, when a part of `dir` that exists is not a folder;
// creates nothing.
bool CheckDirectories(const std::string &dir, std::string *error);

// A path the command made, as the system writes paths: with backslashes on
// Windows.
std::string ShownPath(const std::string &path);

// The file's name without its folder and extension: "a/b/x.y.gif" -> "x.y".
std::string BaseName(const std::string &path);

// The same base name as another input in the same run: their PNGs would
// take the same names. Case counts only where the file system ignores it.
std::string SameNameKey(const std::string &base);

// "dir/base-007.png" for section 7 of a file of `count` sections: numbers
// are padded with zeros to the digits of the count, so names sort in
// section order.
std::string SectionFileName(const std::string &dir, const std::string &base,
                            size_t section, size_t count);

bool PathExists(const std::string &path);

// Writes `path` through a temporary file in the same folder that is renamed
// into place once `write` succeeded and the file is closed: a failure
// leaves no partial file, and any file that was at `path` stays as it was.
// `write` gets the open file and sets the error itself on failure.
bool WriteFileSafely(const std::string &path,
                     const std::function<bool(FILE *, std::string *)> &write,
                     std::string *error);

} // namespace gft
