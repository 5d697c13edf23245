#include "platform/debug_output.hpp"

#define WIN32_LEAN_AND_MEAN
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

namespace platform {

void debug_output(const char* text) { ::OutputDebugStringA(text); }

}  // namespace platform
