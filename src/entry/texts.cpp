// The two texts the entry hands to other subsystems: the manual page (for
// `larkpost man`) and the changelog (for the settings screen), which is
// CHANGELOG.md at the top of the tree, built in at compile time.
#include "entry/entry.h"
#include "larkpost_changelog.h"

namespace lp::entry {

namespace {

// Roff source in a raw string, so that backslashes such as those in \- and \fB reach the formatter
// unchanged. The text starts right after the parenthesis to keep .TH on the first line. A line
// that begins with a dot or an apostrophe is read as a request, which is why a word like .md must
// follow other text or a font escape. .TP takes the next line as its label, and each .RS needs its
// .RE. The command words and exit statuses repeat what run does, such as 2 for an unknown word and
// 3 for the agent refusal, so change them together.
constexpr std::string_view kManualPage = R"roff(.TH LARKPOST 1 "" "larkpost" "User Commands"
.SH NAME
larkpost \- keyboard-first terminal email client
.SH SYNOPSIS
.B larkpost
.br
.B larkpost
.I command
.RI [ options ]
.SH DESCRIPTION
Run without arguments,
.B larkpost
opens a full-screen mail client in the terminal: accounts on the left, the
message list above the reader on the right, a status bar at the bottom.
Press
.B ?
inside the client for the keyboard help.
.PP
Given a command word it runs headless instead, for scripts and AI agents.
Headless commands read and write the same configuration, keychain entries,
drafts and local mail cache as the client. Results go to standard output,
diagnostics to standard error. When standard output is not a terminal the
output is plain text without colour; setting
.B NO_COLOR
turns colour off everywhere. Most commands accept
.B \-\-json
for one versioned JSON object and
.B \-\-help
for their own usage. The command-line guide printed by
.B larkpost skill
describes the headless workflow in more depth.
.SH COMMANDS
.TP
.B send
Compose and send one message. Without \fB\-\-yes\fR a complete message is
saved as a draft instead of being queued.
.TP
.B draft create
Save a message as a local draft; never sends.
.TP
.B messages list
List cached messages of a mailbox, newest first.
.TP
.B messages search
Search the local cache: free words and \fB#tag\fR terms.
.TP
.B messages read
Print one cached message (needs the \fBmessages.read\fR capability under \fB\-\-agent\fR).
.TP
.B accounts list
List the configured accounts with their stable ids.
.TP
.B outbox list
Show the queued, sent, failed and uncertain outgoing messages.
.TP
.B outbox status
Show the state of one outbox entry.
.TP
.B outbox process
Deliver the entries that are due (an explicitly authorised outbox worker).
.TP
.B outbox retry
Queue a failed entry again.
.TP
.B outbox cancel
Withdraw a queued entry and return it to the drafts.
.TP
.B templates list
List the built-in and user templates.
.TP
.B skill
Print the agent guidance as a SKILL.md file.
.TP
.B install-skill
Install that guidance for an agent (codex, claude, pi or hermes).
.TP
.B plugin validate | test | scaffold
Plugin developer tools: check a manifest, run a plugin against sample
requests, or create a new plugin skeleton.
.TP
.B cli
Open the interactive command menu on the terminal.
.TP
.B man
Print this manual page.
.SH SEND OPTIONS
These apply to \fBsend\fR and \fBdraft create\fR; one or two dashes both work.
.TP
.BI \-\-account " id-or-name"
The sending account: its stable id or an unambiguous name.
.TP
.BI \-\-to " list" ", \-\-cc " list ", \-\-bcc " list
Comma-separated recipients.
.TP
.BI \-\-subject " text"
The subject line.
.TP
.BI \-\-body " text" ", \-\-file " path ", \-\-body\-file " path
The body as text or from a file. Piped standard input is used when no
body source is given.
.TP
.BI \-\-markdown " path"
A Markdown body file, sent with an HTML alternative.
.TP
.BI \-\-template " name"
Fill the body (and subject) from a template.
.TP
.BI \-\-attach " path"
Attach a file; repeat for more.
.TP
.B \-\-signature ", " \-\-no\-signature
Append or omit the account's signature (appended by default).
.TP
.B \-\-yes
Authorise sending for this one invocation.
.TP
.B \-\-send\-now
Skip the configured send delay; still needs \fB\-\-yes\fR.
.TP
.B \-\-dry\-run
Validate and build the message without saving or queueing anything.
.TP
.B \-\-preview
Review and edit the message on the terminal before it is authorised.
.TP
.B \-\-interactive ", " \-\-no\-interactive
Force the compose wizard, or never open a prompt.
.TP
.B \-\-agent
Enforce the capabilities granted in \fBagent_permissions\fR, a list of these
names in config.toml (for example
\fBagent_permissions = ["accounts.read", "drafts.create"]\fR):
.RS
.TP
.B accounts.read
accounts list
.TP
.B messages.metadata
messages list
.TP
.B messages.search
messages search
.TP
.B messages.read
messages read: the bodies of cached mail
.TP
.B drafts.create
draft create, and send without \fB\-\-yes\fR
.TP
.B mail.send
send with \fB\-\-yes\fR; outbox process, retry and cancel
.TP
.B outbox.read
outbox list and outbox status
.RE
.IP
Without the key an agent is granted accounts.read, messages.metadata,
messages.search, drafts.create and outbox.read; a list that is present, even
an empty one, grants exactly the names it holds. Setting
\fBLARKPOST_AGENT=1\fR in the environment does the same for every command.
Capabilities bind only such agent runs: a command run without either is
unrestricted. They guard against mistakes and against instructions hidden in
mail; they are no sandbox, since any program running as the user can change
the configuration. In an agent run, \fB\-\-attach\fR and the body-file options
refuse files in LarkPost's configuration, data and keychain folders and files
over 16 MiB; every other file the user can read stays readable.
.TP
.B \-\-json
Print one versioned JSON result.
.SH TEMPLATES
Templates are \fB.md\fR or \fB.txt\fR files in the templates folder; a file
replaces the built-in template of the same name. A file may begin with a
front-matter block holding a \fBsubject:\fR line. The placeholders
\fB{first_name}\fR, \fB{name}\fR, \fB{my_name}\fR and \fB{date}\fR are filled
in when a template is used.
.SH PGP
Signing and encryption are offered only in the full-screen compose screen,
through a PGP plugin that calls the user's own GnuPG. Signing needs a secret
key for the sender's address; encryption needs a public key for every
recipient. A passphrase is asked for by GnuPG's graphical prompt, never by
larkpost itself.
.SH EXIT STATUS
.TP
.B 0
Success, including every help text.
.TP
.B 1
The operation failed: configuration, store, file, network or write failure,
or a delivery that failed or whose outcome is uncertain.
.TP
.B 2
Invalid usage: an unknown word, a bad or conflicting option, invalid message content.
.TP
.B 3
Permission denied: a capability missing under \fB\-\-agent\fR, or approval missing.
.SH FILES
.TP
.I $XDG_CONFIG_HOME/larkpost/config.toml
The configuration (\fI~/.config/larkpost/config.toml\fR when
\fBXDG_CONFIG_HOME\fR is unset), kept private (mode 0600). Passwords, tokens
and API keys are moved to the system keychain when one is available.
.TP
.I $XDG_CONFIG_HOME/larkpost/templates/
Message templates.
.TP
.I $XDG_CONFIG_HOME/larkpost/plugins/
Installed plugins, one folder each.
.TP
.I $XDG_DATA_HOME/larkpost/
The local mail cache \fImail.db\fR (\fI~/.local/share/larkpost\fR when
\fBXDG_DATA_HOME\fR is unset).
.TP
.I ~/Downloads/larkpost-reports/
Plugin reports saved from the client.
.SH ENVIRONMENT
.TP
.BR XDG_CONFIG_HOME ", " XDG_DATA_HOME
Base folders for the configuration and the mail cache.
.TP
.B NO_COLOR
Disable colour output.
.TP
.B LARKPOST_IMAGE_PROTOCOL
Choose how inline images are drawn in the reader.
.TP
.B LARKPOST_AGENT
The value 1 runs every command as with \fB\-\-agent\fR; agent harnesses set it.
.TP
.B LARKPOST_DISABLE_KEYRING
Any value other than empty, 0 or false keeps secrets out of the system
keychain; they then stay in the private configuration file.
.TP
.BR LARKPOST_GOOGLE_CLIENT_ID ", " LARKPOST_GOOGLE_CLIENT_SECRET
The OAuth client for Google sign-in; Google sign-in is offered only when both are set.
.TP
.B LARKPOST_MS_CLIENT_ID
The application id used for Microsoft sign-in.
.SH EXAMPLES
Save a draft for later:
.PP
.RS
larkpost draft create \-\-to ana@example.org \-\-subject "Notes" \-\-file notes.txt
.RE
.PP
Send a canned reply from a template, authorised for this run:
.PP
.RS
larkpost send \-\-to ben@example.org \-\-template thanks \-\-yes
.RE
.PP
Search the cache and get at most ten results as JSON:
.PP
.RS
larkpost messages search "invoice #finance" \-\-limit 10 \-\-json
.RE
.SH SEE ALSO
.BR secret-tool (1),
.BR gpg (1).
The headless workflow is described by \fBlarkpost skill\fR; project pages:
https://github.com/larkpost/larkpost
.SH BUGS
Report problems at https://github.com/larkpost/larkpost/issues
)roff";

}  // namespace

// The view points into a string literal and stays valid for the life of the process. It holds the
// unformatted roff source. run passes it on before it looks for a headless word, so the text is in
// place when "man" is dispatched; plugin commands return before that. handOverManualPage makes its
// own copy.
std::string_view ManualPage() { return kManualPage; }
// The text comes from the included changelog header, so a changed changelog shows only after a
// rebuild. StartClient passes it on once the store is open and before the model is built. Headless
// commands and the form preview do not get that far and never ask for it. handOverChangelog makes
// a copy for the settings screen.
std::string_view Changelog() { return kBundledChangelog; }

}  // namespace lp::entry
