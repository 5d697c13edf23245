#pragma once
// A value behind its own reader-writer lock, shared by reference count.
//
// A thread never takes a lock it already holds (recursive shared_mutex
// locking is undefined and can deadlock): a function that runs under a held
// read lock receives the locked value (or the guard) as a parameter instead
// of locking again.

#include <memory>
#include <mutex>
#include <shared_mutex>
#include <utility>

#if defined(_WIN32)
#include <condition_variable>
#include <cstddef>
#endif

namespace kestrune {

#if defined(_WIN32)
// A reader-writer lock whose readers never wait behind a waiting writer, as
// with glibc's default one: a load waiting to write the asset map while a
// preview reads it must not hold up the table's rows. The shared_mutex of
// the Windows build (winpthreads) can make new readers wait behind a
// waiting writer.
class SharedMutex {
 public:
  void lock() {
    std::unique_lock<std::mutex> guard(mutex_);
    changed_.wait(guard, [this] { return !writer_ && readers_ == 0; });
    writer_ = true;
  }
  void unlock() {
    {
      std::lock_guard<std::mutex> guard(mutex_);
      writer_ = false;
    }
    changed_.notify_all();
  }
  void lock_shared() {
    std::unique_lock<std::mutex> guard(mutex_);
    changed_.wait(guard, [this] { return !writer_; });
    ++readers_;
  }
  void unlock_shared() {
    bool last = false;
    {
      std::lock_guard<std::mutex> guard(mutex_);
      last = --readers_ == 0;
    }
    if (last) changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::size_t readers_ = 0;
  bool writer_ = false;
};
#else
using SharedMutex = std::shared_mutex;
#endif

template <class T>
class ReadGuard {
 public:
  ReadGuard(SharedMutex& mutex, const T& value) : lock_(mutex), value_(&value) {}
  const T& operator*() const { return *value_; }
  const T* operator->() const { return value_; }
  const T& get() const { return *value_; }

 private:
  std::shared_lock<SharedMutex> lock_;
  const T* value_;
};

template <class T>
class WriteGuard {
 public:
  WriteGuard(SharedMutex& mutex, T& value) : lock_(mutex), value_(&value) {}
  T& operator*() const { return *value_; }
  T* operator->() const { return value_; }
  T& get() const { return *value_; }

 private:
  std::unique_lock<SharedMutex> lock_;
  T* value_;
};

template <class T>
class Locked {
 public:
  Locked() = default;
  explicit Locked(T value) : value_(std::move(value)) {}
  Locked(const Locked&) = delete;
  Locked& operator=(const Locked&) = delete;

  ReadGuard<T> read() const { return ReadGuard<T>(mutex_, value_); }
  WriteGuard<T> write() { return WriteGuard<T>(mutex_, value_); }

 private:
  mutable SharedMutex mutex_;
  T value_{};
};

// A handle: the locked value shared by reference count.
template <class T>
using Shared = std::shared_ptr<Locked<T>>;

template <class T>
Shared<T> make_shared_locked(T value = T{}) {
  return std::make_shared<Locked<T>>(std::move(value));
}

}  // namespace kestrune
