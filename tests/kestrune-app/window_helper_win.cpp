// What the Windows window tests need from inside the Wine prefix, beside the
// running kestrune.exe (the shell script drives the rest with X tools):
//   kestrune-window-helper game FOLDER [N]    writes the test game under FOLDER
//                                             (N more materials in a second
//                                             container) and prints the path
//                                             of its first index
//   kestrune-window-helper long-name-game FOLDER
//                                             writes a game of three materials,
//                                             the first named with 270
//                                             characters, and prints its index
//   kestrune-window-helper images FOLDER N    writes a game of N small
//                                             images under FOLDER and prints
//                                             the path of its index
//   kestrune-window-helper close-while-writing TITLE FOLDER
//                                             asks the window to close (as
//                                             its close button does) as soon
//                                             as FOLDER holds an export's
//                                             temporary file
//   kestrune-window-helper drop TITLE PATH... drops the files on the window
//   kestrune-window-helper clipboard          prints the clipboard's text
//   kestrune-window-helper icon TITLE         prints whether the window's
//                                             program has an icon
//   kestrune-window-helper choices TITLE      prints the entries of the drop-
//                                             down lists in that window
//   kestrune-window-helper box TITLE          prints the message box's owner,
//                                             icon, text and buttons (with
//                                             their centres on the screen)
// Texts go in and out as UTF-8, written as they are (no line ends added to
// the clipboard's).
//
// A drop is what the shell does when files are dragged onto a window that
// accepts them: WM_DROPFILES whose HDROP is a DROPFILES block in the
// receiving process's memory (the program's own DragQueryFileW reads it
// there). The block is written into the program with WriteProcessMemory.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// After windows.h, which they need.
#include <shellapi.h>
#include <shlobj.h>

#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "testkit/audio/audio_fixtures.hpp"
#include "testkit/catalog/containers.hpp"
#include "testkit/catalog/data_file.hpp"
#include "testkit/model/model_writer.hpp"
#include "testkit/texdb/texdb_writer.hpp"

namespace {

namespace fs = std::filesystem;
namespace tk = testkit::catalog;
namespace mk = testkit::model;

std::string narrow(const std::wstring& text) {
  if (text.empty()) return {};
  const int length =
      ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(length), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), length, nullptr,
                        nullptr);
  return out;
}

void print_line(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

// A 64 x 64 R8G8B8A8 image of four opaque quadrants: red top left, green
// top right, blue bottom left, white bottom right.
tk::ByteVec quadrant_pixels() {
  tk::ByteVec pixels;
  for (int y = 0; y < 64; ++y) {
    for (int x = 0; x < 64; ++x) {
      const bool right = x >= 32;
      const bool bottom = y >= 32;
      const std::uint8_t r = (!bottom && !right) || (bottom && right) ? 255 : 0;
      const std::uint8_t g = (!bottom && right) || (bottom && right) ? 255 : 0;
      const std::uint8_t b = bottom ? 255 : 0;
      pixels.insert(pixels.end(), {r, g, b, 255});
    }
  }
  return pixels;
}

// A static model of one mesh, a quad of two triangles.
tk::ByteVec quad_model() {
  mk::StaticModel model;
  model.style = mk::Style::Index;
  model.mesh_names = {"quad"};
  mk::StaticMesh mesh;
  const float corners[4][2] = {{-1, -1}, {1, -1}, {-1, 1}, {1, 1}};
  for (const auto& corner : corners) {
    mk::Vertex v;
    v.position = {corner[0], corner[1], 0.0f};
    v.normal = {128, 128, 255};
    mesh.vertices.push_back(v);
  }
  mesh.dequantisation.position_scale = {1, 1, 1};
  mesh.dequantisation.uv_scale = {1, 1};
  mesh.indices = {0, 1, 2, 2, 1, 3};
  model.meshes = {mesh};
  return mk::write_static_model(model);
}

// An index-style game under `root`: base/chunk1.index holds an image, a
// material (a declaration of three lines), a static model and a sound (its
// stream, 40 seconds of a stereo tone, in base/english.streamed). Returns
// the index's path. `extra` more materials, named "material_00" and on,
// are in base/chunk2.index (the same game's second container).
fs::path write_game(const fs::path& root, int extra) {
  tk::GameFolder game(root, tk::GameFolder::Style::Index);
  fs::create_directories(root / "virtualtextures");  // an index-style game's page files (none here)
  const tk::ByteVec stream = testkit::audio::vorbis_tone(2, 44100, 40 * 44100);
  tk::DataFileBuilder bank;
  const auto at = static_cast<std::uint32_t>(bank.add(stream, 64));
  bank.write(game.base() / "english.streamed");
  const auto size = static_cast<std::uint32_t>(stream.size());
  const std::vector<testkit::audio::BankRecord> records = {{"english", size}};
  // The stream's format record: 2 channels (u16 at 22), 44100 Hz (u32 at 24).
  tk::ByteVec sound = testkit::audio::sound_index(records);
  const std::size_t format = 8 + 24 * records.size();
  sound[format + 22] = 2;
  const std::uint32_t rate = 44100;
  for (int i = 0; i < 4; ++i) sound[format + 24 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(rate >> (8 * i));
  auto voice = tk::IndexEntryDescription::plain("sample", "vo/hello.wem", sound);
  voice.stream_records = {tk::stream_record("english", at, size)};

  tk::IndexContainer chunk;
  chunk.entries = {
      tk::IndexEntryDescription::deflated("image", "textures/quadrants.tga",
                                          testkit::texdb::index_image(3, 64, 64, quadrant_pixels())),
      tk::IndexEntryDescription::plain("material", "stone", tk::bytes_of("{\n}\n")),
      tk::IndexEntryDescription::deflated("model", "models/quad.lwo", quad_model()),
      voice,
  };
  const fs::path index = game.base() / "chunk1.index";
  chunk.write(index);
  if (extra > 0) {
    tk::IndexContainer second;
    for (int i = 0; i < extra; ++i) {
      const std::string name = std::string(i < 10 ? "material_0" : "material_") + std::to_string(i);
      second.entries.push_back(tk::IndexEntryDescription::plain("material", name, tk::bytes_of("{\n}\n")));
    }
    second.write(game.base() / "chunk2.index");
  }
  return index;
}

// A game of three materials under `root` (base/chunk1.index, returned):
// "a" followed by 269 letters, then "b_material" and "c_material", so that
// the long name's row and the third row are drawn alike but for the name.
fs::path write_long_name_game(const fs::path& root) {
  tk::GameFolder game(root, tk::GameFolder::Style::Index);
  fs::create_directories(root / "virtualtextures");
  std::string long_name = "a";
  while (long_name.size() < 270) long_name += "_very_long_material_name";
  long_name.resize(270);
  tk::IndexContainer chunk;
  for (const std::string& name : {long_name, std::string("b_material"), std::string("c_material")}) {
    chunk.entries.push_back(tk::IndexEntryDescription::plain("material", name, tk::bytes_of("{\n}\n")));
  }
  const fs::path index = game.base() / "chunk1.index";
  chunk.write(index);
  return index;
}

// An index-style game under `root` whose base/chunk1.index holds `count`
// small images "textures/many_0000" and on (the quadrants of write_game),
// so many that their export takes a while. Returns the index's path.
fs::path write_images(const fs::path& root, int count) {
  tk::GameFolder game(root, tk::GameFolder::Style::Index);
  fs::create_directories(root / "virtualtextures");
  const auto image =
      tk::IndexEntryDescription::deflated("image", "", testkit::texdb::index_image(3, 64, 64, quadrant_pixels()));
  tk::IndexContainer chunk;
  for (int i = 0; i < count; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "textures/many_%04d.tga", i);
    chunk.entries.push_back(image);
    chunk.entries.back().first_name = chunk.entries.back().second_name = name;
  }
  const fs::path index = game.base() / "chunk1.index";
  chunk.write(index);
  return index;
}

HWND window_titled(const std::wstring& title) {
  // The window may still be on its way.
  for (int i = 0; i < 100; ++i) {
    if (HWND window = ::FindWindowW(nullptr, title.c_str())) return window;
    ::Sleep(100);
  }
  return nullptr;
}

// Looks into `folder` every 10 ms (for 60 s at most) until it holds a
// temporary file of a file being written (".kestrune-*.tmp"), and posts
// WM_CLOSE to the window at once (what its close button and Alt+F4 send).
int close_while_writing(HWND window, const std::wstring& folder) {
  const std::wstring pattern = folder + L"\\.kestrune-*.tmp";
  for (int i = 0; i < 6000; ++i) {
    int temporaries = 0;
    WIN32_FIND_DATAW found{};
    const HANDLE search = ::FindFirstFileW(pattern.c_str(), &found);
    if (search != INVALID_HANDLE_VALUE) {
      do ++temporaries;
      while (::FindNextFileW(search, &found));
      ::FindClose(search);
    }
    if (temporaries > 0) {
      ::PostMessageW(window, WM_CLOSE, 0, 0);
      print_line("closed while " + std::to_string(temporaries) + " temporary files were there");
      return 0;
    }
    ::Sleep(10);
  }
  print_line("no temporary file appeared in 60 s");
  return 1;
}

int drop(HWND window, const std::vector<std::wstring>& paths) {
  std::wstring list;
  for (const std::wstring& path : paths) list.append(path).push_back(L'\0');
  list.push_back(L'\0');
  std::vector<char> block(sizeof(DROPFILES) + list.size() * sizeof(wchar_t));
  DROPFILES header{};
  header.pFiles = sizeof(DROPFILES);
  header.pt = {40, 40};
  header.fNC = FALSE;
  header.fWide = TRUE;
  std::memcpy(block.data(), &header, sizeof header);
  std::memcpy(block.data() + sizeof header, list.data(), list.size() * sizeof(wchar_t));

  DWORD process_id = 0;
  ::GetWindowThreadProcessId(window, &process_id);
  HANDLE process = ::OpenProcess(PROCESS_VM_OPERATION | PROCESS_VM_WRITE, FALSE, process_id);
  if (process == nullptr) {
    print_line("cannot open the window's process");
    return 1;
  }
  void* at = ::VirtualAllocEx(process, nullptr, block.size(), MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
  const bool written = at != nullptr && ::WriteProcessMemory(process, at, block.data(), block.size(), nullptr);
  ::CloseHandle(process);
  if (!written) {
    print_line("cannot write the drop into the window's process");
    return 1;
  }
  if (!::PostMessageW(window, WM_DROPFILES, reinterpret_cast<WPARAM>(at), 0)) {
    print_line("cannot post WM_DROPFILES");
    return 1;
  }
  return 0;
}

int clipboard() {
  for (int i = 0; i < 50 && !::OpenClipboard(nullptr); ++i) ::Sleep(100);
  HANDLE data = ::GetClipboardData(CF_UNICODETEXT);
  std::wstring text;
  if (data != nullptr) {
    if (const auto* chars = static_cast<const wchar_t*>(::GlobalLock(data))) {
      text = chars;
      ::GlobalUnlock(data);
    }
  }
  ::CloseClipboard();
  if (data == nullptr) {
    print_line("no text on the clipboard");
    return 1;
  }
  print_line(narrow(text));
  return 0;
}

// Whether the window's program has an icon of its own (the first of its
// executable).
int icon(HWND window) {
  DWORD process_id = 0;
  ::GetWindowThreadProcessId(window, &process_id);
  HANDLE process = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, process_id);
  std::wstring exe(32768, L'\0');
  DWORD length = static_cast<DWORD>(exe.size());
  const bool found = process != nullptr && ::QueryFullProcessImageNameW(process, 0, exe.data(), &length);
  if (process != nullptr) ::CloseHandle(process);
  if (!found) {
    print_line("cannot find the window's program");
    return 1;
  }
  exe.resize(length);
  const HICON own = ::ExtractIconW(::GetModuleHandleW(nullptr), exe.c_str(), 0);
  print_line(std::string("executable icon: ") + (reinterpret_cast<UINT_PTR>(own) > 1 ? "present" : "none"));
  return 0;
}

// Each combo box among the window's descendants: its entries, one a line.
int choices(HWND window) {
  std::vector<HWND> boxes;
  ::EnumChildWindows(
      window,
      [](HWND child, LPARAM found) -> BOOL {
        wchar_t name[64] = {};
        ::GetClassNameW(child, name, 64);
        if (::lstrcmpiW(name, L"ComboBox") == 0) reinterpret_cast<std::vector<HWND>*>(found)->push_back(child);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&boxes));
  for (HWND box : boxes) {
    const LRESULT count = ::SendMessageW(box, CB_GETCOUNT, 0, 0);
    for (LRESULT i = 0; i < count; ++i) {
      const LRESULT length = ::SendMessageW(box, CB_GETLBTEXTLEN, static_cast<WPARAM>(i), 0);
      if (length < 0) continue;
      std::wstring entry(static_cast<std::size_t>(length) + 1, L'\0');
      ::SendMessageW(box, CB_GETLBTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(entry.data()));
      entry.resize(static_cast<std::size_t>(length));
      print_line(narrow(entry));
    }
  }
  return 0;
}

// A window's text (a control's, of another process, too).
std::wstring text_of(HWND window) {
  const LRESULT length = ::SendMessageW(window, WM_GETTEXTLENGTH, 0, 0);
  std::wstring text(static_cast<std::size_t>(std::max<LRESULT>(length, 0)) + 1, L'\0');
  const LRESULT got = ::SendMessageW(window, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(text.data()));
  text.resize(static_cast<std::size_t>(std::max<LRESULT>(got, 0)));
  return text;
}

// A message box (the top one of that title): its owner's title, whether it
// shows an icon, its text and each button's caption with the centre of the
// button on the screen, a line each. (Which icon is not told: another
// process's icon handle differs from this one's for the same icon.)
int box(HWND window) {
  const HWND owner = ::GetWindow(window, GW_OWNER);
  print_line("owner: " + (owner != nullptr ? narrow(text_of(owner)) : std::string("none")));
  std::vector<HWND> children;
  ::EnumChildWindows(
      window,
      [](HWND child, LPARAM found) -> BOOL {
        reinterpret_cast<std::vector<HWND>*>(found)->push_back(child);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&children));
  for (HWND child : children) {
    wchar_t name[64] = {};
    ::GetClassNameW(child, name, 64);
    if (::lstrcmpiW(name, L"Static") == 0 && (::GetWindowLongW(child, GWL_STYLE) & SS_TYPEMASK) == SS_ICON) {
      print_line("icon");
    } else if (::lstrcmpiW(name, L"Static") == 0) {
      const std::wstring text = text_of(child);
      if (!text.empty()) print_line("text: " + narrow(text));
    } else if (::lstrcmpiW(name, L"Button") == 0 && ::IsWindowVisible(child)) {
      RECT r{};
      ::GetWindowRect(child, &r);
      print_line("button: " + narrow(text_of(child)) + " " + std::to_string((r.left + r.right) / 2) + " " +
                 std::to_string((r.top + r.bottom) / 2));
    }
  }
  return 0;
}

}  // namespace

int main() {
  _setmode(_fileno(stdout), _O_BINARY);
  int argc = 0;
  wchar_t** argv = ::CommandLineToArgvW(::GetCommandLineW(), &argc);
  const std::vector<std::wstring> args(argv + 1, argv + argc);
  const auto usage = [] {
    print_line(
        "usage: kestrune-window-helper game FOLDER [N] | long-name-game FOLDER | images FOLDER N | drop TITLE PATH..."
        " | clipboard | icon TITLE | choices TITLE | box TITLE | close-while-writing TITLE FOLDER");
    return 2;
  };
  if (args.empty()) return usage();
  if (args[0] == L"game" && (args.size() == 2 || args.size() == 3)) {
    const int extra = args.size() == 3 ? std::stoi(args[2]) : 0;
    print_line(narrow(write_game(fs::path(args[1]), extra).wstring()));
    return 0;
  }
  if (args[0] == L"long-name-game" && args.size() == 2) {
    print_line(narrow(write_long_name_game(fs::path(args[1])).wstring()));
    return 0;
  }
  if (args[0] == L"images" && args.size() == 3) {
    print_line(narrow(write_images(fs::path(args[1]), std::stoi(args[2])).wstring()));
    return 0;
  }
  if (args[0] == L"clipboard" && args.size() == 1) return clipboard();
  const bool titled = args[0] == L"icon" || args[0] == L"choices" || args[0] == L"box";
  const bool closing = args[0] == L"close-while-writing" && args.size() == 3;
  if ((args[0] == L"drop" && args.size() >= 3) || (titled && args.size() == 2) || closing) {
    HWND window = window_titled(args[1]);
    if (window == nullptr) {
      print_line("no window titled " + narrow(args[1]));
      return 1;
    }
    if (args[0] == L"icon") return icon(window);
    if (args[0] == L"choices") return choices(window);
    if (args[0] == L"box") return box(window);
    if (closing) return close_while_writing(window, args[2]);
    return drop(window, std::vector<std::wstring>(args.begin() + 2, args.end()));
  }
  return usage();
}
