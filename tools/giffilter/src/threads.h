// The little the command needs of threads: a lock with a condition to wait
// for, and a set of threads that all run one function. The Windows build's
// C++ library has no std::thread or std::mutex, so there the system's own
// threads, locks and condition variables stand behind the same names.
#pragma once

#include <functional>

#if defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <condition_variable>
#include <mutex>
#endif

namespace gft {

class Monitor {
public:
  Monitor() = default;
  Monitor(const Monitor &) = delete;
  Monitor &operator=(const Monitor &) = delete;

#if defined(_WIN32)
  void Lock() { AcquireSRWLockExclusive(&lock_); }
  void Unlock() { ReleaseSRWLockExclusive(&lock_); }
  // Releases the lock while it waits; holds it again on return.
  void Wait() { SleepConditionVariableSRW(&cond_, &lock_, INFINITE, 0); }
  void NotifyAll() { WakeAllConditionVariable(&cond_); }

private:
  SRWLOCK lock_ = SRWLOCK_INIT;
  CONDITION_VARIABLE cond_ = CONDITION_VARIABLE_INIT;
#else
  void Lock() { lock_.lock(); }
  void Unlock() { lock_.unlock(); }
  void Wait() {
    std::unique_lock<std::mutex> held(lock_, std::adopt_lock);
    cond_.wait(held);
    held.release();
  }
  void NotifyAll() { cond_.notify_all(); }

private:
  std::mutex lock_;
  std::condition_variable cond_;
#endif
};

class Locked {
public:
  explicit Locked(Monitor &m) : m_(m) { m_.Lock(); }
  ~Locked() { m_.Unlock(); }
  Locked(const Locked &) = delete;
  Locked &operator=(const Locked &) = delete;

private:
  Monitor &m_;
};

// Runs `body` on `count` new threads and returns when all have ended. The
// calling thread runs `meanwhile` while they work (it may be empty). False
// when no thread could be started; `body` then ran on none.
bool RunThreads(unsigned count, const std::function<void()> &body,
                const std::function<void()> &meanwhile);

// The processors the command may use (at least 1).
unsigned ProcessorCount();

} // namespace gft
