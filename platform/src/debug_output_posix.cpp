/*
 * Sends debug text unchanged to standard error; no newline is added.
 */
#include "platform/debug_output.hpp"

#include <cstdio>

namespace platform {

void debug_output(const char* text) { std::fputs(text, stderr); }

}  // namespace platform
