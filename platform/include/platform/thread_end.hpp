#pragma once
// Work a thread leaves to be done when it ends.

namespace platform {

// Runs `end(value)` on the calling thread when it ends, after everything
// else it runs and before its thread_local objects are gone; the calls one
// thread registers run in the reverse order of their registration. Nothing
// runs for the threads still running when the process ends. (On Windows,
// the mingw-w64 runtime can free a thread's thread_local storage before it
// runs the destructors of the objects in it: memory a thread_local object
// owns is given back through this instead, by a call that does not read the
// thread's thread_local storage.)
void at_thread_end(void (*end)(void*), void* value);

}  // namespace platform
