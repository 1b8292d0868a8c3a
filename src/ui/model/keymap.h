// The client's named key bindings. One default map is built before the
// first model; every model carries a copy, and screens that test their own
// keys receive the whole map.
#pragma once

#include <string>

#include "tui/runtime/key.h"
#include "tui/widgets/keybinding.h"

namespace lp::ui {

struct KeyMap {
  tui::Binding Up;
  tui::Binding Down;
  tui::Binding Left;
  tui::Binding Right;
  tui::Binding NextPane;
  tui::Binding PrevPane;
  tui::Binding ResizeAccountsNarrow;
  tui::Binding ResizeAccountsWide;
  tui::Binding ResizeMessagesShorter;
  tui::Binding ResizeMessagesTaller;
  tui::Binding Enter;
  tui::Binding Back;
  tui::Binding Sync;
  tui::Binding SyncAll;
  tui::Binding MarkRead;
  tui::Binding NeedsYouDismiss;
  tui::Binding Snooze;
  tui::Binding RunPlugin;
  tui::Binding PGPDecode;
  tui::Binding PGPSign;
  tui::Binding PGPEncrypt;
  tui::Binding EditTags;
  tui::Binding MarkAllRead;
  tui::Binding ToggleStar;
  tui::Binding OpenBrowser;
  tui::Binding Unsubscribe;
  tui::Binding NextLink;
  tui::Binding PrevLink;
  tui::Binding Search;
  tui::Binding UnreadOnly;
  tui::Binding StarredFirst;
  tui::Binding ToggleThreads;
  tui::Binding Compose;
  tui::Binding Reply;
  tui::Binding ReplyAll;
  tui::Binding NewFolder;
  tui::Binding RenameFolder;
  tui::Binding DeleteFolder;
  tui::Binding HideFolder;
  tui::Binding Forward;
  tui::Binding Archive;
  tui::Binding Move;
  tui::Binding Command;
  tui::Binding AccountManager;
  tui::Binding ContactManager;
  tui::Binding ThemePicker;
  tui::Binding Outbox;
  tui::Binding Settings;
  tui::Binding UpdateInstall;
  tui::Binding UpdateIgnore;
  tui::Binding Help;
  tui::Binding Quit;
  tui::Binding Undo;
  tui::Binding Summary;
  tui::Binding VisualSelect;
  tui::Binding VisualLine;
  tui::Binding CopyText;
  tui::Binding PasteText;
  tui::Binding SaveMD;
  tui::Binding DiscardDraft;
  tui::Binding ContentSearch;
  tui::Binding ToggleQuote;
  tui::Binding ToggleHeaders;
  tui::Binding ViewSource;
  tui::Binding OpenInBrowser;
  tui::Binding ToggleImages;
  tui::Binding SaveAttach;
  tui::Binding Add;
  tui::Binding Edit;
  tui::Binding Delete;
  tui::Binding Save;
  tui::Binding TestAccount;
  tui::Binding DiscoverServers;
  tui::Binding PasswordDialog;
  tui::Binding OAuthSignIn;
  tui::Binding MoveAccountUp;
  tui::Binding MoveAccountDown;
  tui::Binding IndentFolder;
  tui::Binding OutdentFolder;
  tui::Binding MaximizeCompose;
  tui::Binding AttachFile;
  tui::Binding RemoveAttach;
  tui::Binding CycleSender;
  tui::Binding GrammarCheck;
  tui::Binding SpellCheck;
  tui::Binding Templates;
  tui::Binding Confirm;
  tui::Binding Cancel;
  tui::Binding Space;
  tui::Binding SelectAll;
  tui::Binding Yes;
  tui::Binding No;
  tui::Binding Tab;
  tui::Binding Backspace;
};

// The package's default map, complete before the first model is built.
const KeyMap& defaultKeyMap();

// True when the binding is enabled and the key's text form is one of its keys.
bool keyMatches(const tui::KeyMsg& key, const tui::Binding& b);
bool keyMatches(std::string_view keyName, const tui::Binding& b);

}  // namespace lp::ui
