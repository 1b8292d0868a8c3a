#include "ui/settings/settings_update.h"

#include <algorithm>

#include "ai/ai.h"
#include "base/context.h"
#include "ui/settings/settings_model.h"
#include "ui/settings/settings_state.h"
#include "ui/theme/themes.h"

namespace lp::ui {

using namespace std::chrono_literals;

tui::Cmd validateAICredentialsCmd(config::AIConfig cfg) {
  return [cfg = std::move(cfg)]() -> tui::Msg {
    const Context ctx = Context::Background().WithTimeout(25s);
    Status st = ai::ValidateCredentials(ctx, cfg);
    AIValidateDoneMsg done;
    if (!st) done.Err = st.error();
    return done;
  };
}

namespace {

constexpr int kChangelogEnd = 1 << 30;

SettingsStep stay(tui::Cmd cmd = {}) { return {std::move(cmd), false}; }

SettingsStep leave(Settings& s, bool save) {
  s.shouldSave = save;
  s.shouldExit = true;
  return {{}, true};
}

bool isTypingKey(const tui::KeyMsg& k) {
  return k.Type == tui::KeyType::kRunes || k.Type == tui::KeyType::kSpace || k.Type == tui::KeyType::kBackspace ||
         k.Type == tui::KeyType::kDelete;
}

// Picker steps wrap at both ends.
int64_t stepIndex(int64_t i, int64_t n, int dir) {
  if (n <= 0) return 0;
  return ((i + dir) % n + n) % n;
}

// -1, +1 or 0 for a picker row: Left back, Right / Space / Enter on.
int pickerDirection(const tui::KeyMsg& k, const KeyMap& km) {
  if (keyMatches(k, km.Left)) return -1;
  if (keyMatches(k, km.Right) || keyMatches(k, km.Space) || keyMatches(k, km.Enter)) return 1;
  return 0;
}

bool pressed(const tui::KeyMsg& k, const KeyMap& km) { return keyMatches(k, km.Space) || keyMatches(k, km.Enter); }

// Down and Up after a row's own keys.
SettingsStep moveRows(Settings& s, const tui::KeyMsg& k, const KeyMap& km) {
  if (keyMatches(k, km.Down)) setFocusedField(s, nextField(s));
  else if (keyMatches(k, km.Up)) setFocusedField(s, prevField(s));
  return stay();
}

bool* toggleOf(Settings& s, SettingsField field) {
  switch (field) {
    case SettingsField::kIcons: return &s.icons;
    case SettingsField::kPaneHeaders: return &s.showPaneHeaders;
    case SettingsField::kNeedsYou: return &s.showNeedsYou;
    case SettingsField::kWaiting: return &s.showWaiting;
    case SettingsField::kMarkReadOnOpen: return &s.markReadOnOpen;
    case SettingsField::kMarkReadOnFocus: return &s.markReadOnFocus;
    case SettingsField::kFocusLine: return &s.focusLine;
    case SettingsField::kSupportReminder: return &s.supportReminder;
    case SettingsField::kShowSender: return &s.showSender;
    case SettingsField::kThreaded: return &s.threadedConversations;
    case SettingsField::kDefaultUnreadOnly: return &s.defaultUnreadOnly;
    case SettingsField::kUnreadFirst: return &s.unreadFirst;
    case SettingsField::kStarredFirst: return &s.starredFirst;
    case SettingsField::kActionableLinks: return &s.actionableLinks;
    case SettingsField::kFilterLinks: return &s.filterLinks;
    case SettingsField::kShadow: return &s.shadow;
    case SettingsField::kTransparent: return &s.transparent;
    case SettingsField::kTagsInHeader: return &s.showMessageTagsInHeader;
    case SettingsField::kConfirmQuit: return &s.confirmQuit;
    case SettingsField::kShowHeaders: return &s.showHeaders;
    case SettingsField::kNotifications: return &s.notifications;
    case SettingsField::kMouseSupport: return &s.mouseSupport;
    case SettingsField::kComposeVim: return &s.composeVim;
    case SettingsField::kComposeRegex: return &s.composeSearchRegex;
    case SettingsField::kComposeWordWrap: return &s.composeWordWrap;
    case SettingsField::kComposeSpell: return &s.composeSpell;
    case SettingsField::kCLIQuitAfterSend: return &s.cliQuitAfterSend;
    case SettingsField::kCLISkipReview: return &s.cliSkipReview;
    case SettingsField::kCLISignature: return &s.cliSignature;
    case SettingsField::kCheckOnStartup: return &s.updateCheckOnStartup;
    case SettingsField::kMarkReadOnSummarize: return &s.markReadOnSummarize;
    default: return nullptr;
  }
}

// The request of an action row, kNone for other rows. The manual command
// box is handled on its own: it also answers "c".
SettingsRequest requestOf(SettingsField field) {
  switch (field) {
    case SettingsField::kCheckNow: return SettingsRequest::kCheckUpdates;
    case SettingsField::kUpdateNow: return SettingsRequest::kInstallUpdate;
    case SettingsField::kIgnoreUpdate: return SettingsRequest::kIgnoreUpdate;
    case SettingsField::kRestartNow: return SettingsRequest::kRestartIntoUpdate;
    case SettingsField::kRepository: return SettingsRequest::kOpenRepository;
    case SettingsField::kIssues: return SettingsRequest::kOpenIssues;
    case SettingsField::kViewLogs: return SettingsRequest::kShowLog;
    case SettingsField::kDictionary: return SettingsRequest::kOpenDictionary;
    case SettingsField::kTagColors: return SettingsRequest::kEditTagColors;
    case SettingsField::kTagNames: return SettingsRequest::kEditTagNames;
    default: return SettingsRequest::kNone;
  }
}

struct PickerRef {
  int64_t* index = nullptr;
  int64_t count = 0;
};

PickerRef pickerOf(Settings& s, SettingsField field) {
  auto n = [](const auto& list) { return static_cast<int64_t>(list.size()); };
  switch (field) {
    case SettingsField::kDates: return {&s.dateFormatIdx, n(dateFormatOptions())};
    case SettingsField::kDensity: return {&s.layoutDensityIdx, n(densityOptions())};
    case SettingsField::kPaneCorners: return {&s.paneCornersIdx, n(paneCornerOptions())};
    case SettingsField::kTagStyle: return {&s.tagPickerIdx, n(tagAppearances())};
    case SettingsField::kSpellLang: return {&s.spellLangIdx, n(settingsSpellLanguages())};
    case SettingsField::kProvider: return {&s.providerIdx, n(providerOptions())};
    case SettingsField::kOpenAIModel: return {&s.openaiModelIdx, n(openaiModels())};
    case SettingsField::kClaudeModel: return {&s.claudeModelIdx, n(claudeModels())};
    case SettingsField::kGeminiModel: return {&s.geminiModelIdx, n(geminiModels())};
    case SettingsField::kOllamaModel: return {&s.ollamaModelIdx, n(ollamaModels())};
    default: return {};
  }
}

SettingsStep themeStep(Settings& s, int dir) {
  const auto themes = PickableThemes();
  s.themeIdx = static_cast<int>(stepIndex(s.themeIdx, static_cast<int64_t>(themes.size()), dir));
  s.themeName = themes[s.themeIdx].Name;
  syncMaskedEchoChars(s);
  ensureSectionFieldVisible(s, SettingsSection::kDisplay);
  setFocusedField(s, SettingsField::kTheme);
  return stay();
}

SettingsStep runAITest(Settings& s) {
  if (s.aiValidatePending) return stay();
  if (s.providerIdx == 0) {
    s.aiTestError = "choose an AI provider first";
    s.aiTestOk = false;
    return stay();
  }
  if (AiKeyVerdict v = selectedAIKeyValidation(s); !v.ok) {
    s.aiTestError = v.message;
    s.aiTestOk = false;
    return stay();
  }
  s.aiValidatePending = true;
  s.aiTestError.clear();
  s.aiTestOk = false;
  return stay(validateAICredentialsCmd(draftAIConfig(s)));
}

// A key on the focused row of the body (toggles, pickers, actions, links).
SettingsStep fieldKey(Settings& s, const tui::KeyMsg& k, const KeyMap& km) {
  const SettingsField f = s.focusedField;
  if (bool* b = toggleOf(s, f)) {
    if (pressed(k, km)) {
      *b = !*b;
      return stay();
    }
    return moveRows(s, k, km);
  }
  if (const SettingsRequest request = requestOf(f); request != SettingsRequest::kNone) {
    if (pressed(k, km)) {
      s.action = request;
      return stay();
    }
    return moveRows(s, k, km);
  }
  if (f == SettingsField::kTheme) {
    if (int dir = pickerDirection(k, km)) return themeStep(s, dir);
    return moveRows(s, k, km);
  }
  if (f == SettingsField::kImages) {
    if (pickerDirection(k, km) != 0) {
      s.imagesOff = !s.imagesOff;
      return stay();
    }
    return moveRows(s, k, km);
  }
  if (PickerRef p = pickerOf(s, f); p.index) {
    const int dir = pickerDirection(k, km);
    if (dir == 0) return moveRows(s, k, km);
    if (f == SettingsField::kProvider) clearAITestFeedback(s);
    *p.index = stepIndex(*p.index, p.count, dir);
    switch (f) {
      case SettingsField::kTagStyle:
        applyTagAppearanceSelection(s);
        setFocusedField(s, f);
        break;
      case SettingsField::kProvider:
        ensureSectionFieldVisible(s, SettingsSection::kAI);
        setFocusedField(s, f);
        break;
      case SettingsField::kDates: case SettingsField::kDensity: case SettingsField::kPaneCorners: case SettingsField::kSpellLang: setFocusedField(s, f); break;
      default: break;  // the model pickers leave the focus alone
    }
    return stay();
  }
  switch (f) {
    case SettingsField::kManualCommand:
      if (pressed(k, km) || keyMatches(k, km.CopyText) || k.String() == "c") {
        s.action = SettingsRequest::kCopyManualCommand;
        return stay();
      }
      return moveRows(s, k, km);
    case SettingsField::kAITest:
      if (pressed(k, km)) return runAITest(s);
      return moveRows(s, k, km);
    case SettingsField::kAboutHeart: {
      const bool altPress = k.Alt && (k.Type == tui::KeyType::kEnter || k.Type == tui::KeyType::kSpace ||
                                      (k.Type == tui::KeyType::kRunes && k.Runes == U" "));
      if (pressed(k, km) || altPress) {
        s.aboutRevealActive = true;
        s.aboutRevealFrame = 0;
        return stay();
      }
      return moveRows(s, k, km);
    }
    case SettingsField::kAboutSupport:
      if (pressed(k, km)) {
        setActiveSection(s, SettingsSection::kSupport);
        setFocusedPane(s, 1);
        if (!supportLinks().empty()) setFocusedField(s, SettingsField::kFirstSupport);
        return stay(supportPulseCmd(s));
      }
      return moveRows(s, k, km);
    default: return stay();
  }
}

SettingsStep changelogKey(Settings& s, const std::string& name, bool& handled) {
  const int page = std::max(1, s.changelogPage - 1);
  handled = true;
  if (name == "up" || name == "k") s.changelogScroll -= 1;
  else if (name == "down" || name == "j") s.changelogScroll += 1;
  else if (name == "pgup" || name == "ctrl+u") s.changelogScroll -= page;
  else if (name == "pgdown" || name == "ctrl+d" || name == " ") s.changelogScroll += page;
  else if (name == "home" || name == "g") s.changelogScroll = 0;
  else if (name == "end" || name == "G") s.changelogScroll = kChangelogEnd;
  else handled = false;
  if (handled) s.changelogScroll = std::clamp(s.changelogScroll, 0, kChangelogEnd);
  return stay();
}

SettingsStep keyStep(Settings& s, const tui::KeyMsg& k, const KeyMap& km) {
  const std::string name = k.String();
  const bool body = s.focusedPane == 1;
  if (isTextInput(s) && isTypingKey(k)) return stay(updateFocusedTextInput(s, k));
  if (name == "ctrl+s") return leave(s, true);
  if (name == "esc") {
    if (body) {
      setFocusedPane(s, 0);
      return stay();
    }
    return leave(s, false);
  }
  if (!body) {
    if (name == "q") return leave(s, false);
    if (keyMatches(k, km.Up) || keyMatches(k, km.Down)) {
      setActiveSection(s, keyMatches(k, km.Up) ? prevSection(s.activeSection) : nextSection(s.activeSection));
      return stay(decorativePulseCmd(s));
    }
    if (keyMatches(k, km.Right) || keyMatches(k, km.Enter) || keyMatches(k, km.Tab)) setFocusedPane(s, 1);
    return stay();
  }
  const bool text = isTextInput(s);
  if (text && k.Type == tui::KeyType::kLeft) {
    if (focusedTextInputCursorPosition(s) == 0) {
      setFocusedPane(s, 0);
      return stay();
    }
    return stay(updateFocusedTextInput(s, k));
  }
  if (!text && !isPickerField(s.focusedField) && keyMatches(k, km.Left)) {
    setFocusedPane(s, 0);
    return stay();
  }
  if (keyMatches(k, km.Tab)) {
    setFocusedField(s, nextField(s));
    return stay();
  }
  if (name == "shift+tab") {
    setFocusedField(s, prevField(s));
    return stay();
  }
  if (SupportFieldInfo sf = supportField(s.focusedField); sf.ok) {
    if (name == "ctrl+c" || pressed(k, km)) {
      s.supportLinkIndex = sf.link;
      s.action = (name == "ctrl+c" || sf.copy) ? SettingsRequest::kCopySupportLink : SettingsRequest::kOpenSupportLink;
      return stay();
    }
    return moveRows(s, k, km);
  }
  if (s.activeSection == SettingsSection::kChangelog) {
    bool handled = false;
    SettingsStep r = changelogKey(s, name, handled);
    if (handled) return r;
  }
  if (s.focusedField == SettingsField::kBack) {
    if (pressed(k, km) || keyMatches(k, km.Left)) setFocusedPane(s, 0);
    else if (keyMatches(k, km.Down)) setFocusedField(s, nextField(s));
    return stay();
  }
  if (text) {
    // Enter in a text field moves on to the next row, like Down.
    if (k.Type == tui::KeyType::kUp) setFocusedField(s, prevField(s));
    else if (k.Type == tui::KeyType::kDown || k.Type == tui::KeyType::kEnter) setFocusedField(s, nextField(s));
    else return stay(updateFocusedTextInput(s, k));
    return stay();
  }
  return fieldKey(s, k, km);
}

}  // namespace

SettingsStep Update(Settings& s, const tui::Msg& msg, const KeyMap& keys) {
  if (msg.is<SettingsSupportPulseMsg>()) {
    if (s.activeSection != SettingsSection::kSupport) return stay();
    ++s.supportPulseFrame;
    return stay(supportPulseCmd(s));
  }
  if (msg.is<SettingsAboutPulseMsg>()) {
    if (s.activeSection != SettingsSection::kAbout) {
      s.aboutGradientFrame = 0;
      return stay();
    }
    s.aboutGradientFrame = (s.aboutGradientFrame + 1) % 4096;
    if (s.aboutRevealActive && ++s.aboutRevealFrame >= 40) {
      s.aboutRevealFrame = 0;
      s.aboutRevealActive = false;
    }
    return stay(aboutPulseCmd(s));
  }
  if (msg.is<SettingsAboutWaveMsg>()) {
    if (s.activeSection != SettingsSection::kAbout) {
      s.aboutWaveFrame = 0;
      return stay();
    }
    ++s.aboutWaveFrame;
    return stay(s.aboutWaveFrame < 400 ? aboutWavePulseCmd(s) : tui::Cmd());
  }
  if (const auto* done = msg.as<AIValidateDoneMsg>()) {
    s.aiValidatePending = false;
    if (done->Err) {
      s.aiTestError = done->Err->text();
      s.aiTestOk = false;
    } else {
      s.aiTestError.clear();
      s.aiTestOk = true;
    }
    return stay();
  }
  const auto* k = msg.as<tui::KeyMsg>();
  if (!k) return stay(isTextInput(s) ? updateFocusedTextInput(s, msg) : tui::Cmd());
  return keyStep(s, *k, keys);
}

}  // namespace lp::ui
