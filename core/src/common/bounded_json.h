#pragma once
// The one way JSON from outside (LAN datagrams, theme manifests, pasted themes, backend answers,
// stored files, translation tables) becomes a value: bounded in size and nesting depth, so a small
// hostile text cannot exhaust the stack of anything that later walks, copies or writes the value
// (nlohmann's copy and dump recurse once per level).

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/src/common/value_or_error.h"

namespace kestrune::jsonv {

inline constexpr std::size_t kMaxJsonDepth = 64;
inline constexpr std::size_t kMaxJsonBytes = 4u << 20;

struct JsonLimits {
  std::size_t maxDepth = kMaxJsonDepth;
  std::size_t maxBytes = kMaxJsonBytes;
};

// Why `text` may not be parsed (too large, a NUL byte, nested too deep), or empty when it may.
// Raw NUL bytes are never part of valid JSON; the parser would take one as the end of the text.
std::string jsonTextProblem(std::string_view text, const JsonLimits& limits = {});

// True when no array or object in `value` is nested deeper than `maxDepth` (the top value counts
// as depth 1). Iterative, so it is safe on values built elsewhere without a limit.
template <typename J>
bool withinDepth(const J& value, std::size_t maxDepth = kMaxJsonDepth) {
  struct Frame {
    const J* value;
    std::size_t depth;
  };
  std::vector<Frame> pending{{&value, 1}};
  while (!pending.empty()) {
    const Frame f = pending.back();
    pending.pop_back();
    if (!f.value->is_structured()) continue;
    if (f.depth > maxDepth) return false;
    for (const auto& child : *f.value) pending.push_back({&child, f.depth + 1});
  }
  return true;
}

// Parses `text` within `limits`; the error is a sentence for the user or the log.
template <typename J = nlohmann::ordered_json>
ValueOrError<J> readJson(std::string_view text, const JsonLimits& limits = {}) {
  if (std::string problem = jsonTextProblem(text, limits); !problem.empty()) {
    return ValueOrError<J>::failure(std::move(problem));
  }
  J parsed = J::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
  if (parsed.is_discarded()) return ValueOrError<J>::failure("The text is not valid JSON.");
  return ValueOrError<J>::success(std::move(parsed));
}

template <typename J = nlohmann::ordered_json>
ValueOrError<J> readJson(std::span<const std::uint8_t> bytes, const JsonLimits& limits = {}) {
  return readJson<J>(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), limits);
}

// As readJson, but only a JSON object is accepted.
template <typename J = nlohmann::ordered_json>
ValueOrError<J> readJsonObject(std::string_view text, const JsonLimits& limits = {}) {
  auto read = readJson<J>(text, limits);
  if (read && !read.value->is_object()) return ValueOrError<J>::failure("The JSON text is not an object.");
  return read;
}

template <typename J = nlohmann::ordered_json>
ValueOrError<J> readJsonObject(std::span<const std::uint8_t> bytes, const JsonLimits& limits = {}) {
  return readJsonObject<J>(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), limits);
}

}  // namespace kestrune::jsonv
