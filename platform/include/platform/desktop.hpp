#pragma once
// Whether the process can show windows at all.

namespace platform {

// On Windows, whether a top-level window can be created in this process (it
// cannot when the window station has no display driver, as under Wine with
// no X display). Elsewhere true: the windowing layer finds its display
// itself and says when it has none.
bool desktop_can_show_windows();

}  // namespace platform
