#include "core/src/common/bounded_json.h"

namespace kestrune::jsonv {

std::string jsonTextProblem(std::string_view text, const JsonLimits& limits) {
  if (text.size() > limits.maxBytes) {
    return "The JSON text is larger than " + std::to_string(limits.maxBytes) + " bytes.";
  }
  // One pass over the bytes: brackets inside texts do not count, and an escaped quote does not
  // end a text. Unbalanced input is left to the parser, which refuses it.
  std::size_t depth = 0;
  bool inText = false;
  bool escaped = false;
  for (const char c : text) {
    if (c == '\0') return "The JSON text holds a NUL byte.";
    if (inText) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        inText = false;
      }
      continue;
    }
    if (c == '"') {
      inText = true;
    } else if (c == '[' || c == '{') {
      if (++depth > limits.maxDepth) {
        return "The JSON text is nested deeper than " + std::to_string(limits.maxDepth) + " levels.";
      }
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return {};
}

}  // namespace kestrune::jsonv
