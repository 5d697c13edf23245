#include "testkit/volume/case_blind_volume.hpp"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <system_error>
#include <vector>

#include "testkit/run_tool.hpp"

namespace testkit::volume {
namespace {

// The guard: waits until its standard input ends (the volume ended, or the
// process that made it is gone), then unmounts the volume ($2), detaches
// every loop device of the image ($1) and removes the folder of both ($3).
// The FUSE daemon keeps a device busy a moment after the unmount; detaching
// a busy device only marks it to go when it is closed, so the detach is
// repeated until none is left.
constexpr const char* kGuardScript = R"(read -r _
if mountpoint -q "$2"; then umount "$2" || umount -l "$2"; fi
tries=0
while [ "$tries" -lt 100 ]; do
  devices=$(losetup -n -O NAME -j "$1")
  if [ -z "$devices" ]; then
    mountpoint -q "$2" || rm -rf -- "$3"
    exit 0
  fi
  for device in $devices; do losetup -d "$device"; done
  sleep 0.1
  tries=$((tries + 1))
done
exit 1
)";

constexpr std::uintmax_t kImageBytes = 32u << 20;

std::string trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

}  // namespace

bool volume_required() {
  const char* ci = std::getenv("CI");
  return ci != nullptr && std::string(ci) == "true";
}

CaseBlindVolume::CaseBlindVolume() : dir_("kestrune-exfat") {
  image_ = dir_ / "volume.img";
  mount_point_ = dir_ / "volume";
  for (const char* tool : {"losetup", "mkfs.exfat", "mount.exfat-fuse", "mountpoint", "umount"}) {
    if (!tool_available(tool)) {
      reason_ = std::string(tool) + " is not installed (packages exfat-fuse, exfatprogs, util-linux)";
      return;
    }
  }
  if (::geteuid() != 0) {
    reason_ = "attaching a loop device needs root";
    return;
  }
  if (::access("/dev/loop-control", R_OK | W_OK) != 0) {
    reason_ = "no loop devices (/dev/loop-control is missing)";
    return;
  }
  if (::access("/dev/fuse", R_OK | W_OK) != 0) {
    reason_ = "no FUSE (/dev/fuse is missing)";
    return;
  }
  std::error_code error;
  std::filesystem::create_directory(mount_point_, error);
  if (!error) {
    { std::ofstream(image_, std::ios::binary); }
    std::filesystem::resize_file(image_, kImageBytes, error);
  }
  if (error) {
    reason_ = "cannot make the image file: " + error.message();
    return;
  }
  // The guard first: whatever happens from here on, it cleans up.
  if (!start_guard()) {
    reason_ = "cannot start the clean-up guard";
    return;
  }
  const ToolResult attached = run_tool("losetup", {"--find", "--show", image_.string()});
  if (attached.exit_code != 0) {
    reason_ = "losetup cannot attach the image: " + trimmed(attached.output);
    return;
  }
  device_ = trimmed(attached.output);
  const ToolResult made = run_tool("mkfs.exfat", {device_});
  if (made.exit_code != 0) {
    reason_ = "mkfs.exfat failed: " + trimmed(made.output);
    return;
  }
  const ToolResult mounted = run_tool("mount.exfat-fuse", {device_, mount_point_.string()});
  if (mounted.exit_code != 0) {
    reason_ = "mount.exfat-fuse failed: " + trimmed(mounted.output);
    return;
  }
  mounted_ = true;
}

bool CaseBlindVolume::start_guard() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return false;
  const std::string image = image_.string(), mount_point = mount_point_.string(), folder = dir_.path().string();
  const char* argv[] = {"sh", "-c", kGuardScript, "sh", image.c_str(), mount_point.c_str(), folder.c_str(), nullptr};
  const pid_t pid = ::fork();
  if (pid == 0) {
    // Only async-signal-safe calls until the exec (the test may run threads).
    ::setsid();
    ::dup2(fds[0], STDIN_FILENO);
    ::close_range(3, ~0u, 0);  // no other file of the test stays open in the guard
    const int null = ::open("/dev/null", O_WRONLY);
    if (null >= 0) {
      ::dup2(null, STDOUT_FILENO);
      ::dup2(null, STDERR_FILENO);
    }
    ::execv("/bin/sh", const_cast<char* const*>(argv));
    ::_exit(127);
  }
  ::close(fds[0]);
  if (pid < 0) {
    ::close(fds[1]);
    return false;
  }
  guard_ = pid;
  guard_pipe_ = fds[1];
  return true;
}

CaseBlindVolume::~CaseBlindVolume() {
  if (guard_ < 0) return;
  ::close(guard_pipe_);
  int status = 0;
  while (::waitpid(guard_, &status, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace testkit::volume
