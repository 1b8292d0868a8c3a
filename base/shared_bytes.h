// Bytes held once and shared: a copy of a SharedBytes adds a reference to
// the same buffer instead of copying it, so a large value (an attachment of
// tens of megabytes) passes between records (the compose session, its
// draft, the outgoing message) without a copy each. The bytes never change
// once held; a new value replaces the buffer, never writes into it.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace lp {

class SharedBytes {
 public:
  SharedBytes() = default;
  SharedBytes(std::string bytes)  // NOLINT: any string converts
      : p_(bytes.empty() ? nullptr : std::make_shared<const std::string>(std::move(bytes))) {}
  SharedBytes(std::string_view bytes) : SharedBytes(std::string(bytes)) {}  // NOLINT
  SharedBytes(const char* bytes) : SharedBytes(std::string(bytes)) {}       // NOLINT

  const std::string& str() const { return p_ ? *p_ : empty_(); }
  operator const std::string&() const { return str(); }  // NOLINT: reads as the string it holds
  operator std::string_view() const { return str(); }  // NOLINT

  size_t size() const { return p_ ? p_->size() : 0; }
  bool empty() const { return size() == 0; }
  const char* data() const { return str().data(); }
  std::string::const_iterator begin() const { return str().begin(); }
  std::string::const_iterator end() const { return str().end(); }
  char operator[](size_t i) const { return str()[i]; }
  // Whether the two hold the one buffer (not merely equal bytes).
  bool sameBuffer(const SharedBytes& o) const { return p_ == o.p_; }

  friend bool operator==(const SharedBytes& a, const SharedBytes& b) { return a.p_ == b.p_ || a.str() == b.str(); }
  friend bool operator==(const SharedBytes& a, const std::string& b) { return std::string_view(a.str()) == b; }
  friend bool operator==(const SharedBytes& a, std::string_view b) { return std::string_view(a.str()) == b; }
  friend bool operator==(const SharedBytes& a, const char* b) { return std::string_view(a.str()) == b; }

 private:
  static const std::string& empty_() {
    static const std::string none;
    return none;
  }
  std::shared_ptr<const std::string> p_;
};

}  // namespace lp
