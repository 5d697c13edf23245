/*
 * Sends debug text unchanged to an attached debugger through OutputDebugStringA.
 */
#include "platform/debug_output.hpp"

#include "windows_api.hpp"

namespace platform {

void debug_output(const char* text) { ::OutputDebugStringA(text); }

}  // namespace platform
