/*
 * Hands out process-wide window and widget ids and wraps main-window messages in nested Message
 * variants.
 */
#include "ravlin/app/message.hpp"

#include <atomic>

#include "ravlin/utils/unique_id.hpp"

namespace ravlin::app {

namespace {
std::atomic<std::uint64_t> next_window_id{1};
}  // namespace

// Ids start at 1; relaxed ordering suffices because only each number's uniqueness matters.
WindowId WindowId::unique() { return WindowId{next_window_id.fetch_add(1, std::memory_order_relaxed)}; }

// The toolkit draws its own widget ids from the same counter.
WidgetId WidgetId::unique() { return WidgetId{utils::unique_id()}; }

Message main_window_message(MainWindowMessage message) { return Message{Message::MainWindow{std::move(message)}}; }

Message main_window_component(ComponentMessage message) {
  return main_window_message(MainWindowMessage{MainWindowMessage::Component{std::move(message)}});
}

// Nests the action as List inside Component inside MainWindow.
Message main_window_list(ListAction action) {
  return main_window_component(ComponentMessage{ComponentMessage::List{std::move(action)}});
}

}  // namespace ravlin::app
