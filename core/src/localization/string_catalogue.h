#pragma once

#include <initializer_list>
#include <map>
#include <nlohmann/json.hpp>
#include <span>
#include <string>
#include <string_view>

namespace kestrune {

// Fills the "{}" placeholders of `text` from `args` in one left-to-right pass: the n-th "{}" of the
// text gets the n-th argument. Extra arguments are ignored, a "{}" without an argument stays, and
// the inserted arguments are never searched again (a device named "{}" cannot pull in the next
// argument).
std::string fillPlaceholders(std::string_view text, std::span<const std::string> args);

// A table reduced to dotted keys: nested objects ({"desktop": {"accelSub": …}}) and whole-key
// members ("desktop.accelSub") both end up as "desktop.accelSub". Values are kept as they are.
std::map<std::string, nlohmann::json> flattenTranslationTable(const nlohmann::json& table);

// One language's texts, as loaded from its JSON asset. Keys are found as a member named by the
// whole dotted key ("desktop.accelSub") or, when no such member exists, by following the dotted
// parts through nested objects; the whole-key member wins.
class TranslationTable {
 public:
  TranslationTable() = default;
  // Anything but a JSON object gives an empty table.
  explicit TranslationTable(nlohmann::json root);

  // The text stored for `key`; nullptr when the key is absent or its value is not a text.
  const std::string* find(std::string_view key) const;
  bool empty() const { return root_.empty(); }

 private:
  nlohmann::json root_ = nlohmann::json::object();
};

// The table of the current language. Lookups go through `active()`, which is the process-wide
// catalogue unless a test has put its own in place (ScopedStringCatalogue). Everything runs on the
// UI thread.
class StringCatalogue {
 public:
  static StringCatalogue& active();

  const std::string& locale() const { return locale_; }
  const TranslationTable& table() const { return table_; }

  // A language switch replaces the whole table; nothing of the previous language stays.
  void replace(std::string locale, TranslationTable table);

  // The translation of `key` filled from `args`, or `fallback` filled from `args` when the table
  // has no text for the key, an empty text, or a text that is the key itself.
  std::string translate(std::string_view key, std::string_view fallback, std::span<const std::string> args) const;

 private:
  friend class ScopedStringCatalogue;
  static StringCatalogue* override_;

  std::string locale_ = "en";
  TranslationTable table_;
};

// Puts a fresh English catalogue in place of the active one for its lifetime (tests).
class ScopedStringCatalogue {
 public:
  ScopedStringCatalogue();
  ~ScopedStringCatalogue();
  ScopedStringCatalogue(const ScopedStringCatalogue&) = delete;
  ScopedStringCatalogue& operator=(const ScopedStringCatalogue&) = delete;

  StringCatalogue& catalogue() { return own_; }

 private:
  StringCatalogue own_;
  StringCatalogue* previous_;
};

// Looks `key` up in the active catalogue with `fallback` as the English text.
std::string lookupText(std::string_view key, std::string_view fallback, std::initializer_list<std::string> args = {});

}  // namespace kestrune
