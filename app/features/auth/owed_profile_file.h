#pragma once
// What the accounts of one backend are owed (profile changes the backend has not taken yet), kept in
// one private file shared by every window of the user: {"<user id>": {"row": {...}, "edit": {...}}}.
// "row": the profile row the account's user record has and its row not yet; "edit": a change the
// user record has not got either. A change is read, made and written while holding "<file>.lock",
// so a window never writes over what another kept meanwhile; the file is replaced atomically, so a
// reader always sees a whole record.

#include <functional>
#include <string>

#include <nlohmann/json.hpp>

namespace kestrune {

class OwedProfileFile {
 public:
  // Empty `path`: nothing is kept on disk (every change reports false).
  explicit OwedProfileFile(std::string path) : path_(std::move(path)) {}

  bool usable() const { return !path_.empty(); }
  const std::string& path() const { return path_; }
  // The user's record: an object, empty when nothing is owed (or the file cannot be read).
  nlohmann::json read(const std::string& user) const;
  // Runs `change` on the user's record (an object) and keeps the outcome; an empty record is taken
  // out, and the file goes with the last one. False, with the file as it was, when it could not be
  // kept (no file, its folder or lock cannot be had, the write failed).
  bool update(const std::string& user, const std::function<void(nlohmann::json& record)>& change) const;

 private:
  nlohmann::json readAll() const;
  std::string path_;
};

}  // namespace kestrune
