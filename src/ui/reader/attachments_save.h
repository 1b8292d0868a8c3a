// Saving the shown message's attachments: a folder browser (overlay 13)
// that starts in Downloads, and the command that writes every attachment
// into the chosen folder under a safe name that never replaces a file.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "base/error.h"
#include "db/types.h"
#include "tui/runtime/key.h"
#include "tui/runtime/msg.h"

namespace lp::db {
class DB;
}

namespace lp::ui {

struct Model;
struct ManagerChrome;
struct AttachmentsSavedMsg;

// An errno value as an error carrying its text.
Error errnoError(int e);
// Writes all of data to fd (retrying short writes and interruptions).
Status writeAll(int fd, std::string_view data);

// The file name an attachment is saved under before numbering: the safe
// form of its name without leading dots, "attachment" when nothing is left.
std::string attachmentSaveName(std::string_view filename);
// Writes one attachment into dir: the safe name, else "base (n).ext" with
// n from 1; an existing file (or link) is never opened or replaced.
Status saveAttachmentFile(const std::string& dir, const db::Attachment& a);

tui::Cmd saveAttachmentsCmdTo(std::shared_ptr<db::DB> store, std::vector<db::Attachment> atts, std::string dir);
tui::Cmd saveAttachmentsCmd(std::shared_ptr<db::DB> store, std::vector<db::Attachment> atts);

// Lists dir into the picker; false (and the overlay closed) when it cannot.
bool openSaveAttachPicker(Model& m, const std::string& dir);
void saveAttachPickerEnterDir(Model& m);
void saveAttachPickerUpDir(Model& m);
tui::Cmd handleSaveAttachPicker(Model& m, const tui::KeyMsg& k);
tui::Cmd handleAttachmentsSaved(Model& m, const AttachmentsSavedMsg& r);
std::string renderSaveAttachPicker(const Model& m, int width, int height, const ManagerChrome& chrome);

}  // namespace lp::ui
