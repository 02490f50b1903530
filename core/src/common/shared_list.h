#pragma once
// An immutable list that is cheap to copy: copies share one vector, and every change builds a new
// one. State values that carry long lists (history, catalogues) and are copied on every emit use it.

#include <cstddef>
#include <memory>
#include <utility>
#include <vector>

namespace kestrune {

template <class T>
class SharedList {
 public:
  SharedList() = default;
  SharedList(std::vector<T> items)  // NOLINT(google-explicit-constructor): a list converts to one
      : items_(items.empty() ? nullptr : std::make_shared<const std::vector<T>>(std::move(items))) {}

  const std::vector<T>& items() const { return items_ ? *items_ : none(); }
  std::size_t size() const { return items_ ? items_->size() : 0; }
  bool empty() const { return size() == 0; }
  const T& operator[](std::size_t i) const { return (*items_)[i]; }
  const T& back() const { return items_->back(); }
  auto begin() const { return items().begin(); }
  auto end() const { return items().end(); }

  // Shared vectors are equal without a look at their items.
  friend bool operator==(const SharedList& a, const SharedList& b) {
    return a.items_ == b.items_ || a.items() == b.items();
  }

 private:
  static const std::vector<T>& none() {
    static const std::vector<T> none;
    return none;
  }
  std::shared_ptr<const std::vector<T>> items_;
};

}  // namespace kestrune
