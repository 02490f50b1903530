#include "app/core/util/type_name.h"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>

namespace kestrune {

std::string demangledTypeName(const std::type_info& type) {
  int status = 0;
  std::unique_ptr<char, void (*)(void*)> name(abi::__cxa_demangle(type.name(), nullptr, nullptr, &status),
                                              std::free);
  if (status != 0 || !name) return type.name();
  return name.get();
}

std::string shortTypeName(const std::type_info& type) {
  const std::string full = demangledTypeName(type);
  // Cut after the last "::" that is not inside template arguments or a parenthesised part such as
  // "(anonymous namespace)".
  int depth = 0;
  size_t start = 0;
  for (size_t i = 0; i < full.size(); ++i) {
    const char c = full[i];
    if (c == '<' || c == '(') {
      ++depth;
    } else if (c == '>' || c == ')') {
      --depth;
    } else if (depth == 0 && c == ':' && i + 1 < full.size() && full[i + 1] == ':') {
      start = i + 2;
      ++i;
    }
  }
  return full.substr(start);
}

}  // namespace kestrune
