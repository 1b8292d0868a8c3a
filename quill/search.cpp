// Find and replace: the bar's state and keys, matching with RE2, template
// expansion, replacing, and the highlighting of matches.
#include <re2/re2.h>

#include <algorithm>
#include <atomic>

#include <fmt/format.h>

#include "base/utf8.h"
#include "quill/internal/text.h"
#include "quill/quill.h"
#include "tui/style/style.h"

namespace quill {

namespace {

// Numbers the openings of search bars over all editors in the process. startSearch takes a new
// value and CloseSearch sets the editor's own back to 0, so the result of a clipboard read can be
// matched to the opening that asked for it.
std::atomic<uint64_t> searchGeneration{0};

tui::TextInput newInput(const char* placeholder) {
  tui::TextInput in;
  in.prompt = "";
  in.placeholder = placeholder;
  in.cursor.SetMode(tui::CursorMode::kStatic);
  return in;
}

// The pattern is held as shared_ptr<const void>, which keeps RE2 out of the public header; this is
// the one place that casts it back. The result is null when the query is empty or invalid.
const re2::RE2* compiledOf(const SearchState& s) { return static_cast<const re2::RE2*>(s.compiled.get()); }

// Num is -1 for a reference by name. Rest is the part of the template after the reference and
// views the caller's string. When OK is false the "$" stands for itself.
struct Reference {
  std::string Name;
  long Num = -1;
  std::string_view Rest;
  bool OK = false;
};

// A group reference after "$": a name of letters, digits and "_", plain or
// in braces; an all-digit name without a leading zero is a group number.
Reference replacementReference(std::string_view t) {
  Reference r;
  if (t.empty()) return r;
  bool brace = t[0] == '{';
  size_t i = brace ? 1 : 0;
  size_t nameStart = i;
  // The name takes as many word characters as it can: "$1x" refers to a group named "1x", while
  // "${1}x" is group 1 followed by an x.
  while (i < t.size()) {
    auto [cp, n] = lp::DecodeRune(t.substr(i));
    if (!isWordRune(cp) || n == 0) break;
    i += n;
  }
  if (i == nameStart) return r;
  r.Name = std::string(t.substr(nameStart, i - nameStart));
  if (brace) {
    if (i >= t.size() || t[i] != '}') return r;
    ++i;
  }
  bool digits = std::all_of(r.Name.begin(), r.Name.end(), [](char c) { return c >= '0' && c <= '9'; });
  // Nine digits at most keep the number within a 32-bit long, so stol cannot throw. "0" is the
  // whole match; "01" stays a name.
  if (digits && r.Name.size() <= 9 && (r.Name.size() == 1 || r.Name[0] != '0')) r.Num = std::stol(r.Name);
  r.Rest = t.substr(i);
  r.OK = true;
  return r;
}

// Returns the message for the first reference to a group the pattern lacks, or "" when there is
// none. It walks the template by the same rules as expand, and the two must stay in step, or a
// template accepted here would expand differently.
std::string validateReplacement(const re2::RE2& re, std::string_view t) {
  const auto& names = re.NamedCapturingGroups();
  size_t i = 0;
  while (true) {
    size_t j = t.find('$', i);
    if (j == std::string_view::npos) return "";
    if (j + 1 < t.size() && t[j + 1] == '$') {
      i = j + 2;
      continue;
    }
    Reference ref = replacementReference(t.substr(j + 1));
    if (!ref.OK) {
      i = j + 1;
      continue;
    }
    bool valid = ref.Num >= 0 ? ref.Num <= re.NumberOfCapturingGroups() : names.count(ref.Name) > 0;
    if (!valid) return fmt::format("Unknown capture ${{{}}}; use $$ for a literal dollar", ref.Name);
    // Rest is the tail of t, so the difference in length is the offset just after the reference.
    // In "$1-$x", Rest is "-$x" and the scan goes on at 5 - 3 = 2.
    i = t.size() - ref.Rest.size();
  }
}

std::string expand(const re2::RE2& re, std::string_view t, std::string_view src, const std::vector<int64_t>& idx) {
  std::string out;
  // idx holds a begin and end byte offset for each group, so group g sits at 2g and 2g + 1. A
  // group that took no part in the match has -1 there and adds nothing. With "([a-z])([0-9])" on
  // "a1", the template "$2=$1" gives "1=a".
  auto group = [&](long g) {
    size_t k = static_cast<size_t>(2 * g);
    if (k + 1 < idx.size() && idx[k] >= 0) out.append(src.substr(idx[k], idx[k + 1] - idx[k]));
  };
  while (!t.empty()) {
    size_t j = t.find('$');
    if (j == std::string_view::npos) {
      out.append(t);
      break;
    }
    out.append(t.substr(0, j));
    t.remove_prefix(j);
    if (t.size() > 1 && t[1] == '$') {
      out.push_back('$');
      t.remove_prefix(2);
      continue;
    }
    Reference ref = replacementReference(t.substr(1));
    if (!ref.OK) {
      out.push_back('$');
      t.remove_prefix(1);
      continue;
    }
    t = ref.Rest;
    if (ref.Num >= 0) {
      group(ref.Num);
    } else {
      const auto& names = re.NamedCapturingGroups();
      auto it = names.find(ref.Name);
      if (it != names.end()) group(it->second);
    }
  }
  return out;
}

// Only fields 0 and 1 hold text. The others are controls: 2 replaces the current match, 3 replaces
// all, 4 toggles case and 5 toggles regex. Callers must expect null for those.
tui::TextInput* fieldInput(SearchState& s, int field) {
  if (field == 0) return &s.query;
  if (field == 1) return &s.replacement;
  return nullptr;
}

}  // namespace

void Model::startSearch(bool replacing, int direction) {
  if (viewportDetached) ensureCursorVisible();
  // The starting point is saved only when the bar opens. Switching an open bar between find and
  // replace keeps the first origin, the typed texts and the generation.
  if (!search.active) {
    std::string initial = search.query.Value();
    if (hasSelection()) {
      std::string sel = SelectedText();
      // A selection within one line becomes the query; one that spans lines leaves the earlier
      // query in place.
      if (sel.find('\n') == std::string::npos) initial = sel;
    }
    std::string previousReplacement = search.replacement.Value();
    search.query = newInput("search");
    search.query.SetValue(initial);
    search.replacement = newInput("replace with");
    search.replacement.SetValue(previousReplacement);
    search.originCursor = cursor;
    search.originAnchor = selAnchor;
    search.originViewport = viewport;
    search.originQuery = initial;
    search.originDirection = search.direction;
    search.generation = ++searchGeneration;
  }
  search.active = true;
  search.replacing = replacing;
  search.field = 0;
  search.vimPrompt = direction != 0;
  // A plain open keeps the direction of an earlier vim search and falls back to forward only when
  // none was set.
  if (direction != 0) {
    search.direction = direction;
  } else if (search.direction == 0) {
    search.direction = 1;
  }
  search.message.clear();
  coalesceKind = editNone;
  focusSearchField();
  refreshSearch();
  previewSearch();
  ensureCursorVisible();
}

void Model::OpenSearch() { startSearch(false, 0); }
void Model::OpenReplace() { startSearch(true, 0); }

// The query, replacement and matches are kept, so f3 and vim's n still work with the bar closed.
// Clearing the generation makes Update drop a clipboard read still on its way.
void Model::CloseSearch() {
  search.active = false;
  search.vimPrompt = false;
  search.query.Blur();
  search.replacement.Blur();
  search.generation = 0;
  ensureCursorVisible();
}

void Model::SetRegexSearchEnabled(bool b) {
  search.allowed = b;
  if (!b) {
    search.regex = false;
    // Field 5 leaves the tab order once regex is not allowed, so the focus must not stay there.
    if (search.field == 5) {
      search.field = 0;
      focusSearchField();
    }
  }
  refreshSearch();
}

void Model::SetSearchQuery(std::string_view s) {
  search.query.SetValue(s);
  search.message.clear();
  refreshSearch();
  // With the bar closed a host can set the query without moving the cursor.
  if (search.active) previewSearch();
}

void Model::SetReplacement(std::string_view s) {
  // The field itself would turn a tab into one blank; the document gets four.
  search.replacement.SetValue(sanitizeInput(s));
  search.message.clear();
  refreshSearch();
}

void Model::SetSearchCaseSensitive(bool b) {
  search.ignoreCase = !b;
  search.message.clear();
  refreshSearch();
  if (search.active) previewSearch();
}

void Model::SetSearchRegex(bool b) {
  search.regex = b && search.allowed;
  search.message.clear();
  refreshSearch();
  if (search.active) previewSearch();
}

void Model::SetSearchBarExternal(bool b) {
  search.external = b;
  ensureCursorVisible();
}

bool Model::FindNext() { return findSearch(+1); }
bool Model::FindPrevious() { return findSearch(-1); }

// Brings the match list, the errors and the current index up to date, and must run before any of
// them is read. It is const because drawing and Search() need it too; the state is mutable.
// matches and indices run in parallel, and the offsets in indices are bytes into cachedText, not
// code points.
void Model::refreshSearch() const {
  SearchState& s = search;
  std::string q = s.query.Value();
  if (!(s.valid && s.cachedRev == rev && s.cachedQuery == q && s.cachedIgnoreCase == s.ignoreCase &&
        s.cachedRegex == s.regex)) {
    s.valid = true;
    s.cachedRev = rev;
    s.cachedQuery = q;
    s.cachedIgnoreCase = s.ignoreCase;
    s.cachedRegex = s.regex;
    s.cachedText = Value();
    s.matches.clear();
    s.indices.clear();
    s.compiled.reset();
    s.err.clear();
    s.current = -1;
    if (!q.empty()) {
      // "(?m)" lets ^ and $ match at line boundaries, not just at the ends of the document. A
      // literal query is quoted, so "a.b" finds only those three characters.
      std::string pat = s.regex ? "(?m)" + q : re2::RE2::QuoteMeta(q);
      if (s.ignoreCase) pat = "(?i)" + pat;
      re2::RE2::Options opt;
      // RE2 logs patterns it cannot parse unless told otherwise, and a half-typed pattern is an
      // ordinary state here; the error goes to s.err instead.
      opt.set_log_errors(false);
      auto re = std::make_shared<re2::RE2>(pat, opt);
      if (!re->ok()) {
        s.err = re->error();
      } else {
        s.compiled = re;
        const std::string& t = s.cachedText;
        int ng = re->NumberOfCapturingGroups();
        std::vector<re2::StringPiece> g(static_cast<size_t>(ng) + 1);
        size_t pos = 0;
        int64_t prevEnd = -1;
        // Byte offsets rise through the matches: count code points as they go.
        size_t countedTo = 0;
        int64_t counted = 0;
        auto toIndex = [&](size_t byte) {
          // UTF-8 continuation bytes have the form 10xxxxxx and are not counted. In "é=x" the "="
          // is at byte 2 and at index 1. The count cannot go back, so offsets must be passed in
          // rising order.
          for (; countedTo < byte; ++countedTo) counted += (static_cast<unsigned char>(t[countedTo]) & 0xC0) != 0x80;
          return counted;
        };
        // The end of the text is included, so that an empty match there is found.
        while (pos <= t.size()) {
          // The whole text is passed with a start offset rather than a shortened view, so ^ and \b
          // still see the character before pos.
          if (!re->Match(t, pos, t.size(), re2::RE2::UNANCHORED, g.data(), ng + 1)) break;
          size_t ms = static_cast<size_t>(g[0].data() - t.data()), me = ms + g[0].size();
          bool accept = true;
          // A match that ends where the search began is empty, and pos must step over a whole code
          // point or the loop would not end. For "x*" on "xa" the first match is [0, 1), the empty
          // one at 1 touches it and is refused, and the one at 2 is kept.
          if (me == pos) {
            // An empty match right after the previous match is not one.
            if (static_cast<int64_t>(ms) == prevEnd) accept = false;
            if (pos < t.size()) {
              auto [cp, n] = lp::DecodeRune(std::string_view(t).substr(pos));
              pos += n ? n : 1;
            } else {
              pos = t.size() + 1;
            }
          } else {
            pos = me;
          }
          prevEnd = static_cast<int64_t>(me);
          if (!accept) continue;
          std::vector<int64_t> idx;
          idx.reserve(g.size() * 2);
          for (const auto& sp : g) {
            if (sp.data() == nullptr) {
              idx.push_back(-1);
              idx.push_back(-1);
            } else {
              idx.push_back(sp.data() - t.data());
              idx.push_back(sp.data() - t.data() + static_cast<int64_t>(sp.size()));
            }
          }
          int64_t a = toIndex(ms);
          int64_t b = toIndex(me);
          s.matches.push_back({a, b});
          s.indices.push_back(std::move(idx));
        }
      }
    }
  }
  // The replacement text is not part of the cache key, so it is checked on each call, even when
  // the matches are reused.
  s.replacementErr.clear();
  if (s.regex && s.compiled) s.replacementErr = validateReplacement(*compiledOf(s), s.replacement.Value());
  int n = static_cast<int>(s.matches.size());
  // The current match is the one that starts at the cursor, so moving the cursor off it leaves
  // none. The starts rise through the list, which lets the scan stop at the first one past the
  // cursor.
  if (!(s.current >= 0 && s.current < n && s.matches[static_cast<size_t>(s.current)].Start == cursor)) {
    s.current = -1;
    for (int i = 0; i < n; ++i) {
      if (s.matches[static_cast<size_t>(i)].Start == cursor) {
        s.current = i;
        break;
      }
      if (s.matches[static_cast<size_t>(i)].Start > cursor) break;
    }
  }
}

// Searches from where the bar was opened, not from the cursor, so that typing more of the query
// does not drift from match to match. With matches at 3, 9 and 15 and origin 10, forward picks 15
// and backward 9; from origin 20, forward wraps to 3.
void Model::previewSearch() {
  refreshSearch();
  const auto& m = search.matches;
  if (m.empty()) return;
  int n = static_cast<int>(m.size());
  int target;
  if (search.direction >= 0) {
    target = 0;
    for (int i = 0; i < n; ++i) {
      if (m[static_cast<size_t>(i)].Start >= search.originCursor) {
        target = i;
        break;
      }
    }
  } else {
    target = n - 1;
    for (int i = n - 1; i >= 0; --i) {
      if (m[static_cast<size_t>(i)].Start <= search.originCursor) {
        target = i;
        break;
      }
    }
  }
  selectSearchMatch(target);
}

// The index must be valid for the present list. Putting the cursor on the match's start is what
// makes the next refreshSearch keep it as current.
void Model::selectSearchMatch(int index) {
  search.current = index;
  cursor = search.matches[static_cast<size_t>(index)].Start;
  selAnchor = -1;
  goalCol = -1;
  coalesceKind = editNone;
  ensureCursorVisible();
}

bool Model::findSearch(int step) {
  refreshSearch();
  const auto& m = search.matches;
  if (m.empty()) return false;
  int n = static_cast<int>(m.size());
  int next;
  if (search.current >= 0) {
    // The second remainder handles a negative first one: from match 0 of 3, a step of -1 gives (-1
    // + 3) % 3 = 2.
    next = ((search.current + step) % n + n) % n;
  } else if (step >= 0) {
    next = 0;
    for (int i = 0; i < n; ++i) {
      if (m[static_cast<size_t>(i)].Start >= cursor) {
        next = i;
        break;
      }
    }
  } else {
    next = n - 1;
    for (int i = n - 1; i >= 0; --i) {
      if (m[static_cast<size_t>(i)].Start <= cursor) {
        next = i;
        break;
      }
    }
  }
  selectSearchMatch(next);
  return true;
}

// The offsets refer to cachedText, so this must be called before the document changes. Without
// regex, "$" has no special meaning and the text is returned unchanged.
std::string Model::expandedReplacement(size_t index) const {
  std::string t = search.replacement.Value();
  if (!search.regex || !search.compiled) return t;
  return expand(*compiledOf(search), t, search.cachedText, search.indices[index]);
}

bool Model::ReplaceCurrent() {
  refreshSearch();
  if (search.current < 0 || !search.err.empty() || !search.replacementErr.empty()) return false;
  // A copy is needed, because the refresh after the edit rebuilds the list.
  Match m = search.matches[static_cast<size_t>(search.current)];
  std::string rep = sanitizeInput(expandedReplacement(static_cast<size_t>(search.current)));
  ReplaceRange(m.Start, m.End, rep);
  refreshSearch();
  // The search goes on after the inserted text, so replacing "a" with "aa" does not find its own
  // output: for [4, 5) it resumes at 6. An empty match adds one more, or the same spot could match
  // again. If nothing lies beyond, the first match is taken.
  int64_t from = m.Start + static_cast<int64_t>(lp::RuneCount(rep)) + (m.Start == m.End ? 1 : 0);
  const auto& ms = search.matches;
  if (!ms.empty()) {
    int next = 0;
    for (size_t i = 0; i < ms.size(); ++i) {
      if (ms[i].Start >= from) {
        next = static_cast<int>(i);
        break;
      }
    }
    selectSearchMatch(next);
  }
  search.message = "1 replaced";
  return true;
}

// Builds the new text in one pass over the matches of the old one, so replaced text is not
// searched again and the whole operation is a single undo step. Returns the number of
// replacements, or 0 when there is no match or an error stands.
int Model::ReplaceAll() {
  refreshSearch();
  const auto& ms = search.matches;
  if (ms.empty() || !search.err.empty() || !search.replacementErr.empty()) return 0;
  std::u32string out;
  out.reserve(text.size());
  int64_t prev = 0, newCursor = cursor;
  bool regex = search.regex;
  std::u32string literal = regex ? std::u32string() : toRunes(sanitizeInput(search.replacement.Value()));
  for (size_t i = 0; i < ms.size(); ++i) {
    const Match& m = ms[i];
    out.append(text, static_cast<size_t>(prev), static_cast<size_t>(m.Start - prev));
    std::u32string rep = regex ? toRunes(sanitizeInput(expandedReplacement(i))) : literal;
    int64_t rl = static_cast<int64_t>(rep.size());
    // A match before the cursor shifts it by the change in length; a cursor inside a match goes to
    // the end of the replacement. Replacing "cat" with "tiger" in "cat cat" with the cursor at 5,
    // the first match gives 7, then the second sets 6 + 5 = 11.
    if (cursor >= m.End) {
      newCursor += rl - (m.End - m.Start);
    } else if (cursor > m.Start) {
      newCursor = static_cast<int64_t>(out.size()) + rl;
    }
    out += rep;
    prev = m.End;
  }
  out.append(text, static_cast<size_t>(prev));
  int n = static_cast<int>(ms.size());
  replaceTextAsStep(std::move(out));
  cursor = std::clamp<int64_t>(newCursor, 0, static_cast<int64_t>(text.size()));
  selAnchor = -1;
  goalCol = -1;
  search.message = fmt::format("{} replaced", n);
  refreshSearch();
  ensureCursorVisible();
  return n;
}

SearchStatus Model::Search() const {
  refreshSearch();
  SearchStatus st;
  st.Active = search.active;
  st.Replacing = search.replacing;
  st.CaseSensitive = !search.ignoreCase;
  st.Regex = search.regex;
  st.RegexAvailable = search.allowed;
  st.Query = search.query.Value();
  st.Replacement = search.replacement.Value();
  st.Error = search.err;
  st.ReplacementError = search.replacementErr;
  st.Message = search.message;
  st.Current = search.current + 1;
  st.Field = search.field;
  st.Prompt = search.vimPrompt;
  st.Matches = search.matches;
  return st;
}

void Model::focusSearchField() {
  search.query.Blur();
  search.replacement.Blur();
  if (search.field == 0) search.query.Focus();
  if (search.field == 1) search.replacement.Focus();
}

// The tab order for the present state of the bar; it changes with replacing and with regex being
// allowed.
std::vector<int> Model::searchFields() const {
  std::vector<int> f{0};
  if (search.replacing) f.insert(f.end(), {1, 2, 3});
  f.push_back(4);
  if (search.allowed) f.push_back(5);
  return f;
}

tui::Cmd Model::searchChanged(tui::Cmd inputCmd) {
  search.message.clear();
  refreshSearch();
  // Only a change of the query moves the cursor; editing the replacement leaves it where it is.
  if (search.field == 0) previewSearch();
  return inputCmd;
}

void Model::searchPaste(std::string_view t, int field) {
  tui::TextInput* in = fieldInput(search, field);
  if (!in) return;
  int previousField = search.field;
  // A clipboard answer may arrive after the focus has moved on. The target field is made current
  // and focused just for this input, so that searchChanged also acts for the right one, and is put
  // back afterwards.
  search.field = field;
  bool wasFocused = in->Focused();
  if (!wasFocused) in->Focus();
  tui::KeyMsg k;
  k.Type = tui::KeyType::kRunes;
  k.Runes = toRunes(sanitizeInput(t));
  k.Paste = true;
  in->Update(k);
  searchChanged();
  if (!wasFocused) in->Blur();
  search.field = previousField;
}

// Named keys are handled first and do not reach the text field. What remains goes to the focused
// input and is ignored when a button or toggle has the focus.
tui::Cmd Model::searchKey(const tui::KeyMsg& k) {
  std::string name = k.String();
  tui::TextInput* in = fieldInput(search, search.field);
  if (name == "f3") {
    findSearch(+1);
  } else if (name == "shift+f3") {
    findSearch(-1);
  } else if (name == "esc") {
    // Leaving a vim prompt undoes the preview: cursor, selection, view, query and direction
    // return. The ordinary bar leaves the cursor on the match it found.
    if (search.vimPrompt) {
      cursor = search.originCursor;
      selAnchor = search.originAnchor;
      viewport = search.originViewport;
      search.query.SetValue(search.originQuery);
      search.direction = search.originDirection;
      // ctrl+z and ctrl+y in the bar can change the text, so the saved positions may now lie
      // beyond its end.
      clamp();
    }
    CloseSearch();
    refreshSearch();
  } else if (name == "tab" || name == "shift+tab") {
    std::vector<int> f = searchFields();
    int n = static_cast<int>(f.size());
    auto it = std::find(f.begin(), f.end(), search.field);
    int pos = it == f.end() ? 0 : static_cast<int>(it - f.begin());
    // Wraps at both ends: with fields 0, 4 and 5, shift+tab from 0 goes to 5.
    pos = ((pos + (name == "tab" ? 1 : -1)) % n + n) % n;
    search.field = f[static_cast<size_t>(pos)];
    focusSearchField();
  } else if (name == "alt+c") {
    // Passing ignoreCase as the new case-sensitive value flips the setting.
    SetSearchCaseSensitive(search.ignoreCase);
  } else if (name == "alt+r") {
    SetSearchRegex(!search.regex);
  } else if (name == "enter") {
    switch (search.field) {
      case 0:
        if (search.vimPrompt) {
          // The preview has already put the cursor on the match, so enter only has to accept it.
          CloseSearch();
        } else {
          findSearch(+1);
        }
        break;
      case 1: case 2:
        ReplaceCurrent();
        break;
      case 3:
        ReplaceAll();
        break;
      case 4:
        SetSearchCaseSensitive(search.ignoreCase);
        break;
      case 5:
        SetSearchRegex(!search.regex);
        break;
      default:
        break;
    }
  } else if (name == "alt+enter") {
    if (search.replacing) ReplaceAll();
  } else if (name == "ctrl+f") {
    search.field = 0;
    focusSearchField();
  } else if (name == "ctrl+r") {
    search.replacing = !search.replacing;
    // The bar stops being a vim prompt here: from now on esc keeps the cursor and enter in the
    // query finds the next match.
    search.vimPrompt = false;
    search.field = search.replacing ? 1 : 0;
    focusSearchField();
    ensureCursorVisible();
  } else if (name == "ctrl+z") {
    search.message.clear();
    Undo();
    refreshSearch();
  } else if (name == "ctrl+y") {
    search.message.clear();
    Redo();
    refreshSearch();
  } else if (name == "ctrl+v") {
    if (in && clipboard) {
      // The generation and field are captured by value when the key is pressed, so the answer
      // still names the bar and field that asked for it.
      return [c = clipboard, gen = search.generation, field = search.field]() -> tui::Msg {
        SearchPasteMsg m;
        m.generation = gen;
        m.field = field;
        auto r = c->Read();
        if (r) {
          m.text = std::move(*r);
        } else {
          m.err = r.error();
        }
        return m;
      };
    }
  } else if (name == "ctrl+c" || name == "ctrl+x") {
    if (in && clipboard) {
      std::string t = in->Value();
      if (name == "ctrl+x") {
        // Cut and copy take the whole field. The value was read above, before the field is
        // emptied.
        in->SetValue("");
        searchChanged();
      }
      if (!t.empty()) return copyCmd(std::move(t));
    }
  } else if (in && k.Paste && k.Type == tui::KeyType::kRunes) {
    // A terminal's paste is cleaned as a clipboard paste and the document
    // are: a tab becomes the four spaces a replacement would write.
    searchPaste(toUTF8(k.Runes), search.field);
  } else if (in) {
    tui::Cmd cmd = in->Update(k);
    return searchChanged(std::move(cmd));
  }
  return {};
}

std::pair<tui::Cmd, bool> Model::vimSearchCommand(char32_t c, int count) {
  if (c == U'/' || c == U'?') {
    std::string remembered = search.query.Value();
    startSearch(false, c == U'/' ? 1 : -1);
    // startSearch may have taken the selection as its query and origin. Cancelling must bring back
    // the query from before that, which n and N repeat.
    search.originQuery = remembered;
    return {{}, true};
  }
  if (c == U'n' || c == U'N') {
    int dir = search.direction == 0 ? 1 : search.direction;
    // N runs against the remembered direction, so after "?" it searches forward.
    for (int i = 0; i < count; ++i) findSearch(c == U'n' ? dir : -dir);
    return {{}, true};
  }
  return {{}, false};
}

Options Model::searchRenderOptions(const Options& o) const {
  Options r = o;
  // The callbacks get their own copy of the list, so they stay valid if the Model's matches change
  // or the Options outlive it.
  auto matches = std::make_shared<const std::vector<Match>>(search.matches);
  int current = search.current;
  r.StyleKey = [host = o.StyleKey, matches, current](int64_t i) {
    const auto& m = *matches;
    // Finds the first match that ends after i; matches do not overlap, so no other can contain i.
    // With [2, 5) and [8, 10), index 4 is in the first, while 5 finds the second, whose start is
    // past it, and gets class 0.
    auto it = std::upper_bound(m.begin(), m.end(), i, [](int64_t v, const Match& x) { return v < x.End; });
    char cls = '0';
    if (it != m.end() && it->Start <= i) cls = (it - m.begin()) == current ? '2' : '1';
    // The match class is put in front of the host's own key, so a run of equal keys also breaks at
    // match edges. Style takes it off again before calling the host, then draws the match over the
    // host's result.
    std::string key(1, cls);
    if (host) key += host(i);
    return key;
  };
  r.Style = [host = o.Style, sm = o.SearchMatch, sc = o.SearchCurrent](std::string_view key, std::string_view t) {
    std::string out = host ? host(key.substr(1), t) : std::string(t);
    char cls = key.empty() ? '0' : key[0];
    if (cls == '2') out = sc ? sc(out) : tui::Style().Reverse(true).Render(out);
    if (cls == '1') out = sm ? sm(out) : tui::Style().Underline(true).Render(out);
    return out;
  };
  return r;
}

}  // namespace quill
