#pragma once
// Values fixed when the program is built (set in the project's CMakeLists.txt or on the CMake
// command line).

#include <string_view>

namespace kestrune {

// The program's version ("1.1.28"): the one place the program, its release packages and the
// self-updater take it from.
std::string_view buildVersion();
// The hosted backend's address; empty for a build without a backend.
std::string_view buildBackendAddress();
// Base64 of the Ed25519 public key release packages are signed with; empty when this build
// installs no updates.
std::string_view buildReleasePublicKey();

}  // namespace kestrune
