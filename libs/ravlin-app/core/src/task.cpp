/*
 * Flattens a Task tree into two flat lists. Each Message and each Action is appended depth-first
 * in batch order, nested batches are handled recursively, and empty tasks add nothing.
 */
#include "ravlin/app/task.hpp"

#include "ravlin/utils/overloaded.hpp"

namespace ravlin::app {

void flatten(Task task, std::vector<Message>& messages, std::vector<Action>& actions) {
  std::visit(utils::Overloaded{
                 [](std::monostate&) {},
                 [&](Message& message) { messages.push_back(std::move(message)); },
                 [&](Action& action) { actions.push_back(std::move(action)); },
                 [&](std::vector<Task>& batch) {
                   for (Task& part : batch) flatten(std::move(part), messages, actions);
                 },
             },
             task.value);
}

}  // namespace ravlin::app
