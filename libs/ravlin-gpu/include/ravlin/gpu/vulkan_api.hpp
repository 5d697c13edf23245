#pragma once
// The Vulkan entry points the program uses, resolved at run time from the
// system's loader ("libvulkan.so.1" / "vulkan-1.dll"). Nothing links against
// the loader: the table is filled when the GPU context is first created.

#ifndef VK_NO_PROTOTYPES
#define VK_NO_PROTOTYPES
#endif
#include <vulkan/vulkan.h>

#include <string>

#include "platform/shared_library.hpp"

namespace ravlin::gpu {

#define RAVLIN_VK_GLOBAL_FUNCTIONS(X)    \
  X(vkCreateInstance)                    \
  X(vkEnumerateInstanceLayerProperties)  \
  X(vkEnumerateInstanceExtensionProperties)

#define RAVLIN_VK_INSTANCE_FUNCTIONS(X)      \
  X(vkDestroyInstance)                       \
  X(vkEnumeratePhysicalDevices)              \
  X(vkGetPhysicalDeviceProperties)           \
  X(vkGetPhysicalDeviceFeatures)             \
  X(vkGetPhysicalDeviceQueueFamilyProperties) \
  X(vkGetPhysicalDeviceMemoryProperties)     \
  X(vkGetPhysicalDeviceFormatProperties)     \
  X(vkCreateDevice)                          \
  X(vkGetDeviceProcAddr)

#define RAVLIN_VK_DEVICE_FUNCTIONS(X)  \
  X(vkDestroyDevice)                   \
  X(vkGetDeviceQueue)                  \
  X(vkCreateBuffer)                    \
  X(vkDestroyBuffer)                   \
  X(vkGetBufferMemoryRequirements)     \
  X(vkBindBufferMemory)                \
  X(vkAllocateMemory)                  \
  X(vkFreeMemory)                      \
  X(vkMapMemory)                       \
  X(vkUnmapMemory)                     \
  X(vkFlushMappedMemoryRanges)         \
  X(vkInvalidateMappedMemoryRanges)    \
  X(vkCreateImage)                     \
  X(vkDestroyImage)                    \
  X(vkGetImageMemoryRequirements)      \
  X(vkBindImageMemory)                 \
  X(vkCreateImageView)                 \
  X(vkDestroyImageView)                \
  X(vkCreateSampler)                   \
  X(vkDestroySampler)                  \
  X(vkCreateDescriptorSetLayout)       \
  X(vkDestroyDescriptorSetLayout)      \
  X(vkCreateDescriptorPool)            \
  X(vkDestroyDescriptorPool)           \
  X(vkAllocateDescriptorSets)          \
  X(vkFreeDescriptorSets)              \
  X(vkUpdateDescriptorSets)            \
  X(vkCreatePipelineLayout)            \
  X(vkDestroyPipelineLayout)           \
  X(vkCreateShaderModule)              \
  X(vkDestroyShaderModule)             \
  X(vkCreateRenderPass)                \
  X(vkDestroyRenderPass)               \
  X(vkCreateFramebuffer)               \
  X(vkDestroyFramebuffer)              \
  X(vkCreateGraphicsPipelines)         \
  X(vkDestroyPipeline)                 \
  X(vkCreateCommandPool)               \
  X(vkDestroyCommandPool)              \
  X(vkAllocateCommandBuffers)          \
  X(vkResetCommandBuffer)              \
  X(vkBeginCommandBuffer)              \
  X(vkEndCommandBuffer)                \
  X(vkCmdPipelineBarrier)              \
  X(vkCmdCopyBufferToImage)            \
  X(vkCmdCopyImageToBuffer)            \
  X(vkCmdBeginRenderPass)              \
  X(vkCmdEndRenderPass)                \
  X(vkCmdBindPipeline)                 \
  X(vkCmdBindDescriptorSets)           \
  X(vkCmdBindVertexBuffers)            \
  X(vkCmdBindIndexBuffer)              \
  X(vkCmdSetViewport)                  \
  X(vkCmdSetScissor)                   \
  X(vkCmdDraw)                         \
  X(vkCmdDrawIndexed)                  \
  X(vkCreateFence)                     \
  X(vkDestroyFence)                    \
  X(vkWaitForFences)                   \
  X(vkResetFences)                     \
  X(vkDeviceWaitIdle)                  \
  X(vkQueueSubmit)

struct VulkanApi {
#define RAVLIN_VK_DECLARE(name) PFN_##name name = nullptr;
  PFN_vkGetInstanceProcAddr vkGetInstanceProcAddr = nullptr;
  RAVLIN_VK_GLOBAL_FUNCTIONS(RAVLIN_VK_DECLARE)
  RAVLIN_VK_INSTANCE_FUNCTIONS(RAVLIN_VK_DECLARE)
  RAVLIN_VK_DEVICE_FUNCTIONS(RAVLIN_VK_DECLARE)
  // Present only when the validation messenger was requested (tests).
  PFN_vkCreateDebugUtilsMessengerEXT vkCreateDebugUtilsMessengerEXT = nullptr;
  PFN_vkDestroyDebugUtilsMessengerEXT vkDestroyDebugUtilsMessengerEXT = nullptr;
#undef RAVLIN_VK_DECLARE

  // Opens the loader and resolves the global entry points. False with a
  // readable reason when the loader or one of them is missing.
  bool load_loader(std::string& error);
  // Resolves the instance-level, then the device-level entry points.
  bool load_instance(VkInstance instance, std::string& error);
  bool load_device(VkDevice device, std::string& error);

  platform::SharedLibrary library;
};

// The loader's file name on this system.
const char* vulkan_loader_name();

// A short readable name of a Vulkan result ("VK_ERROR_OUT_OF_DEVICE_MEMORY").
const char* vk_result_name(VkResult result);

}  // namespace ravlin::gpu
