#pragma once
// Streams whose blocks use different compressors, from the test encoders of
// each format: every block is coded by the next format of a list (cycled).

#include <cstdint>
#include <span>
#include <vector>

#include "testkit/oodle/stream_writer.hpp"

namespace testkit::oodle {

enum class BlockFormat { Stored, Lzb16, Kraken, Mermaid, Selkie, Leviathan };

// reset_every_block false: only the first block starts a new window, so
// later blocks (of any format) match into earlier ones.
Bytes mixed_stream(std::span<const std::uint8_t> data, const std::vector<BlockFormat>& formats,
                   bool reset_every_block = true);

}  // namespace testkit::oodle
