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

bool* toggleOf(Settings& s, int field) {
  switch (field) {
    case fieldIcons: return &s.icons;
    case fieldPaneHeaders: return &s.showPaneHeaders;
    case fieldNeedsYou: return &s.showNeedsYou;
    case fieldWaiting: return &s.showWaiting;
    case fieldMarkReadOnOpen: return &s.markReadOnOpen;
    case fieldMarkReadOnFocus: return &s.markReadOnFocus;
    case fieldFocusLine: return &s.focusLine;
    case fieldSupportReminder: return &s.supportReminder;
    case fieldShowSender: return &s.showSender;
    case fieldThreaded: return &s.threadedConversations;
    case fieldDefaultUnreadOnly: return &s.defaultUnreadOnly;
    case fieldUnreadFirst: return &s.unreadFirst;
    case fieldStarredFirst: return &s.starredFirst;
    case fieldActionableLinks: return &s.actionableLinks;
    case fieldFilterLinks: return &s.filterLinks;
    case fieldShadow: return &s.shadow;
    case fieldTransparent: return &s.transparent;
    case fieldTagsInHeader: return &s.showMessageTagsInHeader;
    case fieldConfirmQuit: return &s.confirmQuit;
    case fieldShowHeaders: return &s.showHeaders;
    case fieldNotifications: return &s.notifications;
    case fieldMouseSupport: return &s.mouseSupport;
    case fieldComposeVim: return &s.composeVim;
    case fieldComposeRegex: return &s.composeSearchRegex;
    case fieldComposeWordWrap: return &s.composeWordWrap;
    case fieldComposeSpell: return &s.composeSpell;
    case fieldCLIQuitAfterSend: return &s.cliQuitAfterSend;
    case fieldCLISkipReview: return &s.cliSkipReview;
    case fieldCLISignature: return &s.cliSignature;
    case fieldCheckOnStartup: return &s.updateCheckOnStartup;
    case fieldMarkReadOnSummarize: return &s.markReadOnSummarize;
    default: return nullptr;
  }
}

// The request code of an action row, 0 for other rows. The manual command
// box (48) is handled on its own: it also answers "c".
int requestOf(int field) {
  switch (field) {
    case fieldCheckNow: return settingsCheckUpdates;
    case fieldUpdateNow: return settingsInstallUpdate;
    case fieldIgnoreUpdate: return settingsIgnoreUpdate;
    case fieldRestartNow: return settingsRestartIntoUpdate;
    case fieldRepository: return settingsOpenRepository;
    case fieldIssues: return settingsOpenIssues;
    case fieldViewLogs: return settingsShowLog;
    case fieldDictionary: return settingsOpenDictionary;
    case fieldTagColors: return settingsEditTagColors;
    case fieldTagNames: return settingsEditTagNames;
    default: return settingsNoRequest;
  }
}

struct PickerRef {
  int64_t* index = nullptr;
  int64_t count = 0;
};

PickerRef pickerOf(Settings& s, int field) {
  auto n = [](const auto& list) { return static_cast<int64_t>(list.size()); };
  switch (field) {
    case fieldDates: return {&s.dateFormatIdx, n(dateFormatOptions())};
    case fieldDensity: return {&s.layoutDensityIdx, n(densityOptions())};
    case fieldPaneCorners: return {&s.paneCornersIdx, n(paneCornerOptions())};
    case fieldTagStyle: return {&s.tagPickerIdx, n(tagAppearances())};
    case fieldSpellLang: return {&s.spellLangIdx, n(settingsSpellLanguages())};
    case fieldProvider: return {&s.providerIdx, n(providerOptions())};
    case fieldOpenAIModel: return {&s.openaiModelIdx, n(openaiModels())};
    case fieldClaudeModel: return {&s.claudeModelIdx, n(claudeModels())};
    case fieldGeminiModel: return {&s.geminiModelIdx, n(geminiModels())};
    case fieldOllamaModel: return {&s.ollamaModelIdx, n(ollamaModels())};
    default: return {};
  }
}

SettingsStep themeStep(Settings& s, int dir) {
  const auto themes = PickableThemes();
  s.themeIdx = static_cast<int>(stepIndex(s.themeIdx, static_cast<int64_t>(themes.size()), dir));
  s.themeName = themes[s.themeIdx].Name;
  syncMaskedEchoChars(s);
  ensureSectionFieldVisible(s, settingsSectionDisplay);
  setFocusedField(s, fieldTheme);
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
  const int f = s.focusedField;
  if (bool* b = toggleOf(s, f)) {
    if (pressed(k, km)) {
      *b = !*b;
      return stay();
    }
    return moveRows(s, k, km);
  }
  if (int request = requestOf(f)) {
    if (pressed(k, km)) {
      s.action = request;
      return stay();
    }
    return moveRows(s, k, km);
  }
  if (f == fieldTheme) {
    if (int dir = pickerDirection(k, km)) return themeStep(s, dir);
    return moveRows(s, k, km);
  }
  if (f == fieldImages) {
    if (pickerDirection(k, km) != 0) {
      s.imagesOff = !s.imagesOff;
      return stay();
    }
    return moveRows(s, k, km);
  }
  if (PickerRef p = pickerOf(s, f); p.index) {
    const int dir = pickerDirection(k, km);
    if (dir == 0) return moveRows(s, k, km);
    if (f == fieldProvider) clearAITestFeedback(s);
    *p.index = stepIndex(*p.index, p.count, dir);
    switch (f) {
      case fieldTagStyle:
        applyTagAppearanceSelection(s);
        setFocusedField(s, f);
        break;
      case fieldProvider:
        ensureSectionFieldVisible(s, settingsSectionAI);
        setFocusedField(s, f);
        break;
      case fieldDates: case fieldDensity: case fieldPaneCorners: case fieldSpellLang: setFocusedField(s, f); break;
      default: break;  // the model pickers leave the focus alone
    }
    return stay();
  }
  switch (f) {
    case fieldManualCommand:
      if (pressed(k, km) || keyMatches(k, km.CopyText) || k.String() == "c") {
        s.action = settingsCopyManualCommand;
        return stay();
      }
      return moveRows(s, k, km);
    case fieldAITest:
      if (pressed(k, km)) return runAITest(s);
      return moveRows(s, k, km);
    case fieldAboutHeart: {
      const bool altPress = k.Alt && (k.Type == tui::KeyType::kEnter || k.Type == tui::KeyType::kSpace ||
                                      (k.Type == tui::KeyType::kRunes && k.Runes == U" "));
      if (pressed(k, km) || altPress) {
        s.aboutRevealActive = true;
        s.aboutRevealFrame = 0;
        return stay();
      }
      return moveRows(s, k, km);
    }
    case fieldAboutSupport:
      if (pressed(k, km)) {
        setActiveSection(s, settingsSectionSupport);
        setFocusedPane(s, 1);
        if (!supportLinks().empty()) setFocusedField(s, fieldFirstSupport);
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
      s.action = (name == "ctrl+c" || sf.copy) ? settingsCopySupportLink : settingsOpenSupportLink;
      return stay();
    }
    return moveRows(s, k, km);
  }
  if (s.activeSection == settingsSectionChangelog) {
    bool handled = false;
    SettingsStep r = changelogKey(s, name, handled);
    if (handled) return r;
  }
  if (s.focusedField == fieldBack) {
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
    if (s.activeSection != settingsSectionSupport) return stay();
    ++s.supportPulseFrame;
    return stay(supportPulseCmd(s));
  }
  if (msg.is<SettingsAboutPulseMsg>()) {
    if (s.activeSection != settingsSectionAbout) {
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
    if (s.activeSection != settingsSectionAbout) {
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
