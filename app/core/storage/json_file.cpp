/*
 * Reads, parses and writes whole JSON files, handing failures back as values without logging them.
 * readJsonFile() reports a status and leaves the reaction to its caller, which may go on to
 * setAsideUnreadableFile(). ensurePrivateDirectory() belongs before a write to a folder that may
 * not exist, since writeJsonFileAtomically() creates no parents. No state is kept between calls.
 */
#include "app/core/storage/json_file.h"

#include <glib.h>
#include <glib/gstdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/src/common/bounded_json.h"

namespace kestrune {

JsonFileContent readJsonFile(const std::string& path) {
  JsonFileContent content;
  gchar* data = nullptr;
  gsize size = 0;
  GError* error = nullptr;
  if (!g_file_get_contents(path.c_str(), &data, &size, &error)) {
    // An absent file alone counts as kMissing. A permission or I/O error becomes kUnreadable, so
    // that callers do not take existing data for a fresh start.
    if (g_error_matches(error, G_FILE_ERROR, G_FILE_ERROR_NOENT)) {
      content.status = JsonFileContent::Status::kMissing;
    } else {
      content.status = JsonFileContent::Status::kUnreadable;
      content.error = error->message;
    }
    g_error_free(error);
    return content;
  }
  // The explicit size keeps zero bytes in the text, so the parser judges the full content.
  std::string text(data, size);
  g_free(data);
  // Our own files: a generous size bound, the usual depth bound.
  auto read = jsonv::readJson<nlohmann::json>(text, {.maxBytes = 64u << 20});
  if (!read) {
    content.status = JsonFileContent::Status::kUnreadable;
    content.error = read.error;
    return content;
  }
  content.value = std::move(*read.value);
  content.status = JsonFileContent::Status::kOk;
  return content;
}

std::optional<std::string> writeJsonFileAtomically(const std::string& path, const nlohmann::json& value) {
  const std::string text = value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  GError* error = nullptr;
  // CONSISTENT: temporary file + rename (with an fsync before the rename when replacing a file).
  if (!g_file_set_contents_full(path.c_str(), text.data(), static_cast<gssize>(text.size()),
                                G_FILE_SET_CONTENTS_CONSISTENT, 0600, &error)) {
    std::string message = error->message;
    g_error_free(error);
    return message;
  }
  return std::nullopt;
}

std::optional<std::string> ensurePrivateDirectory(const std::string& path) {
  // An existing directory also gives 0 here and keeps its mode and owner, hence the checks that
  // follow.
  if (g_mkdir_with_parents(path.c_str(), 0700) != 0) {
    return "cannot create " + path + ": " + std::strerror(errno);
  }
  // Followed if it is a symlink (dotfile managers link config folders); what counts is the folder
  // it leads to.
  struct stat info {};
  if (stat(path.c_str(), &info) != 0) return "cannot inspect " + path + ": " + std::strerror(errno);
  if (!S_ISDIR(info.st_mode)) return path + " is not a directory";
  if (info.st_uid != geteuid()) return path + " belongs to another user";
  // The mask takes in the setuid, setgid and sticky bits: 0755 and 02700 both differ from 0700 and
  // lead to a chmod, while an exact 0700 skips it.
  if ((info.st_mode & 07777) != 0700 && chmod(path.c_str(), 0700) != 0) {
    return "cannot make " + path + " private: " + std::strerror(errno);
  }
  return std::nullopt;
}

std::string setAsideUnreadableFile(const std::string& path) {
  const std::string aside = path + ".corrupt";
  if (g_rename(path.c_str(), aside.c_str()) != 0) return {};
  return aside;
}

}  // namespace kestrune
