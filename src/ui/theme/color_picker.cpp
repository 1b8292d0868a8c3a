/*
 * Keeps one colour in step as RGB bytes, as hue, saturation and value for the colour field and its
 * strip, and as hue, saturation and lightness for the number fields. Changes go through setRGB,
 * setHSL or setHSV, which store the bytes and derive the remaining sets from them. A key reaches
 * handleColorPickerKey, which feeds an open text edit or else moves the focus, changes the colour,
 * or hands its hex form to the caller's actions and reports the picker closed. The render
 * functions only read the record. Saturation, value and lightness are percents in the record but
 * 0..1 in the conversions.
 */
#include "ui/theme/color_picker.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>

#include "base/utf8.h"
#include "clipboard/clipboard.h"
#include "config/config.h"
#include "tui/style/style.h"
#include "tui/style/text.h"
#include "ui/panels/form_render.h"
#include "ui/panels/soft_panel.h"
#include "ui/panels/text.h"
#include "ui/theme/color.h"

namespace lp::ui {

namespace {

// At or below this saturation or value (0..1) a colour counts as having no hue, and the setters
// keep the hue they had instead of falling back to 0.
constexpr double kGreyThreshold = 0.001;

// Brings an angle into 0 up to, but not including, 360. fmod keeps the sign, so -30 needs the
// added turn to become 330.
double wrapHue(double h) {
  double r = std::fmod(h, 360.0);
  if (r < 0) r += 360.0;
  if (r >= 360.0) r = 0;  // a tiny negative remainder rounds up to 360
  return r;
}

// Clamps before the cast, so a slight overshoot of 0..1 cannot wrap round; 0.5 gives 127.5,
// rounded to 128.
uint8_t channelOf(double unit) {
  double v = std::round(unit * 255.0);
  return static_cast<uint8_t>(std::clamp(v, 0.0, 255.0));
}

double clampPercent(double v) { return std::clamp(v, 0.0, 100.0); }

// An optional sign followed by decimal digits only.
std::optional<long long> parseDecimalInteger(std::string_view s) {
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    if (s.size() == 1) return std::nullopt;
  }
  bool negative = !s.empty() && s[0] == '-';
  std::string_view digits = (!s.empty() && (s[0] == '+' || s[0] == '-')) ? s.substr(1) : s;
  // Checking each character refuses a second sign, as in --5, which from_chars would otherwise
  // take as part of the number.
  if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  long long v = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
  if (ec != std::errc() || end != digits.data() + digits.size()) {
    // Too many digits for any channel: out of range either way.
    return negative ? -1000 : 1000;
  }
  return negative ? -v : v;
}

// Decimal notation only (sign, digits, fraction, exponent) and a finite
// result: "nan", "inf", hexadecimal floats and overflowing exponents are
// refused.
std::optional<double> parseDecimalNumber(std::string_view s) {
  size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  size_t intDigits = 0, fracDigits = 0;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++intDigits;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++fracDigits;
  }
  // Digits on one side of the point are enough: 5. and .5 pass, a lone point does not.
  if (intDigits + fracDigits == 0) return std::nullopt;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    size_t expDigits = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++expDigits;
    if (expDigits == 0) return std::nullopt;
  }
  if (i != s.size()) return std::nullopt;
  // from_chars accepts a leading minus but not a plus, so only the plus is cut off. s[0] exists
  // because at least one digit was seen.
  std::string_view body = s[0] == '+' ? s.substr(1) : s;
  double v = 0;
  auto [end, ec] = std::from_chars(body.data(), body.data() + body.size(), v);
  if (ec != std::errc() || end != body.data() + body.size() || !std::isfinite(v)) return std::nullopt;
  return v;
}

// White on dark, black on light. Under the WCAG contrast formula both contrast about equally at a
// luminance of 0.179: 1.05 / 0.229 and 0.229 / 0.05 are both near 4.58.
std::string readableOn(const std::string& hex) {
  return luminance(hex) < 0.179 ? "#ffffff" : "#000000";
}

// Without the #, because commitEdit puts one in front of the edited text itself.
std::string hexDigits(const rgb8& c) { return hexOf(c).substr(1); }

}  // namespace

// ---- Conversions ----

rgb8 hsvToRGB(double h, double s, double v) {
  // The chain of sectors below takes a negative angle as the first sector and anything from 300 up
  // as the last, so the hue has to be wrapped first.
  h = wrapHue(h);
  // C is the spread between the largest and smallest channel, X the middle channel's part of it,
  // and m the floor added to all three. Hue 90 at full saturation and value gives C = 1, X = 1 -
  // |1.5 - 1| = 0.5 and m = 0, so the second sector yields (128, 255, 0).
  const double C = v * s;
  const double X = C * (1 - std::fabs(std::fmod(h / 60.0, 2.0) - 1));
  const double m = v - C;
  double r = 0, g = 0, b = 0;
  if (h < 60)
    r = C, g = X;
  else if (h < 120)
    r = X, g = C;
  else if (h < 180)
    g = C, b = X;
  else if (h < 240)
    g = X, b = C;
  else if (h < 300)
    r = X, b = C;
  else
    r = C, b = X;
  return {channelOf(r + m), channelOf(g + m), channelOf(b + m)};
}

std::tuple<double, double, double> rgbToHSV(uint8_t r8, uint8_t g8, uint8_t b8) {
  const double r = r8 / 255.0, g = g8 / 255.0, b = b8 / 255.0;
  const double mx = std::max({r, g, b}), mn = std::min({r, g, b});
  // Black would make the saturation below divide by zero.
  if (mx <= 0) return {0, 0, 0};
  const double d = mx - mn;
  // A grey would make the hue divide by zero. The hue of 0 returned here is a filler, which setRGB
  // and setHSL ignore.
  if (d == 0) return {0, 0, mx};
  double h;
  // The hue is counted from the leading channel: red at 0, green at 120, blue at 240. Comparing
  // with == is exact, as mx is a copy of one of the three. The red case can be negative: (255, 0,
  // 128) gives about -30, which wrapHue turns into about 330.
  if (r == mx)
    h = 60 * std::fmod((g - b) / d, 6.0);
  else if (g == mx)
    h = 60 * ((b - r) / d + 2);
  else
    h = 60 * ((r - g) / d + 4);
  return {wrapHue(h), d / mx, mx};
}

// The record holds the hue in degrees while the toolkit takes a fraction of a turn; rgbToHSL8
// converts the other way.
rgb8 hslToRGB8(double h, double s, double l) {
  h = wrapHue(h);
  auto c = larkkit::hslToRGB(h / 360.0, s, l);
  return {channelOf(c.R), channelOf(c.G), channelOf(c.B)};
}

std::tuple<double, double, double> rgbToHSL8(uint8_t r, uint8_t g, uint8_t b) {
  auto c = larkkit::rgbToHSL(r / 255.0, g / 255.0, b / 255.0);
  return {c.H * 360.0, c.S, c.L};
}

std::tuple<uint8_t, uint8_t, uint8_t, bool> parseHexRGB(std::string_view text) {
  auto norm = config::NormalizeTagHex(text);
  if (!norm) return {0, 0, 0, false};
  std::string_view digits = std::string_view(*norm).substr(1);
  uint32_t v = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v, 16);
  if (ec != std::errc() || end != digits.data() + digits.size()) return {0, 0, 0, false};
  // The shifts count on six digits: 5b9dff splits into 0x5b (91), 0x9d (157) and 0xff (255).
  return {static_cast<uint8_t>((v >> 16) & 0xff), static_cast<uint8_t>((v >> 8) & 0xff),
          static_cast<uint8_t>(v & 0xff), true};
}

std::string hexOf(const rgb8& c) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out = "#";
  // Both halves of the byte are written, so a channel of 9 becomes 09 and each channel takes two
  // digits.
  for (uint8_t v : c) {
    out += kDigits[v >> 4];
    out += kDigits[v & 15];
  }
  return out;
}

// ---- The record ----

ColorPicker newColorPicker(Overlay origin, std::string key, std::string field, uint8_t r, uint8_t g, uint8_t b) {
  ColorPicker p;
  p.origin = origin;
  p.key = std::move(key);
  p.field = std::move(field);
  // Going through setRGB fills the derived sets too, so the first drawing already agrees with the
  // bytes.
  p.setRGB(r, g, b);
  return p;
}

// Takes the bytes as the truth and derives both other sets from them. fieldHue is replaced only
// when the colour has a hue, so stepping a slider through grey or black does not lose the one
// chosen before.
void ColorPicker::setRGB(uint8_t r, uint8_t g, uint8_t b) {
  rgb = {r, g, b};
  auto [h, s, v] = rgbToHSV(r, g, b);
  if (s > kGreyThreshold && v > kGreyThreshold) fieldHue = h;
  fieldSat = 100 * s;
  fieldVal = 100 * v;
  syncHSLFromRGB();
}

// Reads the stored bytes, so rgb must be assigned before the call. It leaves the field's set
// alone; hue survives a grey, while sat and light follow the bytes.
void ColorPicker::syncHSLFromRGB() {
  auto [h, s, l] = rgbToHSL8(rgb[0], rgb[1], rgb[2]);
  if (s > kGreyThreshold) hue = h;
  sat = 100 * s;
  light = 100 * l;
}

// Keeps hue, sat and light as asked, not as the bytes round them, so small steps add up. On a
// grey, a new hue leaves the bytes unchanged but is remembered for when the saturation rises
// again.
void ColorPicker::setHSL(double h, double s, double l) {
  hue = wrapHue(h);
  sat = clampPercent(s);
  light = clampPercent(l);
  rgb = hslToRGB8(hue, sat / 100, light / 100);
  // Not done through setRGB, which would overwrite the three values just stored with ones read
  // back from the rounded bytes.
  auto [fh, fs, fv] = rgbToHSV(rgb[0], rgb[1], rgb[2]);
  if (fs > kGreyThreshold && fv > kGreyThreshold) fieldHue = fh;
  fieldSat = 100 * fs;
  fieldVal = 100 * fv;
}

// The counterpart of setHSL: here the field's set keeps the asked values and the HSL set is
// derived. With fieldVal at 0 the bytes are black, yet fieldHue and fieldSat stay, so raising the
// value again brings the same colour back.
void ColorPicker::setHSV(double h, double s, double v) {
  fieldHue = wrapHue(h);
  fieldSat = clampPercent(s);
  fieldVal = clampPercent(v);
  rgb = hsvToRGB(fieldHue, fieldSat / 100, fieldVal / 100);
  syncHSLFromRGB();
}

// The tab order depends on the mode only in its second part: three sliders, or the field and its
// strip. That makes 1 + 3 + 1 + 3 + 3 = 11 stops in RGB mode and 10 in HSL mode.
std::vector<ColorPickerFocus> ColorPicker::focusOrder() const {
  std::vector<ColorPickerFocus> order{{focusModeTabs, 0}};
  if (mode == pickerModeRGB) {
    for (int i = 0; i < 3; ++i) order.push_back({focusRGBSlider, i});
  } else {
    order.push_back({focusColorField, 0});
    order.push_back({focusValueStrip, 0});
  }
  order.push_back({focusHex, 0});
  for (int i = 0; i < 3; ++i) order.push_back({focusRGBValue, i});
  for (int i = 0; i < 3; ++i) order.push_back({focusHSLValue, i});
  return order;
}

// Drops an open edit without committing it.
void ColorPicker::focusNext(bool reverse) {
  editing = false;
  auto order = focusOrder();
  const int n = static_cast<int>(order.size());
  // A focus that is not in the current order counts as the first stop.
  int at = 0;
  for (int i = 0; i < n; ++i)
    if (order[static_cast<size_t>(i)] == focus) at = i;
  // Adding n - 1 steps back without a negative remainder: with 11 stops, back from 0 lands on 10.
  at = reverse ? (at + n - 1) % n : (at + 1) % n;
  focus = order[static_cast<size_t>(at)];
}

// Adds delta in the focused control's own unit (channel step, percent or degree) by way of a
// setter, so the other sets follow. False means the tabs, the colour field or the hex field has
// the focus and nothing changed.
bool ColorPicker::adjustFocused(double delta) {
  switch (focus.kind) {
    case focusRGBSlider:
    case focusRGBValue: {
      rgb8 c = rgb;
      auto& ch = c[static_cast<size_t>(std::clamp(focus.idx, 0, 2))];
      // The sum is clamped as a double before it is narrowed: 250 + 20 stops at 255 instead of
      // wrapping to 14.
      ch = static_cast<uint8_t>(std::clamp(std::round(ch + delta), 0.0, 255.0));
      setRGB(c[0], c[1], c[2]);
      return true;
    }
    case focusValueStrip:
      setHSV(fieldHue, fieldSat, fieldVal + delta);
      return true;
    // The setter decides what happens at the ends: a hue of 355 + 10 wraps to 5, while saturation
    // and lightness stop at 0 and 100.
    case focusHSLValue:
      if (focus.idx == 0)
        setHSL(hue + delta, sat, light);
      else if (focus.idx == 1)
        setHSL(hue, sat + delta, light);
      else
        setHSL(hue, sat, light + delta);
      return true;
    default:
      return false;
  }
}

// The focus moves to the new mode's first control, because the sliders and the field with its
// strip are each missing from the other mode's focusOrder. The colour itself stays.
void ColorPicker::switchMode() {
  editing = false;
  if (mode == pickerModeRGB) {
    mode = pickerModeHSL;
    focus = {focusColorField, 0};
  } else {
    mode = pickerModeRGB;
    focus = {focusRGBSlider, 0};
  }
}

// dir is 1 for right and -1 for left, and shift takes the larger step. On the colour field this
// turns the hue, which wraps at the edges; the value strip and the hex field ignore it.
void ColorPicker::handleLeftRight(int dir, bool shift) {
  switch (focus.kind) {
    case focusModeTabs:
      switchMode();
      break;
    case focusRGBSlider:
    case focusRGBValue:
      adjustFocused(dir * (shift ? 20 : 5));
      break;
    case focusColorField:
      setHSV(fieldHue + dir * (shift ? 15 : 4), fieldSat, fieldVal);
      break;
    case focusHSLValue:
      adjustFocused(dir * (shift ? 10 : 2));
      break;
    default:
      break;
  }
}

void ColorPicker::handleUpDown(int dir, bool shift) {
  switch (focus.kind) {
    case focusRGBSlider:
      // On the sliders, up and down choose the channel instead of changing it. Adding 2 modulo 3
      // is one step back, so up from R (0) goes to B (2), and down from B returns to R.
      focus.idx = dir > 0 ? (focus.idx + 2) % 3 : (focus.idx + 1) % 3;
      break;
    case focusColorField:
      // Up means more saturation, matching renderHSLField, which draws full saturation in its top
      // row.
      setHSV(fieldHue, fieldSat + dir * (shift ? 15 : 4), fieldVal);
      break;
    case focusValueStrip:
      adjustFocused(dir * (shift ? 15 : 4));
      break;
    case focusRGBValue:
      adjustFocused(dir * (shift ? 20 : 5));
      break;
    case focusHSLValue:
      adjustFocused(dir * (shift ? 10 : 2));
      break;
    default:
      break;
  }
}

// Serves both the drawing and the starting text of an edit, so an edit opens with what was on
// screen. HSL numbers are rounded for display only; a hue of 359.6 reads 360.
std::string ColorPicker::displayValue(ColorPickerFocusKind kind, int idx) const {
  switch (kind) {
    case focusHex:
      return hexDigits(rgb);
    case focusRGBValue:
      return std::to_string(rgb[static_cast<size_t>(std::clamp(idx, 0, 2))]);
    case focusHSLValue: {
      double v = idx == 0 ? hue : idx == 1 ? sat : light;
      return std::to_string(static_cast<long long>(std::round(v)));
    }
    default:
      return "";
  }
}

// Does nothing on a control without text. editWhich records the field being edited, and commitEdit
// goes by that rather than by the focus.
void ColorPicker::startEditFocused() {
  if (focus.kind != focusHex && focus.kind != focusRGBValue && focus.kind != focusHSLValue) return;
  input = tui::TextInput();
  input.prompt = "";
  // Room for rrggbb, which is shown without its #.
  input.charLimit = 6;
  input.SetValue(displayValue(focus.kind, focus.idx));
  (void)input.Focus();
  editWhich = focus;
  editing = true;
  err.clear();
}

// On bad input this sets err and returns false with the edit still open and the colour unchanged,
// so the text can be corrected. On success the setter runs first, then the edit closes.
bool ColorPicker::commitEdit() {
  const std::string text = TrimSpace(input.Value());
  switch (editWhich.kind) {
    case focusHex: {
      auto [r, g, b, ok] = parseHexRGB("#" + text);
      if (!ok) {
        err = "use rrggbb or rgb hex digits";
        return false;
      }
      setRGB(r, g, b);
      break;
    }
    case focusRGBValue: {
      auto v = parseDecimalInteger(text);
      // Channels outside the range are refused, not clamped; the 1000 or -1000 that stands for an
      // overlong number is caught here as well.
      if (!v || *v < 0 || *v > 255) {
        err = "0-255";
        return false;
      }
      rgb8 c = rgb;
      c[static_cast<size_t>(std::clamp(editWhich.idx, 0, 2))] = static_cast<uint8_t>(*v);
      setRGB(c[0], c[1], c[2]);
      break;
    }
    case focusHSLValue: {
      // Fractions are allowed and no range is checked, because setHSL wraps and clamps: 400 typed
      // for H becomes 40, and 150 for S becomes 100.
      auto v = parseDecimalNumber(text);
      if (!v) {
        err = "numbers only";
        return false;
      }
      if (editWhich.idx == 0)
        setHSL(*v, sat, light);
      else if (editWhich.idx == 1)
        setHSL(hue, *v, light);
      else
        setHSL(hue, sat, *v);
      break;
    }
    default:
      break;
  }
  editing = false;
  err.clear();
  return true;
}

// ---- Keys ----

ColorPickerKeyResult handleColorPickerKey(ColorPicker& p, const tui::KeyMsg& key, const ColorPickerKeys& keys,
                                          const ColorPickerActions& actions) {
  ColorPickerKeyResult res;
  // A message from an earlier key lasts until the next one.
  p.message.clear();
  // An open edit takes each key before the shortcuts below, so Cancel ends the edit rather than
  // the picker, and a typed m, y or # stays text.
  if (p.editing) {
    if (keys.Cancel.Matches(key)) {
      p.editing = false;
      p.err.clear();
    } else if (keys.Confirm.Matches(key)) {
      (void)p.commitEdit();
    } else {
      res.cmd = p.input.Update(tui::Msg(key));
    }
    return res;
  }
  const std::string name = key.String();
  const std::string hex = hexOf(p.rgb);
  if (keys.Cancel.Matches(key) || keys.Back.Matches(key)) {
    // Closes without calling an action, so the colour chosen here is not handed on.
    res.closed = true;
  } else if (keys.Confirm.Matches(key)) {
    switch (p.focus.kind) {
      case focusModeTabs:
        p.switchMode();
        break;
      case focusHex:
      case focusRGBValue:
      case focusHSLValue:
        p.startEditFocused();
        break;
      default:
        // Confirm on a slider, the colour field or the strip applies the colour. Saving a mail tag
        // can fail, and the picker then stays open with the reason; the other branch checks no
        // result and closes at once.
        if (p.origin == Overlay::kMailTags) {
          Status st = actions.saveMailTagColor ? actions.saveMailTagColor(p.key, hex)
                                               : Fail("mail tags are not available");
          if (!st)
            p.message = outsideText(st.error().text());
          else
            res.closed = true;
        } else {
          if (actions.setTagColor) actions.setTagColor(p.key, p.field, hex);
          res.closed = true;
        }
    }
  } else if (name == "shift+left" || name == "shift+right") {
    // Shifted arrows are matched by name ahead of the plain bindings, so they get the larger step
    // even if a binding would match them too.
    p.handleLeftRight(name == "shift+left" ? -1 : 1, true);
  } else if (name == "shift+up" || name == "shift+down") {
    p.handleUpDown(name == "shift+up" ? 1 : -1, true);
  } else if (keys.Left.Matches(key) || keys.Right.Matches(key)) {
    p.handleLeftRight(keys.Left.Matches(key) ? -1 : 1, false);
  } else if (keys.Up.Matches(key) || keys.Down.Matches(key)) {
    p.handleUpDown(keys.Up.Matches(key) ? 1 : -1, false);
  } else if (key.Type == tui::KeyType::kTab || key.Type == tui::KeyType::kShiftTab) {
    p.focusNext(key.Type == tui::KeyType::kShiftTab);
  } else if (name == "pgup" || name == "pgdown") {
    // Page keys step by 10 in the focused control's unit. Where adjustFocused returns false the
    // key has no effect.
    p.adjustFocused(name == "pgup" ? 10 : -10);
  } else if (name == "m") {
    p.switchMode();
  } else if (name == "#") {
    // The focus has to move first, since startEditFocused opens whichever field has it.
    p.focus = {focusHex, 0};
    p.startEditFocused();
  } else if (name == "y") {
    // A copy action given by the caller takes the place of the clipboard.
    Status st = actions.copy ? actions.copy(hex) : clipboard::Copy(hex);
    p.message = st ? "copied " + hex : "copy failed: " + outsideText(st.error().text());
  }
  return res;
}

// ---- Drawing ----

namespace {

std::string targetName(const ColorPicker& p) {
  if (p.origin == Overlay::kMailTags) return "Mail tag: " + p.key;
  if (p.key == "reply") return "Needs reply";
  if (p.key == "urgent") return "Urgency";
  if (p.key == "category") return "Category default";
  if (p.key == "important") return "Importance";
  // The prefix is nine characters long, so category.work reads "Category: work"; any other key is
  // shown whole.
  std::string_view k = p.key;
  if (k.size() > 8 && k.starts_with("category.")) k.remove_prefix(9);
  return "Category: " + std::string(k);
}

// An empty name makes renderColorPicker leave out the separating dot as well.
std::string fieldName(const std::string& field) {
  if (field == "bg") return "background";
  if (field == "fg") return "foreground";
  return "";
}

}  // namespace

std::string renderColorPickerHeader(const ColorPicker& p, int width, const ManagerChrome& chrome) {
  const tui::Style base = tui::Style().Background(chrome.baseBg);
  auto tab = [&](const char* label, ColorPickerMode m) {
    std::string text = std::string(" ") + label + " ";
    if (p.mode == m)
      return tui::Style()
          .Foreground(chrome.accentFg)
          .Background(chrome.accent)
          .Bold(true)
          .Underline(p.focus.kind == focusModeTabs)
          .Render(text);
    return base.Foreground(chrome.muted).Render(text);
  };
  std::string tabs = tab("RGB", pickerModeRGB) + base.Render(" ") + tab("HSL", pickerModeHSL);
  const std::string hex = hexOf(p.rgb);
  std::string right = tui::Style().Background(hex).Foreground(readableOn(hex)).Bold(true).Render("      ") +
                      base.Render(" ") + base.Foreground(chrome.text).Bold(p.focus.kind == focusHex).Render(hex);
  // At least one space: on a narrow width the line runs over rather than joining the tabs to the
  // swatch.
  const int gap = std::max(width - tui::Width(tabs) - tui::Width(right), 1);
  return tabs + base.Render(std::string(static_cast<size_t>(gap), ' ')) + right;
}

std::string renderRGBSliders(const ColorPicker& p, int width, const ManagerChrome& chrome) {
  static constexpr const char* kChannel[3] = {"#ff6b6b", "#5ce488", "#5b9dff"};
  static constexpr const char* kLetter[3] = {"R", "G", "B"};
  // Ten columns are set aside for the rail, letter, spaces and number, and the bar never falls
  // below four cells.
  const int B = std::max(width - 10, 4);
  const tui::Style base = tui::Style().Background(chrome.baseBg);
  std::string out;
  for (int i = 0; i < 3; ++i) {
    const bool focused = p.focus.kind == focusRGBSlider && p.focus.idx == i;
    const uint8_t v = p.rgb[static_cast<size_t>(i)];
    // At a width of 72 the bar has 62 cells, and a channel of 128 fills round(128 / 255 * 62) = 31
    // of them.
    const int filled = std::clamp(static_cast<int>(std::round(v / 255.0 * B)), 0, B);
    std::string full, empty;
    for (int k = 0; k < filled; ++k) full += "█";
    for (int k = filled; k < B; ++k) empty += "░";
    if (i > 0) out += '\n';
    out += softRail(focused, chrome.baseBg, chrome) + base.Foreground(chrome.text).Bold(focused).Render(kLetter[i]) +
           base.Render(" ") + base.Foreground(kChannel[i]).Render(full) + base.Foreground(chrome.muted).Render(empty) +
           base.Render(" ") + base.Foreground(chrome.text).Render(padLeft(std::to_string(v), 3));
  }
  return out;
}

// Plots the HSV set, not hue, sat and light: hue runs across, saturation falls from top to bottom,
// and the whole field is drawn at the current fieldVal. The strip on the right shows value for the
// current hue and saturation.
std::string renderHSLField(const ColorPicker& p, const ManagerChrome& chrome) {
  const tui::Style base = tui::Style().Background(chrome.baseBg);
  // 34 columns are steps 0..33 and 7 rows are steps 0..6, so hue 180 falls on column round(16.5) =
  // 17 and saturation 50 on row 3. These must match the loops below, or the cursor leaves its
  // colour.
  const int cursorCol = static_cast<int>(std::round(p.fieldHue / 360.0 * 33));
  const int cursorRow = static_cast<int>(std::round((100 - p.fieldSat) / 100.0 * 6));
  const int stripRow = static_cast<int>(std::round((100 - p.fieldVal) / 100.0 * 6));
  std::string out;
  for (int i = 0; i < 7; ++i) {
    if (i > 0) out += '\n';
    out += base.Render(" ");
    const double s = 1 - i / 6.0;
    for (int j = 0; j < 34; ++j) {
      // The last column stops just short of 360, which wrapHue would turn into 0.
      const std::string hex = hexOf(hsvToRGB(j / 33.0 * 359.999, s, p.fieldVal / 100));
      tui::Style cell = tui::Style().Background(hex);
      if (i == cursorRow && j == cursorCol) {
        const bool focused = p.focus.kind == focusColorField;
        out += cell.Foreground(readableOn(hex)).Bold(focused).Render(focused ? "◆" : "○");
      } else {
        out += cell.Render(" ");
      }
    }
    out += base.Render(" ");
    // Value goes from full in the top row to 0 in the bottom one, the same direction stripRow
    // counts in.
    const std::string strip = hexOf(hsvToRGB(p.fieldHue, p.fieldSat / 100, 1 - i / 6.0));
    tui::Style stripCell = tui::Style().Background(strip);
    if (i == stripRow)
      out += stripCell.Foreground(readableOn(strip)).Bold(p.focus.kind == focusValueStrip).Render("◀◀");
    else
      out += stripCell.Render("  ");
  }
  return out;
}

std::string renderColorPickerFields(const ColorPicker& p, const ManagerChrome& chrome) {
  const tui::Style base = tui::Style().Background(chrome.baseBg);
  auto field = [&](const char* label, ColorPickerFocusKind kind, int idx, int valueWidth) {
    const ColorPickerFocus me{kind, idx};
    const bool focused = p.focus == me;
    std::string out = base.Foreground(focused ? chrome.text : chrome.muted).Render(std::string(label) + " ");
    // Only the field in editWhich shows the typed text; the others keep showing the stored colour,
    // which does not change before the commit.
    if (p.editing && p.editWhich == me) {
      out += renderTextInput(valueWidth, true, false, p.input, chrome);
    } else {
      tui::Style v = base.Width(valueWidth).Foreground(focused ? chrome.text : chrome.muted).Bold(focused);
      out += v.Render(padRight(p.displayValue(kind, idx), valueWidth));
    }
    return out;
  };
  const std::string sep = base.Render("  ");
  return field("hex", focusHex, 0, 7) + "\n" + field("R", focusRGBValue, 0, 5) + sep + field("G", focusRGBValue, 1, 5) +
         sep + field("B", focusRGBValue, 2, 5) + "\n" + field("H", focusHSLValue, 0, 5) + sep +
         field("S", focusHSLValue, 1, 5) + sep + field("L", focusHSLValue, 2, 5);
}

std::string renderColorPicker(const ColorPicker& p, int termWidth, bool plainUI, const larkkit::Theme& theme) {
  // W is the panel's width and C what remains inside its padding of two columns on each side. A
  // terminal of 100 columns gives 76 and 72, one of 60 gives 56 and 52.
  const int W = std::clamp(termWidth - 4, 1, 76);
  const int C = std::max(W - 4, 1);
  const ManagerChrome chrome = newManagerChrome(W, plainUI, theme);
  const tui::Style base = tui::Style().Background(chrome.baseBg);

  std::string subtitle = targetName(p);
  if (std::string f = fieldName(p.field); !f.empty()) subtitle += " · " + f;
  subtitle = base.Foreground(chrome.muted).Render(truncate(outsideText(subtitle), C));

  std::string messageLine;
  // An edit's error goes before a message on the one line they share, and shows only while that
  // edit is open.
  if (p.editing && !p.err.empty())
    messageLine = base.Foreground(chrome.errorFg).Render(truncate(p.err, C));
  else if (!p.message.empty())
    messageLine = base.Foreground(chrome.successFg).Render(truncate(p.message, C));

  std::string body = subtitle + "\n\n" + renderColorPickerHeader(p, C, chrome) + "\n\n" +
                     (p.mode == pickerModeRGB ? renderRGBSliders(p, C, chrome) : renderHSLField(p, chrome)) + "\n\n" +
                     renderColorPickerFields(p, chrome) + "\n" + messageLine;
  std::string block = base.Width(W).Padding(1, 2).Render(body);
  // The list alternates key and label, so entries have to be added or removed in pairs.
  std::vector<std::string> hints =
      p.editing ? std::vector<std::string>{"enter", "save", "esc", "cancel"}
                : std::vector<std::string>{"tab", "next", "↑↓←→", "adjust", "enter", "edit/apply", "m", "mode",
                                           "#", "hex", "y", "copy", "esc", "cancel"};
  std::string stacked = tui::JoinVertical(tui::Left, {block, renderSoftHints(W, hints, chrome)});
  return renderSoftPanelBox(clampView(stacked, W, tui::Height(stacked), chrome.baseBg), W, "larkpost",
                            "color picker", chrome);
}

}  // namespace lp::ui
