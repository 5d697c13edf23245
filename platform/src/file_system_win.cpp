#include "platform/file_system.hpp"

#include <fcntl.h>
#include <io.h>
#include "windows_api.hpp"

#include <cerrno>
#include <string>
#include <string_view>

#include "file_call_win.hpp"
#include "file_time_win.hpp"
#include "platform/windows_path.hpp"

namespace platform {

namespace {

using detail::file_call_name;
using detail::FileCall;

std::error_code windows_error(DWORD code) { return {static_cast<int>(code), std::system_category()}; }

std::error_code last_windows_error() { return windows_error(::GetLastError()); }

// Codes that mean the name leads nowhere.
bool is_not_found(DWORD code) {
  return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND || code == ERROR_INVALID_NAME ||
         code == ERROR_BAD_NETPATH || code == ERROR_BAD_NET_NAME;
}

// A symbolic link, junction or mount point; other reparse points (files
// kept in the cloud, deduplicated files) are files and folders as any other.
bool is_link(DWORD attributes, DWORD reparse_tag) {
  return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 && IsReparseTagNameSurrogate(reparse_tag);
}

FileKind kind_of(DWORD attributes) {
  return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? FileKind::Folder : FileKind::Regular;
}

// A handle that reads no more than the attributes of what `name` leads to
// (links followed); folders open too.
HANDLE open_attributes(const std::wstring& name) {
  return ::CreateFileW(file_call_name(name), FILE_READ_ATTRIBUTES,
                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                       FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

// Where the root of the verbatim `name` ends: after "\\?\C:\" or
// "\\?\UNC\server\share\" (after the first component of other verbatim
// paths, such as "\\?\Volume{...}\"). A name in another form (a device's)
// is all root: no folder above it is made.
std::size_t root_length(std::wstring_view name) {
  if (!name.starts_with(L"\\\\?\\")) return name.size();
  std::size_t at = 4;
  int components = name.substr(at, 4) == L"UNC\\" ? 3 : 1;
  while (components > 0 && at < name.size()) {
    at = name.find(L'\\', at);
    if (at == std::wstring_view::npos) return name.size();
    ++at;
    --components;
  }
  return at;
}

// After a folder could not be made because its name is taken: success when
// a folder (or a link to one) is there, made meanwhile perhaps by another
// thread or program.
std::error_code folder_is_there(const std::wstring& name) {
  std::error_code error;
  const FileKind kind = file_kind(std::filesystem::path(name), error);
  if (error) return error;
  return kind == FileKind::Folder ? std::error_code{} : std::make_error_code(std::errc::not_a_directory);
}

std::error_code make_folder_and_parents(const std::wstring& name, std::size_t root) {
  if (::CreateDirectoryW(file_call_name(name, FileCall::MakeFolder), nullptr)) return {};
  DWORD code = ::GetLastError();
  if (code == ERROR_PATH_NOT_FOUND) {
    const std::size_t parent = name.rfind(L'\\');
    if (parent == std::wstring::npos || parent < root) return windows_error(code);
    if (std::error_code error = make_folder_and_parents(name.substr(0, parent), root)) return error;
    if (::CreateDirectoryW(file_call_name(name, FileCall::MakeFolder), nullptr)) return {};
    code = ::GetLastError();
  }
  if (code == ERROR_ALREADY_EXISTS) return folder_is_there(name);
  return windows_error(code);
}

}  // namespace

FileKind file_kind(const std::filesystem::path& path, std::error_code& error) {
  error.clear();
  const std::wstring name = windows_file_call_path(path);
  const DWORD attributes = ::GetFileAttributesW(file_call_name(name));
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD code = ::GetLastError();
    if (!is_not_found(code)) error = windows_error(code);
    return FileKind::None;
  }
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) return kind_of(attributes);
  // A reparse point: what it leads to.
  const HANDLE handle = open_attributes(name);
  if (handle == INVALID_HANDLE_VALUE) {
    const DWORD code = ::GetLastError();
    if (!is_not_found(code)) error = windows_error(code);
    return FileKind::None;
  }
  FileKind kind = FileKind::None;
  BY_HANDLE_FILE_INFORMATION information{};
  if (!::GetFileInformationByHandle(handle, &information)) {
    error = last_windows_error();
  } else if ((information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    kind = FileKind::Folder;
  } else {
    kind = ::GetFileType(handle) == FILE_TYPE_DISK ? FileKind::Regular : FileKind::Other;
  }
  ::CloseHandle(handle);
  return kind;
}

bool file_exists(const std::filesystem::path& path) {
  std::error_code error;
  return file_kind(path, error) != FileKind::None;
}

std::vector<FolderEntry> list_folder(const std::filesystem::path& folder, std::error_code& error) {
  error.clear();
  std::vector<FolderEntry> entries;
  std::wstring pattern = windows_file_call_path(folder);
  pattern += pattern.ends_with(L'\\') ? L"*" : L"\\*";
  WIN32_FIND_DATAW found{};
  const HANDLE search = ::FindFirstFileExW(file_call_name(pattern), FindExInfoBasic, &found, FindExSearchNameMatch,
                                           nullptr, FIND_FIRST_EX_LARGE_FETCH);
  if (search == INVALID_HANDLE_VALUE) {
    // A drive's empty root folder has no entries at all, not even "." and "..".
    if (::GetLastError() != ERROR_FILE_NOT_FOUND) error = last_windows_error();
    return entries;
  }
  do {
    const std::wstring_view name = found.cFileName;
    if (name == L"." || name == L"..") continue;
    const FileKind kind =
        is_link(found.dwFileAttributes, found.dwReserved0) ? FileKind::Link : kind_of(found.dwFileAttributes);
    entries.push_back({std::filesystem::path(name), kind});
  } while (::FindNextFileW(search, &found));
  if (::GetLastError() != ERROR_NO_MORE_FILES) error = last_windows_error();
  ::FindClose(search);
  return entries;
}

std::optional<std::chrono::system_clock::time_point> modification_time(const std::filesystem::path& path,
                                                                       std::error_code& error) {
  // Of a link (a reparse point), the link's own times.
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!::GetFileAttributesExW(file_call_name(windows_file_call_path(path)), GetFileExInfoStandard, &data)) {
    error = last_windows_error();
    return std::nullopt;
  }
  error.clear();
  return detail::system_time(data.ftLastWriteTime);
}

std::error_code make_folders(const std::filesystem::path& folder) {
  std::wstring name = windows_file_call_path(folder);
  const std::size_t root = root_length(name);
  // The folder's own name without the separators after it.
  while (name.size() > root && name.back() == L'\\') name.pop_back();
  if (name.size() <= root) {
    // A drive's or share's root: made by no one, it is there or not.
    std::error_code error;
    return file_kind(folder, error) == FileKind::Folder ? std::error_code{}
                                                        : (error ? error : windows_error(ERROR_PATH_NOT_FOUND));
  }
  return make_folder_and_parents(name, root);
}

std::error_code remove_file(const std::filesystem::path& path) {
  return ::DeleteFileW(file_call_name(windows_file_call_path(path))) ? std::error_code{} : last_windows_error();
}

std::error_code rename_file(const std::filesystem::path& from, const std::filesystem::path& to) {
  const std::wstring from_name = windows_file_call_path(from);
  const std::wstring to_name = windows_file_call_path(to);
  return ::MoveFileExW(file_call_name(from_name), file_call_name(to_name), MOVEFILE_REPLACE_EXISTING)
             ? std::error_code{}
             : last_windows_error();
}

std::FILE* open_file_to_write(const std::filesystem::path& path, bool must_be_new, std::error_code& error) {
  error.clear();
  // The handle is not inheritable (no security attributes): a program
  // started meanwhile does not keep the file open.
  const HANDLE handle =
      ::CreateFileW(file_call_name(windows_file_call_path(path)), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    nullptr, must_be_new ? CREATE_NEW : CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    error = last_windows_error();
    return nullptr;
  }
  errno = 0;
  const int descriptor = ::_open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_WRONLY | _O_BINARY);
  if (descriptor == -1) {
    error = std::error_code(errno != 0 ? errno : EMFILE, std::generic_category());
    ::CloseHandle(handle);
    return nullptr;
  }
  std::FILE* file = ::_fdopen(descriptor, "wb");
  if (file == nullptr) {
    error = std::error_code(errno != 0 ? errno : EMFILE, std::generic_category());
    ::_close(descriptor);  // closes the handle too
  }
  return file;
}

std::optional<std::filesystem::path> canonical_path(const std::filesystem::path& path, std::error_code& error) {
  error.clear();
  const HANDLE handle = open_attributes(windows_file_call_path(path));
  if (handle == INVALID_HANDLE_VALUE) {
    error = last_windows_error();
    return std::nullopt;
  }
  // Room for the longest path there is (Wine does not tell the size it
  // needs when the buffer is short).
  std::wstring final_path(32768 + 8, L'\0');
  const DWORD length = ::GetFinalPathNameByHandleW(handle, final_path.data(), static_cast<DWORD>(final_path.size()),
                                                   FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
  error = length == 0 ? last_windows_error() : std::error_code{};
  ::CloseHandle(handle);
  if (error) return std::nullopt;
  if (length >= final_path.size()) {
    error = std::make_error_code(std::errc::filename_too_long);
    return std::nullopt;
  }
  final_path.resize(length);
  // The system answers in the verbatim form.
  constexpr std::wstring_view kNetwork = L"\\\\?\\UNC\\", kVerbatim = L"\\\\?\\";
  if (final_path.starts_with(kNetwork)) return std::filesystem::path(L"\\\\" + final_path.substr(kNetwork.size()));
  if (final_path.starts_with(kVerbatim)) return std::filesystem::path(final_path.substr(kVerbatim.size()));
  return std::filesystem::path(final_path);
}

}  // namespace platform
