// Internal to tui/style and the renderer: the one walk over a styled
// string that every measuring and cutting function shares, so that they
// all see the same cells.
//
// Escape sequences go to esc(seq); broken ones are dropped (written out,
// they would eat the text after them). Everything else goes to
// grapheme(cluster, width), with these rules:
//  - a cluster continues across escape sequences (a colour change inside a
//    ZWJ emoji or before a combining mark): the whole cluster is passed
//    first and the escapes inside it right after, so no output ever splits
//    a cluster that the terminal would join;
//  - a tab is kTabWidth blanks; "\r\n" is "\n" and "\n" is passed as is
//    (width 0); every other C0 or C1 control and DEL is dropped;
//  - an invalid byte is the replacement character U+FFFD (one cell).
#pragma once

#include <algorithm>
#include <string>
#include <string_view>

#include "tui/style/text.h"

namespace tui::detail {

// The SGR sequence that ends every style.
inline constexpr std::string_view kReset = "\x1b[0m";

inline bool IsControlCluster(std::string_view g) {
  auto b = static_cast<unsigned char>(g[0]);
  if (b < 0x20 || b == 0x7f) return true;
  return b == 0xC2 && g.size() >= 2 && static_cast<unsigned char>(g[1]) < 0xA0;  // U+0080..U+009F
}

template <class Esc, class Gr>
void Walk(std::string_view s, Esc&& esc, Gr&& grapheme) {
  constexpr char kEsc = '\x1b';
  size_t i = 0;
  const size_t n = s.size();
  std::string joined;
  while (i < n) {
    char c = s[i];
    if (c == kEsc) {
      size_t len = EscapeLength(s, i);
      if (EscapeComplete(s.substr(i, len))) esc(s.substr(i, len));
      i += len;
      continue;
    }
    auto b = static_cast<unsigned char>(c);
    // Fast path: printable ASCII followed by ASCII other than ESC cannot join.
    if (b >= 0x20 && b < 0x7f && (i + 1 == n || (static_cast<unsigned char>(s[i + 1]) < 0x80 && s[i + 1] != kEsc))) {
      grapheme(s.substr(i, 1), 1);
      ++i;
      continue;
    }
    if (c == '\n' || (c == '\r' && i + 1 < n && s[i + 1] == '\n')) {
      i += c == '\n' ? 1 : 2;
      grapheme(std::string_view("\n"), 0);
      continue;
    }
    if (c == '\t') {
      for (int k = 0; k < kTabWidth; ++k) grapheme(std::string_view(" "), 1);
      ++i;
      continue;
    }
    auto [len, w] = NextGrapheme(s.substr(i));
    std::string_view g = s.substr(i, len);
    if (len == 1 && b >= 0x80) {
      grapheme(std::string_view("\xEF\xBF\xBD"), 1);
      i += 1;
      continue;
    }
    if (IsControlCluster(g)) {
      i += len;
      continue;
    }
    size_t end = i + len;
    if (end < n && s[end] == kEsc) {
      // Does the cluster go on after the escapes? Then join it and move them behind it.
      joined.assign(g);
      size_t consumed = end;  // bytes of s taken into the cluster, escapes included
      int jw = w;
      while (consumed < n && s[consumed] == kEsc) {
        size_t j = consumed;
        while (j < n && s[j] == kEsc) j += EscapeLength(s, j);
        if (j >= n || static_cast<unsigned char>(s[j]) < 0x80) break;  // joiners and marks are never ASCII
        size_t pieceEnd = std::min(s.find(kEsc, j), n);
        size_t before = joined.size();
        joined.append(s.substr(j, pieceEnd - j));
        auto [jl, w2] = NextGrapheme(joined);
        joined.resize(std::max(jl, before));
        if (jl <= before) break;
        jw = w2;
        consumed = j + (jl - before);
        if (consumed < pieceEnd) break;
      }
      if (consumed > end) {
        grapheme(std::string_view(joined), jw);
        for (size_t k = end; k < consumed;) {
          if (s[k] == kEsc) {
            size_t l = EscapeLength(s, k);
            if (EscapeComplete(s.substr(k, l))) esc(s.substr(k, l));
            k += l;
          } else {
            k = std::min(s.find(kEsc, k), consumed);
          }
        }
        i = consumed;
        continue;
      }
    }
    grapheme(g, w);
    i = end;
  }
}

// Styled output that folds escapes: it tracks the SGR and hyperlink state
// the text written so far leaves in force, and the state the source is in.
// Visible text first brings the written state up to the source state with
// one sequence each, so dropped escapes are never copied.
struct StateOut {
  std::string Out;
  SGRState Want, Have;
  std::string WantLink, HaveLink;  // the hyperlink sequence in force, "" for none

  void Track(std::string_view esc) {
    if (IsSGR(esc)) {
      Want.Apply(esc);
    } else if (IsHyperlink(esc)) {
      if (HyperlinkURI(esc).empty())
        WantLink.clear();
      else
        WantLink.assign(esc);
    }
  }
  // Escapes that are not state (and so cannot be folded) are kept in place.
  void Escape(std::string_view esc) {
    if (IsSGR(esc) || IsHyperlink(esc))
      Track(esc);
    else
      Out.append(esc);
  }
  void Sync() {
    if (!(Have == Want)) {
      Out += SGRState::Transition(Have, Want);
      Have = Want;
    }
    if (HaveLink != WantLink) {
      Out += WantLink.empty() ? std::string(kHyperlinkEnd) : WantLink;
      HaveLink = WantLink;
    }
  }
  void Text(std::string_view g) {
    Sync();
    Out.append(g);
  }
  void Blanks(int n) {
    Sync();
    Out.append(static_cast<size_t>(n), ' ');
  }
  // Ends in the state the source is in (nothing when nothing was written).
  std::string Finish() {
    if (Out.empty()) return {};
    Sync();
    return std::move(Out);
  }
  // Ends in the default state with no hyperlink open.
  std::string Close() {
    Want.Clear();
    WantLink.clear();
    Sync();
    return std::move(Out);
  }
};

}  // namespace tui::detail
