#pragma once
// Every element kind of the toolkit.

#include "ravlin/app/ui/canvas.hpp"
#include "ravlin/app/ui/containers.hpp"
#include "ravlin/app/ui/controls.hpp"
#include "ravlin/app/ui/image.hpp"
#include "ravlin/app/ui/pick_list.hpp"
#include "ravlin/app/ui/scrollable.hpp"
#include "ravlin/app/ui/text.hpp"
#include "ravlin/app/ui/text_input.hpp"
#include "ravlin/app/ui/tooltip.hpp"
