/*
 * Builds the program's single Vulkan context on first use and hands it to the rest of the library.
 * GpuInstance::get runs GpuInstanceFactory::create once: it loads the loader, creates an instance
 * (with the validation layer and an error-counting messenger if enable_validation came first),
 * picks the first device by type rank that has the needed features, formats, limits and a graphics
 * queue, creates it with one queue, and builds the two shader modules. Any failure tears down what
 * was built, and the error is cached as the result. Afterwards the context is only read, except
 * for submit, which serialises queue submissions under a mutex.
 */
#include "ravlin/gpu/gpu_instance.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <span>
#include <vector>

#include "ravlin/gpu/shader_programs.hpp"

namespace ravlin::gpu {

// A non-empty message always wins; the kind only picks a fallback text.
std::string describe(const GpuError& error) {
  if (!error.message.empty()) return error.message;
  switch (error.kind) {
    case GpuErrorKind::Unavailable: return "GPU unavailable";
    case GpuErrorKind::OutOfMemory: return "GPU out of memory";
    case GpuErrorKind::DeviceLost: return "GPU device lost";
    case GpuErrorKind::Failed: break;
  }
  return "GPU operation failed";
}

// Host, device and pool exhaustion become OutOfMemory, a lost device becomes DeviceLost, and every
// other result Failed; the message joins the action and the result name, e.g. "creating a fence
// failed: VK_ERROR_OUT_OF_DEVICE_MEMORY".
GpuError vk_error(VkResult result, std::string_view what) {
  GpuErrorKind kind = GpuErrorKind::Failed;
  if (result == VK_ERROR_OUT_OF_HOST_MEMORY || result == VK_ERROR_OUT_OF_DEVICE_MEMORY ||
      result == VK_ERROR_OUT_OF_POOL_MEMORY || result == VK_ERROR_FRAGMENTED_POOL)
    kind = GpuErrorKind::OutOfMemory;
  else if (result == VK_ERROR_DEVICE_LOST)
    kind = GpuErrorKind::DeviceLost;
  return GpuError{kind, fmt::format("{} failed: {}", what, vk_result_name(result))};
}

// Lower ranks are preferred; create_device sorts its candidates by this value, so discrete devices
// are tried first and CPU devices last.
int device_type_rank(VkPhysicalDeviceType type) {
  switch (type) {
    case VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU: return 1;
    case VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU: return 2;
    case VK_PHYSICAL_DEVICE_TYPE_VIRTUAL_GPU: return 4;
    case VK_PHYSICAL_DEVICE_TYPE_CPU: return 5;
    default: return 3;
  }
}

namespace {

// Set by enable_validation and read once, by GpuInstanceFactory::create; setting it after the
// first GpuInstance::get has no effect.
std::atomic<bool> g_validation_requested{false};
// Counts error-severity messages for validation_error_count; relaxed ordering suffices because
// nothing else is synchronised through it, and it is never reset.
std::atomic<std::uint64_t> g_validation_errors{0};

VKAPI_ATTR VkBool32 VKAPI_CALL count_validation_message(VkDebugUtilsMessageSeverityFlagBitsEXT severity,
                                                        VkDebugUtilsMessageTypeFlagsEXT,
                                                        const VkDebugUtilsMessengerCallbackDataEXT* data, void*) {
  // The messenger also delivers warnings, but only errors are counted and printed; returning
  // VK_FALSE lets the reported Vulkan call carry on.
  if (severity & VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT) {
    g_validation_errors.fetch_add(1, std::memory_order_relaxed);
    std::fprintf(stderr, "Vulkan validation error: %s\n", data && data->pMessage ? data->pMessage : "");
  }
  return VK_FALSE;
}

// What the device must offer: the limits of the portable WebGPU defaults,
// which the preview and the conversion are written against.
std::optional<std::string> missing_limit(const VkPhysicalDeviceLimits& l) {
  struct Check {
    const char* name;
    std::uint64_t have;
    std::uint64_t need;
  };
  const Check checks[] = {
      {"maxBoundDescriptorSets", l.maxBoundDescriptorSets, 4},
      {"maxPerStageDescriptorSampledImages", l.maxPerStageDescriptorSampledImages, 16},
      {"maxPerStageDescriptorSamplers", l.maxPerStageDescriptorSamplers, 16},
      {"maxPerStageDescriptorStorageBuffers", l.maxPerStageDescriptorStorageBuffers, 8},
      {"maxPerStageDescriptorStorageImages", l.maxPerStageDescriptorStorageImages, 4},
      {"maxPerStageDescriptorUniformBuffers", l.maxPerStageDescriptorUniformBuffers, 12},
      {"maxDescriptorSetUniformBuffersDynamic", l.maxDescriptorSetUniformBuffersDynamic, 8},
      {"maxDescriptorSetStorageBuffersDynamic", l.maxDescriptorSetStorageBuffersDynamic, 4},
      {"maxUniformBufferRange", l.maxUniformBufferRange, 65536},
      {"maxStorageBufferRange", l.maxStorageBufferRange, 134217728},
      {"maxVertexInputBindings", l.maxVertexInputBindings, 8},
      {"maxVertexInputAttributes", l.maxVertexInputAttributes, 16},
      {"maxVertexInputBindingStride", l.maxVertexInputBindingStride, 2048},
      {"maxVertexOutputComponents", l.maxVertexOutputComponents, 64},
      {"maxColorAttachments", l.maxColorAttachments, 8},
      {"maxComputeSharedMemorySize", l.maxComputeSharedMemorySize, 16384},
      {"maxComputeWorkGroupInvocations", l.maxComputeWorkGroupInvocations, 256},
      {"maxComputeWorkGroupSize[0]", l.maxComputeWorkGroupSize[0], 256},
      {"maxComputeWorkGroupSize[1]", l.maxComputeWorkGroupSize[1], 256},
      {"maxComputeWorkGroupSize[2]", l.maxComputeWorkGroupSize[2], 64},
      {"maxComputeWorkGroupCount[0]", l.maxComputeWorkGroupCount[0], 65535},
      {"maxComputeWorkGroupCount[1]", l.maxComputeWorkGroupCount[1], 65535},
      {"maxComputeWorkGroupCount[2]", l.maxComputeWorkGroupCount[2], 65535},
  };
  // Only the first shortfall in table order is reported, e.g. "maxBoundDescriptorSets is 2 (needs
  // 4)"; the 64-bit fields let every limit share one table.
  for (const Check& c : checks)
    if (c.have < c.need) return fmt::format("{} is {} (needs {})", c.name, c.have, c.need);
  return std::nullopt;
}

// Features beyond the Vulkan core guarantees: BC textures, line polygon mode,
// sampled 16-bit normalised formats and filterable 32-bit float formats.
std::optional<std::string> missing_feature(const VulkanApi& vk, VkPhysicalDevice device,
                                           const VkPhysicalDeviceFeatures& features) {
  // These two are also the only features create_device enables, so checking them here keeps
  // vkCreateDevice from failing over them.
  if (!features.textureCompressionBC) return "BC texture compression";
  if (!features.fillModeNonSolid) return "line polygon mode";
  struct FormatNeed {
    VkFormat format;
    VkFormatFeatureFlags flags;
    const char* name;
  };
  const FormatNeed needs[] = {
      {VK_FORMAT_R16_UNORM, VK_FORMAT_FEATURE_SAMPLED_IMAGE_BIT, "sampled R16 unorm"},
      {VK_FORMAT_R16G16_UNORM, VK_FORMAT_FEATURE_SAMPLED_IMAGE_BIT, "sampled RG16 unorm"},
      {VK_FORMAT_R16G16B16A16_UNORM, VK_FORMAT_FEATURE_SAMPLED_IMAGE_BIT, "sampled RGBA16 unorm"},
      {VK_FORMAT_R16_SNORM, VK_FORMAT_FEATURE_SAMPLED_IMAGE_BIT, "sampled R16 snorm"},
      {VK_FORMAT_R16G16_SNORM, VK_FORMAT_FEATURE_SAMPLED_IMAGE_BIT, "sampled RG16 snorm"},
      {VK_FORMAT_R16G16B16A16_SNORM, VK_FORMAT_FEATURE_SAMPLED_IMAGE_BIT, "sampled RGBA16 snorm"},
      {VK_FORMAT_R32_SFLOAT, VK_FORMAT_FEATURE_SAMPLED_IMAGE_FILTER_LINEAR_BIT, "filterable R32 float"},
      {VK_FORMAT_R32G32_SFLOAT, VK_FORMAT_FEATURE_SAMPLED_IMAGE_FILTER_LINEAR_BIT, "filterable RG32 float"},
      {VK_FORMAT_R32G32B32A32_SFLOAT, VK_FORMAT_FEATURE_SAMPLED_IMAGE_FILTER_LINEAR_BIT,
       "filterable RGBA32 float"},
  };
  for (const FormatNeed& need : needs) {
    VkFormatProperties properties{};
    vk.vkGetPhysicalDeviceFormatProperties(device, need.format, &properties);
    // All of a need's flags must be present for optimal tiling; the first format that falls short
    // is named.
    if ((properties.optimalTilingFeatures & need.flags) != need.flags) return need.name;
  }
  return std::nullopt;
}

}  // namespace

// Builds and tears down GpuInstance by writing its members directly; create calls the steps in
// order, each relying on handles set by the one before.
struct GpuInstanceFactory {
  static GpuResult<GpuInstance*> create();
  static GpuResult<void> create_instance(GpuInstance& gpu, bool validation);
  static GpuResult<void> create_device(GpuInstance& gpu);
  static GpuResult<void> create_module(GpuInstance& gpu, ShaderModule& module, std::span<const std::uint32_t> code,
                                       std::string_view label);
  static void destroy(GpuInstance* gpu);
};

GpuResult<void> GpuInstanceFactory::create_instance(GpuInstance& gpu, bool validation) {
  VulkanApi& vk = *gpu.api_;
  std::vector<const char*> layers;
  std::vector<const char*> extensions;
  // Validation needs the Khronos layer installed and the debug-utils extension for the messenger;
  // without the layer creation stops with Unavailable instead of running unchecked.
  if (validation) {
    std::uint32_t count = 0;
    RAVLIN_VK_CHECK(vk.vkEnumerateInstanceLayerProperties(&count, nullptr), "vkEnumerateInstanceLayerProperties");
    std::vector<VkLayerProperties> available(count);
    RAVLIN_VK_CHECK(vk.vkEnumerateInstanceLayerProperties(&count, available.data()),
                    "vkEnumerateInstanceLayerProperties");
    bool found = std::any_of(available.begin(), available.end(), [](const VkLayerProperties& layer) {
      return std::strcmp(layer.layerName, "VK_LAYER_KHRONOS_validation") == 0;
    });
    if (!found)
      return Err{GpuError{GpuErrorKind::Unavailable, "the validation layer VK_LAYER_KHRONOS_validation is missing"}};
    layers.push_back("VK_LAYER_KHRONOS_validation");
    extensions.push_back(VK_EXT_DEBUG_UTILS_EXTENSION_NAME);
  }
  VkApplicationInfo app{};
  app.sType = VK_STRUCTURE_TYPE_APPLICATION_INFO;
  app.pApplicationName = "kestrune";
  app.pEngineName = "ravlin";
  // Only Vulkan 1.0 is requested; every entry point VulkanApi resolves belongs to the 1.0 core or
  // the debug-utils extension.
  app.apiVersion = VK_API_VERSION_1_0;
  VkInstanceCreateInfo info{};
  info.sType = VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO;
  info.pApplicationInfo = &app;
  info.enabledLayerCount = static_cast<std::uint32_t>(layers.size());
  info.ppEnabledLayerNames = layers.data();
  info.enabledExtensionCount = static_cast<std::uint32_t>(extensions.size());
  info.ppEnabledExtensionNames = extensions.data();
  VkResult result = vk.vkCreateInstance(&info, nullptr, &gpu.instance_);
  if (result != VK_SUCCESS) {
    // The handle is cleared so destroy does not free an instance that was never made, and a plain
    // Failed result is reported as Unavailable.
    gpu.instance_ = VK_NULL_HANDLE;
    GpuError error = vk_error(result, "creating the Vulkan instance");
    if (error.kind == GpuErrorKind::Failed) error.kind = GpuErrorKind::Unavailable;
    return Err{std::move(error)};
  }
  std::string reason;
  if (!vk.load_instance(gpu.instance_, reason)) return Err{GpuError{GpuErrorKind::Unavailable, reason}};
  if (validation) {
    // A null entry point means the loader did not provide the messenger, so creation stops instead
    // of running without error counting.
    if (!vk.vkCreateDebugUtilsMessengerEXT)
      return Err{GpuError{GpuErrorKind::Unavailable, "the validation messenger is not available"}};
    VkDebugUtilsMessengerCreateInfoEXT messenger{};
    messenger.sType = VK_STRUCTURE_TYPE_DEBUG_UTILS_MESSENGER_CREATE_INFO_EXT;
    messenger.messageSeverity =
        VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT | VK_DEBUG_UTILS_MESSAGE_SEVERITY_WARNING_BIT_EXT;
    messenger.messageType = VK_DEBUG_UTILS_MESSAGE_TYPE_GENERAL_BIT_EXT |
                            VK_DEBUG_UTILS_MESSAGE_TYPE_VALIDATION_BIT_EXT |
                            VK_DEBUG_UTILS_MESSAGE_TYPE_PERFORMANCE_BIT_EXT;
    messenger.pfnUserCallback = count_validation_message;
    RAVLIN_VK_CHECK(vk.vkCreateDebugUtilsMessengerEXT(gpu.instance_, &messenger, nullptr, &gpu.messenger_),
                    "creating the validation messenger");
  }
  return ok;
}

GpuResult<void> GpuInstanceFactory::create_device(GpuInstance& gpu) {
  VulkanApi& vk = *gpu.api_;
  std::uint32_t count = 0;
  RAVLIN_VK_CHECK(vk.vkEnumeratePhysicalDevices(gpu.instance_, &count, nullptr), "enumerating Vulkan devices");
  std::vector<VkPhysicalDevice> devices(count);
  if (count) {
    // The usual two-call enumeration: VK_INCOMPLETE on the second call is accepted and the vector
    // is shrunk to the count actually written.
    VkResult result = vk.vkEnumeratePhysicalDevices(gpu.instance_, &count, devices.data());
    if (result != VK_SUCCESS && result != VK_INCOMPLETE) return Err{vk_error(result, "enumerating Vulkan devices")};
    devices.resize(count);
  }
  if (devices.empty()) return Err{GpuError{GpuErrorKind::Unavailable, "no Vulkan device was found"}};

  // Candidates in rank order; devices of equal rank keep the loader's order.
  std::vector<std::pair<VkPhysicalDevice, VkPhysicalDeviceProperties>> candidates;
  for (VkPhysicalDevice device : devices) {
    VkPhysicalDeviceProperties properties{};
    vk.vkGetPhysicalDeviceProperties(device, &properties);
    candidates.emplace_back(device, properties);
  }
  std::stable_sort(candidates.begin(), candidates.end(), [](const auto& a, const auto& b) {
    return device_type_rank(a.second.deviceType) < device_type_rank(b.second.deviceType);
  });

  std::string refusals;
  for (const auto& [device, properties] : candidates) {
    VkPhysicalDeviceFeatures features{};
    vk.vkGetPhysicalDeviceFeatures(device, &features);
    std::optional<std::string> missing = missing_feature(vk, device, features);
    // Limits are checked only when the features pass, and the queue only when both pass, so each
    // refused device carries a single reason.
    if (!missing) missing = missing_limit(properties.limits);
    std::uint32_t family_count = 0;
    vk.vkGetPhysicalDeviceQueueFamilyProperties(device, &family_count, nullptr);
    std::vector<VkQueueFamilyProperties> families(family_count);
    vk.vkGetPhysicalDeviceQueueFamilyProperties(device, &family_count, families.data());
    std::optional<std::uint32_t> family;
    // The first family with graphics support and at least one queue is taken.
    for (std::uint32_t i = 0; i < family_count; ++i)
      if ((families[i].queueFlags & VK_QUEUE_GRAPHICS_BIT) && families[i].queueCount > 0) {
        family = i;
        break;
      }
    if (!missing && !family) missing = "a graphics queue";
    if (missing) {
      // Refusals accumulate as "A lacks line polygon mode; B lacks a graphics queue" and become
      // the final error when no device is usable.
      refusals += fmt::format("{}{} lacks {}", refusals.empty() ? "" : "; ", properties.deviceName, *missing);
      continue;
    }

    // Only the two checked features are enabled, and the device gets one queue of the chosen
    // family at priority 1.
    VkPhysicalDeviceFeatures enabled{};
    enabled.textureCompressionBC = VK_TRUE;
    enabled.fillModeNonSolid = VK_TRUE;
    float priority = 1.0f;
    VkDeviceQueueCreateInfo queue{};
    queue.sType = VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO;
    queue.queueFamilyIndex = *family;
    queue.queueCount = 1;
    queue.pQueuePriorities = &priority;
    VkDeviceCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO;
    info.queueCreateInfoCount = 1;
    info.pQueueCreateInfos = &queue;
    info.pEnabledFeatures = &enabled;
    VkResult result = vk.vkCreateDevice(device, &info, nullptr, &gpu.device_);
    // A failed device creation moves on to the next candidate, adding the result name to the
    // refusal list.
    if (result != VK_SUCCESS) {
      gpu.device_ = VK_NULL_HANDLE;
      refusals += fmt::format("{}{}: {}", refusals.empty() ? "" : "; ", properties.deviceName, vk_result_name(result));
      continue;
    }
    std::string reason;
    // Once a device exists, failing to resolve its entry points ends the search; gpu.device_ stays
    // set so destroy releases it.
    if (!vk.load_device(gpu.device_, reason)) return Err{GpuError{GpuErrorKind::Unavailable, reason}};
    // Queue 0 is the one queue created above; the device's properties and memory types are stored
    // for memory_type and later queries.
    vk.vkGetDeviceQueue(gpu.device_, *family, 0, &gpu.queue_);
    gpu.physical_device_ = device;
    gpu.properties_ = properties;
    vk.vkGetPhysicalDeviceMemoryProperties(device, &gpu.memory_properties_);
    gpu.queue_family_ = *family;
    return ok;
  }
  return Err{GpuError{GpuErrorKind::Unavailable, "no usable Vulkan device: " + refusals}};
}

GpuResult<void> GpuInstanceFactory::create_module(GpuInstance& gpu, ShaderModule& module,
                                                  std::span<const std::uint32_t> code, std::string_view label) {
  module.label = std::string(label);
  VkShaderModuleCreateInfo info{};
  info.sType = VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO;
  // codeSize is in bytes while the span holds 32-bit words, so 1000 words give 4000 bytes.
  info.codeSize = code.size_bytes();
  info.pCode = code.data();
  RAVLIN_VK_CHECK(gpu.api_->vkCreateShaderModule(gpu.device_, &info, nullptr, &module.handle),
                  fmt::format("compiling {}", label));
  return ok;
}

// Handles each partly built state: a handle is released only when set, in reverse order of
// creation (modules, device, messenger, instance), before the object itself is deleted.
void GpuInstanceFactory::destroy(GpuInstance* gpu) {
  VulkanApi* vk = gpu->api_.get();
  if (gpu->device_) {
    if (gpu->converter_module_.handle) vk->vkDestroyShaderModule(gpu->device_, gpu->converter_module_.handle, nullptr);
    if (gpu->preview_module_.handle) vk->vkDestroyShaderModule(gpu->device_, gpu->preview_module_.handle, nullptr);
    vk->vkDestroyDevice(gpu->device_, nullptr);
  }
  if (gpu->instance_) {
    if (gpu->messenger_) vk->vkDestroyDebugUtilsMessengerEXT(gpu->instance_, gpu->messenger_, nullptr);
    vk->vkDestroyInstance(gpu->instance_, nullptr);
  }
  delete gpu;
}

GpuResult<GpuInstance*> GpuInstanceFactory::create() {
  auto* gpu = new GpuInstance();
  gpu->api_ = std::make_unique<VulkanApi>();
  // Every failure path goes through fail, which frees the partial context, keeps OutOfMemory but
  // turns any other kind into Unavailable, and prefixes "the GPU is not available: ".
  auto fail = [gpu](GpuError error) -> GpuResult<GpuInstance*> {
    destroy(gpu);
    if (error.kind != GpuErrorKind::OutOfMemory) error.kind = GpuErrorKind::Unavailable;
    error.message = "the GPU is not available: " + error.message;
    return Err{std::move(error)};
  };
  std::string reason;
  if (!gpu->api_->load_loader(reason)) return fail(GpuError{GpuErrorKind::Unavailable, reason});
  // Each step needs the previous one: the instance needs the loader's global entry points, the
  // device needs the instance, and the modules need the device.
  if (auto r = create_instance(*gpu, g_validation_requested.load()); !r) return fail(std::move(r).error());
  if (auto r = create_device(*gpu); !r) return fail(std::move(r).error());
  if (auto r = create_module(*gpu, gpu->converter_module_, converter_spirv(), kConverterLabel); !r)
    return fail(std::move(r).error());
  if (auto r = create_module(*gpu, gpu->preview_module_, preview_spirv(), kPreviewLabel); !r)
    return fail(std::move(r).error());
  return gpu;
}

// A failed creation is cached too, so later calls return the same error without retrying.
Result<const GpuInstance*, GpuError> GpuInstance::get() {
  // Function-local statics are initialised once even when threads race; the
  // losers wait for the winner. The context is never destroyed.
  static const GpuResult<GpuInstance*> created = GpuInstanceFactory::create();
  if (!created) return Err{created.error()};
  return static_cast<const GpuInstance*>(*created);
}

void GpuInstance::enable_validation() { g_validation_requested.store(true); }

std::uint64_t GpuInstance::validation_error_count() { return g_validation_errors.load(); }

// Reports optimal-tiling features only; linear-tiling and buffer features are not consulted.
VkFormatFeatureFlags GpuInstance::format_features(VkFormat format) const {
  VkFormatProperties properties{};
  api_->vkGetPhysicalDeviceFormatProperties(physical_device_, format, &properties);
  return properties.optimalTilingFeatures;
}

// Returns the first type allowed by type_bits whose flags include all of `required` and all of
// `preferred`, else the first that has `required`, else nullopt. With type_bits 0b0110, where
// types 1 and 2 both meet `required` and only type 2 meets `preferred`, the result is 2; if
// neither met `preferred` it would be 1.
std::optional<std::uint32_t> GpuInstance::memory_type(std::uint32_t type_bits, VkMemoryPropertyFlags required,
                                                      VkMemoryPropertyFlags preferred) const {
  std::optional<std::uint32_t> fallback;
  for (std::uint32_t i = 0; i < memory_properties_.memoryTypeCount; ++i) {
    if (!(type_bits & (1u << i))) continue;
    VkMemoryPropertyFlags flags = memory_properties_.memoryTypes[i].propertyFlags;
    if ((flags & required) != required) continue;
    if ((flags & preferred) == preferred) return i;
    if (!fallback) fallback = i;
  }
  return fallback;
}

GpuResult<void> GpuInstance::submit(VkCommandBuffer commands, VkFence fence) const {
  VkSubmitInfo info{};
  info.sType = VK_STRUCTURE_TYPE_SUBMIT_INFO;
  info.commandBufferCount = 1;
  info.pCommandBuffers = &commands;
  // Vulkan requires submissions to one queue to be externally synchronised, so the lock covers
  // only the submit; callers wait on their fence after it is released.
  std::lock_guard lock(queue_mutex_);
  RAVLIN_VK_CHECK(api_->vkQueueSubmit(queue_, 1, &info, fence), "submitting GPU work");
  return ok;
}

}  // namespace ravlin::gpu
