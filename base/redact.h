// Masking secrets in texts that are shown, logged or stored: each secret in
// every form it takes on the wire and in a server's or a plugin's echo of
// it.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace lp {

class SecretForms {
 public:
  // The secret as it is; with a backslash before \ and " (an IMAP quoted
  // string, a JSON text); in upper and in lower case; in hex; and in Base64
  // (standard and URL alphabet), whole and at each of the three places it
  // can start inside a longer encoded run (the part of the run that only
  // the secret decides). As it is, escaped and in hex it matches in any
  // letter case (see Mask).
  void Add(std::string_view secret);
  // One text masked exactly as it stands (a whole SASL answer).
  void AddExact(std::string_view form);
  bool empty() const { return forms_.empty(); }

  // The text with every form replaced by mark (overlapping or adjacent
  // forms make one mark). A form shorter than wholeWordBelow bytes is
  // replaced only where it stands as a word of its own, and only as
  // written: in another case it could be an ordinary word ("AI").
  std::string Mask(std::string_view text, std::string_view mark, size_t wholeWordBelow = 0) const;

 private:
  friend std::string MaskForms(std::span<const SecretForms* const>, std::string_view, std::string_view, size_t);
  struct Form {
    std::string Text;
    std::string Lower;  // Text in ASCII lower case, for a caseless match
    bool Caseless = false;
  };
  void put(std::string text, bool caseless);
  std::vector<Form> forms_;
};

// Mask with the forms of several sets at once (each secret's forms made
// once and kept, say).
std::string MaskForms(std::span<const SecretForms* const> sets, std::string_view text, std::string_view mark,
                      size_t wholeWordBelow = 0);

}  // namespace lp
