#pragma once
// A mouse button message carries the position where the button went, but
// SDL's Windows driver takes the pointer's position from the last move
// message instead (on leaving, the position outside clamped to the edge).
// When the pointer comes from outside a window straight into a press at the
// point where it left, Wine, which saw it last there, sends no move message
// first: the press would count at the window's edge. A move message to the
// button message's own position, given to the window just before it, puts
// that right; where the window has already seen the pointer there, the move
// changes nothing.

namespace platform {

// On Windows: from now on, each mouse button message of the Win32 window
// `win32_window` (down, up and double click of every button) is preceded
// by a move message to its position, with its key state. Once per window;
// a null handle is ignored. Elsewhere nothing: X11 reports the pointer's
// position with the press and with its entering the window.
void move_before_presses(void* win32_window);

}  // namespace platform
