#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace kestrune {

// Reading and writing the application's small JSON files (stored states, preferences).

struct JsonFileContent {
  enum class Status { kMissing, kOk, kUnreadable };
  Status status = Status::kMissing;
  nlohmann::json value;
  std::string error;  // why the file is unreadable
};

// Reads and parses `path`. A file that cannot be read or is not valid JSON (or not UTF-8) is
// kUnreadable with the reason; a missing file is kMissing.
JsonFileContent readJsonFile(const std::string& path);

// Writes `value` to `path` through a temporary file renamed over it, so a crash or power loss
// leaves either the old or the new content, never a torn file. The file gets mode 0600. Invalid
// UTF-8 inside strings is replaced rather than refused, so a stray byte from a phone cannot make
// the whole record unwritable. Returns the error, or none.
std::optional<std::string> writeJsonFileAtomically(const std::string& path, const nlohmann::json& value);

// Creates `path` and missing parents, and makes sure the folder itself is a real directory owned by
// this user with mode 0700 (tightening it when it was wider). Returns the error, or none.
std::optional<std::string> ensurePrivateDirectory(const std::string& path);

// Moves an unreadable file out of the way to "<path>.corrupt" (replacing an older one) so that
// writing a fresh record does not destroy what the user might still recover. Returns the new path,
// or empty when it could not be moved.
std::string setAsideUnreadableFile(const std::string& path);

}  // namespace kestrune
