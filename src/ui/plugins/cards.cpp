/*
 * Builds a ResultCard from a plugin run and draws it. A finished run goes through messageCard,
 * which ends in finishMessageCard; a failed one goes through errorCard; cardLines turns either
 * into styled lines, and messageDetails gives the technical record as plain lines. Cards hold
 * plugin text as it came and cardLines cleans it while drawing, so other code that shows a card's
 * fields has to clean them too.
 */
#include "ui/plugins/cards.h"

#include <algorithm>

#include <fmt/format.h>

#include "base/gotext.h"
#include "base/utf8.h"
#include "plugin/manager.h"
#include "tui/style/text.h"
#include "ui/model/model.h"
#include "ui/model/plugin_msgs.h"
#include "ui/panels/text.h"
#include "ui/plugins/plugin_screens.h"
#include "ui/plugins/plugin_ui.h"
#include "ui/plugins/sanitize.h"
#include "ui/theme/color.h"
#include "ui/triage/tags.h"
#include "ui/triage/unsubscribe.h"

namespace lp::ui {

namespace {

bool contains(const std::string& s, std::string_view part) { return s.find(part) != std::string::npos; }

// The limits belong to the higher word: 0.85 is "High", 0.65 is "Medium", 0.64 is "Low".
std::string confidenceWord(double c) {
  if (c >= 0.85) return "High";
  if (c >= 0.65) return "Medium";
  return "Low";
}

// Labels are compared without case and outer blanks, so " Priority" and "priority" are the same
// fact.
std::string labelKey(const std::string& label) { return ToLowerUnicode(TrimSpace(label)); }

}  // namespace

// The first source with content wins: the plugin's own presentation, a storage failure,
// annotations, other response data, and last a plain "No changes". Whichever it is, the card
// passes through finishMessageCard.
ResultCard messageCard(const Model& m, const std::string& name, const PluginResultMsg& r, const db::Message* msg) {
  const plugin::MessageMetadataResult& res = r.Result;
  ResultCard card;
  if (res.Presentation) {
    const plugin::Presentation& p = *res.Presentation;
    card.title = p.Title;
    card.summary = p.Summary;
    card.status = p.Status;
    card.facts = p.Facts;
    card.reasons = p.Reasons;
    card.confidence = titleWord(p.Confidence);
    // The plugin's own summary has priority; the note about an unchanged result only fills a gap.
    if (r.Compared && !r.Changed && card.summary.empty()) card.summary = "No change from the last run.";
  } else if (res.Outcome == plugin::AnnotationsRejected || res.Outcome == plugin::AnnotationsNotSaved) {
    // Tested before the annotations, so values that were not stored are not presented as a result.
    card.title = name + " returned a result LarkPost couldn't save";
    card.summary = "Nothing was changed. Details has the technical reason.";
    card.status = "warning";
  } else if (auto [facts, best] = annotationFacts(res.Annotations); !facts.empty()) {
    card.title = "Plugin result";
    card.status = "info";
    card.facts = std::move(facts);
    // Without a comparison the neutral "Plugin result" title stays, since nothing is known about a
    // change.
    if (r.Compared) {
      if (r.Changed) {
        card.title = "Classification updated";
        card.status = "success";
      } else {
        card.title = "Classification unchanged";
        card.summary = "Same result as the last run.";
      }
    }
    // annotationFacts returns 0 when no annotation has a confidence, and then the card shows none
    // instead of "Low".
    if (best > 0) card.confidence = confidenceWord(best);
  } else if (std::string data = displayOnlyData(res.Response.Data); !data.empty()) {
    card.title = "Plugin result";
    card.summary = std::move(data);
    card.status = "info";
  } else {
    card.title = "No changes";
    card.summary = name + " analyzed this message and found no new classification.";
    card.status = "neutral";
  }
  return finishMessageCard(m, msg, std::move(card));
}

// Starts with a general title and "danger", which the branches override where they need to. The
// first match wins, so a text like "exit status 1: malformed response" reads as a crash, not as a
// bad reply.
ResultCard errorCard(const std::string& name, const Error& err) {
  ResultCard card;
  card.title = name + " could not analyze this message";
  card.status = "danger";
  const std::string& t = err.text();
  // Several cases are recognised by words in the error text. If that wording changes, the error
  // drops to the general message at the end.
  if (contains(t, "timed out")) {
    card.title = name + " timed out";
    card.summary = "The plugin took too long to respond.";
  } else if (err.Is(plugin::ErrNotAccepted)) {
    card.title = name + " was not run";
    card.summary = "It asks for permissions you have not accepted. Review them in the plugin list and press g to "
                   "accept them.";
  } else if (err.Is(plugin::ErrPermissionDenied)) {
    card.summary = "This plugin isn't allowed to read message details.";
  } else if (contains(t, "exit status") || contains(t, "signal:") || contains(t, " failed:")) {
    card.summary = "The plugin exited unexpectedly.";
  } else if (contains(t, "response") || contains(t, "malformed")) {
    card.summary = "The plugin sent a reply LarkPost couldn't read.";
  } else if (contains(t, "context canceled")) {
    // A cancelled run is not shown as a failure, so both the title and the status are replaced.
    card.title = name + " was cancelled";
    card.summary = "The run stopped before it finished.";
    card.status = "neutral";
  } else if (contains(t, "no such file") || contains(t, "permission denied")) {
    card.summary = "The plugin program could not be started.";
  } else {
    // The raw error is kept off the card; messageDetails lists it.
    card.summary = "Something went wrong while running the plugin.";
  }
  return card;
}

ResultCard finishMessageCard(const Model&, const db::Message* msg, ResultCard card) {
  // Without a message there is nothing to look up, so the card goes back as it is and
  // canUnsubscribe keeps its earlier value.
  if (!msg) return card;
  card.canUnsubscribe = !messageUnsubscribeTarget(*msg).empty();
  std::string typeText, priorityText;
  int unsubscribe = -1;
  for (size_t i = 0; i < card.facts.size(); ++i) {
    // Facts are found by label, so those a plugin wrote in its presentation count just like those
    // made from annotations. If a label occurs twice, the last one is used.
    const std::string key = labelKey(card.facts[i].Label);
    if (key == "type") typeText = sanitizePluginLine(card.facts[i].Value);
    if (key == "priority") priorityText = sanitizePluginLine(card.facts[i].Value);
    if (key == "unsubscribe") unsubscribe = static_cast<int>(i);
  }
  // Without an Unsubscribe fact only canUnsubscribe has been set; the title and the other facts
  // stay.
  if (unsubscribe < 0) return card;
  // The message itself decides, not the plugin: the value is replaced by what
  // messageUnsubscribeTarget found. This has to happen before the erase below, which shifts the
  // positions.
  card.facts[static_cast<size_t>(unsubscribe)].Value =
      card.canUnsubscribe ? "Available — press u" : "No unsubscribe option";
  // Type "Newsletter" and priority "Low" give the title "Newsletter · low priority". Those two
  // facts are then removed because the title already says them, and the summary and confidence are
  // cleared.
  if (!typeText.empty() && !priorityText.empty()) {
    card.title = typeText + " · " + ToLowerUnicode(priorityText) + " priority";
    card.summary.clear();
    card.confidence.clear();
    std::erase_if(card.facts, [](const plugin::Fact& f) {
      const std::string key = labelKey(f.Label);
      return key == "type" || key == "method" || key == "priority";
    });
  }
  return card;
}

// "info" and unknown words get the accent colour, as does "danger" when the theme has no error
// colour. Apart from the muted "neutral", the colour is adjusted to the panel background before it
// is returned.
std::string cardStatusColor(const Model& m, const std::string& status, const ManagerChrome& chrome) {
  if (status == "neutral") return chrome.muted;
  std::string c = chrome.accent;
  if (status == "danger") {
    c = chrome.errorFg.empty() ? chrome.accent : chrome.errorFg;
  } else if (status == "success") {
    c = chrome.successFg;
  } else if (status == "warning") {
    c = tagColorFor(m, "important").bg;
  }
  return accentReadableOn(c, chrome.baseBg, 3.0);
}

// Each block after the title puts a blank line in front of itself, so a missing block leaves no
// gap.
std::vector<std::string> cardLines(const Model& m, int width, const ResultCard& card, const ManagerChrome& chrome) {
  std::vector<std::string> lines;
  // The builder refers to this vector, so its cardFacts and the push_back calls here add to the
  // same list in order.
  const CardLineBuilder b{std::max(width, 20), chrome, lines};
  const tui::Style text = b.cardStyle(chrome.text), marker = b.cardStyle(cardStatusColor(m, card.status, chrome));
  const bool plain = chrome.plainUI;
  // The marker takes two cells, which is why the title is cut to the width less 2.
  lines.push_back(marker.Render(plain ? "* " : "● ") +
                  text.Bold(true).Render(truncate(sanitizePluginLine(card.title), b.width - 2)));
  if (!card.summary.empty()) {
    lines.emplace_back();
    const std::string summary = sanitizePluginText(card.summary);
    // Wrapping line by line keeps the line breaks of the summary, blank lines included.
    for (auto para : tui::SplitLines(summary)) {
      for (auto& l : b.cardWrap(para, "", text)) lines.push_back(std::move(l));
    }
  }
  if (!card.facts.empty()) {
    lines.emplace_back();
    b.cardFacts(card.facts);
  }
  for (const auto& s : card.sections) {
    lines.emplace_back();
    lines.push_back(text.Bold(true).Render(truncate(sanitizePluginLine(s.title), b.width)));
    b.cardFacts(s.facts);
  }
  if (!card.reasons.empty()) {
    lines.emplace_back();
    lines.push_back(text.Bold(true).Render("Why"));
    for (const auto& reason : card.reasons) {
      const std::string wrapped = tui::Wrap(sanitizePluginLine(reason), b.width - 2);
      bool first = true;
      for (auto l : tui::SplitLines(wrapped)) {
        // The marker and the text have different styles, so they are rendered apart. Later lines
        // get two blanks in place of the bullet, which keeps the text aligned.
        lines.push_back(marker.Render(first ? (plain ? "- " : "• ") : "  ") + text.Render(l));
        first = false;
      }
    }
  }
  if (!card.confidence.empty()) {
    lines.emplace_back();
    // Drawn as a fact block of its own, so its value does not line up with the facts above: at
    // width 40 it starts after 10 + 2 = 12 cells.
    b.cardFacts({{"Confidence", card.confidence}});
  }
  return lines;
}

std::vector<std::string> pluginIdentityLines(const Model& m, const std::string& pluginID) {
  std::vector<std::string> out = {"Plugin: " + pluginDisplayName(m, pluginID), "ID: " + sanitizePluginLine(pluginID)};
  // The manager may be null and the plugin may be unknown to it; the version line is then left
  // out. m.plugins itself must be set.
  if (m.plugins->manager) {
    if (auto p = m.plugins->manager->PluginByID(pluginID); p && !p->Manifest.Version.empty()) {
      out.push_back("Version: " + sanitizePluginLine(p->Manifest.Version));
    }
  }
  return out;
}

std::vector<std::string> messageDetails(const Model& m, const PluginResultMsg& r) {
  std::vector<std::string> out = pluginIdentityLines(m, r.PluginID);
  out.push_back("Message: " + sanitizePluginLine(r.Subject));
  out.emplace_back();
  // A failed run has no result to describe, so the record ends after the error lines.
  if (r.Err) {
    out.emplace_back("Error:");
    for (const auto& l : displayPluginErrorLines(m.plugins->dir, *r.Err)) out.push_back("  " + l);
    return out;
  }
  const plugin::MessageMetadataResult& res = r.Result;
  if (res.Annotations.empty()) {
    out.emplace_back("Annotations: none");
  } else {
    out.emplace_back("Annotations:");
    for (const auto& a : res.Annotations) {
      std::string line = "  " + sanitizePluginLine(a.Key) + " = " + sanitizePluginLine(a.Value);
      // Two decimals: 0.873 is shown as 0.87. An annotation without a confidence gets no number.
      if (a.Confidence) line += fmt::format("  {:.2f}", *a.Confidence);
      out.push_back(std::move(line));
    }
  }
  out.emplace_back();
  if (std::string note = annotationNote(res); !note.empty()) {
    // The label "Storage:" takes the place of the note's own prefix, so the line does not carry
    // two.
    if (note.starts_with("annotations: ")) note.erase(0, std::string_view("annotations: ").size());
    out.push_back("Storage: " + note);
  }
  // Shown only after a comparison; otherwise "no" would claim a check that did not take place.
  if (r.Compared) out.push_back(std::string("Classification changed: ") + (r.Changed ? "yes" : "no"));
  if (res.PresentationErr) out.push_back("Presentation ignored: " + sanitizePluginLine(res.PresentationErr->text()));
  if (res.Presentation) {
    const plugin::Presentation& p = *res.Presentation;
    out.emplace_back();
    out.emplace_back("Presentation:");
    out.push_back("  Title: " + sanitizePluginLine(p.Title));
    if (!p.Summary.empty()) out.push_back("  Summary: " + sanitizePluginLine(p.Summary));
    if (!p.Status.empty()) out.push_back("  Status: " + titleWord(sanitizePluginLine(p.Status)));
    if (!p.Confidence.empty()) out.push_back("  Confidence: " + titleWord(sanitizePluginLine(p.Confidence)));
    for (const auto& f : p.Facts) out.push_back("  " + sanitizePluginLine(f.Label) + ": " + sanitizePluginLine(f.Value));
  }
  // Rounded to the nearest millisecond, so 1.2346 s counts as 1235 ms.
  out.push_back("Time: " + FormatDuration(std::chrono::round<std::chrono::milliseconds>(r.Elapsed)));
  // The data is passed on whole here, while displayOnlyData first removes the annotations and the
  // presentation.
  if (const std::string data = formatPluginData(res.Response.Data); !data.empty()) {
    out.emplace_back();
    out.emplace_back("Response data:");
    for (auto l : tui::SplitLines(data)) out.emplace_back(l);
  }
  return out;
}

}  // namespace lp::ui
