// The folder-open command of the Windows shell-open test, registered in the
// test's Wine prefix as `"<this program>" "<record file>" "%1"`. It appends
// one line to the record file: its second argument, a tab and its process id,
// as UTF-16 in one write, then exits with 0.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include <string>

int main() {
  int argc = 0;
  wchar_t** argv = ::CommandLineToArgvW(::GetCommandLineW(), &argc);
  if (argv == nullptr || argc != 3) return 2;
  std::wstring line = argv[2];
  line += L'\t';
  line += std::to_wstring(::GetCurrentProcessId());
  line += L'\n';
  const HANDLE record = ::CreateFileW(argv[1], FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                      OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (record == INVALID_HANDLE_VALUE) return 3;
  DWORD written = 0;
  const DWORD size = static_cast<DWORD>(line.size() * sizeof(wchar_t));
  const bool whole = ::WriteFile(record, line.data(), size, &written, nullptr) && written == size;
  ::CloseHandle(record);
  return whole ? 0 : 4;
}
