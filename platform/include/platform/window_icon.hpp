#pragma once
// The program's own icon on its windows. Windows takes it from the
// executable; an ELF file has no icon, so on Linux there is none and X11 or
// Wayland windows are left alone.

namespace platform {

// The icon handle of the running executable (an HICON), or null. Computed
// once per process; the handle is never destroyed.
void* exe_icon();

// Posts WM_SETICON (big, then small) with exe_icon() to a Win32 window
// handle. Does nothing on other systems.
void apply_window_icon(void* win32_window);

}  // namespace platform
