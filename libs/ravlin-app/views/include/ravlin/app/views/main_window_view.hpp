#pragma once
// The application's view: the element tree of each open window, built from
// the App on every pass (main window with header, About page, settings
// page or main page; the splash window; the separate preview window).

#include <memory>

#include "ravlin/app/app_state.hpp"
#include "ravlin/app/ui/renderer.hpp"
#include "ravlin/app/ui/widget.hpp"

namespace ravlin::app {

// The tree of one window; an empty element for an id that is no open window.
ui::Element app_view(const App& app, WindowId window);

ui::Element header_view(const App& app);
ui::Element about_view(const AppState& state);
ui::Element splash_view(const AppState& state);

// The status text beside the search box.
std::string status_text(const AppState& state, const std::string& search_text);

// Whether a stored logo can be shown: its buffer holds width x height x 4
// bytes. (The upload also refuses sides beyond the GL texture size limit.)
// Otherwise the header shows neither ring nor logo.
bool logo_is_drawable(const LogoImage& logo);

// The header logo as an image handle: the same id for as long as the same
// logo is stored, so a window uploads it once. Main thread only.
ui::ImageHandle logo_handle(const std::shared_ptr<const LogoImage>& logo);

}  // namespace ravlin::app
