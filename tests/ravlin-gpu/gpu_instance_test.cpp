/*
 * Tests how the GpuInstance singleton is created lazily and shared: concurrent first calls must
 * get one instance, the Vulkan loader must not be opened before the first get(), and a missing
 * driver must give the same Unavailable error on each call. The loader and driver checks run
 * inside EXPECT_EXIT children, so earlier tests in this process cannot have loaded anything. A
 * forked probe first finds out whether a context can be made, so the parent itself never opens the
 * loader.
 */
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/system.hpp"
#include "ravlin/gpu/gpu_instance.hpp"
#include "testkit/gpu/gpu_test.hpp"

namespace ravlin::gpu {
namespace {

using testkit::gpu::GpuTest;
using testkit::gpu::gpu_required;

// Why no GPU context can be made, or none when one can. Asked in a child
// process, so that this process has not opened the Vulkan loader yet.
std::optional<std::string> gpu_unavailable_reason() {
  // The child writes its failure reason into this pipe, and the parent reads it until the child's
  // end closes.
  int fds[2];
  if (::pipe(fds) != 0) return "cannot create a pipe";
  const pid_t pid = ::fork();
  if (pid < 0) return "cannot start a child process";
  if (pid == 0) {
    ::close(fds[0]);
    // Only the child creates the context, so only the child maps the loader.
    auto instance = GpuInstance::get();
    const std::string reason = instance ? "" : describe(instance.error());
    [[maybe_unused]] const auto written = ::write(fds[1], reason.data(), reason.size());
    // _Exit skips atexit handlers and static destructors, so the forked copy runs none of the
    // parent's teardown.
    std::_Exit(instance ? 0 : 1);
  }
  ::close(fds[1]);
  std::string reason;
  char buffer[256];
  // Reads until end of file (0), retries on EINTR and stops on any other error.
  for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) != 0;) {
    if (n > 0) reason.append(buffer, static_cast<std::size_t>(n));
    else if (errno != EINTR) break;
  }
  ::close(fds[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // Only a normal exit with status 0 counts as available; a crash or signal falls back to the
  // child's reason or to a generic message.
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return std::nullopt;
  return reason.empty() ? std::string("the GPU context could not be created") : reason;
}

bool loader_is_loaded() {
  // RTLD_NOLOAD returns a handle only if the library is already mapped and never loads it; dlclose
  // drops the reference that the probe added.
  void* handle = ::dlopen(vulkan_loader_name(), RTLD_NOW | RTLD_NOLOAD);
  if (handle) ::dlclose(handle);
  return handle != nullptr;
}

// Six threads race to make the first get() call, and every pointer they see must equal the
// fixture's gpu(); a thread whose get() failed stores nullptr, which fails the comparison.
TEST_F(GpuTest, ConcurrentFirstUsersShareOneContext) {
  std::vector<const GpuInstance*> seen(6, nullptr);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < seen.size(); ++i)
    threads.emplace_back([&seen, i] {
      auto gpu = GpuInstance::get();
      seen[i] = gpu ? *gpu : nullptr;
    });
  for (auto& t : threads) t.join();
  for (const GpuInstance* p : seen) EXPECT_EQ(p, &gpu());
  EXPECT_NE(gpu().converter_module().handle, VkShaderModule(VK_NULL_HANDLE));
  EXPECT_EQ(gpu().converter_module().label, "shaders/gpu_converter.glsl");
  EXPECT_EQ(gpu().preview_module().label, "shaders/gpu_preview.glsl");
}


// The probe runs before the death test because the child can only report after=1 when a context
// can be created.
TEST(GpuInstanceLazy, LoaderIsOpenedOnlyAtFirstUse) {
  if (const auto reason = gpu_unavailable_reason()) {
    if (gpu_required()) FAIL() << "no GPU in CI: " << *reason;
    GTEST_SKIP() << *reason;
  }
  // The threadsafe style re-executes the test binary for the child, so its process starts with the
  // loader unmapped.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        bool before = loader_is_loaded();
        (void)GpuInstance::get();
        bool after = loader_is_loaded();
        std::fprintf(stderr, "before=%d after=%d\n", before, after);
        std::_Exit(!before && after ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "before=0 after=1");
}

// Both loader variables that select driver manifests point at a missing file; the second get()
// must repeat the first error's kind and message.
TEST(GpuInstanceLazy, MissingDriverGivesTheSameReadableErrorTwice) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        platform::set_environment_variable("VK_ICD_FILENAMES", "/nonexistent/kestrune_icd.json");
        platform::set_environment_variable("VK_DRIVER_FILES", "/nonexistent/kestrune_icd.json");
        auto first = GpuInstance::get();
        auto second = GpuInstance::get();
        bool same = !first && !second && first.error().message == second.error().message &&
                    first.error().kind == GpuErrorKind::Unavailable;
        std::fprintf(stderr, "%s\n", first ? "created" : first.error().message.c_str());
        std::_Exit(same ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "the GPU is not available");
}

}  // namespace
}  // namespace ravlin::gpu
