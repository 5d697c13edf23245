#pragma once
// Opening a folder or an address with the user's default program: the
// Windows shell, or xdg-open on Linux. The program is started detached and
// never waited for; failures show nothing.

#include <filesystem>

namespace platform {

// Windows: ShellExecuteW with no owner, no verb, no parameters, no working
// folder, SW_SHOWNORMAL. Linux: xdg-open found on PATH, started without a
// shell with `target` as its single argument (its bytes unchanged), reaped
// on a thread of its own.
void shell_open(const std::filesystem::path& target);

}  // namespace platform
