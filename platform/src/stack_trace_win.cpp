/*
 * Captures and describes call stacks on Windows. The program's own functions are named by a table
 * built from the COFF symbol table of its image file, which is read through a MappedFile. Other
 * modules are named by the debug-help library, which also supplies source lines in describe_stack.
 * describe_stack_in_place uses only the prebuilt table and the loader's module lookup to write
 * into a caller's fixed buffer. prepare_stack_capture makes one capture and starts the table's
 * build.
 */
#include "platform/stack_trace.hpp"

#include "windows_api.hpp"
#include <dbghelp.h>

#include <cxxabi.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>
#include <system_error>

#include "fixed_text.hpp"
#include "function_table.hpp"
#include "platform/mapped_file.hpp"

namespace platform {
namespace {
using detail::add_frame_address;
using detail::append_frame;
using detail::append_source;
using detail::FixedText;
using detail::function_table;
using detail::FunctionTable;

// The module that holds this code (the program: it is linked statically).
HMODULE own_module() {
  // The module is found from this function's own address without raising its reference count, so
  // there is nothing to release; on failure module stays null.
  HMODULE module = nullptr;
  ::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<LPCWSTR>(&own_module), &module);
  return module;
}

// Little-endian fields of the image file, read where they lie.
template <class T>
bool read_field(std::span<const std::byte> bytes, std::size_t offset, T& value) {
  // The test is written so it cannot overflow. For example, with 100 bytes, an offset of 98 and a
  // 4-byte field, 2 is less than 4 and the read is refused.
  if (offset > bytes.size() || bytes.size() - offset < sizeof(T)) return false;
  // Copying avoids reading a misaligned field in place.
  std::memcpy(&value, bytes.data() + offset, sizeof(T));
  return true;
}

// The functions of the module's COFF symbol table, which the linker keeps
// in the image file unless it is stripped (Windows' debug-help library reads
// no GCC debug information, so without this the frames have no names). Each
// function ends where the next begins, or with its section.
void add_image_functions(std::span<const std::byte> image, std::uintptr_t base, FunctionTable& table) {
  std::uint32_t pe_offset = 0;
  std::uint32_t signature = 0;
  // pe_offset comes from the field at 0x3C, and the signature found there must match before any
  // header that follows is read.
  if (!read_field(image, 0x3C, pe_offset) || !read_field(image, pe_offset, signature) || signature != 0x00004550)
    return;
  IMAGE_FILE_HEADER header{};
  // A stripped image has no symbol table pointer and adds no functions.
  if (!read_field(image, pe_offset + 4, header) || header.PointerToSymbolTable == 0) return;
  // The section headers follow the file header and its optional header.
  const std::size_t sections_at = pe_offset + 4 + sizeof(IMAGE_FILE_HEADER) + header.SizeOfOptionalHeader;
  constexpr std::size_t kSymbolSize = 18;  // IMAGE_SYMBOL, packed
  const std::size_t strings_at =
      static_cast<std::size_t>(header.PointerToSymbolTable) + std::size_t{header.NumberOfSymbols} * kSymbolSize;
  // A table that would begin past the end of the file means a malformed image, and nothing is
  // read.
  if (strings_at > image.size()) return;
  const auto* string_table = reinterpret_cast<const char*>(image.data() + strings_at);
  const std::size_t strings_size = image.size() - strings_at;

  char* demangle_buffer = nullptr;
  std::size_t demangle_size = 0;
  for (std::size_t i = 0; i < header.NumberOfSymbols; ++i) {
    const std::size_t at = header.PointerToSymbolTable + i * kSymbolSize;
    std::array<char, 8> short_name{};
    std::uint32_t value = 0;
    std::int16_t section = 0;
    std::uint16_t type = 0;
    std::uint8_t storage = 0;
    std::uint8_t aux = 0;
    if (!read_field(image, at, short_name) || !read_field(image, at + 8, value) ||
        !read_field(image, at + 12, section) || !read_field(image, at + 14, type) ||
        !read_field(image, at + 16, storage) || !read_field(image, at + 17, aux))
      break;
    // Auxiliary records follow their symbol; skipping them keeps them from being read as symbols.
    i += aux;
    const bool function = (type & 0x30) == (IMAGE_SYM_DTYPE_FUNCTION << 4);
    // Section numbers count from 1; zero and negative values are special sections with no address
    // range.
    if (!function || section <= 0 || section > header.NumberOfSections ||
        (storage != IMAGE_SYM_CLASS_EXTERNAL && storage != IMAGE_SYM_CLASS_STATIC))
      continue;
    IMAGE_SECTION_HEADER section_header{};
    if (!read_field(image, sections_at + (static_cast<std::size_t>(section) - 1) * sizeof(IMAGE_SECTION_HEADER),
                    section_header) ||
        value >= section_header.Misc.VirtualSize)
      continue;
    std::string_view name;
    std::uint32_t long_name = 0;
    std::memcpy(&long_name, short_name.data(), 4);
    // Four zero bytes mean the name is long, and the next four give its offset in the string
    // table.
    if (long_name == 0) {
      std::uint32_t offset = 0;
      std::memcpy(&offset, short_name.data() + 4, 4);
      if (offset >= strings_size) continue;
      // strnlen stops at the end of the table, so an unterminated last string cannot be read past
      // the file.
      name = std::string_view(string_table + offset, strnlen(string_table + offset, strings_size - offset));
    } else {
      // Short names fill up to 8 bytes and have no NUL when all 8 are used.
      name = std::string_view(short_name.data(), strnlen(short_name.data(), short_name.size()));
    }
    if (name.empty()) continue;
    // A NUL-terminated copy is needed because the demangler takes a C string.
    const std::string mangled(name);
    int status = -1;
    char* plain = abi::__cxa_demangle(mangled.c_str(), demangle_buffer, &demangle_size, &status);
    if (status == 0 && plain != nullptr) {
      demangle_buffer = plain;
      name = plain;
    }
    // Section addresses are relative to the load base. For example, base 0x140000000, section
    // address 0x1000 and value 0x20 give 0x140001020.
    const std::uintptr_t section_start = base + section_header.VirtualAddress;
    // Each function provisionally ends with its section; build_function_table trims it to the next
    // function's start.
    table.add(section_start + value, section_start + section_header.Misc.VirtualSize, name);
  }
  std::free(demangle_buffer);
}

const FunctionTable* build_function_table() {
  const HMODULE module = own_module();
  wchar_t path[MAX_PATH * 4];
  const DWORD length = module != nullptr ? ::GetModuleFileNameW(module, path, MAX_PATH * 4) : 0;
  // A length equal to the buffer size means the path was cut off, so no table is built.
  if (length == 0 || length >= MAX_PATH * 4) return nullptr;
  std::error_code error;
  const MappedFile image = MappedFile::open(std::filesystem::path(std::wstring(path, length)), error);
  // The image is read from its file on disk; without it there is no table.
  if (error) return nullptr;
  auto table = std::make_unique<FunctionTable>();
  // The module handle is its load address, which is the base for the section addresses.
  add_image_functions(image.bytes(), reinterpret_cast<std::uintptr_t>(module), *table);
  table->finish();
  // A function ends where the next one begins.
  auto& functions = table->functions;
  // For example, f at 0x1000 with section end 0x5000, followed by g at 0x1200, gets 0x1200 as its
  // end.
  for (std::size_t i = 0; i + 1 < functions.size(); ++i)
    functions[i].end = std::min(functions[i].end, functions[i + 1].start);
  return table.release();
}

// The module's file name (without its folder) as UTF-8, in place.
void add_module_name(FixedText& text, HMODULE module) {
  wchar_t path[MAX_PATH];
  // Longer paths are cut off at MAX_PATH characters.
  const DWORD length = ::GetModuleFileNameW(module, path, MAX_PATH);
  DWORD start = 0;
  // start ends up just after the last separator, so only the file name is converted.
  for (DWORD i = 0; i < length; ++i) {
    if (path[i] == L'\\' || path[i] == L'/') start = i + 1;
  }
  // Three UTF-8 bytes are allowed for each UTF-16 unit.
  char name[MAX_PATH * 3];
  const int size = ::WideCharToMultiByte(CP_UTF8, 0, path + start, static_cast<int>(length - start), name,
                                         static_cast<int>(sizeof name), nullptr, nullptr);
  // A failed conversion gives a size of 0 and adds nothing.
  text.add(std::string_view(name, size > 0 ? static_cast<std::size_t>(size) : 0));
}

// Return addresses point after the call: the call itself is one byte before.
std::uintptr_t call_site(void* frame) { return reinterpret_cast<std::uintptr_t>(frame) - 1; }

}  // namespace

void prepare_stack_capture() {
  void* frames[2];
  ::RtlCaptureStackBackTrace(0, 2, frames, nullptr);
  // The one capture above is made up front, before the table build is started.
  detail::start_building_function_table(build_function_table);
}

std::size_t capture_stack(std::span<void*> frames, std::size_t skip) {
  // At most 62 frames are asked for, whatever the span's size.
  const DWORD wanted = static_cast<DWORD>(std::min<std::size_t>(frames.size(), 62));
  // skip + 1 also leaves out capture_stack's own frame.
  const std::size_t captured = ::RtlCaptureStackBackTrace(static_cast<DWORD>(skip + 1), wanted, frames.data(), nullptr);
  // A null return address is past the thread's first frame (some unwinders
  // walk on beyond it): the stack ends there.
  return static_cast<std::size_t>(std::find(frames.begin(), frames.begin() + captured, nullptr) - frames.begin());
}

std::string describe_stack(std::span<void* const> frames) {
  const FunctionTable* functions = function_table();
  const HANDLE process = ::GetCurrentProcess();
  ::SymSetOptions(SYMOPT_UNDNAME | SYMOPT_LOAD_LINES | SYMOPT_DEFERRED_LOADS);
  // With symbol handling unavailable, names come from the table only and no source lines are
  // added.
  const bool symbols = ::SymInitialize(process, nullptr, TRUE) != FALSE;
  std::string out;
  for (std::size_t i = 0; i < frames.size(); ++i) {
    const DWORD64 address = call_site(frames[i]);
    // SYMBOL_INFO ends in its name, so the storage leaves room for MAX_SYM_NAME characters after
    // it.
    alignas(SYMBOL_INFO) char storage[sizeof(SYMBOL_INFO) + MAX_SYM_NAME];
    auto* symbol = reinterpret_cast<SYMBOL_INFO*>(storage);
    symbol->SizeOfStruct = sizeof(SYMBOL_INFO);
    symbol->MaxNameLen = MAX_SYM_NAME;
    DWORD64 displacement = 0;
    // The program's own functions by the table, with their full names;
    // the rest (system libraries) by the debug-help library.
    std::string_view name = functions != nullptr ? functions->name_of(call_site(frames[i])) : std::string_view();
    // The debug-help lookup runs only when the table has no name for the address.
    if (name.empty() && symbols && ::SymFromAddr(process, address, &displacement, symbol))
      name = std::string_view(symbol->Name, symbol->NameLen);
    append_frame(out, i, name, frames[i]);
    // The debug information read here has no columns (the second value is the
    // address's byte offset within the line's code).
    IMAGEHLP_LINE64 line{};
    line.SizeOfStruct = sizeof(line);
    DWORD line_displacement = 0;
    if (symbols && ::SymGetLineFromAddr64(process, address, &line_displacement, &line))
      append_source(out, line.FileName, line.LineNumber);
  }
  // Symbol handling is cleaned up only when it was set up.
  if (symbols) ::SymCleanup(process);
  return out;
}

std::size_t describe_stack_in_place(std::span<void* const> frames, std::span<char> out) {
  const FunctionTable* functions = function_table();
  FixedText text(out);
  for (std::size_t i = 0; i < frames.size(); ++i) {
    add_frame_address(text, i, frames[i]);
    const std::string_view function =
        functions != nullptr && frames[i] != nullptr ? functions->name_of(call_site(frames[i])) : std::string_view();
    if (!function.empty()) {
      text.add(" ");
      text.add(function);
    }
    HMODULE module = nullptr;
    if (frames[i] != nullptr &&
        ::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                             static_cast<LPCWSTR>(frames[i]), &module) &&
        reinterpret_cast<std::uintptr_t>(frames[i]) >= reinterpret_cast<std::uintptr_t>(module)) {
      text.add(" (");
      add_module_name(text, module);
      text.add("+0x");
      // The frame's offset from its module base, in hex; a frame 0x1234 past the base prints
      // "+0x1234".
      text.add_unsigned(reinterpret_cast<std::uintptr_t>(frames[i]) - reinterpret_cast<std::uintptr_t>(module), 16);
      text.add(")");
    }
  }
  // The number of characters written into out.
  return text.used();
}

}  // namespace platform
