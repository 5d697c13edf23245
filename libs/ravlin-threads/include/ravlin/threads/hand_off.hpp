#pragma once
// Hand-offs of closures to oneTBB, declared to ThreadSanitizer.
//
// The oneTBB library of the system is not instrumented: ThreadSanitizer does
// not see a task being handed to a worker thread, the join at the end of a
// parallel operation, nor the reuse of task memory from oneTBB's own pools.
// Two things make up for it:
//   - Every closure the pool gives to oneTBB is a HandedOff, which declares
//     exactly these edges: making the closure (or a copy of it, which oneTBB
//     makes when it splits work) happens before any call of that closure or
//     copy; the end of every call happens before the caller's `joined` (after
//     the wait of the parallel operation); the end of a copy's life happens
//     before the next closure made in the same memory. Calls of different
//     copies are not ordered with each other, so races between two pool
//     threads stay visible.
//   - The code of oneTBB's headers (its task objects and partitioners, whose
//     memory the library hands between threads) is treated like the library:
//     a thread's accesses are not checked while it is inside oneTBB (InTbb;
//     a pool thread always is, outside the closures it runs), and are checked
//     again for the whole of each closure call. The closures' own code, and
//     all the program's, stays checked.
// In other builds all of this does nothing.

#include <type_traits>
#include <utility>

#if defined(__SANITIZE_THREAD__)
#define RAVLIN_THREADS_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define RAVLIN_THREADS_TSAN 1
#endif
#endif

#if defined(RAVLIN_THREADS_TSAN)
extern "C" void __tsan_acquire(void* addr);
extern "C" void __tsan_release(void* addr);
extern "C" void __tsan_ignore_thread_begin();
extern "C" void __tsan_ignore_thread_end();
#endif

namespace ravlin::threads::detail {

// What the calling thread did so far happens before a later `receive` of
// the same address.
inline void publish([[maybe_unused]] const void* token) {
#if defined(RAVLIN_THREADS_TSAN)
  __tsan_release(const_cast<void*>(token));
#endif
}

inline void receive([[maybe_unused]] const void* token) {
#if defined(RAVLIN_THREADS_TSAN)
  __tsan_acquire(const_cast<void*>(token));
#endif
}

#if defined(RAVLIN_THREADS_TSAN)
// How many InTbb scopes the calling thread is in (a pool thread counts one
// more while it is in the pool's arena).
inline thread_local int t_in_tbb = 0;
#endif

// While it lives, the calling thread's memory accesses are not checked.
class InTbb {
 public:
  InTbb() noexcept {
#if defined(RAVLIN_THREADS_TSAN)
    __tsan_ignore_thread_begin();
    ++t_in_tbb;
#endif
  }
  ~InTbb() {
#if defined(RAVLIN_THREADS_TSAN)
    --t_in_tbb;
    __tsan_ignore_thread_end();
#endif
  }
  InTbb(const InTbb&) = delete;
  InTbb& operator=(const InTbb&) = delete;
};

// While it lives, the calling thread's accesses are checked again, however
// many InTbb scopes it is in.
class OutOfTbb {
 public:
  OutOfTbb() noexcept {
#if defined(RAVLIN_THREADS_TSAN)
    depth_ = t_in_tbb;
    for (int i = 0; i < depth_; ++i) __tsan_ignore_thread_end();
    t_in_tbb = 0;
#endif
  }
  ~OutOfTbb() {
#if defined(RAVLIN_THREADS_TSAN)
    for (int i = 0; i < depth_; ++i) __tsan_ignore_thread_begin();
    t_in_tbb = depth_;
#endif
  }
  OutOfTbb(const OutOfTbb&) = delete;
  OutOfTbb& operator=(const OutOfTbb&) = delete;

 private:
  [[maybe_unused]] int depth_ = 0;
};

// The address of a closure: as the first base of HandedOff it is taken
// before any member is written and given up after every member is destroyed.
class HandOffSite {
 protected:
  HandOffSite() noexcept { receive(this); }
  HandOffSite(const HandOffSite&) noexcept : HandOffSite() {}
  HandOffSite& operator=(const HandOffSite&) = delete;
  ~HandOffSite() { publish(this); }
};

// Where the calls of one parallel operation end; the caller waits for the
// operation, then calls joined().
class JoinPoint {
 public:
  JoinPoint() = default;
  JoinPoint(const JoinPoint&) = delete;
  JoinPoint& operator=(const JoinPoint&) = delete;
  void joined() const { receive(this); }
};

template <class F>
class HandedOff : HandOffSite {
 public:
  HandedOff(F f, const JoinPoint* join) : f_(std::move(f)), join_(join) { publish(this); }
  HandedOff(const HandedOff& other) : HandOffSite(), f_((receive(&other), other.f_)), join_(other.join_) {
    publish(this);
  }
  HandedOff(HandedOff&& other) : HandOffSite(), f_((receive(&other), std::move(other.f_))), join_(other.join_) {
    publish(this);
  }
  HandedOff& operator=(const HandedOff&) = delete;

  template <class... Args>
  decltype(auto) operator()(Args&&... args) const {
    receive(this);
    const OutOfTbb checked;
    struct Ends {
      const JoinPoint* join;
      ~Ends() {
        if (join) publish(join);
      }
    } ends{join_};
    return f_(std::forward<Args>(args)...);
  }

 private:
  F f_;
  const JoinPoint* join_;
};

// A closure for oneTBB whose calls end in `join` (or in nothing, for a
// detached job).
template <class F>
HandedOff<std::decay_t<F>> hand_off(F&& f, const JoinPoint* join) {
  return HandedOff<std::decay_t<F>>(std::forward<F>(f), join);
}

}  // namespace ravlin::threads::detail
