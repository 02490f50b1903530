#pragma once
// One registered host sink (a small C table with `version`, `user_data` and a submit function):
// the host installs it at start-up and takes it back before its back end goes; calls from any
// thread take the lock shared, so one being handed over finishes before the table is taken back.

#include <mutex>
#include <shared_mutex>

namespace kestrune::engine {

template <class Table, int kVersion>
class HostSinkSlot {
 public:
  void install(const Table& table) {
    if (table.version != kVersion || table.submit == nullptr) return;
    std::unique_lock lock(lock_);
    table_ = table;
  }
  // Takes back the table installed with `userData` (another one stays).
  void remove(const void* userData) {
    std::unique_lock lock(lock_);
    if (table_.user_data == userData) table_ = Table{};
  }
  bool has() const {
    std::shared_lock lock(lock_);
    return table_.submit != nullptr;
  }
  // Hands `item` to the installed sink; false when none is.
  template <class Item>
  bool submit(const Item& item) const {
    std::shared_lock lock(lock_);
    if (table_.submit == nullptr) return false;
    table_.submit(table_.user_data, &item);
    return true;
  }

 private:
  mutable std::shared_mutex lock_;
  Table table_{};
};

}  // namespace kestrune::engine
