// What key routing, the palette and the context menu ask of the features
// that own the state they act on: the message list and sync, the accounts
// pane's folders, the reader, compose and the outbox, triage, AI, plugins
// and settings.
//
// A feature that is not built yet has a stand-in here: it changes nothing
// and says "… is not available in this build" on the status bar, so a key
// never seems to work when it does not. The stand-ins are marked; each
// feature replaces its own when it lands.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "db/drafts.h"
#include "db/types.h"
#include "tui/runtime/key.h"
#include "tui/runtime/msg.h"
#include "ui/compose/send_state.h"
#include "ui/input/command_items.h"
#include "ui/list/destructive.h"
#include "ui/list/flag_actions.h"
#include "ui/list/list_model.h"
#include "ui/list/read_state.h"
#include "ui/sidebar/folder_manage.h"
#include "ui/sidebar/sidebar_actions.h"
#include "ui/sync/folder_list.h"
#include "ui/sync/schedule.h"

namespace lp::ui {

struct Model;

// The stand-in's answer: the status "<what> is not available in this
// build" with its clear.
tui::Cmd notAvailable(Model& m, const std::string& what);

// ---- Message list ----

tui::Cmd syncMailboxCmdWithMode(Model& m, int64_t mailboxID, bool manual, bool passive);
// The selected triage view's load; a stand-in until triage lands.
tui::Cmd virtualViewCmd(Model& m);

// ---- Reader ----

// Opens a link of received mail: a web address in the browser (one
// argument, no shell), a mailto: address in compose; anything else is
// refused with a status.
tui::Cmd openReaderLink(Model& m, const std::string& link);
// The selected lines (all of them after a whole-message selection);
// without a selection "" unless `fallback`, then the focused line's only
// link, else the focused line.
std::string contentSelectionText(const Model& m, bool fallback);
void clearContentLinkSelection(Model& m);
bool selectContentLinkAt(Model& m, int line);
// Stand-ins until the reader feature lands.
void moveContentFocusLine(Model& m, int step);
void scrollContentWithoutFocus(Model& m, int step);
void revealContentLink(Model& m);
void reconcileContentFocus(Model& m, int direction);
bool contentLinkTextHit(const Model& m, int line, int x);
std::string focusedLineLink(const Model& m);
std::string readerMouseText(const Model& m);
tui::Cmd openSaveAttachPicker(Model& m);
tui::Cmd handleSaveAttachPicker(Model& m, const tui::KeyMsg& k);
tui::Cmd saveAttachmentsToCurrentFolder(Model& m);
void saveAttachPickerUpDir(Model& m);
tui::Cmd openEmailInBrowser(Model& m, bool reopen, const db::Message& msg);
tui::Cmd openSource(Model& m, const db::Message& msg);
tui::Cmd handleSourceKey(Model& m, const tui::KeyMsg& k);
void clearContentSearch(Model& m);
void cycleContentSearchMatch(Model& m, int step);
void applyContentSearch(Model& m);
tui::Cmd loadRemoteImages(Model& m);

// ---- Compose and outbox ----

tui::Cmd copyToClipboardCmd(std::string text);
// Opens compose (overlay 11) on a new message, a reply, a reply to all or
// a forward; a stand-in until compose lands.
tui::Cmd openCompose(Model& m, const std::string& kind, const db::Message* msg);
// Opens compose from a mailto: link of received mail, sending from `sender`,
// with the link's fields (nothing cut); a stand-in until compose lands.
tui::Cmd openMailtoCompose(Model& m, const config::AccountConfig& sender, const std::string& to, const std::string& cc,
                           const std::string& bcc, const std::string& subject, const std::string& body);
tui::Cmd openDraftInCompose(Model& m, const db::Draft& d);
tui::Cmd loadDraftsCmd(Model& m, int64_t mailboxID);
tui::Cmd openOutbox(Model& m);
bool undoLatestPendingSend(Model& m);
tui::Cmd deleteDraftCmd(Model& m, int64_t draftID);
tui::Cmd closeComposeSavingDraft(Model& m);
tui::Cmd discardComposeDraft(Model& m);
tui::Cmd handleOutboxKey(Model& m, const tui::KeyMsg& k);
tui::Cmd handleGrammarPreviewKey(Model& m, const tui::KeyMsg& k);
tui::Cmd handleScheduleSend(Model& m, const tui::Msg& msg);
tui::Cmd handleSpellDictionaryKey(Model& m, const tui::KeyMsg& k);
tui::Cmd openScheduleSend(Model& m);
int composeAttachmentCount(const Model& m);
int composeSenderCount(const Model& m);
bool composeSpellChecking(const Model& m);
// The compose screen's own Update: stand-in until compose lands.
// `changed` (when given) tells whether what a draft save stores changed.
tui::Cmd composeUpdate(Model& m, const tui::Msg& msg, bool& done, bool* changed = nullptr);

// ---- Triage (ui/triage) ----

std::optional<tui::Cmd> undoNeedsYouDismissal(Model& m);
tui::Cmd setWaitingStoppedCmd(Model& m, std::vector<std::string> keys, bool stopped);
tui::Cmd dismissCurrent(Model& m);
tui::Cmd stopWaitingCurrent(Model& m);
tui::Cmd handleSnoozeKeyPress(Model& m);
tui::Cmd openClassificationEditor(Model& m);
tui::Cmd handleUnsubscribe(Model& m, const db::Message& msg);
tui::Cmd performUnsubscribe(Model& m, const db::Message& msg);
std::vector<CommandItem> needsYouCommandItems(const Model& m);
std::vector<CommandItem> waitingCommandItems(const Model& m);
std::vector<CommandItem> snoozeCommandItems(const Model& m);
tui::Cmd executeTriageCommand(Model& m, const std::string& id);
tui::Cmd handleTriageOverlayKey(Model& m, const tui::KeyMsg& k);

// ---- AI, plugins, settings, updates, other screens ----

tui::Cmd openSummary(Model& m, const db::Message& msg);
tui::Cmd saveSummaryMDCmd(Model& m);
bool pluginsVisible(const Model& m);
std::vector<CommandItem> pluginCommandItems(const Model& m, bool listRows);
bool pgpPluginLoaded(const Model& m);
tui::Cmd executePluginCommand(Model& m, const std::string& id);
tui::Cmd startPGPDecode(Model& m, const db::Message& msg);
tui::Cmd handlePluginKey(Model& m, const tui::KeyMsg& k);
tui::Cmd openPluginCatalog(Model& m);
tui::Cmd handleCatalogKey(Model& m, const tui::KeyMsg& k);
tui::Cmd openSettings(Model& m, bool support);
// The settings screen's entry (its PLUGINS section first), and its
// forwarder, which acts on the screen's answer.
tui::Cmd handleSettings(Model& m, const tui::Msg& msg);
tui::Cmd updateSettings(Model& m, const tui::Msg& msg);
tui::Cmd openFilters(Model& m);
tui::Cmd handleFilterManager(Model& m, const tui::Msg& msg);
tui::Cmd openAccountManager(Model& m);
tui::Cmd handleAccountManager(Model& m, const tui::Msg& msg);
tui::Cmd openContactManager(Model& m);
tui::Cmd handleContactManager(Model& m, const tui::Msg& msg);
tui::Cmd openThemePicker(Model& m);
tui::Cmd handleThemePickerKey(Model& m, const tui::KeyMsg& k);
// Defined with the overlay renderer (ui/panels/overlays.cpp).
tui::Cmd handleColorPickerKey(Model& m, const tui::KeyMsg& k);
bool updateAvailable(const Model& m);
tui::Cmd dismissAvailableUpdate(Model& m);
bool manualUpdateRequired(const Model& m);
tui::Cmd beginUpdateInstall(Model& m);
std::string updateManualCommand(const Model& m);

}  // namespace lp::ui
