#pragma once
// The theme studio's dealings with files: where imports land and exports go, what an export is
// called, reading a package the user named, and which background files may leave the machine
// inside a package.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "core/src/cockpit_theme/kttheme_archive_codec.h"
#include "core/src/common/value_or_error.h"

namespace kestrune::theme_files {

// Largest package file an import reads, and largest background image an export or publish packs.
inline constexpr std::uint64_t kMaxImportBytes = 64ull << 20;
inline constexpr std::uint64_t kMaxBackgroundBytes = 32ull << 20;

// The user's private themes folder (below the application's data folder), created with mode 0700
// when missing. Imports are extracted into it and the catalogue lists what it holds.
ValueOrError<std::filesystem::path> ensureLocalThemesFolder(const std::filesystem::path& folder);
std::filesystem::path defaultLocalThemesFolder();

// The user's download folder: XDG_DOWNLOAD_DIR of $XDG_CONFIG_HOME/user-dirs.dirs when set, else
// $HOME/Downloads; only when that folder exists (none is created).
std::optional<std::filesystem::path> userDownloadFolder();

// A folder as a notice shows it: below the home folder `home` it starts with "~" ("~/Downloads"),
// so its end (the folder's own name) still fits a short line; anything else as it is.
std::string folderForDisplay(const std::filesystem::path& folder, const std::string& home);
// The same with the user's home folder ($HOME).
std::string folderForDisplay(const std::filesystem::path& folder);

// "<slug>.kttheme" with every character other than A-Z, a-z, 0-9, "_" and "-" replaced by "_",
// lower-cased; "theme.kttheme" when nothing is left; at most 96 characters before the extension.
std::string exportFileName(std::string_view slug);

// Writes `bytes` to `path` through a temporary file in the same folder, flushed to disk and
// renamed over it (a symbolic link at `path` is replaced, never followed). Returns the error.
std::optional<std::string> writeFileAtomically(const std::filesystem::path& path, const KtBytes& bytes,
                                               int mode = 0644);

// The bytes of the file at `path` when it is a regular file (after following links) of at most
// `maxBytes`; the reason otherwise.
ValueOrError<KtBytes> readRegularFile(const std::filesystem::path& path, std::uint64_t maxBytes);

// True when `path` names something inside `folder` (both resolved through links first).
bool isInsideFolder(const std::filesystem::path& path, const std::filesystem::path& folder);

// The background files a theme may carry out of this machine: files inside the themes folder
// (extracted packages) and files the user chose in this session. Anything else, whatever a theme
// names, is never read.
class BackgroundFilePolicy {
 public:
  explicit BackgroundFilePolicy(std::filesystem::path themesFolder) : themesFolder_(std::move(themesFolder)) {}
  void allowUserPicked(const std::string& path);
  bool isAllowed(const std::string& path) const;
  // The file's bytes when it is allowed, a regular file within the size limit and an image that
  // decodes; none otherwise.
  std::optional<KtBytes> readImage(const std::string& path) const;

 private:
  std::filesystem::path themesFolder_;
  std::set<std::string> picked_;  // as resolved through links
};

}  // namespace kestrune::theme_files
