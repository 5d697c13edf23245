#pragma once
// Index checks of the record accessors. An index out of range there is a
// programming error (producers check untrusted counts before they build
// records), so it stops the process with a message instead of touching
// memory outside a list.

#include <cstddef>

namespace ravlin::model::detail {

[[noreturn]] void index_out_of_range(const char* what, std::size_t index, std::size_t limit);
[[noreturn]] void contract_failure(const char* message);

}  // namespace ravlin::model::detail
