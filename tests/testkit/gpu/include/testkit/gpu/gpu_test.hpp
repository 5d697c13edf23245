#pragma once
// Fixture of every GPU test. The context is created with the validation
// layer on, and each test ends by checking that the layer reported no error.
// Without a usable device the test is skipped with the reason on a developer
// machine, and fails in CI (CI=true or RAVLIN_REQUIRE_GPU=1).

#include <gtest/gtest.h>

#include "platform/system.hpp"
#include "ravlin/gpu/gpu_instance.hpp"

namespace testkit::gpu {

inline bool gpu_required() {
  auto ci = platform::environment_variable("CI");
  auto require = platform::environment_variable("RAVLIN_REQUIRE_GPU");
  return (ci && *ci == "true") || (require && *require == "1");
}

class GpuTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ravlin::gpu::GpuInstance::enable_validation();
    auto instance = ravlin::gpu::GpuInstance::get();
    if (!instance) {
      if (gpu_required()) FAIL() << "no GPU in CI: " << instance.error().message;
      GTEST_SKIP() << instance.error().message;
    }
    gpu_ = *instance;
    errors_before_ = ravlin::gpu::GpuInstance::validation_error_count();
  }
  void TearDown() override {
    if (gpu_) {
      EXPECT_EQ(ravlin::gpu::GpuInstance::validation_error_count(), errors_before_)
          << "the validation layer reported errors";
    }
  }
  const ravlin::gpu::GpuInstance& gpu() const { return *gpu_; }

 private:
  const ravlin::gpu::GpuInstance* gpu_ = nullptr;
  std::uint64_t errors_before_ = 0;
};

}  // namespace testkit::gpu
