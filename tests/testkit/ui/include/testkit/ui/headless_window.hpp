#pragma once
// A window without a display: the element tree is kept across frames like
// the runtime keeps it (state by position and type tag), laid out at a fixed
// size and drawn into a Dear ImGui draw list that nothing submits. Main
// thread only; one at a time.

#include <vector>

#include "ravlin/app/ui/elements.hpp"
#include "ravlin/app/ui/theme.hpp"

struct ImDrawList;
struct ImGuiContext;

namespace testkit::ui {

namespace rui = ravlin::app::ui;

class HeadlessWindow {
 public:
  explicit HeadlessWindow(rui::Size size);
  ~HeadlessWindow();
  HeadlessWindow(const HeadlessWindow&) = delete;
  HeadlessWindow& operator=(const HeadlessWindow&) = delete;

  // Takes a newly built view: diffed into the kept tree and laid out.
  void show(rui::Element root);
  // Draws the shown tree (cursor outside the window); the frame's draw list.
  const ImDrawList& draw();
  // Runs an operation (scrolling, focus) on the shown tree and lays it out.
  void operate(rui::Operation& operation);
  // Delivers an event; returns what the widgets published.
  std::vector<rui::AnyMessage> event(const rui::Event& event);
  std::vector<rui::ElementRecord> records();

 private:
  rui::Size size_;
  ImGuiContext* context_ = nullptr;
  rui::Element root_;
  rui::Tree tree_;
  rui::Node layout_;
  std::shared_ptr<const rui::Theme> theme_ = rui::app_theme();
};

}  // namespace testkit::ui
