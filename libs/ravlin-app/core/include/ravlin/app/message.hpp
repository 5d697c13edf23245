#pragma once
// The application's messages: window and widget ids, the toolkit-free input
// events, the messages of the windows, the asset table and the preview
// panel, and Message itself, which every update pass handles.
//
// Every message type is a record holding a variant `value` of small nested
// records, declared in the order of its variants:
//   Message{Message::ExportAsset{7}}
//   Message{Message::MainWindow{MainWindowMessage{MainWindowMessage::Initialize{}}}}

#include <chrono>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "ravlin/app/asset_manager.hpp"
#include "ravlin/utils/memory_charge.hpp"
#include "ravlin/utils/settings.hpp"
#include "ravlin/viewport/viewport_message.hpp"

namespace ravlin::app {

// A window of the toolkit. unique() draws a new id (never 0).
struct WindowId {
  std::uint64_t value = 0;
  static WindowId unique();
  friend auto operator<=>(const WindowId&, const WindowId&) = default;
};

// A widget that operations address (focus, select-all, scrolling). unique()
// draws from the process-wide counter the toolkit's widget ids use too.
struct WidgetId {
  std::uint64_t value = 0;
  static WidgetId unique();
  friend auto operator<=>(const WidgetId&, const WidgetId&) = default;
};

// Keyboard modifiers as a bit set (the runtime sets them from the toolkit's
// modifiers one by one).
struct Modifiers {
  static constexpr std::uint32_t kShift = 0x4;
  static constexpr std::uint32_t kCtrl = 0x20;
  static constexpr std::uint32_t kAlt = 0x100;
  static constexpr std::uint32_t kLogo = 0x800;

  std::uint32_t bits = 0;

  bool shift() const { return (bits & kShift) != 0; }
  bool ctrl() const { return (bits & kCtrl) != 0; }
  bool alt() const { return (bits & kAlt) != 0; }
  bool logo() const { return (bits & kLogo) != 0; }
  friend bool operator==(const Modifiers&, const Modifiers&) = default;
};

// The keys that have a name; a key that types a character is Character
// (its text is in the event), every other key Other.
enum class Key : std::uint8_t {
  Other,
  Character,
  ArrowUp,
  ArrowDown,
  ArrowLeft,
  ArrowRight,
  PageUp,
  PageDown,
  Home,
  End,
  Enter,
  Escape,
  Tab,
  Backspace,
  Delete,
};

enum class MouseButtonKind : std::uint8_t { Left, Right, Middle, Back, Forward, Other };
struct MouseButton {
  MouseButtonKind kind = MouseButtonKind::Left;
  std::uint16_t code = 0;  // for Other
  friend bool operator==(const MouseButton&, const MouseButton&) = default;
};

// Input and window events as the UI runtime reports them, free of any
// toolkit's types. Positions and deltas in logical pixels.
struct KeyPressed {
  Key key = Key::Other;
  std::string text;  // the character typed, "" for named keys
  Modifiers modifiers;
};
struct KeyReleased {
  Key key = Key::Other;
  std::string text;
  Modifiers modifiers;
};
struct ModifiersChanged {
  Modifiers modifiers;
};
struct WindowOpened {};
struct WindowClosed {};
struct WindowFocused {};
struct WindowUnfocused {};
struct FileDropped {
  std::filesystem::path path;
};
// A redraw that a widget asked for, at that instant.
struct RedrawRequested {
  std::chrono::steady_clock::time_point at;
};
struct CursorMoved {
  float x = 0.0f;
  float y = 0.0f;
};
struct CursorLeft {};
struct ButtonPressed {
  MouseButton button;
};
struct ButtonReleased {
  MouseButton button;
};
struct WheelScrolled {
  float dx = 0.0f;
  float dy = 0.0f;
  bool lines = true;  // deltas in lines, else in pixels
};
using Event =
    std::variant<KeyPressed, KeyReleased, ModifiersChanged, WindowOpened, WindowClosed, WindowFocused, WindowUnfocused,
                 FileDropped, RedrawRequested, CursorMoved, CursorLeft, ButtonPressed, ButtonReleased, WheelScrolled>;

// Whether a widget captured an event.
enum class EventStatus : std::uint8_t { Ignored, Captured };

// A scroll area's viewport as the runtime reports it.
struct ScrollOffset {
  double value = 0.0;
  bool relative = false;  // 0..1 of the scrollable range, else pixels
};
struct Rectangle {
  double x = 0.0;
  double y = 0.0;
  double width = 0.0;
  double height = 0.0;
};
struct ScrollViewport {
  ScrollOffset offset_x;
  ScrollOffset offset_y;
  Rectangle bounds;   // the visible area
  Rectangle content;  // the scrolled content
};

// The asset table's messages.
struct ListAction {
  struct RowButtonPressed {};
  struct ListScrolled {
    ScrollViewport viewport;
  };
  struct ScrollToTop {};
  struct RowClicked {
    std::uint64_t row = 0;
  };
  struct RowDoubleClicked {
    std::uint64_t row = 0;
  };
  struct ColumnResized {
    std::uint64_t column = 0;
    float dx = 0.0f;
  };
  struct ColumnResizeEnded {
    std::uint64_t column = 0;
  };
  struct HeaderClicked {
    std::uint64_t column = 0;
  };
  struct SelectPrevious {};
  struct SelectNext {};
  struct PageUp {};
  struct PageDown {};
  std::variant<RowButtonPressed, ListScrolled, ScrollToTop, RowClicked, RowDoubleClicked, ColumnResized,
               ColumnResizeEnded, HeaderClicked, SelectPrevious, SelectNext, PageUp, PageDown>
      value;
};

// The 3D viewport's messages.
using ViewportMessage = viewport::ViewportMessage;
// An action of the preview's text view: where the cursor and the other end
// of the selection are after it (byte offsets into the text), or an edit
// (typing, pasting, deleting), which the read-only view drops.
struct TextEditAction {
  bool edit = false;
  std::uint64_t cursor = 0;
  std::optional<std::uint64_t> anchor;
};

// The preview panel's messages.
struct PreviewMessage {
  struct ShowViewport {};
  struct ViewportEvent {
    ViewportMessage message;
  };
  struct ShowText {};
  struct TextEditorAction {
    TextEditAction action;
  };
  struct ShowBinary {};
  struct ShowAudio {};
  struct SeekChanged {
    double seconds = 0.0;
  };
  struct SeekReleased {};
  struct Play {};
  struct Pause {};
  struct Loaded {
    PreviewResult result;
    utils::HeldCharge charge{};  // what the result keeps charged to the memory budget
  };
  struct RequestSelectionPreview {};
  struct PreviewSettingsChanged {};
  std::variant<ShowViewport, ViewportEvent, ShowText, TextEditorAction, ShowBinary, ShowAudio, SeekChanged,
               SeekReleased, Play, Pause, Loaded, RequestSelectionPreview, PreviewSettingsChanged>
      value;
};

// The messages of a list-and-preview component.
struct ComponentMessage {
  struct Preview {
    PreviewMessage message;
  };
  struct TogglePreview {};
  struct OpenPreview {};
  struct PopOut {};
  struct List {
    ListAction action;
  };
  std::variant<Preview, TogglePreview, OpenPreview, PopOut, List> value;
};

struct HeaderAction {
  struct Donate {};
  struct ToggleAbout {};
  struct ToggleSettings {};
  struct SetLogo {
    std::optional<LogoImage> logo;
  };
  std::variant<Donate, ToggleAbout, ToggleSettings, SetLogo> value;
};

struct SearchBoxAction {
  struct TextChanged {
    std::string text;
  };
  struct Clear {};
  struct Submit {};
  struct Focus {};
  std::variant<TextChanged, Clear, Submit, Focus> value;
};

// The bottom buttons, numbered as their texts: "Load Game", "Load File",
// "Export Selected", "Export All", "Cancel".
enum class ToolbarButton : std::uint8_t { LoadGame = 0, LoadFile = 1, ExportSelected = 2, ExportAll = 3, Cancel = 4 };

struct SettingsPageAction {
  struct Apply {
    utils::Settings settings;
  };
  struct Browse {};
  struct OpenExportFolder {};
  struct OpenConfigFolder {};
  struct ApplyCustomScale {};
  struct CustomScaleEdited {
    std::string text;
  };
  struct SelectTab {
    std::uint8_t index = 0;
  };
  std::variant<Apply, Browse, OpenExportFolder, OpenConfigFolder, ApplyCustomScale, CustomScaleEdited, SelectTab> value;
};

struct MainWindowMessage {
  struct Event {
    app::Event event;
  };
  struct Initialize {};
  struct Header {
    HeaderAction action;
  };
  struct SearchBox {
    SearchBoxAction action;
  };
  struct Component {
    ComponentMessage message;
  };
  struct Toolbar {
    ToolbarButton button = ToolbarButton::LoadGame;
  };
  struct SettingsPage {
    SettingsPageAction action;
  };
  struct OpenFileDialog {};
  struct BrowseExportFolder {};
  struct ShowError {
    std::string text;
  };
  std::variant<Event, Initialize, Header, SearchBox, Component, Toolbar, SettingsPage, OpenFileDialog,
               BrowseExportFolder, ShowError>
      value;
};

struct SplashMessage {
  struct Event {
    app::Event event;
  };
  struct Finished {};
  struct OpenWebsite {};
  std::variant<Event, Finished, OpenWebsite> value;
};

struct PreviewWindowMessage {
  struct Event {
    app::Event event;
  };
  struct Component {
    ComponentMessage message;
  };
  std::variant<Event, Component> value;
};

// The application message, 26 variants in this order.
struct Message {
  struct Noop {};
  struct WindowEvent {
    app::Event event;
    WindowId window;
  };
  struct SetWindowIcon {
    WindowId window;
  };
  struct ControllerReady {
    ResultSender sender;
  };
  struct Splash {
    SplashMessage message;
  };
  struct MainWindow {
    MainWindowMessage message;
  };
  struct Preview {
    ComponentMessage message;
  };
  struct PreviewWindow {
    PreviewWindowMessage message;
  };
  struct LoadFinished {
    std::optional<std::string> error;
  };
  struct ExportProgress {
    std::uint32_t percent = 0;
    bool finished = false;
  };
  struct PreviewLoaded {
    PreviewResult result;
    std::uint64_t counter = 0;
    // What the result keeps charged to the memory budget: given back when
    // the result is dropped (superseded) or replaced on screen.
    utils::HeldCharge charge{};
  };
  struct PopOutPreview {};
  struct PreviewWindowClosed {};
  struct ShowPreview {};
  struct PreviewSelection {};
  struct PreviewAsset {
    std::uint64_t row = 0;
    bool raw = false;
  };
  struct ExportAsset {
    std::uint64_t row = 0;
  };
  struct ExportSelected {};
  struct ExportAll {};
  struct CancelExport {};
  struct CopyColumn {
    std::uint64_t row = 0;
    std::uint64_t column = 0;
  };
  struct LoadFiles {
    std::vector<std::filesystem::path> paths;
  };
  struct LoadDroppedFiles {};
  struct LoadGame {};
  struct Sort {
    std::optional<std::size_t> column;
  };
  struct ReloadIfRequired {};

  std::variant<Noop, WindowEvent, SetWindowIcon, ControllerReady, Splash, MainWindow, Preview, PreviewWindow,
               LoadFinished, ExportProgress, PreviewLoaded, PopOutPreview, PreviewWindowClosed, ShowPreview,
               PreviewSelection, PreviewAsset, ExportAsset, ExportSelected, ExportAll, CancelExport, CopyColumn,
               LoadFiles, LoadDroppedFiles, LoadGame, Sort, ReloadIfRequired>
      value;
};

// Shorthands for messages that the core queues often.
Message main_window_message(MainWindowMessage message);
// MainWindow Component (message) and MainWindow Component List (action).
Message main_window_component(ComponentMessage message);
Message main_window_list(ListAction action);

}  // namespace ravlin::app
