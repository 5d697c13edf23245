#pragma once
// The task that sends one message back to the update of the program.

#include <utility>

#include "ravlin/app/task.hpp"

namespace ravlin::app::detail {

inline Task queue(Message message) { return Task::message(std::move(message)); }

}  // namespace ravlin::app::detail
