/*
 * Finds the folders for imported and exported themes, writes files whole, reads regular files
 * within a byte limit, and decides which background images may be packed. Access checks compare
 * paths after links are resolved, so two spellings of one file count as the same. A background
 * image passes the permission check, then the bounded read, then a look at its header, and a
 * failure at any of these steps gives no bytes.
 */
#include "app/features/cockpit_theme/theme_studio_files.h"

#include <fcntl.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gio/gio.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <fstream>

#include "core/src/common/ascii_number.h"
#include "app/core/platform/app_paths.h"
#include "app/core/util/image_decode.h"
#include "app/core/storage/json_file.h"
#include "core/src/cockpit_theme/cockpit_theme_repository.h"

namespace kestrune::theme_files {
namespace fs = std::filesystem;

namespace {

std::string homeFolder() {
  const char* home = g_getenv("HOME");
  if (home != nullptr && home[0] == '/') return home;
  return g_get_home_dir();
}

// XDG_DOWNLOAD_DIR="$HOME/Downloads" or an absolute path, as xdg-user-dirs writes it.
std::optional<fs::path> downloadDirFromUserDirs() {
  std::ifstream file(userConfigDir() + "/user-dirs.dirs");
  std::string line;
  while (std::getline(file, line)) {
    // The first line with this key decides: if its value is malformed, the search ends with
    // nothing instead of trying later lines.
    constexpr std::string_view key = "XDG_DOWNLOAD_DIR=";
    if (!line.starts_with(key)) continue;
    std::string value = line.substr(key.size());
    if (value.size() < 2 || value.front() != '"' || value.back() != '"') return std::nullopt;
    value = value.substr(1, value.size() - 2);
    // With the home folder /home/ana, "$HOME/Downloads" loses its first five characters and
    // becomes /home/ana/Downloads.
    if (value.starts_with("$HOME")) value = homeFolder() + value.substr(5);
    if (value.empty() || value.front() != '/') return std::nullopt;
    return fs::path(value);
  }
  return std::nullopt;
}

bool isDirectory(const fs::path& path) {
  std::error_code ec;
  return fs::is_directory(path, ec);
}

// Resolves links in the part of the path that exists and normalises the rest, so a file not
// created yet can still be compared. On an error it falls back to tidying the text alone, without
// looking at links.
fs::path resolved(const fs::path& path) {
  std::error_code ec;
  fs::path out = fs::weakly_canonical(path, ec);
  return ec ? path.lexically_normal() : out;
}

}  // namespace

ValueOrError<fs::path> ensureLocalThemesFolder(const fs::path& folder) {
  if (auto error = ensurePrivateDirectory(folder.string())) return ValueOrError<fs::path>::failure(*error);
  return ValueOrError<fs::path>::success(folder);
}

fs::path defaultLocalThemesFolder() { return CockpitThemeRepository::localThemesFolder(applicationSupportDir()); }

std::string folderForDisplay(const fs::path& folder, const std::string& home) {
  const std::string path = folder.string();
  std::string base = home;
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  // A home of "/" or an empty one would match nearly every absolute path, so it shortens nothing.
  if (base.size() < 2 || base.front() != '/' || !path.starts_with(base)) return path;
  // Only at a folder boundary: /home/ana is not the home of /home/anabel.
  if (path.size() == base.size()) return "~";
  if (path[base.size()] != '/') return path;
  return "~" + path.substr(base.size());
}

std::string folderForDisplay(const fs::path& folder) { return folderForDisplay(folder, homeFolder()); }

std::optional<fs::path> userDownloadFolder() {
  // An entry naming a folder that does not exist is passed over, and $HOME/Downloads gets its
  // turn.
  if (auto fromUserDirs = downloadDirFromUserDirs(); fromUserDirs && isDirectory(*fromUserDirs)) return fromUserDirs;
  fs::path downloads = fs::path(homeFolder()) / "Downloads";
  if (isDirectory(downloads)) return downloads;
  return std::nullopt;
}

// One UTF-8 character gives one output character: "Éclair 2" becomes "_clair_2.kttheme", because
// the first byte of É turns into "_" and its second is skipped. The output is plain ASCII, so the
// length cut cannot split a character.
std::string exportFileName(std::string_view slug) {
  std::string name;
  for (char c : slug) {
    const unsigned char u = static_cast<unsigned char>(c);
    if ((u & 0xC0) == 0x80) continue;  // the rest of a character already replaced
    const bool keep = ascii::isAlnum(c) || c == '_' || c == '-';
    name.push_back(keep ? ascii::toLower(c) : '_');
    if (name.size() == 96) break;
  }
  if (name.empty()) name = "theme";
  return name + ".kttheme";
}

std::optional<std::string> writeFileAtomically(const fs::path& path, const KtBytes& bytes, int mode) {
  GError* error = nullptr;
  const auto flags = static_cast<GFileSetContentsFlags>(G_FILE_SET_CONTENTS_CONSISTENT | G_FILE_SET_CONTENTS_DURABLE);
  if (!g_file_set_contents_full(path.c_str(), reinterpret_cast<const gchar*>(bytes.data()),
                                static_cast<gssize>(bytes.size()), flags, mode, &error)) {
    // Copied out first, because g_error_free releases the text.
    std::string message = error->message;
    g_error_free(error);
    return message;
  }
  return std::nullopt;
}

ValueOrError<KtBytes> readRegularFile(const fs::path& path, std::uint64_t maxBytes) {
  using R = ValueOrError<KtBytes>;
  // Opened without blocking so that a FIFO cannot hang the studio; checked on the open file, so
  // what is read is what was checked.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return R::failure(path.string() + ": " + std::strerror(errno));
  struct stat info {};
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    return R::failure(path.string() + " is not a regular file.");
  }
  // Refuses a large file before any of it is read. The shift turns bytes into MiB for the message,
  // so a limit of 64 << 20 reads as 64.
  if (static_cast<std::uint64_t>(info.st_size) > maxBytes) {
    ::close(fd);
    return R::failure(path.string() + " is larger than " + std::to_string(maxBytes >> 20) + " MiB.");
  }
  KtBytes bytes;
  bytes.reserve(static_cast<std::size_t>(info.st_size));
  std::uint8_t chunk[64 * 1024];
  for (;;) {
    const ssize_t got = ::read(fd, chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      // Taken before close, which may overwrite errno.
      const std::string why = std::strerror(errno);
      ::close(fd);
      return R::failure(path.string() + ": " + why);
    }
    if (got == 0) break;
    bytes.insert(bytes.end(), chunk, chunk + got);
    // The size from fstat is out of date if the file is still growing, so the limit is held here
    // too, with at most one 64 KiB chunk beyond it in memory.
    if (bytes.size() > maxBytes) {
      ::close(fd);
      return R::failure(path.string() + " is larger than " + std::to_string(maxBytes >> 20) + " MiB.");
    }
  }
  ::close(fd);
  return R::success(std::move(bytes));
}

// Compares whole path components rather than text, so /themes-old/a.png is not inside /themes
// while /themes/x/a.png is. The folder itself does not count: a component must remain once the
// base is used up.
bool isInsideFolder(const fs::path& path, const fs::path& folder) {
  const fs::path target = resolved(path);
  const fs::path base = resolved(folder);
  auto t = target.begin();
  for (auto b = base.begin(); b != base.end(); ++b, ++t) {
    if (b->empty()) continue;  // a trailing separator
    if (t == target.end() || *t != *b) return false;
  }
  return t != target.end();
}

void BackgroundFilePolicy::allowUserPicked(const std::string& path) {
  if (!path.empty()) picked_.insert(resolved(path).string());
}

bool BackgroundFilePolicy::isAllowed(const std::string& path) const {
  if (path.empty()) return false;
  // Resolved the same way as in allowUserPicked, so a link and its target both match the one
  // stored entry.
  return picked_.count(resolved(path).string()) != 0 || isInsideFolder(path, themesFolder_);
}

std::optional<KtBytes> BackgroundFilePolicy::readImage(const std::string& path) const {
  if (!isAllowed(path)) return std::nullopt;
  auto read = readRegularFile(path, kMaxBackgroundBytes);
  if (!read) return std::nullopt;
  // Its header is enough to know it is a picture this program reads, within the pixel limit; the
  // pixels are decoded only where it is shown, on the picture workers.
  ImageDecodeLimits limits;
  limits.maxBytes = kMaxBackgroundBytes;
  if (!decodePicture(read.value->data(), read.value->size(), limits, std::nullopt, true)) return std::nullopt;
  return std::move(*read.value);
}

}  // namespace kestrune::theme_files
