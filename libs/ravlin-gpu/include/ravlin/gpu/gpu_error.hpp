#pragma once
// The error value of every GPU operation.

#include <string>
#include <string_view>

#include "ravlin/gpu/vulkan_api.hpp"
#include "ravlin/utils/result.hpp"

namespace ravlin::gpu {

enum class GpuErrorKind {
  Unavailable,   // no Vulkan loader, no usable device, or the context could not be created
  OutOfMemory,   // host or device memory ran out
  DeviceLost,    // the device stopped working
  Failed,        // any other failed call or refused request
};

struct GpuError {
  GpuErrorKind kind = GpuErrorKind::Failed;
  std::string message;
};

// A readable one-line description: the message, or the kind when it has none.
std::string describe(const GpuError& error);

template <class T>
using GpuResult = Result<T, GpuError>;

// The error for a failed Vulkan call: out-of-memory results become
// OutOfMemory, a lost device DeviceLost, everything else Failed.
GpuError vk_error(VkResult result, std::string_view what);

}  // namespace ravlin::gpu

// Returns the GpuError of a failed Vulkan call from the enclosing function.
#define RAVLIN_VK_CHECK(call, what)                                        \
  do {                                                                     \
    VkResult ravlin_vk_result_ = (call);                                   \
    if (ravlin_vk_result_ != VK_SUCCESS)                                   \
      return ::ravlin::Err{::ravlin::gpu::vk_error(ravlin_vk_result_, what)}; \
  } while (false)
