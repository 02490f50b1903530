/*
 * Holds the current language's table and turns a key into finished text: translate finds the key,
 * fills the placeholders and uses the caller's fallback when the result is unusable. Callers reach
 * the catalogue through active(), which a ScopedStringCatalogue redirects to its own while it
 * lives.
 */
#include "core/src/localization/string_catalogue.h"

namespace kestrune {

std::string fillPlaceholders(std::string_view text, std::span<const std::string> args) {
  constexpr std::string_view kPlaceholder = "{}";
  std::string out;
  out.reserve(text.size());
  std::size_t from = 0;
  for (const std::string& arg : args) {
    const std::size_t at = text.find(kPlaceholder, from);
    if (at == std::string_view::npos) break;
    out.append(text, from, at - from);
    out.append(arg);
    // The search resumes after the placeholder just filled, so a "{}" inside an argument is left
    // alone: "{} of {}" with "{}" and "5" gives "{} of 5". Surplus arguments are dropped and
    // unfilled placeholders stay.
    from = at + kPlaceholder.size();
  }
  out.append(text.substr(from));
  return out;
}

TranslationTable::TranslationTable(nlohmann::json root) {
  if (root.is_object()) root_ = std::move(root);
}

const std::string* TranslationTable::find(std::string_view key) const {
  const nlohmann::json* node = nullptr;
  // A member named with the whole dotted key wins; otherwise "a.b" is followed as member "b"
  // inside member "a". A missing step or a value that is not a string gives nullptr.
  if (auto flat = root_.find(std::string(key)); flat != root_.end()) {
    node = &*flat;
  } else {
    node = &root_;
    std::size_t from = 0;
    while (node != nullptr) {
      const std::size_t dot = key.find('.', from);
      const std::string part(key.substr(from, dot == std::string_view::npos ? std::string_view::npos : dot - from));
      auto member = node->is_object() ? node->find(part) : node->end();
      node = member != node->end() ? &*member : nullptr;
      if (dot == std::string_view::npos) break;
      from = dot + 1;
    }
  }
  return node != nullptr && node->is_string() ? node->get_ptr<const std::string*>() : nullptr;
}

StringCatalogue* StringCatalogue::override_ = nullptr;

StringCatalogue& StringCatalogue::active() {
  static StringCatalogue process_catalogue;
  return override_ != nullptr ? *override_ : process_catalogue;
}

void StringCatalogue::replace(std::string locale, TranslationTable table) {
  locale_ = std::move(locale);
  table_ = std::move(table);
}

std::string StringCatalogue::translate(std::string_view key, std::string_view fallback,
                                       std::span<const std::string> args) const {
  if (const std::string* text = table_.find(key); text != nullptr && !text->empty()) {
    std::string filled = fillPlaceholders(*text, args);
    // A text equal to its own key counts as untranslated, as does an empty one.
    if (!filled.empty() && filled != key) return filled;
  }
  return fillPlaceholders(fallback, args);
}

ScopedStringCatalogue::ScopedStringCatalogue() : previous_(StringCatalogue::override_) {
  StringCatalogue::override_ = &own_;
}

// Puts back whatever was active before, so nested scopes must end in reverse order of their
// creation.
ScopedStringCatalogue::~ScopedStringCatalogue() { StringCatalogue::override_ = previous_; }

std::string lookupText(std::string_view key, std::string_view fallback, std::initializer_list<std::string> args) {
  return StringCatalogue::active().translate(key, fallback, std::span<const std::string>(args.begin(), args.size()));
}

namespace {
void flattenInto(const nlohmann::json& node, const std::string& prefix, std::map<std::string, nlohmann::json>& out) {
  for (const auto& [name, value] : node.items()) {
    const std::string key = prefix.empty() ? name : prefix + "." + name;
    // Nested names join with dots, {"a": {"b": "x"}} becoming "a.b". Lists and numbers are kept as
    // they are; an empty object leaves no key.
    if (value.is_object()) flattenInto(value, key, out);
    else out[key] = value;
  }
}
}  // namespace

std::map<std::string, nlohmann::json> flattenTranslationTable(const nlohmann::json& table) {
  std::map<std::string, nlohmann::json> out;
  if (table.is_object()) flattenInto(table, "", out);
  return out;
}

}  // namespace kestrune
