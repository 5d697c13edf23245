#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "platform/system.hpp"
#include "ravlin/gpu/gpu_instance.hpp"
#include "testkit/gpu/gpu_test.hpp"

namespace ravlin::gpu {
namespace {

using testkit::gpu::GpuTest;

bool loader_is_loaded() {
  void* handle = ::dlopen(vulkan_loader_name(), RTLD_NOW | RTLD_NOLOAD);
  if (handle) ::dlclose(handle);
  return handle != nullptr;
}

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
  EXPECT_EQ(gpu().converter_module().label, "../shaders/gpu_converter.wgsl");
  EXPECT_EQ(gpu().preview_module().label, "../shaders/gpu_preview.wgsl");
}


TEST(GpuInstanceLazy, LoaderIsOpenedOnlyAtFirstUse) {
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
