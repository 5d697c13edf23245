/*
 * Reports that windows can always be shown on this platform.
 */
#include "platform/desktop.hpp"

namespace platform {

bool desktop_can_show_windows() { return true; }

}  // namespace platform
