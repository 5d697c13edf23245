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

namespace kestrune {

template <class T>
class ReadGuard {
 public:
  ReadGuard(std::shared_mutex& mutex, const T& value) : lock_(mutex), value_(&value) {}
  const T& operator*() const { return *value_; }
  const T* operator->() const { return value_; }
  const T& get() const { return *value_; }

 private:
  std::shared_lock<std::shared_mutex> lock_;
  const T* value_;
};

template <class T>
class WriteGuard {
 public:
  WriteGuard(std::shared_mutex& mutex, T& value) : lock_(mutex), value_(&value) {}
  T& operator*() const { return *value_; }
  T* operator->() const { return value_; }
  T& get() const { return *value_; }

 private:
  std::unique_lock<std::shared_mutex> lock_;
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
  mutable std::shared_mutex mutex_;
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
