/*
 * Holds the default key bindings and the test that decides whether a pressed key belongs to one.
 * The map is built once and handed out as a constant. Several bindings share a key on purpose, so
 * a key alone does not name an action: the caller picks which bindings to test from the focus and
 * the open overlay. The default handler, for example, tests esc as Cancel while an overlay is open
 * and as Back otherwise.
 */
#include "ui/model/keymap.h"
#include "ui/accounts/account_manager.h"
#include "ui/contacts/contact_manager.h"
#include "ui/settings/settings_state.h"

namespace lp::ui {

namespace {
// Each binding lists the key names to match, then the label shown for it and a short description.
// The names must be spelled as the key message's text form gives them. Letter case counts: x
// toggles read state while X dismisses.
KeyMap buildDefaultKeyMap() {
  KeyMap k;
  k.Up = tui::NewBinding({"k", "up"}, "k/↑", "up");
  k.Down = tui::NewBinding({"j", "down"}, "j/↓", "down");
  k.Left = tui::NewBinding({"h", "left"}, "h/←", "move left");
  k.Right = tui::NewBinding({"l", "right"}, "l/→", "move right");
  k.NextPane = tui::NewBinding({"tab", "]"}, "tab/]", "next pane");
  k.PrevPane = tui::NewBinding({"shift+tab", "["}, "shift+tab/[", "prev pane");
  k.ResizeAccountsNarrow = tui::NewBinding({"shift+left"}, "shift+←", "narrow accounts");
  k.ResizeAccountsWide = tui::NewBinding({"shift+right"}, "shift+→", "widen accounts");
  k.ResizeMessagesShorter = tui::NewBinding({"shift+up"}, "shift+↑", "shorter messages");
  k.ResizeMessagesTaller = tui::NewBinding({"shift+down"}, "shift+↓", "taller messages");
  k.Enter = tui::NewBinding({"enter"}, "enter", "open");
  k.Back = tui::NewBinding({"esc"}, "esc", "back");
  k.Sync = tui::NewBinding({"s"}, "s", "sync mailbox");
  // Also holds ctrl+s, which Save uses; a screen with something to save must test Save before it
  // lets the key through to the list.
  k.SyncAll = tui::NewBinding({"F", "ctrl+s"}, "F/ctrl+s", "sync all");
  k.MarkRead = tui::NewBinding({"x"}, "x", "toggle read/unread");
  k.NeedsYouDismiss = tui::NewBinding({"X"}, "X", "dismiss / stop waiting");
  k.Snooze = tui::NewBinding({"Z"}, "Z", "snooze");
  k.RunPlugin = tui::NewBinding({"p"}, "p", "run plugin");
  k.PGPDecode = tui::NewBinding({"D"}, "D", "decrypt / verify (PGP)");
  // The label names just one of the two keys; f8 works as well without being shown. PGPEncrypt,
  // Save and TestAccount do the same with their function keys.
  k.PGPSign = tui::NewBinding({"alt+s", "f8"}, "alt+s", "sign (PGP)");
  k.PGPEncrypt = tui::NewBinding({"alt+e", "f9"}, "alt+e", "encrypt (PGP)");
  k.EditTags = tui::NewBinding({"e"}, "e", "edit tags");
  k.MarkAllRead = tui::NewBinding({"R", "ctrl+x"}, "R/ctrl+x", "mark all read");
  k.ToggleStar = tui::NewBinding({"*"}, "*", "star");
  k.OpenBrowser = tui::NewBinding({"o"}, "o", "open link");
  k.Unsubscribe = tui::NewBinding({"ctrl+u"}, "ctrl+u", "unsubscribe");
  k.NextLink = tui::NewBinding({"ctrl+n", "alt+n"}, "ctrl+n", "next link");
  // PasswordDialog has the same key, so the two must not be tested in one context.
  k.PrevLink = tui::NewBinding({"alt+p"}, "alt+p", "prev link");
  k.Search = tui::NewBinding({"/"}, "/", "search");
  k.UnreadOnly = tui::NewBinding({"u"}, "u", "toggle unread only");
  k.StarredFirst = tui::NewBinding({"t"}, "t", "starred first");
  k.ToggleThreads = tui::NewBinding({"g"}, "g", "threads");
  k.Compose = tui::NewBinding({"c"}, "c", "compose");
  k.Reply = tui::NewBinding({"r"}, "r", "reply");
  k.ReplyAll = tui::NewBinding({"ctrl+r"}, "ctrl+r", "reply all");
  // Shares n with No, so a confirmation has to take the key before the folder actions see it.
  k.NewFolder = tui::NewBinding({"n"}, "n", "new folder");
  // The same key as Reply: r renames in the folder context and replies in the message context.
  // Where both were tested together, the first test would win.
  k.RenameFolder = tui::NewBinding({"r"}, "r", "rename folder");
  // One of three bindings on d, with DiscardDraft and Delete; which is meant depends on the screen
  // that tests it.
  k.DeleteFolder = tui::NewBinding({"d"}, "d", "delete folder");
  k.HideFolder = tui::NewBinding({"H"}, "H", "hide folder");
  k.Forward = tui::NewBinding({"f"}, "f", "forward");
  k.Archive = tui::NewBinding({"a"}, "a", "archive");
  k.Move = tui::NewBinding({"m"}, "m", "move");
  k.Command = tui::NewBinding({":", "ctrl+p"}, ":/ctrl+p", "command");
  k.AccountManager = tui::NewBinding({"M"}, "M", "accounts");
  k.ContactManager = tui::NewBinding({"C"}, "C", "contacts");
  k.ThemePicker = tui::NewBinding({"T"}, "T", "theme picker");
  k.Outbox = tui::NewBinding({"O"}, "O", "outbox");
  k.Settings = tui::NewBinding({"S"}, "S", "settings");
  k.UpdateInstall = tui::NewBinding({"U"}, "U", "install update");
  k.UpdateIgnore = tui::NewBinding({"i"}, "i", "ignore update");
  k.Help = tui::NewBinding({"?"}, "?", "help");
  k.Quit = tui::NewBinding({"q"}, "q", "quit");
  k.Undo = tui::NewBinding({"ctrl+z"}, "ctrl+z", "undo action");
  k.Summary = tui::NewBinding({"`"}, "`", "AI summary");
  k.VisualSelect = tui::NewBinding({"v"}, "v", "visual select");
  k.VisualLine = tui::NewBinding({"V"}, "V", "select message");
  // ContactManager is on C too, so copying needs a context of its own, such as an active
  // selection.
  k.CopyText = tui::NewBinding({"C"}, "C", "copy");
  k.PasteText = tui::NewBinding({"ctrl+v"}, "ctrl+v", "paste");
  // Shares M with AccountManager in the same way.
  k.SaveMD = tui::NewBinding({"M"}, "M", "save .md");
  k.DiscardDraft = tui::NewBinding({"d"}, "d", "discard");
  k.ContentSearch = tui::NewBinding({"ctrl+f"}, "ctrl+f", "find");
  k.ToggleQuote = tui::NewBinding({"z"}, "z", "toggle quoted text");
  k.ToggleHeaders = tui::NewBinding({"ctrl+e"}, "ctrl+e", "headers");
  // OAuthSignIn is bound to ctrl+o as well.
  k.ViewSource = tui::NewBinding({"ctrl+o"}, "ctrl+o", "source");
  k.OpenInBrowser = tui::NewBinding({"ctrl+b"}, "ctrl+b", "view message in browser");
  // Shares i with UpdateIgnore, so the caller must decide which applies first.
  k.ToggleImages = tui::NewBinding({"i"}, "i", "load images");
  k.SaveAttach = tui::NewBinding({"ctrl+d"}, "ctrl+d", "save attachments");
  k.Add = tui::NewBinding({"a"}, "a", "add");
  k.Edit = tui::NewBinding({"e"}, "e", "edit");
  k.Delete = tui::NewBinding({"d"}, "d", "delete");
  k.Save = tui::NewBinding({"ctrl+s", "f2"}, "ctrl+s", "save");
  k.TestAccount = tui::NewBinding({"ctrl+t", "f5"}, "ctrl+t", "test");
  k.DiscoverServers = tui::NewBinding({"ctrl+l"}, "ctrl+l", "look up servers");
  k.PasswordDialog = tui::NewBinding({"alt+p"}, "alt+p", "password dialog");
  k.OAuthSignIn = tui::NewBinding({"ctrl+o"}, "ctrl+o", "sign in");
  // Matches the capital letter, the text form of the shifted key; shift+k is only the label.
  // Putting the label's spelling into the list would change what is matched.
  k.MoveAccountUp = tui::NewBinding({"K"}, "shift+k", "move account up");
  k.MoveAccountDown = tui::NewBinding({"J"}, "shift+j", "move account down");
  k.IndentFolder = tui::NewBinding({">"}, ">", "nest folder under the one above");
  k.OutdentFolder = tui::NewBinding({"<"}, "<", "move folder out of its parent");
  k.MaximizeCompose = tui::NewBinding({"alt+m"}, "alt+m", "maximize/restore compose");
  k.AttachFile = tui::NewBinding({"alt+f"}, "alt+f", "attach file");
  // ReplyAll uses ctrl+r in the reading context, just as Unsubscribe uses the ctrl+u of
  // CycleSender below.
  k.RemoveAttach = tui::NewBinding({"ctrl+r"}, "ctrl+r", "remove attachment");
  k.CycleSender = tui::NewBinding({"ctrl+u"}, "ctrl+u", "change sender");
  k.GrammarCheck = tui::NewBinding({"ctrl+g"}, "ctrl+g", "fix grammar");
  k.SpellCheck = tui::NewBinding({"f7"}, "f7", "spell check");
  k.Templates = tui::NewBinding({"f6"}, "f6", "templates");
  // The same key as Enter, kept apart so that a confirmation can be rebound without changing how
  // rows are opened.
  k.Confirm = tui::NewBinding({"enter"}, "enter", "confirm");
  k.Cancel = tui::NewBinding({"esc"}, "esc", "cancel");
  // The key name is the space character itself; the word is only its label.
  k.Space = tui::NewBinding({" "}, "space", "toggle");
  k.SelectAll = tui::NewBinding({"A"}, "A", "select all");
  k.Yes = tui::NewBinding({"y"}, "y", "yes");
  k.No = tui::NewBinding({"n"}, "n", "no");
  k.Tab = tui::NewBinding({"tab"}, "tab", "next field");
  // Has an empty label and description, unlike the bindings above, so there is nothing to show for
  // it in a hint.
  k.Backspace = tui::NewBinding({"backspace"}, "", "");
  return k;
}
}  // namespace

// Built on the first call and never changed afterwards. The reference stays valid while the
// program runs, but a model that wants other keys must change its own copy.
const KeyMap& defaultKeyMap() {
  static const KeyMap map = buildDefaultKeyMap();
  return map;
}

// A disabled binding matches nothing, whatever keys it lists, so switching one off needs no change
// where it is tested.
bool keyMatches(std::string_view keyName, const tui::Binding& b) { return b.Enabled() && b.Matches(keyName); }

// Goes through the key's text form, so both overloads give the same answer for the same key.
bool keyMatches(const tui::KeyMsg& key, const tui::Binding& b) { return keyMatches(key.String(), b); }

}  // namespace lp::ui
