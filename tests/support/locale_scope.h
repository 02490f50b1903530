// Runs part of a test under another C library locale, as gtk_init puts the user's in force.
#pragma once

#include <clocale>
#include <string>

namespace kestrune::test {

// Sets LC_ALL to `name` for the scope and puts the locale that was in force back after it.
// active() is false when the locale is not generated here (scripts/install_deps.sh generates
// de_DE.UTF-8 and tr_TR.UTF-8); the test then skips, which fails it under CI.
class LocaleScope {
 public:
  explicit LocaleScope(const char* name) : saved_(std::setlocale(LC_ALL, nullptr)) {
    active_ = std::setlocale(LC_ALL, name) != nullptr;
  }
  ~LocaleScope() { std::setlocale(LC_ALL, saved_.c_str()); }
  LocaleScope(const LocaleScope&) = delete;
  LocaleScope& operator=(const LocaleScope&) = delete;

  bool active() const { return active_; }

 private:
  std::string saved_;
  bool active_ = false;
};

}  // namespace kestrune::test

// Skips the test, naming the locale, when `scope` could not be put in force.
#define KESTRUNE_SKIP_WITHOUT_LOCALE(scope, name)                                                     \
  if (!(scope).active())                                                                              \
  GTEST_SKIP() << "the locale " << (name) << " is not generated here (scripts/install_deps.sh generates it)"
