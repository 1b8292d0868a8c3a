// Which overlay is open: the `overlay` field of the client's model. Drawing
// and key routing both dispatch on these numbers. 0 means no overlay; 2 is
// unused (nothing opens it, nothing is drawn for it). The enum has a fixed
// underlying type, so any other int stored in it is simply "no known
// overlay" and draws nothing.
#pragma once

namespace lp::ui {

enum OverlayMode : int {
  overlayNone = 0,
  overlayQuitConfirm = 1,
  // 2 is not used.
  overlayThemePicker = 3,
  overlayAccounts = 4,
  overlayContacts = 5,
  overlayHelp = 6,
  overlaySettings = 7,
  overlayUpdate = 8,
  overlayFind = 9,
  overlaySummary = 10,
  overlayCompose = 11,
  overlayCommandPalette = 12,
  overlaySaveAttachments = 13,
  overlayMovePicker = 14,
  overlayGrammarPreview = 15,
  overlayLogViewer = 16,
  overlayFilters = 17,
  overlayOutbox = 18,
  overlaySaveDraftConfirm = 19,
  overlayDeleteMessagesConfirm = 20,
  overlayUnsubscribeConfirm = 21,
  overlayScheduleSend = 22,
  overlayPlugins = 23,
  overlayRunPlugin = 24,
  overlayPluginResult = 25,
  overlayAnnotations = 26,
  overlayPluginConfirm = 27,
  overlayPluginSettings = 28,
  overlaySnooze = 29,
  overlayTagColors = 30,
  overlayColorPicker = 31,
  overlayClassification = 32,
  overlayMailTags = 33,
  overlaySyncAllConfirm = 34,
  overlayDeleteFolderConfirm = 35,
  overlayContextMenu = 36,
  overlayDictionary = 37,
  overlayCatalog = 38,
  overlaySource = 39,
};

}  // namespace lp::ui
