// Errors as values: every fallible function returns lp::Result<T>.
//
// An Error carries its full text, an optional cause (the error it wraps) and
// an optional kind, a sentinel compared by identity. Wrapping keeps the
// cause's text in the message ("open db: " + cause) and keeps the cause for
// Is() checks, so callers can test the kind of a failure deep in the chain.
#pragma once

#include <any>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace lp {

// A sentinel error kind. Define one per distinguishable failure:
//   inline const lp::ErrorKind kNotFound{"db: not found"};
// Kinds are compared by address, never by text.
struct ErrorKind {
  const char* Text;
};

class Error {
 public:
  Error() = default;
  explicit Error(std::string text) : text_(std::move(text)) {}
  // An error of a sentinel kind whose text is the kind's text.
  explicit Error(const ErrorKind& kind) : text_(kind.Text), kind_(&kind) {}
  Error(const ErrorKind& kind, std::string text) : text_(std::move(text)), kind_(&kind) {}

  // An error whose full text is `text` (which normally already contains the
  // cause's text) and which wraps `cause`.
  Error(std::string text, Error cause)
      : text_(std::move(text)), cause_(std::make_shared<Error>(std::move(cause))) {}

  // "context: cause text", wrapping cause.
  static Error Wrap(std::string_view context, Error cause) {
    std::string t(context);
    t += ": ";
    t += cause.text();
    return Error(std::move(t), std::move(cause));
  }

  const std::string& text() const { return text_; }
  const std::string& what() const { return text_; }
  const Error* cause() const { return cause_.get(); }
  const ErrorKind* kind() const { return kind_; }

  // True when this error or any error it wraps has the given kind.
  bool Is(const ErrorKind& k) const {
    for (const Error* e = this; e; e = e->cause()) {
      if (e->kind_ == &k) return true;
    }
    return false;
  }

  // Attach a typed detail record (for errors that carry data, such as a
  // partial move). As<T>() finds the first detail of type T in the chain.
  template <class T>
  Error& WithDetail(T detail) {
    detail_ = std::move(detail);
    return *this;
  }
  template <class T>
  const T* As() const {
    for (const Error* e = this; e; e = e->cause()) {
      if (const T* p = std::any_cast<T>(&e->detail_)) return p;
    }
    return nullptr;
  }

  // Give this error a kind (keeps text and cause).
  Error& WithKind(const ErrorKind& k) {
    kind_ = &k;
    return *this;
  }

 private:
  std::string text_;
  std::shared_ptr<const Error> cause_;
  const ErrorKind* kind_ = nullptr;
  std::any detail_;
};

// Result<T> is std::expected<T, Error> marked [[nodiscard]]: a call whose
// result is dropped is a compile warning (an error in CI). Drop one on
// purpose with LP_IGNORE (base/ignore.h), which names the reason. It
// converts to and from std::expected<T, Error> both ways; std::expected's
// and_then/or_else do not take a function returning Result (use LP_TRY or
// LP_ASSIGN).
template <class T>
class [[nodiscard]] Result : public std::expected<T, Error> {
  using Base = std::expected<T, Error>;

 public:
  using Base::Base;
  Result() = default;
  Result(const Base& b) : Base(b) {}
  Result(Base&& b) : Base(std::move(b)) {}
};
using Status = Result<void>;

inline std::unexpected<Error> Fail(std::string text) { return std::unexpected(Error(std::move(text))); }
inline std::unexpected<Error> Fail(Error e) { return std::unexpected(std::move(e)); }
inline std::unexpected<Error> Fail(const ErrorKind& kind) { return std::unexpected(Error(kind)); }
inline std::unexpected<Error> FailWrap(std::string_view context, Error cause) {
  return std::unexpected(Error::Wrap(context, std::move(cause)));
}
inline Status Ok() { return {}; }

}  // namespace lp

// Propagate an error: LP_TRY(expr) evaluates a Result/Status and returns its
// error from the enclosing function. LP_ASSIGN(var, expr) binds the value.
#define LP_CONCAT_INNER(a, b) a##b
#define LP_CONCAT(a, b) LP_CONCAT_INNER(a, b)
#define LP_TRY(expr)                                              \
  do {                                                            \
    auto&& lp_try_result_ = (expr);                               \
    if (!lp_try_result_) return std::unexpected(std::move(lp_try_result_).error()); \
  } while (0)
#define LP_ASSIGN_IMPL(tmp, decl, expr)                           \
  auto tmp = (expr);                                              \
  if (!tmp) return std::unexpected(std::move(tmp).error());       \
  decl = std::move(*tmp)
#define LP_ASSIGN(decl, expr) LP_ASSIGN_IMPL(LP_CONCAT(lp_assign_, __LINE__), decl, expr)

// The same with context: the error returned is "context: cause", the cause
// kept in the chain (as FailWrap).
//   LP_TRY_WRAP(st.Exec(), "save attachment");
//   LP_ASSIGN_WRAP(auto st, c.Prepare(sql), "list parts");
#define LP_TRY_WRAP(expr, context)                                                  \
  do {                                                                              \
    auto&& lp_try_result_ = (expr);                                                 \
    if (!lp_try_result_) return ::lp::FailWrap((context), std::move(lp_try_result_).error()); \
  } while (0)
#define LP_ASSIGN_WRAP_IMPL(tmp, decl, expr, context)                       \
  auto tmp = (expr);                                                        \
  if (!tmp) return ::lp::FailWrap((context), std::move(tmp).error());       \
  decl = std::move(*tmp)
#define LP_ASSIGN_WRAP(decl, expr, context) \
  LP_ASSIGN_WRAP_IMPL(LP_CONCAT(lp_assign_, __LINE__), decl, expr, context)
