#include "ravlin/app/message.hpp"

#include <atomic>

namespace ravlin::app {

namespace {
std::atomic<std::uint64_t> next_window_id{1};
std::atomic<std::uint64_t> next_widget_id{1};
}  // namespace

WindowId WindowId::unique() { return WindowId{next_window_id.fetch_add(1, std::memory_order_relaxed)}; }

WidgetId WidgetId::unique() { return WidgetId{next_widget_id.fetch_add(1, std::memory_order_relaxed)}; }

Message main_window_message(MainWindowMessage message) { return Message{Message::MainWindow{std::move(message)}}; }

Message main_window_component(ComponentMessage message) {
  return main_window_message(MainWindowMessage{MainWindowMessage::Component{std::move(message)}});
}

Message main_window_list(ListAction action) {
  return main_window_component(ComponentMessage{ComponentMessage::List{std::move(action)}});
}

}  // namespace ravlin::app
