/*
 * Loads the Vulkan loader library at run time and fills the function pointers of VulkanApi in
 * stages: the loader's global entry points, then the instance-level ones, then the device-level
 * ones. load_loader must succeed before load_instance, because load_instance calls the
 * vkGetInstanceProcAddr that load_loader sets. Each stage stops at the first function it cannot
 * find and puts that name into the error text. vk_result_name turns a VkResult into its enum name
 * for messages.
 */
#include "ravlin/gpu/vulkan_api.hpp"

#include <fmt/format.h>

namespace ravlin::gpu {

// The platform's file name of the Vulkan loader. It is passed to open_system and repeated in the
// error text.
const char* vulkan_loader_name() {
#ifdef _WIN32
  return "vulkan-1.dll";
#else
  return "libvulkan.so.1";
#endif
}

bool VulkanApi::load_loader(std::string& error) {
  std::string reason;
  // When the open fails, reason receives the system's explanation, which is then copied into
  // error.
  library = platform::SharedLibrary::open_system(vulkan_loader_name(), &reason);
  if (!library.is_open()) {
    error = fmt::format("the Vulkan loader {} could not be opened: {}", vulkan_loader_name(), reason);
    return false;
  }
  vkGetInstanceProcAddr = reinterpret_cast<PFN_vkGetInstanceProcAddr>(library.symbol("vkGetInstanceProcAddr"));
  if (!vkGetInstanceProcAddr) {
    error = "the Vulkan loader has no vkGetInstanceProcAddr";
    return false;
  }
// Global functions are looked up with a null instance, as Vulkan requires for entry points that
// exist before any instance. The macro returns from the whole method at the first missing name,
// leaving the pointers set before it in place.
#define RAVLIN_VK_LOAD(name)                                                                \
  name = reinterpret_cast<PFN_##name>(vkGetInstanceProcAddr(VK_NULL_HANDLE, #name));        \
  if (!name) {                                                                              \
    error = "the Vulkan loader has no " #name;                                              \
    return false;                                                                           \
  }
  RAVLIN_VK_GLOBAL_FUNCTIONS(RAVLIN_VK_LOAD)
#undef RAVLIN_VK_LOAD
  return true;
}

bool VulkanApi::load_instance(VkInstance instance, std::string& error) {
#define RAVLIN_VK_LOAD(name)                                                      \
  name = reinterpret_cast<PFN_##name>(vkGetInstanceProcAddr(instance, #name));    \
  if (!name) {                                                                    \
    error = "the Vulkan instance has no " #name;                                  \
    return false;                                                                 \
  }
  RAVLIN_VK_INSTANCE_FUNCTIONS(RAVLIN_VK_LOAD)
#undef RAVLIN_VK_LOAD
  vkCreateDebugUtilsMessengerEXT = reinterpret_cast<PFN_vkCreateDebugUtilsMessengerEXT>(
      vkGetInstanceProcAddr(instance, "vkCreateDebugUtilsMessengerEXT"));
  vkDestroyDebugUtilsMessengerEXT = reinterpret_cast<PFN_vkDestroyDebugUtilsMessengerEXT>(
      vkGetInstanceProcAddr(instance, "vkDestroyDebugUtilsMessengerEXT"));
  return true;
}

bool VulkanApi::load_device(VkDevice device, std::string& error) {
// Device functions are taken from the device itself, with the same rule of stopping at the first
// missing name.
#define RAVLIN_VK_LOAD(name)                                                  \
  name = reinterpret_cast<PFN_##name>(vkGetDeviceProcAddr(device, #name));    \
  if (!name) {                                                                \
    error = "the Vulkan device has no " #name;                                \
    return false;                                                             \
  }
  RAVLIN_VK_DEVICE_FUNCTIONS(RAVLIN_VK_LOAD)
#undef RAVLIN_VK_LOAD
  return true;
}

const char* vk_result_name(VkResult result) {
  switch (result) {
    case VK_SUCCESS: return "VK_SUCCESS";
    case VK_NOT_READY: return "VK_NOT_READY";
    case VK_TIMEOUT: return "VK_TIMEOUT";
    case VK_INCOMPLETE: return "VK_INCOMPLETE";
    case VK_ERROR_OUT_OF_HOST_MEMORY: return "VK_ERROR_OUT_OF_HOST_MEMORY";
    case VK_ERROR_OUT_OF_DEVICE_MEMORY: return "VK_ERROR_OUT_OF_DEVICE_MEMORY";
    case VK_ERROR_INITIALIZATION_FAILED: return "VK_ERROR_INITIALIZATION_FAILED";
    case VK_ERROR_DEVICE_LOST: return "VK_ERROR_DEVICE_LOST";
    case VK_ERROR_MEMORY_MAP_FAILED: return "VK_ERROR_MEMORY_MAP_FAILED";
    case VK_ERROR_LAYER_NOT_PRESENT: return "VK_ERROR_LAYER_NOT_PRESENT";
    case VK_ERROR_EXTENSION_NOT_PRESENT: return "VK_ERROR_EXTENSION_NOT_PRESENT";
    case VK_ERROR_FEATURE_NOT_PRESENT: return "VK_ERROR_FEATURE_NOT_PRESENT";
    case VK_ERROR_INCOMPATIBLE_DRIVER: return "VK_ERROR_INCOMPATIBLE_DRIVER";
    case VK_ERROR_TOO_MANY_OBJECTS: return "VK_ERROR_TOO_MANY_OBJECTS";
    case VK_ERROR_FORMAT_NOT_SUPPORTED: return "VK_ERROR_FORMAT_NOT_SUPPORTED";
    case VK_ERROR_FRAGMENTED_POOL: return "VK_ERROR_FRAGMENTED_POOL";
    case VK_ERROR_OUT_OF_POOL_MEMORY: return "VK_ERROR_OUT_OF_POOL_MEMORY";
    // Any code not listed, including codes from extensions, is reported under this one generic
    // name.
    default: return "VK_ERROR_UNKNOWN";
  }
}

}  // namespace ravlin::gpu
