// The content of the help overlay. Keys come from the key map's help keys,
// so the help always shows the bindings in force; explanations no binding
// carries are fixed texts.
#include "ui/input/help.h"
#include "ui/model/keymap.h"
#include "ui/panels/overlay_ids.h"

#include "base/utf8.h"
#include "ui/accounts/account_manager.h"
#include "ui/contacts/contact_manager.h"
#include "ui/settings/settings_state.h"

namespace lp::ui {

// Builds the list from top to bottom in display order; resetHelpVP picks a section by index, so
// moving one here moves it in the section list. Descriptions come either from the binding itself
// (own) or from text written here (k), the latter where one key means different things in
// different places. Keys typed as plain text stay as they are when the key map changes. Long
// descriptions wrap in the overlay, but a key is cut after at most 18 cells, so its telling words
// belong first.
std::vector<HelpSection> helpSections(const KeyMap& km, const std::function<bool(Overlay)>& screens) {
  // An empty function means that every screen counts as built. The test has to come before the
  // call, since calling an empty std::function throws std::bad_function_call; the default argument
  // in the declaration is such an empty function.
  auto built = [&](Overlay overlay) { return !screens || screens(overlay); };
  // The key text without the binding's own description, for rows that word the action themselves.
  // Two of them joined with a slash make a pair: help keys "h" and "l" would read "h/l".
  auto k = [](const tui::Binding& b) { return b.Help().Key; };
  // An entry of a binding: its help key and its own help text.
  auto own = [](const tui::Binding& b) { return HelpEntry{b.Help().Key, b.Help().Desc}; };

  // With pane headers on, the status bar ends in the global key-hint strip:
  // the Command, AccountManager, Settings, Search and Help bindings, each as
  // its key hint and help text. The help line is built from the same
  // bindings so it reads as the strip does.
  std::vector<const tui::Binding*> stripKeys{&km.Command};
  // Pushed between Command and the Search and Help pair below, because the order of the vector is
  // the order in the line. The entries are pointers into km, which outlives this call. With both
  // screens available there are five bindings, with neither there are three.
  if (built(Overlay::kAccounts)) stripKeys.push_back(&km.AccountManager);
  if (built(Overlay::kSettings)) stripKeys.push_back(&km.Settings);
  stripKeys.insert(stripKeys.end(), {&km.Search, &km.Help});
  std::string strip;
  for (const tui::Binding* b : stripKeys) {
    std::string key = TrimSpace(b->Help().Key);
    // The first binding adds at least "? ", so an empty strip marks the start of the line and no
    // index is needed to place the separators.
    if (!strip.empty()) strip += " · ";
    // A binding with no key text shows a question mark in its place. With ":" and "command", then
    // an empty key and "help", the strip becomes ": command · ? help". The parentheses matter,
    // since + binds tighter than the conditional.
    strip += (key.empty() ? "?" : key) + " " + TrimSpace(b->Help().Desc);
  }

  std::vector<HelpSection> s;
  // The first row is put together from the strip above, the second is fixed text. Both describe
  // the setting that the Settings section explains as Pane header bars, so the three texts have to
  // be changed together.
  s.push_back({"Status bar",
               {
                   {"Pane headers on", "shows " + strip},
                   {"Pane headers off",
                    "shows the focused pane title and shortcuts; Accounts also keeps the global shortcuts"},
               }});
  // Kept in a vector of its own because two rows are conditional and can't stand in an initializer
  // list. Rows appear in the order they are pushed, which is why the tests stand between the
  // pushes and not at the end.
  std::vector<HelpEntry> global{own(km.Help), own(km.Command)};
  // The same test as for the strip, so the two sections agree on whether the account screen is
  // there.
  if (built(Overlay::kAccounts)) global.push_back(own(km.AccountManager));
  global.push_back(own(km.ContactManager));
  if (built(Overlay::kSettings)) global.push_back(own(km.Settings));
  // The list holds addresses only; own copies key and description out of each binding, so the
  // finished rows don't refer to km. A further global key without a condition can be added to this
  // list.
  for (const tui::Binding* b : {&km.Outbox, &km.ThemePicker, &km.Quit, &km.UpdateInstall, &km.UpdateIgnore})
    global.push_back(own(*b));
  s.push_back({"Global", std::move(global)});
  // Up and Down bring their own texts, the other rows are worded here. Search gets both of its
  // meanings in one row, as the key acts on the messages or on the opened text depending on the
  // focus; Content Pane lists it once more.
  s.push_back({"Main Panes",
               {
                   {k(km.NextPane), "next pane"},
                   {k(km.PrevPane), "previous pane"},
                   {k(km.Left), "move left across panes"},
                   {k(km.Right), "move right across panes"},
                   {k(km.ResizeAccountsNarrow) + "/" + k(km.ResizeAccountsWide), "resize accounts pane"},
                   {k(km.ResizeMessagesShorter) + "/" + k(km.ResizeMessagesTaller), "resize messages/content split"},
                   own(km.Up),
                   own(km.Down),
                   {k(km.Search),
                    "search messages (#github, #reply, #\"To Do\" match tags); find in content when content is "
                    "focused"},
                   {k(km.UnreadOnly), "toggle unread-only view outside the accounts pane"},
                   {k(km.StarredFirst), "toggle starred-first sort outside the accounts pane"},
                   {k(km.ToggleThreads), "toggle threaded conversations"},
               }});
  // Enter has two rows because its effect depends on the row under the cursor. The MoveAccountDown
  // and MoveAccountUp bindings walk folders here and reorder accounts in the account manager, so
  // rebinding them changes both sections. Rows keyed by a word, such as pause or auto, explain
  // behaviour instead of naming a key. The limits of flat accounts are told in two rows, for new
  // folders and for indenting.
  s.push_back(
      {"Accounts Pane",
       {
           {k(km.Enter) + "/" + k(km.Space), "expand or collapse selected account/section"},
           {k(km.Enter), "on a folder row, fetch that folder now; on a folder with subfolders, collapse or expand it"},
           {"←/→", "on a folder: ← collapses it, or jumps to its parent; → expands it"},
           own(km.NewFolder),
           own(km.RenameFolder),
           own(km.DeleteFolder),
           {"new folder",
            "n on a folder creates a subfolder, on an account or section header a top-level folder; flat accounts "
            "always create at the top level; inline prompt, enter to create, esc to cancel"},
           {"delete folder",
            "asks first and says how many subfolders go with it; deletes on the server. Inbox and system folders "
            "are protected, and a folder with a system folder inside it can't be deleted; while a folder change is "
            "still running, another is refused"},
           own(km.HideFolder),
           {k(km.MoveAccountDown) + "/" + k(km.MoveAccountUp),
            "walk the folder down or up the tree one row at a time: past a sibling reorders (local to LarkPost); "
            "onto an open parent it moves into it, past a parent's last or first subfolder it moves out (both real "
            "moves on the server). Collapsed folders are stepped over"},
           {k(km.IndentFolder) + "/" + k(km.OutdentFolder),
            "nest the folder under the one above it (even an empty one) / move it out of its parent, to just after "
            "it; unavailable on flat accounts"},
           {"hidden folders", "hide is local only; \"Show hidden folders\" in the command palette lists them again"},
           {"Outbox row", "sits under Unified Inbox; enter/space opens it, its badge counts sends needing you"},
           {k(km.Sync), "sync selected mailbox; on Unified Inbox, sync all inboxes"},
           own(km.SyncAll),
           {"pause", "rest on a stale folder to refresh it silently; scrolling past does not queue work"},
           {"auto",
            "folder list refreshes on background sync (≈hourly): webmail-added labels appear, deleted ones are "
            "pruned"},
           {k(km.MarkAllRead), "mark selected mailbox or account as read; retry if message operations are pending"},
           own(km.AccountManager),
       }});
  // Enter does one of several things depending on the row, and pressRow sends the same key for a
  // double click, so the double-click row under Mouse has to agree with this one. The Undo row
  // gives an order of preference: queued send, then dismiss or stop waiting, then archive, move or
  // delete. The 6 seconds of the undo window are plain text, not read from a setting, and need
  // changing by hand.
  s.push_back(
      {"Message List",
       {
           {k(km.Enter),
            "expand/collapse a conversation parent; open a child or single message; in Drafts, reopen draft "
            "compose"},
           {k(km.Right) + "/" + k(km.NextPane), "focus the reader, including on a conversation parent"},
           {"conversations",
            "▸ collapsed, ▾ expanded; children have muted tree connectors; every row previews one email"},
           {"actions",
            "delete, archive, move, star and Space affect only the selected email, including parents; explicit "
            "selections remain separate"},
           {"auto", "moving down past the last message loads older mail from the server"},
           {k(km.Space), "select message and advance"},
           {k(km.SelectAll), "select all messages in current view"},
           {k(km.MarkRead),
            "collapsed: toggle all members; expanded/single: toggle this email; marking read advances; marking "
            "unread stays; explicit selections toggle individually without advancing"},
           {k(km.ToggleStar), "toggle star on selected message(s)"},
           {k(km.Archive), "archive selected message(s)"},
           {k(km.Move), "move selected message(s) to folder/label"},
           {k(km.Delete),
            "delete selected message(s): hidden at once, 6s undo window (ctrl+z), then server confirmation; on "
            "failure the message returns with the cursor on it; in Drafts, delete draft"},
           {"Drafts", "enter edits; d deletes; selection, archive, move and read/star actions are unavailable"},
           {"R / ctrl+x (sidebar)",
            "mark all read on the server, including uncached mail; update badges after confirmation"},
           {k(km.NeedsYouDismiss),
            "in Needs You: dismiss; in Waiting on Them: stop waiting (mail and annotations are untouched)"},
           {k(km.Snooze),
            "snooze message(s) or a waiting conversation from Needs You / Waiting on Them; in Snoozed: unsnooze"},
           {k(km.RunPlugin), "run a plugin on the current message or selection (when plugins are installed)"},
           {"b (plugin list)",
            "browse the official plugins: i installs, u updates, x removes; also in the palette as Browse "
            "available plugins"},
           {"c / s / p (report result)",
            "copy a plugin report as text, save it to ~/Downloads/larkpost-reports/, or print it with lp/lpr"},
           {k(km.EditTags), "correct classification; compatible categories also save their server tags"},
           {"space (Category)",
            "toggle the selected server tag; other tags stay saved. Settings → Display → Tag names and colors "
            "edits local labels"},
           {k(km.PGPDecode),
            "decrypt and verify the current PGP message through a PGP plugin (shown when one is installed)"},
           {"u (result card)", "unsubscribe when LarkPost offers it; uses the normal confirmed unsubscribe flow"},
           {k(km.Undo),
            "cancel queued send, else undo the latest dismiss or stop waiting (in those views), else undo latest "
            "archive, move, or delete"},
           own(km.Compose),
           own(km.Reply),
           own(km.ReplyAll),
           own(km.Forward),
           {k(km.Back), "clear message selection"},
       }});
  // Enter and OpenBrowser share one description, and its rule is the one openContentLinkCmd keeps:
  // an explicitly chosen link comes first, then the one on the focused line, and either must be on
  // a visible row. The two search keys are joined with "or", because with a slash as the Search
  // key another slash between them would be hard to read.
  s.push_back(
      {"Content Pane",
       {
           {k(km.Up) + "/" + k(km.Down), "Focus line on: move highlight; off: scroll one row"},
           {"LINKS", "Focus off: Down at bottom selects first; arrows step; Up from first exits; no wrap"},
           {k(km.Back), "return to message list"},
           {k(km.Enter), "open explicitly selected or keyboard-focused visible link"},
           {k(km.OpenBrowser), "open explicitly selected or keyboard-focused visible link"},
           {k(km.Unsubscribe), "unsubscribe from this sender's list"},
           {k(km.NextLink), "next LINKS entry; scroll into view"},
           {k(km.PrevLink), "previous LINKS entry; scroll into view"},
           {"[mailto: label]",
            "compose in LarkPost as the source account (default if unavailable); review before sending"},
           {k(km.ContentSearch) + " or " + k(km.Search), "find text in opened message"},
           {"v/V", "visual select line range / whole message"},
           {"y/ctrl+c",
            "copy selected message text; ctrl+c copies focus line (full URL on a LINKS row) without selection"},
           {k(km.ToggleHeaders), "toggle full email headers"},
           {k(km.ViewSource), "view the message source; c copies it (also from the message list)"},
           {k(km.OpenInBrowser),
            "view the whole message in your browser, remote content blocked; press again to load images (also "
            "from the message list)"},
           {k(km.EditTags), "correct this message's classification and manage its tags"},
           {k(km.SaveAttach), "save all attachments to folder"},
           {k(km.ToggleImages), "load remote images (unsupported in foot/WezTerm)"},
           {k(km.ToggleQuote), "toggle quoted text collapse"},
           {k(km.Summary), "open AI summary overlay"},
           own(km.Reply),
           own(km.ReplyAll),
           own(km.Forward),
       }});
  // The 110 × 48 limit is the one in composePanelSize, which takes four cells off each side
  // length: a 100 × 40 screen gives 96 × 36. In handleCompose the grammar and paste keys start
  // their work only while compose isn't busy and the find bar is closed. The Cancel key during a
  // check stops the check and keeps editing, while ctrl+c and ctrl+q go on to the quit question.
  // Closing asks about the draft only if there is content; an empty compose is discarded without a
  // question.
  s.push_back(
      {"Compose Modal",
       {
           {"layout",
            "expands up to 110 columns × 48 rows; a fixed 3-row footer: state, message actions, field keys; plain "
            "themes use bracketed keys"},
           {k(km.Tab) + "/shift+tab", "next/previous field; From opens the sender picker"},
           {"up/down", "previous/next header row (suggestions first); body moves the cursor"},
           {k(km.Enter), "open sender picker or advance header fields"},
           {"ctrl+s/ctrl+d", "send message"},
           {"⁂", "signature position: move the symbol, or delete it to send unsigned"},
           {"ctrl+p → Schedule send", "choose a future local date and time"},
           {k(km.AttachFile), "attach file"},
           {k(km.MaximizeCompose), "maximize/restore compose (session only)"},
           {k(km.RemoveAttach), "remove last attachment"},
           {k(km.CycleSender), "cycle sender account; From opens the full picker"},
           {k(km.PasteText), "paste clipboard into focused field"},
           {k(km.GrammarCheck),
            "AI grammar & spell check (preview scrolls with arrows/pgup/pgdn; y accepts, n cancels)"},
           {k(km.Templates), "templates: insert a canned reply at the cursor (see the Templates section)"},
           {k(km.SpellCheck),
            "offline spell check: step through misspelled words (Settings → Editor → Spell check; pick English or "
            "Español under Spell check language)"},
           {k(km.PGPSign), "sign this message with PGP (needs a PGP plugin; nothing is sent if signing fails)"},
           {k(km.PGPEncrypt),
            "encrypt this message with PGP (needs a PGP plugin; nothing is sent if encryption fails)"},
           {"PGP: no key for…",
            "every recipient (To, Cc and Bcc) needs a public key in your GnuPG keyring: gpg --list-keys ADDRESS to "
            "check, gpg --locate-keys ADDRESS to fetch it, or have them send theirs and gpg --import it. For "
            "another address of your own, add it to your key with gpg --quick-add-uid KEYID \"Name <address>\". "
            "alt+e sends without encryption"},
           {"PGP passphrase",
            "asked by GnuPG's pinentry (graphical, from your desktop), not by LarkPost; gpg-agent remembers it for "
            "a few minutes. If the prompt looks wrong, check pinentry-program in ~/.gnupg/gpg-agent.conf and run "
            "gpgconf --reload gpg-agent"},
           {"link safety", "destinations with terminal controls or Unicode line breaks are omitted; labels stay on "
                           "one row"},
           {"Needs You undo",
            "dismiss/restore of the selected email is atomic; failed ctrl+z restoration keeps undo available for "
            "retry"},
           {"grammar cancel",
            "Esc cancels a grammar check and keeps editing; ctrl+c/ctrl+q cancels and quits through the usual "
            "confirmation"},
           {"Compose focus", "one account starts in To; multiple accounts start in From to choose the sender"},
           {"Body wrapping",
            "soft-wrap at word boundaries (Settings → Editor → Wrap at word boundaries); long words and URLs wrap "
            "by character; message and draft text stay unchanged"},
           {"autosave",
            "save under the chosen sender while typing; close/send waits for saving, and failures keep compose "
            "open"},
           {k(km.Undo), "cancel a queued send during the delay set in Settings"},
           {k(km.Cancel), "close compose; prompts to save/discard draft"},
       }});
  // Only the first key comes from the key map. The built-in names, the size limit and the tag
  // names are repeated here as text, so a change to one of them needs its row changed as well. A
  // row for each tag lets a search find it: the query "{date}" keeps just the date row of this
  // section, and "utf-8" just the skipped row.
  s.push_back(
      {"Templates",
       {
           {k(km.Templates),
            "in compose: open the template picker; the highlighted template is previewed in the message area, "
            "{tags} shown as written"},
           {"←→ / ↑↓ / tab", "choose a template"},
           {"enter",
            "insert at the cursor (one undo step) with the tags filled in; the subject is set only if it is empty"},
           {"e",
            "edit the highlighted template right there; ctrl+s saves it, esc discards the edit. Editing a built-in "
            "saves your own copy, which replaces it"},
           {"n",
            "save the message you are writing as a new template: type a name, enter saves. Quoted text in a reply "
            "or forward is left out; names can't repeat, start with \".\" or contain / \\ :"},
           {"esc", "close the picker"},
           {"built-ins", "Thanks, Got it, Out of office, Propose a meeting, Polite decline, Follow up"},
           {"folder",
            "your templates live in the templates folder next to config.toml (~/.config/larkpost/templates); the "
            "picker shows the path"},
           {"files",
            "one .md or .txt file per template; the file name is the template's name. A file named like a "
            "built-in replaces it; delete the file to get the built-in back"},
           {"subject",
            "start a file with a --- block holding subject: Your subject, then --- on its own line, to set the "
            "subject too"},
           {"skipped",
            "hidden files, files over 64 KB, files that aren't UTF-8 text, and symlinks pointing outside the "
            "folder"},
           {"{first_name}",
            "first word of the display name on the first To recipient, e.g. Ysolde; \"there\" when that address "
            "has no name or To is empty"},
           {"{name}", "the full display name on the first To recipient, e.g. Ysolde Marrin (empty if the address "
                      "has none)"},
           {"{my_name}",
            "the Name set on the account you are sending from; changes if you switch the From account"},
           {"{date}", "today's date, e.g. October 18, 2026"},
           {"tags",
            "only the first To recipient is used (not CC/BCC); values are read when you insert, so fill in To "
            "first. Unknown {tags} stay as written"},
       }});
  // No key here comes from the key map, so these rows don't follow a change of bindings.
  // Backslashes are doubled for C++, so the screen shows \A and \z, and the dollar and brace forms
  // are ordinary characters that nothing here expands. The query "editor" matches the section's
  // name in any case and keeps all of its rows, along with the Vim section below.
  s.push_back(
      {"Message Body Editor",
       {
           {"ctrl+f", "find in body; ctrl+r inside Find shows Replace and focuses replacement"},
           {"f3 / shift+f3", "next / previous match; wraps at document ends"},
           {"Find controls",
            "Enter in With replaces one; alt+enter replaces all; alt+c match case; alt+r regex — keys shown on "
            "each pill, no Tab needed; Esc closes Find, not compose"},
           {"Regex",
            "enable Advanced regex search in Settings → Editor to reveal the optional .* toggle; literal by "
            "default"},
           {"Regex anchors",
            "^ and $ match each logical line; \\A and \\z match document boundaries; (?-m) disables multiline "
            "mode"},
           {"Regex replacement",
            "$$ inserts a literal dollar; $0 is the whole match; $1 or ${name} inserts a capture; unknown groups "
            "block replacement"},
           {"ctrl+a", "select all body text"},
           {"shift+arrows", "extend selection by character/line"},
           {"ctrl+shift+arrows", "extend selection by word"},
           {"ctrl+c / ctrl+x", "copy / cut selection to the system clipboard"},
           {"ctrl+v", "paste from the system clipboard"},
           {"ctrl+z / ctrl+y", "undo / redo"},
           {"ctrl+arrows", "move by word"},
           {"home/end", "jump to start/end of the logical line"},
       }});
  // Because the name contains Vim, the query "vim" keeps the whole section, even rows that don't
  // mention it; under Pickers And Overlays it keeps just the Command palette row. That row belongs
  // with the colon commands here: the colon starts an editor command in this mode, so the palette
  // is reached with ctrl+p.
  s.push_back({"Message Body Editor — Vim Mode",
               {
                   {"enable", "Settings → Editor → \"Vim keys in compose\" (off by default)"},
                   {"i a o O I A", "enter Insert mode (the body starts in Insert)"},
                   {"esc", "Insert → Normal; a second esc from Normal cancels (save/discard prompt)"},
                   {"h j k l / arrows", "move; w/b/e by word; 0/^/$ line; gg/G document; counts e.g. 3j"},
                   {"x dd yy p P D C s", "delete / yank / paste / change"},
                   {"d c y + motion", "operators, e.g. dw, cw, d$"},
                   {"v / V", "visual / visual-line selection"},
                   {"u / ctrl+r", "undo / redo (ctrl+r toggles Replace while Find is open)"},
                   {"/ ? n N",
                    "find forward/backward; repeat/reverse; Enter accepts, Esc cancels the search preview"},
                   {":w :wq :x", "send the message"},
                   {":q", "cancel compose (save/discard prompt)"},
               }});
  // Rows run from the account list through the form to notes on providers. The list rows say where
  // they apply because their bindings are shared: Edit and Delete serve contacts too, and Space
  // elsewhere selects or toggles. Default sender, No default and Replies together tell which
  // account a message goes out from. The provider notes are fixed statements and must be kept in
  // step by hand.
  s.push_back(
      {"Account Manager Modal",
       {
           {k(km.Up) + "/" + k(km.Down), "move through accounts or form fields"},
           {k(km.Add), "add account from the account list"},
           {k(km.Edit), "edit selected account from the account list"},
           {k(km.Delete), "delete selected account from the account list"},
           {k(km.Space), "mark the selected account ★ [default] from the account list"},
           {k(km.MoveAccountDown) + "/" + k(km.MoveAccountUp),
            "reorder accounts: move the selected account down or up"},
           {"Default sender", "the ★ [default] account: From for a new message, and focused at startup"},
           {"No default", "compose uses the first account; LarkPost opens on the Unified Inbox"},
           {"Replies", "reply, reply all and forward send from the account the message arrived on"},
           {"Account order", "reordering also reorders the sidebar and the ctrl+u sender list"},
           {k(km.Tab), "next form field"},
           {k(km.Left) + "/" + k(km.Right), "change provider, color, or the Auth method"},
           {k(km.Save), "save account form"},
           {k(km.TestAccount), "test account form"},
           {k(km.PasswordDialog),
            "on the Password row: enter the password in a native dialog (zenity or kdialog, desktop sessions only; "
            "not over SSH); ctrl+s saves it to the keychain like a typed one"},
           {k(km.DiscoverServers),
            "look up Custom account servers (DNS SRV, MX, HTTPS autoconfig); replaces filled hosts"},
           {"Email / login",
            "leave with an address to look up empty Custom hosts; changing it clears settings from that lookup"},
           {"Form status", "stays below the form; a lookup fills settings without connecting or saving"},
           {k(km.OAuthSignIn), "sign in (Gmail / Outlook provider with Auth: OAuth)"},
           {"From address", "blank sends as the username; a display name needs an address: Name <you@example.com>"},
           {"Signature", "enter starts a new line in the account form; tab moves on"},
           {"Auth row", "when available, Gmail/Outlook: ‹ / › picks App password or OAuth sign-in"},
           {"Gmail OAuth", "paused pending Google approval; use a Google App Password"},
           {"OAuth TLS", "IMAP TLS required; SMTP uses STARTTLS or implicit TLS on port 465, including localhost"},
           {"Outlook OAuth", "works out of the box; LARKPOST_MS_CLIENT_ID for a device code"},
           {"App password", "Gmail: 2-Step Verification → App Passwords; Outlook: M365 only"},
           {"Exchange (on-prem)", "use Custom provider with your server + password (no OAuth)"},
           {"Delete confirm", "y/enter confirms; n/esc cancels"},
       }});
  // Space, Edit, Delete and Tab come from the key map but are worded here, since the same bindings
  // do something else on other screens. The last two rows are keyed by the name of a picker,
  // because the keys in their descriptions belong to that picker and not to the contact list.
  s.push_back({"Contact Manager Modal",
               {
                   {k(km.Space), "select contact and advance"},
                   {"c", "compose to selected contact(s)"},
                   {"n", "new contact for compose autocomplete"},
                   {k(km.Edit), "edit selected contact"},
                   {k(km.Delete), "delete selected contact(s)"},
                   {"f", "add addresses already seen in mail"},
                   {"i/x", "import/export vCard name, email, phone, org, title, note"},
                   {k(km.Tab), "next contact form field"},
                   {"Seen picker", "type to filter; space selects; enter/a adds"},
                   {"File picker", "enter opens/selects; h/left goes parent; letters jump"},
               }});
  // The letters r and a appear twice with different effects: in the list they run the selected
  // rule or all rules, in the review of a generated rule they save it first. The Review prefix
  // tells the two apart, so rows of that step need it. The row keyed move is a note, not a key.
  s.push_back({"Filters Modal",
               {
                   {"n", "new rule: choose account, then describe rule in plain English"},
                   {k(km.Space), "enable or disable selected rule"},
                   {k(km.Delete), "delete selected rule"},
                   {"t", "test selected rule on its accounts' inboxes without changing mail"},
                   {"r", "run selected rule on its accounts' inboxes"},
                   {"a", "run all rules on all mail"},
                   {"move", "new destination folders are created when the rule is saved"},
                   {"J/K", "move selected rule down/up in priority"},
                   {"Review: ctrl+s/enter", "save generated rule"},
                   {"Review: r/a/e", "save+run, save+run all, or edit text"},
               }});
  // Left has two rows since it leaves a section or changes a picker field. Cancel goes back one
  // step at a time, whereas q discards and closes from the section list. Further down the key
  // column holds names of settings instead of keys. The query "settings" matches the section's
  // name and keeps every row here; in the other sections it keeps the rows that mention the word.
  s.push_back(
      {"Settings Modal",
       {
           {k(km.Up) + "/" + k(km.Down), "move through sections or fields"},
           {k(km.Right) + "/" + k(km.Enter), "enter selected settings section"},
           {k(km.Left), "return from detail to sections"},
           {k(km.Tab), "next field"},
           {"shift+tab", "previous field"},
           {k(km.Space) + "/" + k(km.Enter), "toggle or activate focused setting"},
           {k(km.Left) + "/" + k(km.Right), "change picker fields"},
           {k(km.Save), "save settings"},
           {"Editor", "set compose keys and the ctrl+z send delay"},
           {"CLI", "larkpost cli: quit after send, skip review, default signature (interactive use only)"},
           {"Personal dictionary", "Editor section: a adds a spell-check word, d removes the selected one, esc goes "
                                   "back"},
           {"Changelog",
            "read the bundled release notes; j/k or arrows scroll, PgUp/PgDn page, g/G jump to top/bottom"},
           {"Support", "select Open or Copy link with arrows; Enter activates; ctrl+c copies"},
           {"Pane header bars",
            "show titles and shortcuts above panes; off restores one row and moves focused-pane details to the "
            "status bar"},
           {"Needs You / Waiting on Them in sidebar", "off hides that row from the sidebar; nothing is deleted"},
           {k(km.Cancel), "back to sections, then cancel from the section list"},
           {"q", "discard and close from the section list"},
       }});
  // Keyed by overlay and not by key, because the same letters recur: h or left goes to the parent
  // folder in three pickers here, and the dot toggles hidden files in two of them. One description
  // carries the keys of its overlay, so a changed key is edited inside that text.
  s.push_back(
      {"Pickers And Overlays",
       {
           {"Command palette",
            ": or ctrl+p opens it (contextual commands in compose, summary, save attachments); in a vim compose "
            "body : is the editor's command line, so use ctrl+p there"},
           {"Theme picker", "up/down previews; / searches; enter saves; esc cancels"},
           {"Move picker", "enter opens/moves; n creates folder; h/left parent; letters jump"},
           {"Attach file", "enter opens dir/attaches file; h/left parent; . toggles hidden files; letters jump"},
           {"Save attachments", "enter opens/selects folder; h/left parent; . toggles hidden files; letters jump"},
           {"Summary overlay", "C copies; M saves .md; z toggles quoted text; esc closes"},
           {"Search",
            "/ opens a dedicated row above message subjects; type to filter globally, #tag matches classification "
            "or mail-tag names/keywords; quote names with spaces, enter keeps results, / edits again, esc exits; "
            "ctrl+f finds in content"},
           {"Confirm dialogs", "enter/y confirms; esc/n cancels"},
       }});
  // These rows describe what handleMouse and the functions it calls do, and have to change with
  // them. The three rows of the wheel are the factor 3 in handleMouseWheel, which keeps the focus
  // where it was: from message 10 one step down selects 13. The context menu is the exception
  // among the overlays: a left click goes to it, and a right click in a pane closes it and opens a
  // new one at the pointer.
  s.push_back(
      {"Mouse",
       {
           {"enable", "Settings → Display → Mouse support (off by default; keeps native text selection while off)"},
           {"click",
            "select a row or LINKS entry, or focus a pane; reader clicks never open links; click a search row to "
            "edit"},
           {"reader drag",
            "select text with Focus Line on/off; ctrl+c copies displayed line breaks; drag above/below to "
            "autoscroll; next click clears"},
           {"double-click",
            "expand/collapse a conversation parent; open a child, single message or draft; on a sidebar row, "
            "expand/collapse or sync like enter"},
           {"scroll wheel", "move three rows; reader clears link selection; keep pane focus"},
           {"right-click",
            "select the row and open a menu of its actions (folder, account, or message); enter or click runs "
            "one, esc closes"},
           {"overlays", "mouse input is ignored while Settings, Accounts, Compose, or any other overlay is open"},
       }});
  // The last section, at index 16 of the unfiltered list. Its rows state how other parts of the
  // program store and hide secrets; nothing is read or checked here, so a change to storage needs
  // a change of text.
  s.push_back({"Security And Storage",
               {
                   {"keychain", "passwords / API keys / OAuth refresh tokens stored in system keychain"},
                   {"config", "~/.config/larkpost/config.toml (no plain-text secrets after save)"},
                   {"secrets", "passwords, API keys, and OAuth tokens are redacted from errors/status"},
                   {"Settings",
                    "display, AI, updates, the changelog, optional support, and desktop notifications live in "
                    "settings"},
               }});
  // The caller owns the whole list: keys and descriptions are copied strings, so it stays valid if
  // the key map changes later, but shows the old keys until helpSections is called again.
  return s;
}

}  // namespace lp::ui
