// Fuzzes the declaration parser: the top level read token by token the way
// an entities file is read, every block handed to parse_decl_block.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "kestrune/decl.hpp"

namespace {

std::size_t count_nodes(const kestrune::DeclBlock& block) {
  std::size_t count = block.children.size();
  for (const auto& node : block.children) {
    if (const auto* nested = std::get_if<kestrune::DeclBlock>(&node.value)) count += count_nodes(*nested);
  }
  return count;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  volatile std::size_t nodes = 0;
  if (auto whole = kestrune::parse_decl_block(std::nullopt, text, false)) nodes = nodes + count_nodes(whole->block);
  std::string_view rest = text;
  while (auto token = kestrune::skip_decl_whitespace(rest)) {
    rest = token->rest;
    if (token->token != "{") continue;
    auto block = kestrune::parse_decl_block("entity", rest, true);
    if (!block) break;
    nodes = nodes + count_nodes(block->block);
    rest = block->rest;
  }
  return 0;
}
