/*
 * POSIX builds have no window icon: exe_icon gives null and apply_window_icon does nothing.
 */
#include "platform/window_icon.hpp"

namespace platform {

void* exe_icon() { return nullptr; }

void apply_window_icon(void*) {}

}  // namespace platform
