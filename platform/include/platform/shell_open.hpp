#pragma once
// Opening a folder or an address with the user's default program: the
// Windows shell, or xdg-open on Linux. The program is started detached and
// never waited for.

#include <filesystem>
#include <system_error>

namespace platform {

// Windows: ShellExecuteW with no owner, no verb, no parameters, no working
// folder, SW_SHOWNORMAL; the error is the system's for the shell's failure
// code (no program for the target, file not found, a failed hand-over...).
// Linux: xdg-open found on PATH, started without a shell with `target` as its
// single argument (its bytes unchanged), reaped on a thread of its own; the
// error is ENOENT when no xdg-open is found, else posix_spawn's. What the
// started program does afterwards is not reported.
std::error_code shell_open(const std::filesystem::path& target);

}  // namespace platform
