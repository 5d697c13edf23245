#pragma once
// The debugger's text channel: OutputDebugStringA on Windows, standard error
// elsewhere. Used for diagnostics that the user never sees in the interface.

namespace platform {

// Writes one NUL-terminated text as it is (no newline is added).
void debug_output(const char* text);

}  // namespace platform
