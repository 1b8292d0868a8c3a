// The contact list, its marks and targets, the add/edit form and the delete
// confirmation.
#include "ui/contacts/contact_manager.h"

#include <algorithm>

#include <fmt/format.h>

#include "base/gotext.h"
#include "base/strings.h"
#include "base/utf8.h"
#include "db/db.h"
#include "ui/model/keymap.h"

namespace lp::ui {

namespace {

// The 256 limit is only a starting value for the form's inputs: beginEdit raises it for a longer
// stored value and beginAdd puts it back.
tui::TextInput formInput(const char* placeholder) {
  tui::TextInput in;
  in.placeholder = placeholder;
  in.charLimit = 256;
  return in;
}

// A key that types characters: never a movement inside the form.
bool typesText(const tui::KeyMsg& k) { return k.Type == tui::KeyType::kRunes && !k.Alt; }

// With the last mark gone the line is cleared instead of reading "0 selected".
void markedStatus(ContactManager& cm) {
  if (cm.marked.empty()) setStatus(cm, "", false);
  else setStatus(cm, fmt::format("{} selected", cm.marked.size()), false);
}

// What a single-line input can show of a stored value: line breaks and
// tabs as blanks.
std::string shownValue(std::string_view v) {
  std::string out(v);
  // Each byte gives way to one blank, so "a\r\nb" becomes "a", two blanks and "b", and the length
  // stays the same. No byte of a multi-byte UTF-8 character equals one of these three, so such
  // characters stay whole.
  for (char& c : out)
    if (c == '\n' || c == '\r' || c == '\t') c = ' ';
  return out;
}

// The order must follow ContactField, because beginEdit and formValue index the result with cfName
// to cfNote.
std::array<std::string, cfCount> contactFields(const db::Contact& c) {
  return {c.DisplayName, c.Addr, c.Phone, c.Organization, c.Title, c.Note};
}

// Focus lives both in formFocus, which picks the input that gets the keys, and in the inputs
// themselves. Moving it only through here keeps the two in step, with one input focused and the
// rest blurred.
void setFormFocus(ContactManager& cm, int field) {
  cm.formFocus = std::clamp(field, 0, cfCount - 1);
  for (int i = 0; i < cfCount; ++i) {
    if (i == cm.formFocus) (void)cm.inputs[i].Focus();
    else cm.inputs[i].Blur();
  }
  cm.focusEmail = cm.formFocus == cfEmail;
}

void beginAdd(ContactManager& cm) {
  cm.mode = cmModeAdd;
  // submitForm updates a contact only in edit mode with a non-zero id.
  cm.editID = 0;
  cm.editStored = {};
  cm.editShown = {};
  for (auto& in : cm.inputs) {
    // The inputs are reused, and an earlier edit may have left a higher limit on one of them.
    in.charLimit = 256;
    in.SetValue("");
    in.CursorStart();
  }
  setFormFocus(cm, cfName);
  setStatus(cm, "", false);
}

void beginEdit(ContactManager& cm) {
  // Editing goes by the cursor alone and ignores marks, unlike compose and delete. On an empty
  // list the mode stays as it was.
  if (cm.cursor < 0 || cm.cursor >= static_cast<int>(cm.contacts.size())) return;
  const db::Contact& c = cm.contacts[cm.cursor];
  cm.mode = cmModeEdit;
  cm.editID = c.ID;
  cm.editStored = contactFields(c);
  for (int i = 0; i < cfCount; ++i) {
    cm.editShown[i] = shownValue(cm.editStored[i]);
    // The whole value is shown, however long: a cut value would be saved cut.
    cm.inputs[i].charLimit = std::max(256, static_cast<int>(RuneCount(cm.editShown[i])));
    cm.inputs[i].SetValue(cm.editShown[i]);
    cm.inputs[i].CursorStart();
  }
  setFormFocus(cm, cfName);
  setStatus(cm, "", false);
}

// The value to store for a field: the stored one when the input still shows
// it unchanged, else what was typed.
std::string formValue(const ContactManager& cm, int field) {
  std::string typed = cm.inputs[field].Value();
  // A stored note "a\nb" is shown as "a b". Left alone, it is saved as "a\nb" again; changed to "a
  // b!", it is saved as typed, without the break.
  if (cm.mode == cmModeEdit && typed == cm.editShown[field]) return cm.editStored[field];
  return typed;
}

// A failure returns before the mode changes, so the form stays open with the typed text and the
// error under it.
void submitForm(ContactManager& cm) {
  std::string addr = TrimSpace(formValue(cm, cfEmail));
  std::string name = TrimSpace(formValue(cm, cfName));
  if (addr.empty()) return setStatus(cm, "address is required", true);
  // The store keeps nothing for a text without an address; saying "added"
  // then would be a lie.
  db::NormalizedAddress parsed = db::normalizeAddress(addr);
  if (parsed.Addr.empty()) return setStatus(cm, "save failed: no e-mail address in " + Quote(addr), true);
  db::ContactMetadata meta{formValue(cm, cfPhone), formValue(cm, cfOrg), formValue(cm, cfTitle),
                           formValue(cm, cfNote)};
  if (cm.mode == cmModeEdit && cm.editID != 0) {
    if (auto st = cm.db->UpdateContactWithMetadata(cm.editID, addr, name, meta); !st)
      return setStatus(cm, "save failed: " + st.error().text(), true);
    setStatus(cm, "updated " + addr, false);
  } else {
    if (auto id = cm.db->AddContactWithMetadata(addr, name, "manual", meta); !id)
      return setStatus(cm, "save failed: " + id.error().text(), true);
    setStatus(cm, "added " + addr, false);
  }
  // The mode may change only after the fields are read, since formValue returns stored values in
  // edit mode alone. reload leaves the status as it is, so "added" or "updated" is still there
  // when the list appears.
  cm.mode = cmModeList;
  reload(cm);
}

void toggleMarkAdvance(ContactManager& cm) {
  int n = static_cast<int>(cm.contacts.size());
  if (n == 0) return;
  int64_t id = cm.contacts[cm.cursor].ID;
  // erase returns 0 when the id was not marked, and only then is it inserted. The cursor is used
  // as an index unchecked, relying on reload and the movement keys to keep it inside the list.
  if (!cm.marked.erase(id)) cm.marked.insert(id);
  if (cm.cursor < n - 1) ++cm.cursor;
  markedStatus(cm);
}

// This only fills composeTo. handleContactManager finds it filled after Update returns, joins the
// entries with ", " for the new message and empties it again.
void composeToTargets(ContactManager& cm) {
  auto targets = targetContacts(cm);
  if (targets.empty()) return setStatus(cm, "no contacts to compose", true);
  cm.composeTo.clear();
  for (const auto& c : targets) cm.composeTo.push_back(contactAddressee(c));
}

// Contacts go one by one and the first failure stops the loop, so those before it are already
// deleted. The reload runs in both cases, so that the list matches the store again.
void deleteTargets(ContactManager& cm) {
  auto targets = targetContacts(cm);
  bool failed = false;
  for (const auto& c : targets) {
    if (auto st = cm.db->DeleteContact(c.ID); !st) {
      setStatus(cm, "delete failed: " + st.error().text(), true);
      failed = true;
      break;
    }
  }
  if (!failed) setStatus(cm, fmt::format("deleted {} contact(s)", targets.size()), false);
  cm.marked.clear();
  cm.mode = cmModeList;
  reload(cm);
}

ContactUpdate updateList(const tui::Msg& msg, ContactManager cm, const KeyMap& keys) {
  const auto* k = msg.as<tui::KeyMsg>();
  if (k == nullptr) return {std::move(cm), {}, false};
  int n = static_cast<int>(cm.contacts.size());
  std::string text = k->String();
  // The true here is what makes handleContactManager take the overlay down and reload the address
  // book.
  if (keyMatches(*k, keys.Cancel) || keyMatches(*k, keys.Back)) return {std::move(cm), {}, true};
  // The first match wins, so a key bound to Up, Down or Space never reaches the letter tests
  // further down.
  if (keyMatches(*k, keys.Up)) {
    if (cm.cursor > 0) --cm.cursor;
  } else if (keyMatches(*k, keys.Down)) {
    if (cm.cursor < n - 1) ++cm.cursor;
  } else if (keyMatches(*k, keys.Space)) {
    toggleMarkAdvance(cm);
  } else if (text == "c") {
    composeToTargets(cm);
  } else if (text == "n") {
    beginAdd(cm);
  } else if (keyMatches(*k, keys.Edit)) {
    beginEdit(cm);
  } else if (keyMatches(*k, keys.Delete)) {
    // With nothing to delete the question is not asked.
    if (!targetContacts(cm).empty()) cm.mode = cmModeConfirmDelete;
  } else if (text == "f") {
    beginPicker(cm);
  } else if (text == "i") {
    beginFilePicker(cm, true);
  } else if (text == "x") {
    beginFilePicker(cm, false);
  }
  return {std::move(cm), {}, false};
}

ContactUpdate updateForm(const tui::Msg& msg, ContactManager cm, const KeyMap& keys) {
  const auto* k = msg.as<tui::KeyMsg>();
  auto toInput = [&]() -> ContactUpdate {
    // The input must handle the message before cm is moved into the result. Calling Update inside
    // the braces after the move would reach a moved-from manager.
    tui::Cmd c = cm.inputs[cm.formFocus].Update(msg);
    return {std::move(cm), std::move(c), false};
  };
  // Messages that are not keys, such as cursor blinks, belong to the focused input.
  if (k == nullptr) return toInput();
  if (keyMatches(*k, keys.Cancel) || keyMatches(*k, keys.Back)) {
    cm.mode = cmModeList;
    setStatus(cm, "", false);
  } else if (keyMatches(*k, keys.Tab) ||
             (!typesText(*k) && (keyMatches(*k, keys.Down) || keyMatches(*k, keys.Up)))) {
    // Every movement goes forward, from Note back to Name.
    setFormFocus(cm, (cm.formFocus + 1) % cfCount);
  } else if (keyMatches(*k, keys.Enter)) {
    submitForm(cm);
  } else {
    return toInput();
  }
  return {std::move(cm), {}, false};
}

// A key that is neither yes nor a way out changes nothing, so a stray key leaves the question
// standing.
ContactUpdate updateConfirmDelete(const tui::Msg& msg, ContactManager cm, const KeyMap& keys) {
  const auto* k = msg.as<tui::KeyMsg>();
  if (k == nullptr) return {std::move(cm), {}, false};
  if (keyMatches(*k, keys.Yes)) deleteTargets(cm);
  else if (keyMatches(*k, keys.No) || keyMatches(*k, keys.Cancel) || keyMatches(*k, keys.Back))
    cm.mode = cmModeList;
  return {std::move(cm), {}, false};
}

}  // namespace

ContactManager NewContactManager(std::shared_ptr<db::DB> store) {
  ContactManager cm;
  cm.db = std::move(store);
  cm.inputs = {formInput("Display name (optional)"), formInput("name@example.com"), formInput("phone (optional)"),
               formInput("organization (optional)"), formInput("title (optional)"), formInput("note (optional)")};
  cm.filter = formInput("filter seen mail");
  reload(cm);
  return cm;
}

void setStatus(ContactManager& cm, std::string text, bool isErr) {
  cm.statusMsg = std::move(text);
  cm.isErr = isErr;
}

void reload(ContactManager& cm) {
  cm.contacts.clear();
  if (cm.db) {
    // A failed read leaves the list empty; the manager has no better place
    // to say so than the empty list itself.
    if (auto list = cm.db->ListContacts()) cm.contacts = std::move(*list);
  }
  int n = static_cast<int>(cm.contacts.size());
  // Deleting the last of five contacts with the cursor on 4 leaves n = 4 and moves the cursor to
  // 3. An empty list puts it at 0.
  cm.cursor = n == 0 ? 0 : std::clamp(cm.cursor, 0, n - 1);
  // Marks of contacts that are gone would count in "selected" and act on nothing.
  std::erase_if(cm.marked, [&](int64_t id) {
    return std::none_of(cm.contacts.begin(), cm.contacts.end(), [&](const db::Contact& c) { return c.ID == id; });
  });
}

std::vector<db::Contact> targetContacts(const ContactManager& cm) {
  std::vector<db::Contact> out;
  for (const auto& c : cm.contacts)
    if (cm.marked.contains(c.ID)) out.push_back(c);
  // The cursor counts only when no listed contact is marked; with marks set, the contact under the
  // cursor is left out unless it is marked too.
  if (out.empty() && cm.cursor >= 0 && cm.cursor < static_cast<int>(cm.contacts.size()))
    out.push_back(cm.contacts[cm.cursor]);
  return out;
}

std::string contactAddressee(const db::Contact& c) { return db::CompletionText(c); }

int scrollStart(int lines, int room, int selected) {
  if (lines <= room) return 0;
  selected = std::clamp(selected, 0, lines - 1);
  return std::clamp(selected - room / 2, 0, lines - room);
}

// The manager is passed in and handed back by value, so the caller must store the returned one.
// The mode at entry picks the handler; a mode changed during this message takes effect with the
// next.
ContactUpdate Update(const tui::Msg& msg, ContactManager cm, const KeyMap& keys) {
  switch (cm.mode) {
    case cmModeAdd:
    case cmModeEdit: return updateForm(msg, std::move(cm), keys);
    case cmModeConfirmDelete: return updateConfirmDelete(msg, std::move(cm), keys);
    case cmModePicker: return updatePicker(msg, std::move(cm), keys);
    case cmModeFilePicker: return updateFilePicker(msg, std::move(cm), keys);
    default: return updateList(msg, std::move(cm), keys);
  }
}

}  // namespace lp::ui
