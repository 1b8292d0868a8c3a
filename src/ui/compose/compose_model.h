// The compose overlay's state: one value record held in the model while
// compose is open, its constructors (new message, reply, reply to all,
// forward, stored draft), quoting, recipient completion, the mapping to
// the stored draft and the validation that hands a message to sending.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/shared_bytes.h"
#include "config/config.h"
#include "db/drafts.h"
#include "db/types.h"
#include "mailtemplate/mailtemplate.h"
#include "smtp/outgoing.h"
#include "tui/runtime/key.h"
#include "tui/runtime/msg.h"
#include "tui/widgets/textinput.h"
#include "ui/compose/attach_picker.h"
#include "ui/compose/compose_editor.h"
#include "ui/compose/markers.h"
#include "ui/compose/compose_send_msg.h"

namespace lp::ui {

struct KeyMap;
struct DraftSaveSlot;
struct Styles;

enum ComposeField : int {
  fieldFrom = 0,
  fieldTo = 1,
  fieldCC = 2,
  fieldBCC = 3,
  fieldSubject = 4,
  fieldBody = 5,
};

struct AttachmentFile {
  std::string Name;
  std::string Path;  // '' for parts taken over from a forwarded message
  // The bytes, held once: the session's draft records, the message it sends
  // and the session kept for undo share them.
  SharedBytes Data;
  std::string ContentType = {};  // the stored media type of a forwarded part; '' when unknown
  bool operator==(const AttachmentFile&) const = default;
};

// Click and drag state of the body.
struct ComposeMouseState {
  bool dragging = false;
  std::chrono::system_clock::time_point clickAt{};
  int clickX = 0;
  int clickY = 0;
};


// A chosen attachment read off the loop.
struct AttachmentReadMsg {
  uint64_t session = 0;  // the compose session it was read for
  std::string name;
  std::string path;
  SharedBytes data;
  std::string err;  // '' on success
};

// The system clipboard's text read for a paste into compose.
struct ComposeClipboardMsg {
  std::string Text;
  std::optional<Error> Err;
};

struct ComposeModel {
  tui::TextInput toInput, ccInput, bccInput, subjectInput;
  EditorArea bodyInput;
  ComposeMouseState bodyMouse;
  bool maximized = false;
  int focusedField = fieldTo;
  std::string inReplyTo, references;
  bool isForward = false;
  config::AccountConfig accountCfg;
  std::vector<config::AccountConfig> accounts;
  int accountIndex = 0;
  bool senderPickerOpen = false;
  bool spellOpen = false;
  int spellIdx = 0;
  int spellPick = 0;
  int spellFixed = 0;
  std::vector<std::string> spellSuggest;
  std::vector<std::string> spellAdded;
  int senderCursor = 0;
  bool tmplOpen = false;
  std::vector<mailtemplate::Template> tmplList;
  int tmplIdx = 0;
  EditorArea tmplEd;
  bool tmplEditing = false;
  bool tmplNaming = false;
  tui::TextInput tmplName;
  std::vector<std::string> addressBook;
  std::vector<std::string> suggestions;
  int suggestCursor = 0;
  bool suggestDismissed = false;
  std::vector<AttachmentFile> attachments;
  FilePicker picker;
  int64_t draftID = 0;
  // The server copy of the draft this compose edits (kept so a save keeps
  // the link to it): its Drafts folder, UID and Message-ID.
  int64_t remoteMailboxID = 0;
  uint32_t remoteUID = 0;
  std::string remoteMessageID;
  db::Time createdAt{};
  db::Time lastRemoteSync{};
  bool dirty = false;
  std::chrono::system_clock::time_point lastAutosaved{};
  uint64_t saveSession = 0;
  uint64_t saveRevision = 0;
  uint64_t savingRevision = 0;
  bool saving = false;  // a draft save is in flight
  // Draft saves that failed in a row (each is tried again after a wait,
  // longer each time, until one succeeds).
  int saveFailures = 0;
  // Shared by the session's save commands and the flush at shutdown, so a
  // save still running when the program ends never adds a second draft.
  std::shared_ptr<DraftSaveSlot> saveSlot;
  bool closeAfterSave = false;
  bool discardAfterSave = false;
  std::optional<SendQueuedMsg> sendAfterSave;
  bool pgpAvailable = false;
  bool pgpSign = false;
  bool pgpEncrypt = false;
  std::function<void()> grammarCancel;  // cancels the running grammar check
  uint64_t grammarRequest = 0;          // the running check's id, 0 for none
  bool busy = false;
  std::string statusMsg;
  std::string routedStatus;
  bool isErr = false;
  int width = 0, height = 0;  // the modal size last given by sizeCompose

  // ---- Body ----
  void setInitialBody(std::string text, const std::string& quote);
  void moveBodyCursorToStart();
  void focusBodyAtStart();
  void focusBodyField();

  // ---- Completion and sender ----
  void SetAddressBook(std::vector<std::string> entries) { addressBook = std::move(entries); }
  void refreshSuggestions(const std::string& now, const std::string& before);
  void acceptSuggestion();
  bool suggestionsVisible() const;
  tui::TextInput* focusedRecipientInput();
  config::AccountConfig selectedAccount() const;
  std::string selectedAccountLabel() const;
  int firstHeaderField() const { return accounts.size() >= 2 ? fieldFrom : fieldTo; }

  // ---- Content, draft, send ----
  bool hasContent() const;
  db::Draft toDraftRecord() const;
  tui::Cmd send();
  void togglePGP(std::string_view kind);
  const std::string& StatusMsg() const { return statusMsg; }
  bool IsErr() const { return isErr; }
  void setStatus(std::string text, bool err) {
    statusMsg = std::move(text);
    isErr = err;
  }
  void clearRoutedStatus();

  // ---- Keys ----
  // The overlay's message handler; `close` reports that the user asked to
  // leave compose.
  tui::Cmd Update(const tui::Msg& msg, const KeyMap& keys, bool& close);
  void advanceField(int dir);
  void updateSenderPicker(const tui::KeyMsg& k, const KeyMap& keys);
  void openSenderPicker();
  // Hands a message to the field that has the focus.
  tui::Cmd updateFocused(const tui::Msg& msg);

  // ---- Attachment picker ----
  void openPicker(const std::string& dir);
  tui::Cmd pickerEnter();
  void pickerUpDir();
  tui::Cmd pickerAttachSelected();
  void pickerUp();
  void pickerDown();
  tui::Cmd updatePicker(const tui::KeyMsg& k, const KeyMap& keys);
  void attachRead(const AttachmentReadMsg& r);

  // ---- Layout and drawing ----
  void SetWidth(int w);
  struct layout {
    std::string hints;
    int bodyWidth = 1;
    int bodyHeight = 1;
    bool spareLine = false;
  };
  layout composeLayout(int w, int h, const Styles& st) const;
  std::pair<std::string, int> viewWithBodyTop(int w, int h, const Styles& st) const;
  std::string View(int w, int h, const Styles& st) const { return viewWithBodyTop(w, h, st).first; }
};

// ---- Constructors ----

ComposeModel NewCompose(const std::vector<config::AccountConfig>& accounts, const config::AccountConfig& sender,
                        std::vector<std::string> book);
ComposeModel NewComposeFromDraft(const std::vector<config::AccountConfig>& accounts, std::vector<std::string> book,
                                 const db::Draft& d);
ComposeModel newReplyBase(const std::vector<config::AccountConfig>& accounts, std::vector<std::string> book,
                          const db::Message& msg, const config::AccountConfig& sender);
ComposeModel NewReply(const std::vector<config::AccountConfig>& accounts, std::vector<std::string> book,
                      const db::Message& msg, const config::AccountConfig& sender);
ComposeModel NewReplyAll(const std::vector<config::AccountConfig>& accounts, std::vector<std::string> book,
                         const db::Message& msg, const config::AccountConfig& sender);
ComposeModel NewForward(const std::vector<config::AccountConfig>& accounts, std::vector<std::string> book,
                        const db::Message& msg, const config::AccountConfig& sender);

// ---- Free helpers ----

tui::TextInput newComposeInput(std::string placeholder);
std::string formatAddressField(std::string_view value);
// The reader's HTML rendering used for quoting (plain style, 76 columns,
// no links or images); set by the reader. Unset, HTML bodies are quoted
// from their plain-text part.
std::function<std::string(const std::string& html, int width)>& quoteHTMLRenderer();
std::string quotableText(const db::Message& msg);
std::string quoteReply(const std::string& text, const std::string& from);
std::string quoteForward(const std::string& text, const db::Message& msg);
std::pair<std::string, std::string> splitReplyAndQuote(const std::string& body);
std::pair<std::string, std::string> splitActiveSegment(const std::string& text);
std::vector<std::string> matchAddresses(const std::vector<std::string>& book, const std::string& typed);
std::vector<std::string> parseAddressList(std::string_view text);
std::string validateAddressList(std::string_view text);
bool hasComposeBodyContent(const std::string& body);
// Compares what a draft save stores: the header texts, the body, the
// sender and the attachments.
bool composeChanged(const ComposeModel& a, const ComposeModel& b);

}  // namespace lp::ui
