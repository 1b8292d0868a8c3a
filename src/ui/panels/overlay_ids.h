// Which overlay is open: the `overlay` field of the client's model. Drawing
// and key routing both dispatch on it. kNone means no overlay; 2 is unused
// (nothing opens it, nothing is drawn for it). A value outside the list is
// simply "no known overlay" and draws nothing.
#pragma once

#include "ui/panels/state_names.h"

namespace lp::ui {

enum class Overlay : int {
  kNone = 0,
  kQuitConfirm = 1,
  // 2 is not used.
  kThemePicker = 3,
  kAccounts = 4,
  kContacts = 5,
  kHelp = 6,
  kSettings = 7,
  kUpdate = 8,
  kFind = 9,
  kSummary = 10,
  kCompose = 11,
  kCommandPalette = 12,
  kSaveAttachments = 13,
  kMovePicker = 14,
  kGrammarPreview = 15,
  kLogViewer = 16,
  kFilters = 17,
  kOutbox = 18,
  kSaveDraftConfirm = 19,
  kDeleteMessagesConfirm = 20,
  kUnsubscribeConfirm = 21,
  kScheduleSend = 22,
  kPlugins = 23,
  kRunPlugin = 24,
  kPluginResult = 25,
  kAnnotations = 26,
  kPluginConfirm = 27,
  kPluginSettings = 28,
  kSnooze = 29,
  kTagColors = 30,
  kColorPicker = 31,
  kClassification = 32,
  kMailTags = 33,
  kSyncAllConfirm = 34,
  kDeleteFolderConfirm = 35,
  kContextMenu = 36,
  kDictionary = 37,
  kCatalog = 38,
  kSource = 39,
};

}  // namespace lp::ui
