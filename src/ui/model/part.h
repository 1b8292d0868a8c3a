// How the model holds a feature's state: the model's header names the
// feature's record without its definition, so a change to one feature's
// state rebuilds that feature and the files that open it, not the client.
//
// A Part always holds a value (made by its default constructor); copies are
// deep and a moved-from Part keeps a valid, moved-from value. Its members
// are instantiated only where the record is complete: the model defines its
// own constructors, assignments and destructor where every feature's header
// is included (model.cpp).
#pragma once

#include <memory>
#include <utility>

namespace lp::ui {

template <class T>
class Part {
 public:
  Part() : p_(std::make_unique<T>()) {}
  Part(const Part& o) : p_(std::make_unique<T>(*o.p_)) {}
  Part(Part&& o) : p_(std::make_unique<T>(std::move(*o.p_))) {}
  Part& operator=(const Part& o) {
    if (this != &o) *p_ = *o.p_;
    return *this;
  }
  Part& operator=(Part&& o) {
    if (this != &o) *p_ = std::move(*o.p_);
    return *this;
  }
  // Replaces the value: m.compose = NewComposeModel(...).
  Part& operator=(T v) {
    *p_ = std::move(v);
    return *this;
  }
  ~Part() = default;

  T* operator->() { return p_.get(); }
  const T* operator->() const { return p_.get(); }
  T& operator*() { return *p_; }
  const T& operator*() const { return *p_; }
  // A Part passes where its record is expected: f(m.compose).
  operator T&() & { return *p_; }
  operator const T&() const& { return *p_; }

 private:
  std::unique_ptr<T> p_;
};

}  // namespace lp::ui
