// SharedList: a list that is never changed in place, held by a shared
// pointer. Copying one copies the pointer, so the reader can hand the line
// lists of a cached pane (or the links of a cached body) to the model
// without copying them; a change builds a new list and assigns it.
#pragma once

#include <initializer_list>
#include <memory>
#include <utility>
#include <vector>

namespace lp::ui {

template <class T>
class SharedList {
 public:
  using value_type = T;
  using const_iterator = typename std::vector<T>::const_iterator;
  using iterator = const_iterator;
  using const_reference = typename std::vector<T>::const_reference;

  SharedList() = default;
  SharedList(std::vector<T> v) : p_(std::make_shared<const std::vector<T>>(std::move(v))) {}
  SharedList(std::initializer_list<T> v) : SharedList(std::vector<T>(v)) {}
  // Shares a list owned by something else (for instance a field of a
  // cached value, through the aliasing constructor of shared_ptr).
  explicit SharedList(std::shared_ptr<const std::vector<T>> p) : p_(std::move(p)) {}

  const std::vector<T>& get() const { return p_ ? *p_ : empty_(); }
  operator const std::vector<T>&() const { return get(); }

  size_t size() const { return get().size(); }
  bool empty() const { return get().empty(); }
  const_reference operator[](size_t i) const { return get()[i]; }
  const_reference at(size_t i) const { return get().at(i); }
  const_reference front() const { return get().front(); }
  const_iterator begin() const { return get().begin(); }
  const_iterator end() const { return get().end(); }
  void clear() { p_.reset(); }

  friend bool operator==(const SharedList& a, const std::vector<T>& b) { return a.get() == b; }
  friend bool operator==(const SharedList& a, const SharedList& b) { return a.get() == b.get(); }

 private:
  static const std::vector<T>& empty_() {
    static const std::vector<T> e;
    return e;
  }
  std::shared_ptr<const std::vector<T>> p_;
};

}  // namespace lp::ui
