/*
 * Captures and describes call stacks on Linux with glibc's backtrace, the elfutils libdwfl library
 * and the loader's dladdr. prepare_stack_capture makes a first capture and starts building a table
 * of the program's own functions. describe_stack_in_place then uses that table and dladdr to write
 * frames into a caller's fixed buffer. describe_stack opens a fresh libdwfl session on this
 * process, with separate debug files allowed, for demangled names and source lines. capture_stack
 * leaves out its own frame plus any number the caller asks to skip.
 */
#include "platform/stack_trace.hpp"

#include <cxxabi.h>
#include <dlfcn.h>
#include <elfutils/libdwfl.h>
#include <execinfo.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>
#include <system_error>
#include <vector>

#include "fixed_text.hpp"
#include "function_table.hpp"

namespace platform {
namespace {

// Frames deeper than this are never captured, whatever the caller's span holds.
constexpr std::size_t kMaxFrames = 256;

using detail::add_frame_address;
using detail::append_frame;
using detail::append_source;
using detail::FixedText;
using detail::function_table;
using detail::FunctionTable;

// For example, "/usr/lib/libc.so.6" gives "libc.so.6"; a null path gives an empty name.
std::string_view base_name(const char* path) {
  std::string_view name = path != nullptr ? path : "";
  const auto slash = name.rfind('/');
  return slash == std::string_view::npos ? name : name.substr(slash + 1);
}

// Return addresses point after the call: the call itself is one byte before.
Dwarf_Addr call_site(void* frame) { return static_cast<Dwarf_Addr>(reinterpret_cast<std::uintptr_t>(frame)) - 1; }

// Lets unique_ptr end a libdwfl session with dwfl_end.
struct DwflDeleter {
  void operator()(Dwfl* dwfl) const { dwfl_end(dwfl); }
};

// Names only, from each module's own symbol tables: no search for separate
// debug files (slow, and it may ask a debuginfod server).
int no_debuginfo(Dwfl_Module*, void**, const char*, Dwarf_Addr, const char*, const char*, GElf_Word, char**) {
  // The negative return reports that no debug file exists, so libdwfl keeps to the module's own
  // symbol tables.
  return -1;
}

// `with_debuginfo` also looks for separate debug files (for source lines).
std::unique_ptr<Dwfl, DwflDeleter> open_own_process(bool with_debuginfo = true) {
  static char* debuginfo_path = nullptr;
  static const Dwfl_Callbacks full = {
      dwfl_linux_proc_find_elf, dwfl_standard_find_debuginfo, nullptr, &debuginfo_path};
  static const Dwfl_Callbacks names_only = {dwfl_linux_proc_find_elf, no_debuginfo, nullptr, &debuginfo_path};
  // The callback sets are static, as the session keeps pointing at them after this returns.
  std::unique_ptr<Dwfl, DwflDeleter> dwfl(dwfl_begin(with_debuginfo ? &full : &names_only));
  if (!dwfl) return dwfl;
  // Modules are reported from this process's own memory map. If that fails, the session is
  // dropped, so callers see null and fall back to bare addresses.
  if (dwfl_linux_proc_report(dwfl.get(), ::getpid()) != 0 || dwfl_report_end(dwfl.get(), nullptr, nullptr) != 0)
    dwfl.reset();
  return dwfl;
}

// Names that are not mangled C++ names make demangling fail and come back unchanged.
std::string demangled(const char* name) {
  int status = 0;
  // The demangler's result is allocated with malloc, hence the free deleter.
  std::unique_ptr<char, decltype(&std::free)> plain(abi::__cxa_demangle(name, nullptr, nullptr, &status), &std::free);
  return status == 0 && plain ? std::string(plain.get()) : std::string(name);
}

void add_module_functions(Dwfl_Module* module, FunctionTable& table, char*& demangle_buffer,
                          std::size_t& demangle_size) {
  const int count = dwfl_module_getsymtab(module);
  // Index 0 of an ELF symbol table is the null symbol, so the loop starts at 1. A count of -1 for
  // a module without a table runs no iterations.
  for (int i = 1; i < count; ++i) {
    GElf_Sym symbol{};
    GElf_Addr address = 0;
    GElf_Word section = 0;
    const char* name = dwfl_module_getsym_info(module, i, &symbol, &address, &section, nullptr, nullptr);
    // Undefined, unnamed and zero-size symbols give no address range to name.
    if (name == nullptr || *name == '\0' || symbol.st_size == 0 || section == SHN_UNDEF) continue;
    const int type = GELF_ST_TYPE(symbol.st_info);
    if (type != STT_FUNC && type != STT_GNU_IFUNC) continue;
    int status = -1;
    // The demangler may grow the shared buffer and return a new pointer. That pointer is kept so
    // the next call reuses it and the caller frees it once.
    char* plain = abi::__cxa_demangle(name, demangle_buffer, &demangle_size, &status);
    if (status == 0 && plain != nullptr) {
      demangle_buffer = plain;
      name = plain;
    }
    table.add(static_cast<std::uintptr_t>(address), static_cast<std::uintptr_t>(address + symbol.st_size), name);
  }
}

const FunctionTable* build_function_table() {
  // Symbol names only: no separate debug files are searched while the table is built.
  const auto dwfl = open_own_process(false);
  if (!dwfl) return nullptr;
  auto table = std::make_unique<FunctionTable>();
  // The program's own module: the shared libraries' exported functions are
  // named by the loader (dladdr) in the signal handler as well.
  const auto own = reinterpret_cast<Dwarf_Addr>(&build_function_table);
  // The module that holds build_function_table's own address is the program itself.
  if (Dwfl_Module* module = dwfl_addrmodule(dwfl.get(), own)) {
    char* buffer = nullptr;
    std::size_t size = 0;
    add_module_functions(module, *table, buffer, size);
    std::free(buffer);
  }
  // finish runs once all functions are added, before the table is handed out.
  table->finish();
  // The table outlives this call; release passes its ownership on as a raw pointer.
  return table.release();
}

}  // namespace

void prepare_stack_capture() {
  std::array<void*, 2> frames{};
  ::backtrace(frames.data(), static_cast<int>(frames.size()));
  // A first backtrace call may load the unwinder library, so it is made here before any capture
  // that matters. Then the table build is handed build_function_table; until it is ready,
  // function_table() may return null.
  detail::start_building_function_table(build_function_table);
}

std::size_t capture_stack(std::span<void*> frames, std::size_t skip) {
  std::array<void*, kMaxFrames> all{};
  const int captured = ::backtrace(all.data(), static_cast<int>(all.size()));
  // For example, with skip=1 and 10 frames captured, first is 2 and up to 8 frames are copied. If
  // 2 or fewer are captured, 0 is returned.
  const std::size_t first = skip + 1;  // leave out capture_stack itself
  if (captured <= 0 || static_cast<std::size_t>(captured) <= first) return 0;
  const std::size_t count = std::min(frames.size(), static_cast<std::size_t>(captured) - first);
  std::copy_n(all.begin() + static_cast<std::ptrdiff_t>(first), count, frames.begin());
  return count;
}

std::string describe_stack(std::span<void* const> frames) {
  const auto dwfl = open_own_process();
  std::string out;
  for (std::size_t i = 0; i < frames.size(); ++i) {
    const Dwarf_Addr address = call_site(frames[i]);
    // Without a session, every frame is listed with its address only.
    Dwfl_Module* module = dwfl ? dwfl_addrmodule(dwfl.get(), address) : nullptr;
    const char* name = module != nullptr ? dwfl_module_addrname(module, address) : nullptr;
    append_frame(out, i, name != nullptr ? demangled(name) : std::string(), frames[i]);
    Dwfl_Line* line = module != nullptr ? dwfl_module_getsrc(module, address) : nullptr;
    int line_number = 0;
    int column = 0;
    const char* file =
        line != nullptr ? dwfl_lineinfo(line, nullptr, &line_number, &column, nullptr, nullptr) : nullptr;
    // A source position is added only for frames whose module has line information.
    if (file != nullptr) append_source(out, file, static_cast<unsigned>(line_number), static_cast<unsigned>(column));
  }
  return out;
}

std::size_t describe_stack_in_place(std::span<void* const> frames, std::span<char> out) {
  // A null table just leaves frames without function names from it.
  const FunctionTable* functions = function_table();
  FixedText text(out);
  for (std::size_t i = 0; i < frames.size(); ++i) {
    add_frame_address(text, i, frames[i]);
    // The offset printed below uses the return address itself, while names are looked up at the
    // call site one byte before it.
    const auto address = reinterpret_cast<std::uintptr_t>(frames[i]);
    const std::string_view function =
        functions != nullptr ? functions->name_of(static_cast<std::uintptr_t>(call_site(frames[i])))
                             : std::string_view{};
    if (!function.empty()) {
      text.add(" ");
      text.add(function);
    }
    Dl_info info{};
    if (::dladdr(reinterpret_cast<void*>(call_site(frames[i])), &info) != 0) {
      text.add(" ");
      // The loader's symbol name is used only when the table gave none, for example for a shared
      // library's exported function.
      if (function.empty() && info.dli_sname != nullptr) {
        text.add(info.dli_sname);
        text.add(" ");
      }
      text.add("(");
      text.add(base_name(info.dli_fname));
      text.add("+0x");
      // The offset from the module's load base, in hex. For example, a frame at 0x7f0000001234 in
      // a module based at 0x7f0000000000 prints as "+0x1234".
      text.add_unsigned(address - reinterpret_cast<std::uintptr_t>(info.dli_fbase), 16);
      text.add(")");
    }
  }
  // The number of characters written into out.
  return text.used();
}

}  // namespace platform
