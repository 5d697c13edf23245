/*
 * Shows the shell's file-open dialog, owned by the given window, to pick files or a single folder.
 * Each call first sets up COM for its thread with ComScope and then creates the dialog through
 * create_dialog. Every COM pointer is held in a Released, so it is released on each return; these
 * are declared after the ComScope, so they go before COM is shut down. Chosen items become
 * file-system paths through item_path, and a cancel, a failure or no usable item gives nullopt.
 */
#include "platform/file_dialog.hpp"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// After windows.h, which they need.
#include <shobjidl.h>

#include <mutex>

namespace platform {
namespace {

// Converts in two passes: the first call asks for the UTF-16 length and the second fills the
// string. A length of 0 from a failed conversion gives an empty string.
std::wstring widen(std::string_view text) {
  if (text.empty()) return {};
  const int length = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(length > 0 ? length : 0), L'\0');
  if (length > 0) {
    ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), length);
  }
  return wide;
}

// COM for the calling thread, released when the dialog is done.
class ComScope {
 public:
  // The result is kept so that only a call that succeeded, S_FALSE included, is balanced by
  // CoUninitialize.
  ComScope() : result_(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE)) {}
  ~ComScope() {
    if (SUCCEEDED(result_)) ::CoUninitialize();
  }
  ComScope(const ComScope&) = delete;
  ComScope& operator=(const ComScope&) = delete;
  // S_FALSE (already initialised) and RPC_E_CHANGED_MODE still allow the dialog.
  bool usable() const { return SUCCEEDED(result_) || result_ == RPC_E_CHANGED_MODE; }

 private:
  HRESULT result_;
};

template <class T>
struct Released {
  T* pointer = nullptr;
  // Releases the held interface when the scope ends, if one was set.
  ~Released() {
    if (pointer != nullptr) pointer->Release();
  }
};

std::optional<std::filesystem::path> item_path(IShellItem* item) {
  PWSTR name = nullptr;
  // Items without a file-system path fail here and are left out.
  if (FAILED(item->GetDisplayName(SIGDN_FILESYSPATH, &name)) || name == nullptr) return std::nullopt;
  std::filesystem::path path(name);
  ::CoTaskMemFree(name);
  return path;
}

// Creates the dialog with the options added to its defaults.
IFileOpenDialog* create_dialog(std::string_view title, FILEOPENDIALOGOPTIONS extra) {
  IFileOpenDialog* dialog = nullptr;
  if (FAILED(::CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&dialog)))) {
    return nullptr;
  }
  FILEOPENDIALOGOPTIONS options = 0;
  dialog->GetOptions(&options);
  // FOS_FORCEFILESYSTEM keeps the choice to file-system items, which item_path can turn into
  // paths.
  dialog->SetOptions(options | extra | FOS_FORCEFILESYSTEM);
  dialog->SetTitle(widen(title).c_str());
  return dialog;
}

}  // namespace

void set_dialog_helper_path(std::filesystem::path) {}

std::optional<std::vector<std::filesystem::path>> open_files_dialog(void* owner, std::string_view title,
                                                                    const std::vector<DialogFilter>& filters) {
  ComScope com;
  if (!com.usable()) return std::nullopt;
  // Declared after com, so the dialog is released before COM is uninitialised.
  Released<IFileOpenDialog> dialog{create_dialog(title, FOS_ALLOWMULTISELECT)};
  if (dialog.pointer == nullptr) return std::nullopt;

  // The filter strings must outlive SetFileTypes.
  std::vector<std::wstring> names;
  std::vector<std::wstring> patterns;
  for (const DialogFilter& filter : filters) {
    names.push_back(widen(filter.name));
    std::wstring pattern;
    for (const std::string& extension : filter.extensions) {
      if (!pattern.empty()) pattern += L';';
      pattern += L"*.";
      pattern += widen(extension);
    }
    patterns.push_back(std::move(pattern));
  }
  std::vector<COMDLG_FILTERSPEC> specs;
  // Names and patterns pair by index. For example, a filter named Images with the extensions png
  // and jpg gives the pattern *.png;*.jpg.
  for (std::size_t i = 0; i < names.size(); ++i) specs.push_back({names[i].c_str(), patterns[i].c_str()});
  if (!specs.empty()) dialog.pointer->SetFileTypes(static_cast<UINT>(specs.size()), specs.data());

  // Show fails both on a cancel and on an error, and either gives nullopt.
  if (FAILED(dialog.pointer->Show(static_cast<HWND>(owner)))) return std::nullopt;  // cancelled
  Released<IShellItemArray> items;
  if (FAILED(dialog.pointer->GetResults(&items.pointer)) || items.pointer == nullptr) return std::nullopt;
  DWORD count = 0;
  items.pointer->GetCount(&count);
  std::vector<std::filesystem::path> paths;
  // An item that fails or has no path is skipped; nullopt comes only when none is left.
  for (DWORD i = 0; i < count; ++i) {
    Released<IShellItem> item;
    if (FAILED(items.pointer->GetItemAt(i, &item.pointer)) || item.pointer == nullptr) continue;
    if (auto path = item_path(item.pointer)) paths.push_back(std::move(*path));
  }
  if (paths.empty()) return std::nullopt;
  return paths;
}

std::optional<std::filesystem::path> pick_folder_dialog(void* owner, std::string_view title) {
  ComScope com;
  if (!com.usable()) return std::nullopt;
  Released<IFileOpenDialog> dialog{create_dialog(title, FOS_PICKFOLDERS)};
  if (dialog.pointer == nullptr) return std::nullopt;
  if (FAILED(dialog.pointer->Show(static_cast<HWND>(owner)))) return std::nullopt;
  Released<IShellItem> item;
  if (FAILED(dialog.pointer->GetResult(&item.pointer)) || item.pointer == nullptr) return std::nullopt;
  return item_path(item.pointer);
}

}  // namespace platform
