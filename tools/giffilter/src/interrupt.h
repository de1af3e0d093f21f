// Stopping in the middle: SIGINT, SIGTERM and SIGHUP (Ctrl+C, Ctrl+Break
// and closing the console on Windows) end the command with the status
// 128 + the signal's number, and remove the temporary files of the PNGs
// being written first. PNGs already renamed into place stay: they are
// whole.
#pragma once

#include <stdio.h>

#include <functional>
#include <string>

namespace gft {

// Starts watching for the signals. Call it before any other thread is
// started: on Linux the signals are blocked in every thread and taken by
// one thread of their own, which removes the files outside any signal
// handler, holding the lock that every creation of a temporary file takes.
void WatchInterrupts();

// Creates the temporary file `name` with `create` and registers it for
// removal, both under that lock, so no file is created that a stop would
// miss. Null, with errno EINTR, when the command is being stopped.
FILE *CreateRegistered(const std::string &name,
                       const std::function<FILE *()> &create);

// The file is closed and renamed or removed: a stop leaves it alone now.
void Unregister(const std::string &name);

} // namespace gft
