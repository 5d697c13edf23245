/*
 * Maps the two per-user folders onto the shell's roaming and local application-data known folders,
 * giving nullopt when the shell cannot supply one.
 */
#include "platform/known_folders.hpp"

#include "windows_api.hpp"
#include <knownfolders.h>
#include <objbase.h>
#include <shlobj.h>

namespace platform {
namespace {

std::optional<std::filesystem::path> known_folder(REFKNOWNFOLDERID id) {
  PWSTR raw = nullptr;
  const HRESULT result = ::SHGetKnownFolderPath(id, 0, nullptr, &raw);
  std::optional<std::filesystem::path> folder;
  // The shell's buffer is freed just below whether or not the call succeeded, so the path is
  // copied out into folder first.
  if (SUCCEEDED(result) && raw != nullptr) folder = std::filesystem::path(raw);
  ::CoTaskMemFree(raw);
  return folder;
}

}  // namespace

std::optional<std::filesystem::path> roaming_app_data_dir() { return known_folder(FOLDERID_RoamingAppData); }

std::optional<std::filesystem::path> local_app_data_dir() { return known_folder(FOLDERID_LocalAppData); }

}  // namespace platform
