#include "interrupt.h"

#include <errno.h>
#include <stdlib.h>

#include <set>

#include "threads.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <pthread.h>
#include <signal.h>
#include <unistd.h>
#endif

namespace gft {

namespace {

// The temporary files open for writing, and whether a stop has begun.
// Both only under the lock. They live for the whole process, so the
// stopping thread may use them while others end.
struct Registry {
  Monitor lock;
  std::set<std::string> names;
  bool stopping = false;
};

Registry &TheRegistry() {
  static Registry *r = new Registry;
  return *r;
}

// Removes every registered file and ends the process, keeping the lock:
// no thread creates a file after the removal.
[[noreturn]] void Stop(int status) {
  Registry &r = TheRegistry();
  r.lock.Lock();
  r.stopping = true;
  for (const std::string &name : r.names) {
#if defined(_WIN32)
    // The writer's handle shares deletion: the file goes when the process
    // closes it.
    DeleteFileA(name.c_str());
#else
    unlink(name.c_str());
#endif
  }
#if defined(_WIN32)
  ExitProcess(static_cast<UINT>(status));
#endif
  _exit(status);
}

#if defined(_WIN32)

BOOL WINAPI OnConsoleEvent(DWORD event) {
  switch (event) {
  case CTRL_C_EVENT:
  case CTRL_BREAK_EVENT:
    Stop(128 + 2); // as SIGINT
  case CTRL_CLOSE_EVENT:
  case CTRL_LOGOFF_EVENT:
  case CTRL_SHUTDOWN_EVENT:
    Stop(128 + 1); // as SIGHUP
  default:
    return FALSE;
  }
}

#else

void *WaitForSignal(void *arg) {
  const sigset_t *set = static_cast<const sigset_t *>(arg);
  for (;;) {
    int sig = 0;
    if (sigwait(set, &sig) == 0)
      Stop(128 + sig);
  }
  return nullptr;
}

#endif

} // namespace

void WatchInterrupts() {
#if defined(_WIN32)
  SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
#else
  static sigset_t set;
  sigemptyset(&set);
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    // A signal the caller ignores (a background job's SIGINT) stays so.
    struct sigaction old;
    if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN)
      continue;
    sigaddset(&set, sig);
  }
  // Blocked here, the signals stay blocked in every thread started later,
  // so only the waiting thread takes them.
  if (pthread_sigmask(SIG_BLOCK, &set, nullptr) != 0)
    return;
  pthread_t thread;
  if (pthread_create(&thread, nullptr, WaitForSignal, &set) != 0) {
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    return;
  }
  pthread_detach(thread);
#endif
}

FILE *CreateRegistered(const std::string &name,
                       const std::function<FILE *()> &create) {
  Registry &r = TheRegistry();
  Locked hold(r.lock);
  if (r.stopping) {
    errno = EINTR;
    return nullptr;
  }
  r.names.insert(name);
  FILE *fp = create();
  if (fp == nullptr) {
    const int why = errno;
    r.names.erase(name);
    errno = why;
  }
  return fp;
}

void Unregister(const std::string &name) {
  Registry &r = TheRegistry();
  Locked hold(r.lock);
  r.names.erase(name);
}

} // namespace gft
