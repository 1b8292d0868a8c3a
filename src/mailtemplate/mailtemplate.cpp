/*
 * Supplies message templates and fills in their placeholders. Load starts from the built-in set
 * and lays the files of a directory over it; each file passes LoadFile's checks and is split by
 * Parse into subject and body. Vars then derives the placeholder values from the recipient list,
 * the user's name and the time, and Fill puts them into a text. Files that cannot be used are
 * skipped without an error, so a bad directory still leaves the built-in templates.
 */
#include "mailtemplate/mailtemplate.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <ctime>
#include <optional>

#include "base/fs.h"
#include "base/utf8.h"
#include "mime/address.h"

namespace lp::mailtemplate {
namespace {

// The File field stays empty, whereas a template read from disk carries its file name there.
Template Builtin(const char* name, const char* line) {
  std::string body = "Hi {first_name},\n\n";
  body += line;
  body += "\n\nBest,\n{my_name}\n";
  return Template{name, "", std::move(body), ""};
}

std::optional<std::string> RealPath(const std::string& path) {
  char buf[PATH_MAX];
  if (::realpath(path.c_str(), buf) == nullptr) return std::nullopt;
  return std::string(buf);
}

// A directory that cannot be opened gives an empty list. Sorting is needed because readdir returns
// names in no particular order, and Load lets later files win.
std::vector<std::string> ListNames(const std::string& dir) {
  std::vector<std::string> names;
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return names;
  while (struct dirent* e = ::readdir(d)) {
    std::string n = e->d_name;
    if (n != "." && n != "..") names.push_back(std::move(n));
  }
  ::closedir(d);
  std::sort(names.begin(), names.end());
  return names;
}

// resolved_dir must already have gone through RealPath, since it is compared as text with the
// parent of the resolved file. Hidden files and extensions other than .md and .txt are passed
// over.
std::optional<Template> LoadFile(const std::string& resolved_dir, const std::string& name) {
  if (name.empty() || name[0] == '.') return std::nullopt;
  size_t dot = name.rfind('.');
  if (dot == std::string::npos) return std::nullopt;
  std::string ext = ToLowerASCII(name.substr(dot));
  if (ext != ".md" && ext != ".txt") return std::nullopt;

  auto resolved = RealPath(JoinPath(resolved_dir, name));
  // With symbolic links resolved, the file must lie directly in the directory; a link that leads
  // elsewhere is refused.
  if (!resolved || DirName(*resolved) != resolved_dir) return std::nullopt;
  struct stat st {};
  // Checking the type before reading keeps out directories and also pipes, on which a read could
  // block.
  if (::stat(resolved->c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
      st.st_size > static_cast<off_t>(kMaxTemplateBytes)) {
    return std::nullopt;
  }
  auto data = ReadFile(*resolved);
  // The size is checked again because the file can grow between the stat and the read.
  if (!data || data->size() > kMaxTemplateBytes || !ValidUTF8(*data)) return std::nullopt;
  Template t = Parse(*data);
  // The name comes from the directory entry, not from a link's target, and loses just the last
  // extension: "Reply.v2.md" becomes "Reply.v2".
  t.Name = name.substr(0, dot);
  t.File = name;
  return t;
}

// The display name of the first address of an address list, or empty. The
// rest of the list need not parse.
std::string FirstDisplayName(std::string_view to) {
  const std::vector<std::string> pieces = mime::SplitAddressList(to);
  if (pieces.empty()) return "";
  auto first = mime::ParseAddress(pieces.front());
  return first ? TrimSpace(first->Name) : "";
}

const char* const kMonths[] = {"January", "February", "March",     "April",   "May",      "June",
                               "July",    "August",   "September", "October", "November", "December"};

}  // namespace

std::vector<Template> BuiltinTemplates() {
  return {
      Builtin("Thanks", "Thanks so much, I really appreciate it."),
      Builtin("Got it", "Got it, thanks. I'll get back to you properly soon."),
      Builtin("Out of office",
              "Thanks for your message. I'm away from my inbox and will reply when I'm back."),
      Builtin("Propose a meeting",
              "Would you be free for a short call this week? Let me know a couple of times that "
              "suit you and I'll make one work."),
      Builtin("Polite decline",
              "Thank you for thinking of me. Unfortunately I can't take this on right now, but I "
              "appreciate the invitation."),
      Builtin("Follow up", "Just following up on my earlier message. Do you have any update?"),
  };
}

// Templates are keyed by case-folded name, so a file "thanks.md" replaces the built-in "Thanks".
// If "a.md" and "a.txt" both exist, the latter wins, as it sorts later. The result comes out in
// key order.
std::vector<Template> Load(const std::string& dir) {
  std::map<std::string, Template> byName;
  for (auto& t : BuiltinTemplates()) {
    std::string key = FoldCase(t.Name);
    byName[key] = std::move(t);
  }
  if (!dir.empty()) {
    if (auto resolved = RealPath(dir)) {
      for (const std::string& name : ListNames(*resolved)) {
        if (auto t = LoadFile(*resolved, name)) {
          std::string key = FoldCase(t->Name);
          byName[key] = std::move(*t);
        }
      }
    }
  }
  std::vector<Template> out;
  out.reserve(byName.size());
  for (auto& [key, t] : byName) out.push_back(std::move(t));
  return out;
}

// Header lines are recognised between an opening "---" line and a closing one. If either is
// missing, the entire text is the body, so a message that merely begins with a Markdown rule loses
// nothing.
Template Parse(std::string_view input) {
  std::string text;
  text.reserve(input.size());
  for (size_t i = 0; i < input.size(); ++i) {
    // CRLF becomes LF here, which lets the searches below look for plain "\n". A lone CR is kept.
    if (input[i] == '\r' && i + 1 < input.size() && input[i + 1] == '\n') continue;
    text += input[i];
  }
  Template whole{"", "", text, ""};

  size_t lf = text.find('\n');
  if (lf == std::string::npos || TrimSpace(std::string_view(text).substr(0, lf)) != "---") {
    return whole;
  }
  std::string_view rest = std::string_view(text).substr(lf + 1);
  std::string_view front;
  std::string_view body;
  // For "---\nSubject: Hi\n---\nBody" the close is found at offset 11 of the rest; the five bytes
  // of "\n---\n" are skipped and the body is "Body".
  if (size_t close = rest.find("\n---\n"); close != std::string_view::npos) {
    front = rest.substr(0, close);
    body = rest.substr(close + 5);
  } else if (rest.size() >= 4 && rest.substr(rest.size() - 4) == "\n---") {
    // The closing line may also end the text without a newline; the body is then empty.
    front = rest.substr(0, rest.size() - 4);
  } else {
    return whole;
  }

  Template t{"", "", std::string(body), ""};
  while (!front.empty()) {
    size_t end = front.find('\n');
    std::string_view line = front.substr(0, end);
    front = end == std::string_view::npos ? std::string_view() : front.substr(end + 1);
    // The first colon divides key and value, so "Subject: Re: plan" keeps "Re: plan". Other keys
    // are ignored, and a later subject line overrides an earlier one.
    size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    if (EqualFoldASCII(TrimSpace(line.substr(0, colon)), "subject")) {
      t.Subject = TrimSpace(line.substr(colon + 1));
    }
  }
  return t;
}

Values Vars(std::string_view to, std::string_view my_name,
            std::chrono::system_clock::time_point now) {
  std::string name = FirstDisplayName(to);
  // This fallback makes a greeting read "Hi there," when the first recipient has no display name;
  // {name} is empty in that case. "Ann Lee" gives "Ann".
  std::string first = "there";
  {
    std::string_view s = name;
    size_t b = s.find_first_not_of(" \t\r\n\v\f");
    if (b != std::string_view::npos) {
      size_t e = s.find_first_of(" \t\r\n\v\f", b);
      first = std::string(s.substr(b, e == std::string_view::npos ? e : e - b));
    }
  }
  std::time_t tt = std::chrono::system_clock::to_time_t(now);
  std::tm tm{};
  ::localtime_r(&tt, &tm);
  // The date is in local time with English month names. tm_mon counts from 0, so 2 is March, and
  // tm_year counts from 1900.
  std::string date = kMonths[tm.tm_mon];
  date += ' ';
  date += std::to_string(tm.tm_mday);
  date += ", ";
  date += std::to_string(tm.tm_year + 1900);

  return Values{{"name", name}, {"first_name", first}, {"my_name", std::string(my_name)},
                {"date", date}};
}

// Makes a single pass and never rescans inserted values, so a recipient whose name contains
// "{date}" cannot trigger another substitution.
std::string Fill(std::string_view text, const Values& values) {
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    if (text[i] == '{') {
      size_t j = i + 1;
      while (j < text.size() && ((text[j] >= 'a' && text[j] <= 'z') || text[j] == '_')) ++j;
      // A placeholder needs at least one character from a to z or underscore and a closing brace.
      // For "{name}" at offset 0, j stops at 5 and the key is the four characters between.
      if (j > i + 1 && j < text.size() && text[j] == '}') {
        auto it = values.find(std::string(text.substr(i + 1, j - i - 1)));
        if (it != values.end()) {
          out += it->second;
        } else {
          // An unknown placeholder stays in the text, braces included, so the user can see it.
          out.append(text.substr(i, j - i + 1));
        }
        i = j + 1;
        continue;
      }
    }
    // A brace that opens no placeholder is copied alone, and scanning resumes right after it: in
    // "{a{name}" the inner placeholder is still filled.
    out += text[i];
    ++i;
  }
  return out;
}

}  // namespace lp::mailtemplate
