// Decodes arbitrary bytes as a translation table, looks keys up in it and fills placeholders.
// Checks that nothing throws or crashes and that filling consumes exactly one "{}" per argument.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "core/src/localization/kestrune_core_asset_loader.h"
#include "core/src/localization/string_catalogue.h"

namespace {

std::size_t countPlaceholders(std::string_view text) {
  std::size_t n = 0;
  for (std::size_t at = text.find("{}"); at != std::string_view::npos; at = text.find("{}", at + 2)) ++n;
  return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  // Layout: table bytes, then after the last NUL a key and '\x01'-separated arguments.
  const std::size_t split = bytes.rfind('\0');
  const std::string_view table_bytes = split == std::string_view::npos ? bytes : bytes.substr(0, split);
  const std::string_view tail = split == std::string_view::npos ? std::string_view() : bytes.substr(split + 1);
  const std::size_t key_end = tail.find('\x01');
  const std::string_view key = tail.substr(0, key_end);
  std::vector<std::string> args;
  for (std::size_t from = key_end; from != std::string_view::npos && from < tail.size();) {
    const std::size_t next = tail.find('\x01', from + 1);
    args.emplace_back(tail.substr(from + 1, next == std::string_view::npos ? std::string_view::npos : next - from - 1));
    from = next;
  }

  const kestrune::TranslationTable table(kestrune::KestruneCoreAssetLoader::decode(table_bytes));
  kestrune::ScopedStringCatalogue scope;
  scope.catalogue().replace("xx", table);
  (void)scope.catalogue().translate(key, "fallback {} {}", args);
  if (const std::string* text = table.find(key)) (void)*text;

  // One "{}" per argument, none taken from the arguments themselves.
  const std::string filled = kestrune::fillPlaceholders(key, args);
  std::size_t in_args = 0;
  for (std::size_t i = 0; i < args.size() && i < countPlaceholders(key); ++i) in_args += countPlaceholders(args[i]);
  const std::size_t own = countPlaceholders(key);
  const std::size_t left = own > args.size() ? own - args.size() : 0;
  // Inserted text can join with its neighbours into new "{}", so only a lower bound holds exactly.
  if (countPlaceholders(filled) < left + in_args) std::abort();
  return 0;
}
