#pragma once
// The painting stand-ins of testkit-vmtr as the reader's layer decoders.

#include "kestrune/vmtr_cache.hpp"
#include "testkit/vmtr/painting_decoders.hpp"

namespace kestrune::testing {

inline constexpr JxrTileDecoders kPainters{testkit::vmtr::paint_gray, testkit::vmtr::paint_rgba,
                                           testkit::vmtr::paint_ycocg};

}  // namespace kestrune::testing
