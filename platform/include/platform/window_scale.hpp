#pragma once
// How many pixels a window draws per logical pixel: the display scaling the
// user chose for the window's monitor. The program declares itself aware of
// every monitor's own scale (its manifest), so Windows stretches none of
// its windows and tells each its DPI instead.

namespace platform {

// On Windows the scale of a Win32 window handle: its DPI over 96 (1.5 at
// 144 DPI, "150 %"), which follows the window to a monitor of another
// scale; 1 for a null handle. Elsewhere 1: X11 and Wayland windows are
// drawn one pixel per logical pixel.
double window_scale(void* win32_window);

}  // namespace platform
