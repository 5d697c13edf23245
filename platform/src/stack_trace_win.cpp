#include "platform/stack_trace.hpp"

#define WIN32_LEAN_AND_MEAN
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <dbghelp.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "fixed_text.hpp"

namespace platform {
using detail::add_frame_address;
using detail::append_frame;
using detail::append_source;
using detail::FixedText;

void prepare_stack_capture() {
  void* frames[2];
  ::RtlCaptureStackBackTrace(0, 2, frames, nullptr);
}

std::size_t capture_stack(std::span<void*> frames, std::size_t skip) {
  const DWORD wanted = static_cast<DWORD>(std::min<std::size_t>(frames.size(), 62));
  const std::size_t captured = ::RtlCaptureStackBackTrace(static_cast<DWORD>(skip + 1), wanted, frames.data(), nullptr);
  // A null return address is past the thread's first frame (some unwinders
  // walk on beyond it): the stack ends there.
  return static_cast<std::size_t>(std::find(frames.begin(), frames.begin() + captured, nullptr) - frames.begin());
}

std::string describe_stack(std::span<void* const> frames) {
  const HANDLE process = ::GetCurrentProcess();
  ::SymSetOptions(SYMOPT_UNDNAME | SYMOPT_LOAD_LINES | SYMOPT_DEFERRED_LOADS);
  const bool symbols = ::SymInitialize(process, nullptr, TRUE) != FALSE;
  std::string out;
  for (std::size_t i = 0; i < frames.size(); ++i) {
    const DWORD64 address = reinterpret_cast<std::uintptr_t>(frames[i]) - 1;
    alignas(SYMBOL_INFO) char storage[sizeof(SYMBOL_INFO) + MAX_SYM_NAME];
    auto* symbol = reinterpret_cast<SYMBOL_INFO*>(storage);
    symbol->SizeOfStruct = sizeof(SYMBOL_INFO);
    symbol->MaxNameLen = MAX_SYM_NAME;
    DWORD64 displacement = 0;
    const bool named = symbols && ::SymFromAddr(process, address, &displacement, symbol);
    append_frame(out, i, named ? std::string_view(symbol->Name, symbol->NameLen) : std::string_view(), frames[i]);
    // The debug information read here has no columns (the second value is the
    // address's byte offset within the line's code).
    IMAGEHLP_LINE64 line{};
    line.SizeOfStruct = sizeof(line);
    DWORD line_displacement = 0;
    if (symbols && ::SymGetLineFromAddr64(process, address, &line_displacement, &line))
      append_source(out, line.FileName, line.LineNumber);
  }
  if (symbols) ::SymCleanup(process);
  return out;
}

std::size_t describe_stack_in_place(std::span<void* const> frames, std::span<char> out) {
  FixedText text(out);
  for (std::size_t i = 0; i < frames.size(); ++i) {
    add_frame_address(text, i, frames[i]);
    HMODULE module = nullptr;
    if (frames[i] != nullptr &&
        ::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                             static_cast<LPCWSTR>(frames[i]), &module) &&
        reinterpret_cast<std::uintptr_t>(frames[i]) >= reinterpret_cast<std::uintptr_t>(module)) {
      char name[MAX_PATH];
      const DWORD length = ::GetModuleFileNameA(module, name, MAX_PATH);
      std::string_view module_name(name, length);
      const auto slash = module_name.find_last_of("\\/");
      if (slash != std::string_view::npos) module_name.remove_prefix(slash + 1);
      text.add(" (");
      text.add(module_name);
      text.add("+0x");
      text.add_unsigned(reinterpret_cast<std::uintptr_t>(frames[i]) - reinterpret_cast<std::uintptr_t>(module), 16);
      text.add(")");
    }
  }
  return text.used();
}

}  // namespace platform
