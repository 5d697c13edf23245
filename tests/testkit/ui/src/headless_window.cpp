/*
 * Owns a Dear ImGui context built on the app's font atlas. show diffs a new element into the kept
 * tree and lays it out at the fixed size. draw, operate, event and records then work on that tree
 * and layout, placed at the origin. Every one of them dereferences root_, so show must come first.
 */
#include "testkit/ui/headless_window.hpp"

#include <imgui.h>

#include "ravlin/app/ui/fonts.hpp"
#include "ravlin/app/ui/renderer.hpp"

namespace testkit::ui {

HeadlessWindow::HeadlessWindow(rui::Size size) : size_(size) {
  context_ = ImGui::CreateContext(&rui::font_atlas());
  ImGui::SetCurrentContext(context_);
  ImGuiIO& io = ImGui::GetIO();
  // No settings or log files are written.
  io.IniFilename = nullptr;
  io.LogFilename = nullptr;
  io.DisplaySize = ImVec2(float(size.width), float(size.height));
  // A fixed 60 Hz step stands in for a real frame clock.
  io.DeltaTime = 1.0f / 60.0f;
}

HeadlessWindow::~HeadlessWindow() { ImGui::DestroyContext(context_); }

void HeadlessWindow::show(rui::Element root) {
  root_ = std::move(root);
  root_->diff(tree_);
  layout_ = root_->layout(tree_, rui::Limits{{0, 0}, size_});
}

const ImDrawList& HeadlessWindow::draw() {
  // Makes this context current again in case other code switched it.
  ImGui::SetCurrentContext(context_);
  ImGui::NewFrame();
  ImDrawList& list = *ImGui::GetBackgroundDrawList();
  rui::Painter base(list);
  // Only the background list is returned, so whatever the renderer sends to the top painter is not
  // in it.
  rui::Painter top(*ImGui::GetForegroundDrawList());
  rui::Renderer renderer(base, top, *theme_, nullptr);
  renderer.push_text_color(theme_->palette.text);
  root_->draw(tree_, renderer, rui::Layout(layout_, {0, 0}), rui::Cursor{}, rui::Rect{0, 0, size_.width, size_.height});
  // Render ends the frame; the returned list stays filled until the next NewFrame.
  ImGui::Render();
  return list;
}

void HeadlessWindow::operate(rui::Operation& operation) {
  root_->operate(tree_, rui::Layout(layout_, {0, 0}), operation);
  // Laid out again because scrolling or focus can change positions.
  layout_ = root_->layout(tree_, rui::Limits{{0, 0}, size_});
}

std::vector<rui::AnyMessage> HeadlessWindow::event(const rui::Event& event) {
  // The shell gathers the messages that widgets publish while handling the event.
  rui::Shell shell(rui::Clock::now());
  root_->on_event(tree_, event, rui::Layout(layout_, {0, 0}), rui::Cursor{}, shell,
                  rui::Rect{0, 0, size_.width, size_.height});
  return std::move(shell.messages());
}

std::vector<rui::ElementRecord> HeadlessWindow::records() {
  std::vector<rui::ElementRecord> out;
  // Records start at depth 0 from the root.
  root_->record(tree_, rui::Layout(layout_, {0, 0}), 0, out);
  return out;
}

}  // namespace testkit::ui
