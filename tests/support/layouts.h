// The loopback Dovecot instances by folder layout ("default", and those of
// tests/servers/start-layouts.sh: "gmail", "dotted"), and quick ways to give a
// user of one of them mail: message files written straight into the user's
// Maildir folders (with the owner Dovecot writes as), and folders deleted
// behind a client's back.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lp::test {

struct ServerLayout {
  std::string Name;     // "default", "gmail", "dotted"
  int IMAPPort = 0;     // plain IMAP
  int IMAPSPort = 0;    // implicit TLS
  std::string Conf;     // the instance's dovecot.conf, for doveadm -c
  std::string MailDir;  // the users' homes: MailDir/<user>
};

// Every layout the servers run, "default" first; empty (and a test failure)
// when the servers are not up. The layouts of an older servers directory
// without start-layouts.sh are left out.
std::vector<ServerLayout> ServerLayouts();
// One of them by name; nullopt (and a test failure) when it does not run.
std::optional<ServerLayout> FindServerLayout(std::string_view name);

struct SeededFolder {
  std::string Name;  // the folder's name as the server lists it (UTF-8, with the server's separator)
  int Messages = 0;
  int Unseen = 0;
};

// Every personal folder of `user` on the layout, as doveadm lists it (every
// folder the layout's configuration creates, and INBOX).
std::vector<std::string> LayoutFolders(const ServerLayout& layout, const std::string& user);

// Puts `count` messages into one folder of `user` (creating it on disk, so
// parents that are no folders of their own appear as such), the last `unseen`
// of them unseen. Subjects are "<folder> message <i>", Message-IDs unique, and
// internal dates a minute apart some months back. Adds to what is there.
// Writes straight to the files: thousands take well under a second.
// With bodyBytes, each body is padded with lines of text to about that size.
void SeedFolder(const ServerLayout& layout, const std::string& user, const std::string& folder, int count,
                int unseen, int bodyBytes = 0);

// Spreads `total` messages over every personal folder of `user` (INBOX takes
// the most, every folder at least one when total allows), about one in six
// unseen, and gives what each folder holds.
std::vector<SeededFolder> SeedLayout(const ServerLayout& layout, const std::string& user, int total,
                                     int bodyBytes = 0);

// Deletes a folder of `user` with everything in it, as another client would
// (doveadm mailbox delete); for a folder that goes between LIST and SELECT.
// Take one the test made (SeedFolder): a folder of the layout's own
// configuration comes back on the next access.
// False (and a test failure) when doveadm fails.
bool DeleteLayoutFolder(const ServerLayout& layout, const std::string& user, const std::string& folder);

}  // namespace lp::test
