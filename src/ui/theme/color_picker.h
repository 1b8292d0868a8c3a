// The colour picker: one colour held as 8-bit RGB channels, as HSL and as
// HSV at once, edited with sliders, a hue-by-saturation field with a value
// strip, and hex, channel and HSL text fields; its keys and its panel.
//
// Hue is in degrees [0, 360); saturation, lightness and value are percent
// inside the record and fractions at the conversion boundary. A grey has no
// hue: a view derived from a grey keeps its previous hue, so walking
// through black, white or grey and back keeps the hue.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "base/error.h"
#include "larkkit/theme.h"
#include "tui/runtime/key.h"
#include "tui/runtime/msg.h"
#include "tui/widgets/keybinding.h"
#include "tui/widgets/textinput.h"
#include "ui/panels/manager_chrome.h"
#include "ui/panels/overlay_ids.h"

namespace lp::ui {

using rgb8 = std::array<uint8_t, 3>;

// ---- Conversions ----

// Hue wrapped to [0, 360) (any finite value); saturation, value and
// lightness as fractions 0..1.
rgb8 hsvToRGB(double h, double s, double v);
std::tuple<double, double, double> rgbToHSV(uint8_t r, uint8_t g, uint8_t b);
rgb8 hslToRGB8(double h, double s, double l);
std::tuple<double, double, double> rgbToHSL8(uint8_t r, uint8_t g, uint8_t b);
// "#rgb" or "#rrggbb" (blanks around allowed); ok false for anything else.
std::tuple<uint8_t, uint8_t, uint8_t, bool> parseHexRGB(std::string_view text);
// "#rrggbb" in lower case.
std::string hexOf(const rgb8& c);

// ---- The picker's record ----

enum ColorPickerMode : int { pickerModeRGB = 0, pickerModeHSL = 1 };

enum ColorPickerFocusKind : int {
  focusModeTabs = 0,
  focusRGBSlider = 1,
  focusColorField = 2,
  focusValueStrip = 3,
  focusHex = 4,
  focusRGBValue = 5,
  focusHSLValue = 6,
};

struct ColorPickerFocus {
  ColorPickerFocusKind kind = focusModeTabs;
  int idx = 0;
  bool operator==(const ColorPickerFocus&) const = default;
};

struct ColorPicker {
  Overlay origin = Overlay::kNone;  // where the picker returns (30 tag colours, 33 mail tags)
  std::string key;                   // the tag whose colour is chosen
  std::string field;                 // "fg" or "bg"
  ColorPickerMode mode = pickerModeRGB;
  ColorPickerFocus focus{focusRGBSlider, 0};
  rgb8 rgb{0, 0, 0};
  double hue = 0, sat = 0, light = 0;             // HSL view
  double fieldHue = 0, fieldSat = 0, fieldVal = 0;  // HSV view
  bool editing = false;
  ColorPickerFocus editWhich;
  tui::TextInput input;
  std::string err;      // the last failed edit's message
  std::string message;  // one-line feedback, lives for one key

  void setRGB(uint8_t r, uint8_t g, uint8_t b);
  void syncHSLFromRGB();
  void setHSL(double h, double s, double l);
  void setHSV(double h, double s, double v);
  std::vector<ColorPickerFocus> focusOrder() const;
  void focusNext(bool reverse);
  bool adjustFocused(double delta);
  void handleLeftRight(int dir, bool shift);
  void handleUpDown(int dir, bool shift);
  void switchMode();
  void startEditFocused();
  bool commitEdit();
  std::string displayValue(ColorPickerFocusKind kind, int idx) const;
};

ColorPicker newColorPicker(Overlay origin, std::string key, std::string field, uint8_t r, uint8_t g, uint8_t b);

// ---- Keys ----

// The key map bindings the picker reads.
struct ColorPickerKeys {
  tui::Binding Cancel{{"esc"}, {"esc", "cancel"}};
  tui::Binding Back{{"esc"}, {"esc", "back"}};
  tui::Binding Confirm{{"enter"}, {"enter", "confirm"}};
  tui::Binding Left{{"h", "left"}, {"h/←", "move left"}};
  tui::Binding Right{{"l", "right"}, {"l/→", "move right"}};
  tui::Binding Up{{"k", "up"}, {"k/↑", "up"}};
  tui::Binding Down{{"j", "down"}, {"j/↓", "down"}};
};

// What applying and copying do outside the picker: the triage screens'
// stores and the clipboard.
struct ColorPickerActions {
  // The mail-tag screen's save (origin 33); a failure keeps the picker open.
  std::function<Status(const std::string& key, const std::string& hex)> saveMailTagColor;
  // The tag-colour screen's save (any other origin); its result is not read.
  std::function<void(const std::string& key, const std::string& field, const std::string& hex)> setTagColor;
  // Copies text to the clipboard; defaults to the clipboard service.
  std::function<Status(const std::string& text)> copy;
};

struct ColorPickerKeyResult {
  tui::Cmd cmd;         // the text input's command while editing
  bool closed = false;  // the open overlay becomes the picker's origin
};

ColorPickerKeyResult handleColorPickerKey(ColorPicker& p, const tui::KeyMsg& key, const ColorPickerKeys& keys,
                                          const ColorPickerActions& actions);

// ---- Drawing ----

// The framed panel for a terminal of the given width.
std::string renderColorPicker(const ColorPicker& p, int termWidth, bool plainUI, const larkkit::Theme& theme);
std::string renderColorPickerHeader(const ColorPicker& p, int width, const ManagerChrome& chrome);
std::string renderRGBSliders(const ColorPicker& p, int width, const ManagerChrome& chrome);
std::string renderHSLField(const ColorPicker& p, const ManagerChrome& chrome);
std::string renderColorPickerFields(const ColorPicker& p, const ManagerChrome& chrome);

}  // namespace lp::ui
