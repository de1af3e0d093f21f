/*
 * Runs one function on several threads and counts processors, over Win32 or std::thread.
 * RunThreads starts what it can, runs `meanwhile` on the calling thread and then waits for each
 * started thread. Fewer threads than asked for still count as success, so `body` must not depend
 * on `count`.
 */
#include "threads.h"

#include <vector>

#if !defined(_WIN32)
#include <system_error>
#include <thread>
#endif

namespace gft {

#if defined(_WIN32)

namespace {

DWORD WINAPI ThreadMain(LPVOID arg) {
  (*static_cast<const std::function<void()> *>(arg))();
  return 0;
}

} // namespace

bool RunThreads(unsigned count, const std::function<void()> &body,
                const std::function<void()> &meanwhile) {
  std::vector<HANDLE> threads;
  for (unsigned i = 0; i < count; ++i) {
    // The threads share the caller's `body` by address, which stays valid because this function
    // waits for them all before it returns.
    HANDLE h =
        CreateThread(nullptr, 0, ThreadMain,
                     const_cast<std::function<void()> *>(&body), 0, nullptr);
    if (h == nullptr)
      break;
    threads.push_back(h);
  }
  if (threads.empty())
    return false;
  if (meanwhile)
    meanwhile();
  for (HANDLE h : threads) {
    WaitForSingleObject(h, INFINITE);
    CloseHandle(h);
  }
  return true;
}

unsigned ProcessorCount() {
  SYSTEM_INFO info;
  GetSystemInfo(&info);
  return info.dwNumberOfProcessors > 0 ? info.dwNumberOfProcessors : 1;
}

#else

bool RunThreads(unsigned count, const std::function<void()> &body,
                const std::function<void()> &meanwhile) {
  std::vector<std::thread> threads;
  for (unsigned i = 0; i < count; ++i) {
    try {
      // Each thread gets its own copy of `body`, so only state captured by reference or pointer is
      // shared.
      threads.emplace_back(body);
    } catch (const std::system_error &) {
      break; // no more threads to be had: the ones started do the work
    }
  }
  if (threads.empty())
    return false;
  if (meanwhile)
    meanwhile();
  for (std::thread &t : threads)
    t.join();
  return true;
}

unsigned ProcessorCount() {
  unsigned n = std::thread::hardware_concurrency();
  // hardware_concurrency gives 0 when the number is unknown.
  return n > 0 ? n : 1;
}

#endif

} // namespace gft
