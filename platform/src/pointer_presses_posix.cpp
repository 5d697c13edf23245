/*
 * Gives POSIX builds a move_before_presses that ignores its window and does nothing.
 */
#include "platform/pointer_presses.hpp"

namespace platform {

void move_before_presses(void*) {}

}  // namespace platform
