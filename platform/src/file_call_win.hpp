#pragma once
// How the Windows sources of this layer hand a name to a file call: the name
// is made with windows_file_call_path (platform/windows_path.hpp) and given
// to the call through file_call_name, which notes a plain name that Windows
// would refuse at its length (take_plain_long_paths).

#include <string_view>

namespace platform::detail {

enum class FileCall {
  Other,       // open, rename, remove, attributes, listing, start a program: 260 characters
  MakeFolder,  // CreateDirectoryW: 248 characters
};

// `name` (NUL-terminated) as the call takes it.
const wchar_t* file_call_name(std::wstring_view name, FileCall call = FileCall::Other);

}  // namespace platform::detail
