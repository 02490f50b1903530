// Which links the program hands to the desktop, and which are its own.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrune {

// True for an absolute http or https address with a host, or a mailto address with a recipient.
// Everything else (file:, javascript:, other programs' schemes, relative or malformed text) is
// refused: opening it could run or expose something on this machine.
bool isOpenableExternalUrl(std::string_view url);

// True for a link of the program's own scheme ("kestrune:…", scheme compared without case).
bool isDeepLink(std::string_view text);

// The first argument that is one of the program's own links.
std::optional<std::string> firstDeepLink(const std::vector<std::string>& arguments);

}  // namespace kestrune
