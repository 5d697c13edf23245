/*
 * On POSIX builds every window reports a scale of 1.0, whatever is passed.
 */
#include "platform/window_scale.hpp"

namespace platform {

double window_scale(void*) { return 1.0; }

}  // namespace platform
