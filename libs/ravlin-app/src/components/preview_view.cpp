#include "ravlin/app/components/preview_view.hpp"

#include "ravlin/app/ui/elements.hpp"
#include "ravlin/app/ui/theme.hpp"

namespace ravlin::app {

ui::Element preview_view(const PreviewState&, bool, std::uint8_t, bool) {
  // The panel's tabs and views fill this surface.
  return ui::container(ui::space(ui::Length::fill(), ui::Length::fill()))
      .width(ui::Length::fill())
      .height(ui::Length::fill())
      .style(ui::surface_container);
}

}  // namespace ravlin::app
