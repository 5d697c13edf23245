#pragma once
// GpuInstance: the process-wide GPU context shared by the preview renderer
// (main thread) and the GPU image conversion (worker threads).
//
// Created on first use behind a one-time guard by whichever thread asks
// first; immutable afterwards and never destroyed. When the machine has no
// usable Vulkan device, `get` returns the same readable error on every call.
// Queue submissions go through one mutex; fences are waited on outside it.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "ravlin/gpu/gpu_error.hpp"
#include "ravlin/gpu/vulkan_api.hpp"

namespace ravlin::gpu {

class GpuInstance;

// A compiled shader program of the context, with the name that error texts use.
struct ShaderModule {
  VkShaderModule handle = VK_NULL_HANDLE;
  std::string label;
};

class GpuInstance {
 public:
  GpuInstance(const GpuInstance&) = delete;
  GpuInstance& operator=(const GpuInstance&) = delete;

  // The process-wide context; the first call creates it. A failed creation
  // is cached: every later call returns the same error at once.
  static Result<const GpuInstance*, GpuError> get();

  // Requests the Khronos validation layer and counts the error messages it
  // reports. Takes effect only when called before the first `get`; used by
  // the test programs.
  static void enable_validation();
  static std::uint64_t validation_error_count();

  const VulkanApi& vk() const { return *api_; }
  VkInstance instance() const { return instance_; }
  VkDevice device() const { return device_; }
  VkQueue queue() const { return queue_; }
  const ShaderModule& converter_module() const { return converter_module_; }
  const ShaderModule& preview_module() const { return preview_module_; }

  std::uint32_t queue_family() const { return queue_family_; }
  const VkPhysicalDeviceLimits& limits() const { return properties_.limits; }
  const char* device_name() const { return properties_.deviceName; }
  VkPhysicalDeviceType device_type() const { return properties_.deviceType; }

  // The optimal-tiling features of a format on this device.
  VkFormatFeatureFlags format_features(VkFormat format) const;
  // A memory type index allowed by `type_bits` with all `required` flags,
  // preferring one that also has the `preferred` flags.
  std::optional<std::uint32_t> memory_type(std::uint32_t type_bits, VkMemoryPropertyFlags required,
                                           VkMemoryPropertyFlags preferred) const;

  // Submits one command buffer that signals `fence`, under the queue mutex.
  GpuResult<void> submit(VkCommandBuffer commands, VkFence fence) const;

 private:
  GpuInstance() = default;
  ~GpuInstance() = default;
  friend struct GpuInstanceFactory;

  std::unique_ptr<VulkanApi> api_;
  VkInstance instance_ = VK_NULL_HANDLE;
  VkDevice device_ = VK_NULL_HANDLE;
  VkQueue queue_ = VK_NULL_HANDLE;
  ShaderModule converter_module_;
  ShaderModule preview_module_;

  VkPhysicalDevice physical_device_ = VK_NULL_HANDLE;
  VkPhysicalDeviceProperties properties_{};
  VkPhysicalDeviceMemoryProperties memory_properties_{};
  std::uint32_t queue_family_ = 0;
  VkDebugUtilsMessengerEXT messenger_ = VK_NULL_HANDLE;
  mutable std::mutex queue_mutex_;
};

// Rank of a device type in the adapter order: discrete 1, integrated 2,
// other 3, virtual 4, CPU 5.
int device_type_rank(VkPhysicalDeviceType type);

}  // namespace ravlin::gpu
