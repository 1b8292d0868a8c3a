// The contact manager overlay: the curated address book as a list with
// marks, a six-field form to add or edit a contact, a delete confirmation,
// a picker of addresses seen in cached mail, and a small directory browser
// that imports a vCard file or exports the whole book as "contacts.vcf".
//
// Every store and file call runs inside Update, on the loop; the manager
// issues no commands of its own beyond its text inputs' cursor blinks.
//
//   ContactManager cm = NewContactManager(store);
//   auto [next, cmd, closed] = Update(msg, std::move(cm), keys);
//   if (!next.composeTo.empty()) ...   // the user chose "compose" on targets
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "db/contacts.h"
#include "tui/runtime/msg.h"
#include "tui/widgets/textinput.h"
#include "ui/compose/attach_picker.h"

namespace lp::db {
class DB;
}

namespace lp::ui {

struct ClientWiring;
struct KeyMap;
struct Styles;

enum CmMode : int {
  cmModeList = 0,
  cmModeAdd = 1,
  cmModeEdit = 2,
  cmModeConfirmDelete = 3,
  cmModePicker = 4,
  cmModeFilePicker = 5,
};

// The form's fields, in order.
enum ContactField : int { cfName, cfEmail, cfPhone, cfOrg, cfTitle, cfNote, cfCount };

struct ContactManager {
  std::shared_ptr<db::DB> db;
  std::vector<db::Contact> contacts;
  int cursor = 0;
  // Marked contacts by id: a reload that reorders the list keeps each mark
  // on the contact it was made on.
  std::set<int64_t> marked;
  int mode = cmModeList;
  std::array<tui::TextInput, cfCount> inputs;
  bool focusEmail = false;
  int formFocus = 0;
  int64_t editID = 0;
  // The stored values of the contact being edited and what the inputs
  // showed of them: a field left as shown saves the stored value, so line
  // breaks and long notes survive an edit of another field.
  std::array<std::string, cfCount> editStored;
  std::array<std::string, cfCount> editShown;

  std::vector<db::Contact> seen;
  tui::TextInput filter;
  int pickCursor = 0;
  std::set<int> pickMarked;  // positions in `seen`, which stays fixed while the picker is open
  FilePicker files;
  bool importing = false;

  std::vector<std::string> composeTo;
  std::string statusMsg;
  bool isErr = false;
};

ContactManager NewContactManager(std::shared_ptr<db::DB> store);

struct ContactUpdate {
  ContactManager manager;
  tui::Cmd cmd;
  bool closed = false;
};
ContactUpdate Update(const tui::Msg& msg, ContactManager cm, const KeyMap& keys);
std::string View(const ContactManager& cm, int width, int height, const Styles& styles);

// ---- Pieces, for the manager's own files and tests ----

// Sets the status line under the list (an error when isErr).
void setStatus(ContactManager& cm, std::string text, bool isErr);
void reload(ContactManager& cm);
// The marked contacts in list order, else the cursor's contact, else none.
std::vector<db::Contact> targetContacts(const ContactManager& cm);
// "Name <addr>" or the bare address.
std::string contactAddressee(const db::Contact& c);
// The first line shown of `lines` lines with `room` of them visible and
// line `selected` kept near the middle.
int scrollStart(int lines, int room, int selected);

std::vector<db::Contact> filteredSeen(const ContactManager& cm);
void beginPicker(ContactManager& cm);
ContactUpdate updatePicker(const tui::Msg& msg, ContactManager cm, const KeyMap& keys);
void beginFilePicker(ContactManager& cm, bool importing);
// Lists dir into the browser; on failure the old listing stays.
void openContactFilePicker(ContactManager& cm, const std::string& dir);
ContactUpdate updateFilePicker(const tui::Msg& msg, ContactManager cm, const KeyMap& keys);
void confirmFilePicker(ContactManager& cm);
// An existing directory, links followed.
bool dirExists(const std::string& path);

// The row name that exports into the listed folder.
inline constexpr const char* kSelectThisFolder = "✓ select this folder";

std::string viewPicker(const ContactManager& cm, int width, int height, const Styles& styles);
std::string viewFilePicker(const ContactManager& cm, int width, int height, const Styles& styles);

// The status line of every mode but the confirmation; "" without a status.
struct ManagerChrome;
std::string contactStatusLine(const ContactManager& cm, int width, const ManagerChrome& chrome);
// One list row: rail, mark and label, `width` cells.
std::string contactRow(std::string_view label, bool marked, bool selected, int width, const ManagerChrome& chrome);

// Adds the contact manager's body to the overlay renderer.
void addContactOverlay(ClientWiring& wiring);

}  // namespace lp::ui
