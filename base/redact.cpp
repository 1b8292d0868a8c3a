#include "base/redact.h"

#include <algorithm>
#include <cctype>

#include "base/base64.h"
#include "base/strings.h"
#include "base/utf8.h"

namespace lp {

namespace {

// An encoded part shorter than this is left out: it says little of the
// secret and could be a word of its own.
constexpr size_t kMinEncoded = 6;

bool wordByte(unsigned char c) { return std::isalnum(c) || c >= 0x80 || c == '_'; }

std::string urlAlphabet(std::string s) {
  for (char& c : s) {
    if (c == '+') c = '-';
    if (c == '/') c = '_';
  }
  return s;
}

}  // namespace

void SecretForms::put(std::string text, bool caseless) {
  if (text.empty()) return;
  for (auto& f : forms_) {
    if (f.Text == text) {
      f.Caseless = f.Caseless || caseless;
      return;
    }
  }
  std::string lower = ToLowerASCII(text);
  forms_.push_back(Form{std::move(text), std::move(lower), caseless});
}

void SecretForms::AddExact(std::string_view form) { put(std::string(form), false); }

void SecretForms::Add(std::string_view secret) {
  if (secret.empty()) return;
  put(std::string(secret), true);
  std::string escaped;
  for (char c : secret) {
    if (c == '\\' || c == '"') escaped += '\\';
    escaped += c;
  }
  put(escaped, true);
  // Letters beyond ASCII change case outside what the caseless match sees.
  if (!std::all_of(secret.begin(), secret.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    put(ToLowerUnicode(secret), true);
    put(ToUpperUnicode(secret), true);
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  for (unsigned char c : secret) {
    hex += kHex[c >> 4];
    hex += kHex[c & 15];
  }
  if (hex.size() >= 2 * kMinEncoded) put(std::move(hex), true);  // a secret of 6 bytes or more

  // Base64 of the secret alone (padding left off, so that an echo with or
  // without it matches), and the secret inside a longer run: starting at a
  // byte offset of 0, 1 or 2 within a group of three, its bits fill the
  // characters from the first one it starts exactly or covers whole, up to
  // the last one it covers whole; the characters at either end also carry
  // the neighbours' bits.
  const std::string whole = Base64Encode(secret, {.Pad = false});
  put(whole, false);
  put(urlAlphabet(whole), false);
  const size_t bits = secret.size() * 8;
  for (size_t offset = 0; offset < 3; ++offset) {
    const std::string run = Base64Encode(std::string(offset, '\0') + std::string(secret), {.Pad = false});
    const size_t first = (offset * 8 + 5) / 6, last = (offset * 8 + bits) / 6;
    if (last <= first || last - first < kMinEncoded) continue;
    std::string inner = run.substr(first, last - first);
    put(urlAlphabet(inner), false);
    put(std::move(inner), false);
  }
}

std::string SecretForms::Mask(std::string_view text, std::string_view mark, size_t wholeWordBelow) const {
  const SecretForms* self = this;
  return MaskForms(std::span<const SecretForms* const>(&self, 1), text, mark, wholeWordBelow);
}

std::string MaskForms(std::span<const SecretForms* const> sets, std::string_view text, std::string_view mark,
                      size_t wholeWordBelow) {
  if (text.empty()) return std::string(text);
  std::string lowered;
  std::vector<bool> covered;
  bool hit = false;
  for (const SecretForms* set : sets) {
    for (const auto& f : set->forms_) {
      const bool wholeWord = f.Text.size() < wholeWordBelow;
      const bool caseless = f.Caseless && !wholeWord;
      if (caseless && lowered.empty()) lowered = ToLowerASCII(text);
      const std::string& needle = caseless ? f.Lower : f.Text;
      const std::string_view hay = caseless ? std::string_view(lowered) : text;
      for (size_t at = hay.find(needle); at != std::string_view::npos; at = hay.find(needle, at + 1)) {
        const size_t end = at + needle.size();
        if (wholeWord && ((at > 0 && wordByte(static_cast<unsigned char>(text[at - 1]))) ||
                          (end < text.size() && wordByte(static_cast<unsigned char>(text[end]))))) {
          continue;
        }
        if (covered.empty()) covered.assign(text.size(), false);
        std::fill(covered.begin() + static_cast<std::ptrdiff_t>(at),
                  covered.begin() + static_cast<std::ptrdiff_t>(end), true);
        hit = true;
      }
    }
  }
  if (!hit) return std::string(text);
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    if (!covered[i]) {
      out += text[i++];
      continue;
    }
    out += mark;
    while (i < text.size() && covered[i]) ++i;
  }
  return out;
}

}  // namespace lp
