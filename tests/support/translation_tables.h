#pragma once

#include <cstddef>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace kestrune::test {

// The repository root the tests were built from ($KESTRUNE_SOURCE_DIR), or "" when unset.
std::string sourceDir();

// A translation table reduced to dotted keys: nested objects ({"desktop": {"accelSub": …}}) and
// whole-key members ("desktop.accelSub") both end up as "desktop.accelSub". Values stay as they
// are, so a caller can tell a text from anything else.
std::map<std::string, nlohmann::json> flattenTable(const nlohmann::json& table);

// How many "{}" placeholders a text holds.
std::size_t countPlaceholders(std::string_view text);

// The language's table from the repository's assets/translations/, through the application's own
// loader (strict UTF-8, a JSON object or nothing): its dotted keys, empty when it is missing or
// unreadable.
std::map<std::string, nlohmann::json> loadSourceTable(std::string_view languageCode);

}  // namespace kestrune::test
