// The child program of the Windows child-process tests. Its first argument
// chooses what it does:
//   echo            copies its standard input to its standard output until
//                   the end, then exits with 0
//   arguments CODE  writes each later argument as UTF-8 followed by a NUL
//                   byte, then exits with CODE
//   handle VALUE    writes "open" when VALUE (decimal) is a handle of this
//                   process, else "closed", then waits for the end of its
//                   standard input and exits with 0
//   sleep           sleeps for a minute
//   memory          writes its physical memory and memory limit in bytes as
//                   platform::memory_size reports them ("none" for no
//                   limit), separated by a blank, then exits with 0
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <shellapi.h>

#include <cstdint>
#include <cwchar>
#include <string>

#include "platform/memory_size.hpp"

namespace {

void write_out(const void* bytes, DWORD size) {
  const HANDLE out = ::GetStdHandle(STD_OUTPUT_HANDLE);
  const char* at = static_cast<const char*>(bytes);
  while (size > 0) {
    DWORD done = 0;
    if (!::WriteFile(out, at, size, &done, nullptr)) ::ExitProcess(90);
    at += done;
    size -= done;
  }
}

// Reads standard input to its end; with `echo`, writes it back.
void drain_input(bool echo) {
  char buffer[4096];
  DWORD got = 0;
  while (::ReadFile(::GetStdHandle(STD_INPUT_HANDLE), buffer, sizeof buffer, &got, nullptr) && got > 0) {
    if (echo) write_out(buffer, got);
  }
}

std::string utf8(const wchar_t* text) {
  const int length = ::WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(length > 0 ? length : 1), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), length, nullptr, nullptr);
  out.pop_back();  // the NUL
  return out;
}

}  // namespace

int main() {
  int count = 0;
  wchar_t** arguments = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  if (arguments == nullptr || count < 2) return 64;
  const std::wstring mode = arguments[1];
  if (mode == L"echo") {
    drain_input(true);
    return 0;
  }
  if (mode == L"arguments" && count >= 3) {
    for (int i = 3; i < count; ++i) {
      const std::string text = utf8(arguments[i]);
      write_out(text.c_str(), static_cast<DWORD>(text.size() + 1));
    }
    return std::wcstol(arguments[2], nullptr, 10);
  }
  if (mode == L"handle" && count >= 3) {
    const auto value = static_cast<std::uintptr_t>(std::wcstoull(arguments[2], nullptr, 10));
    DWORD flags = 0;
    const bool open = ::GetHandleInformation(reinterpret_cast<HANDLE>(value), &flags) != FALSE;
    write_out(open ? "open" : "closed", open ? 4 : 6);
    drain_input(false);
    return 0;
  }
  if (mode == L"memory") {
    const platform::MemorySize size = platform::memory_size();
    const std::string text =
        std::to_string(size.physical) + " " + (size.limit ? std::to_string(*size.limit) : std::string("none"));
    write_out(text.data(), static_cast<DWORD>(text.size()));
    return 0;
  }
  if (mode == L"sleep") {
    ::Sleep(60000);
    return 0;
  }
  return 64;
}
