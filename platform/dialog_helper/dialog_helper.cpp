// kestrune-dialogs: shows one GTK file dialog for the program and answers on
// standard output. Started by platform::open_files_dialog and
// pick_folder_dialog; GTK runs here, in a process of its own, so that its X
// connection, main context and error handlers never meet the program's.
//
//   kestrune-dialogs open TITLE [FILTER-NAME EXTENSIONS]...
//   kestrune-dialogs folder TITLE
//
// EXTENSIONS are joined by ';', without dots. The answer is an 8-byte
// little-endian byte count followed by that many bytes: every chosen path in
// the file system's own bytes, each followed by one NUL. A cancel answers 0.

#include <gtk/gtk.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace {

bool write_all(const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t written = ::write(STDOUT_FILENO, bytes.data() + done, bytes.size() - done);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    done += static_cast<std::size_t>(written);
  }
  return true;
}

bool answer(const std::string& paths) {
  std::string message(8, '\0');
  std::uint64_t length = paths.size();
  for (std::size_t i = 0; i < 8; ++i) message[i] = static_cast<char>((length >> (8 * i)) & 0xFF);
  message += paths;
  return write_all(message);
}

// A case-insensitive glob for one extension: "bin" gives "*.[bB][iI][nN]".
std::string pattern_for(std::string_view extension) {
  std::string pattern = "*.";
  for (const char c : extension) {
    const char lower = static_cast<char>(g_ascii_tolower(c));
    const char upper = static_cast<char>(g_ascii_toupper(c));
    if (lower == upper) {
      if (c == '*' || c == '?' || c == '[' || c == ']') {
        pattern += '[';
        pattern += c;
        pattern += ']';
      } else {
        pattern += c;
      }
    } else {
      pattern += '[';
      pattern += lower;
      pattern += upper;
      pattern += ']';
    }
  }
  return pattern;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  const std::string_view mode = argv[1];
  const bool folder = mode == "folder";
  if (!folder && mode != "open") return 2;
  if (!gtk_init_check(&argc, &argv)) return 1;

  GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
      argv[2], nullptr, folder ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN, nullptr,
      nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_local_only(chooser, TRUE);
  // Start in the working folder (the program's) rather than in "Recent",
  // where a typed folder name cannot be picked.
  if (gchar* here = g_get_current_dir()) {
    gtk_file_chooser_set_current_folder(chooser, here);
    g_free(here);
  }
  if (!folder) {
    gtk_file_chooser_set_select_multiple(chooser, TRUE);
    for (int i = 3; i + 1 < argc; i += 2) {
      GtkFileFilter* filter = gtk_file_filter_new();
      gtk_file_filter_set_name(filter, argv[i]);
      std::string_view extensions = argv[i + 1];
      while (!extensions.empty()) {
        const std::size_t semicolon = extensions.find(';');
        const std::string_view extension = extensions.substr(0, semicolon);
        if (!extension.empty()) gtk_file_filter_add_pattern(filter, pattern_for(extension).c_str());
        if (semicolon == std::string_view::npos) break;
        extensions.remove_prefix(semicolon + 1);
      }
      gtk_file_chooser_add_filter(chooser, filter);  // takes the floating reference
    }
  }

  std::string paths;
  if (gtk_native_dialog_run(GTK_NATIVE_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT) {
    GSList* names = gtk_file_chooser_get_filenames(chooser);
    for (GSList* node = names; node != nullptr; node = node->next) {
      const char* name = static_cast<const char*>(node->data);
      if (name != nullptr && name[0] != '\0') {
        paths.append(name, std::strlen(name));
        paths.push_back('\0');
      }
    }
    g_slist_free_full(names, g_free);
  }
  g_object_unref(dialog);
  return answer(paths) ? 0 : 1;
}
