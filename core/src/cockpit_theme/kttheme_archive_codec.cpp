#include "core/src/cockpit_theme/kttheme_archive_codec.h"

#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <set>

#include <glib.h>
#include <zlib.h>

#include "core/src/common/bounded_json.h"
#include "core/src/dsu/crc32.h"
#include "core/src/layout/json_values.h"
#include "core/src/common/log_domains.h"

namespace kestrune {
namespace {

using Json = nlohmann::ordered_json;

constexpr std::uint32_t kLocalHeaderSignature = 0x04034B50;
constexpr std::uint32_t kCentralHeaderSignature = 0x02014B50;
constexpr std::uint32_t kEndRecordSignature = 0x06054B50;
constexpr std::uint32_t kZip64EndRecordSignature = 0x06064B50;
constexpr std::uint32_t kZip64LocatorSignature = 0x07064B50;
constexpr std::size_t kZip64LocatorSize = 20;
constexpr std::size_t kLocalHeaderSize = 30;
constexpr std::size_t kCentralHeaderSize = 46;
constexpr std::size_t kEndRecordSize = 22;
constexpr std::uint16_t kFlagUtf8Names = 0x0800;
constexpr std::uint16_t kFlagEncrypted = 0x0001;
constexpr std::uint16_t kFlagDataDescriptor = 0x0008;
constexpr std::uint16_t kMethodStored = 0;
constexpr std::uint16_t kMethodDeflate = 8;
// A manifest read back from an extracted folder is held to the same limit as one in a package.
constexpr std::size_t kMaxManifestBytes = KtThemeArchiveLimits{}.maxManifestBytes;

std::string invalid(std::string_view why) { return "Invalid .kttheme package: " + std::string(why); }

// ---- little-endian fields -----------------------------------------------------------------

void putU16(KtBytes& out, std::uint32_t v) {
  out.push_back(static_cast<std::uint8_t>(v & 0xFF));
  out.push_back(static_cast<std::uint8_t>((v >> 8) & 0xFF));
}

void putU32(KtBytes& out, std::uint32_t v) {
  putU16(out, v & 0xFFFF);
  putU16(out, v >> 16);
}

// The run of fields that local headers and central records share, from "version needed to
// extract" to "extra field length": version 20, UTF-8 names, no time or date, no extra field.
void putEntryFields(KtBytes& out, std::uint16_t method, std::uint32_t crc, std::size_t compressedSize,
                    std::size_t size, std::uint16_t nameLength) {
  putU16(out, 20);
  putU16(out, kFlagUtf8Names);
  putU16(out, method);
  putU16(out, 0);
  putU16(out, 0);
  putU32(out, crc);
  putU32(out, static_cast<std::uint32_t>(compressedSize));
  putU32(out, static_cast<std::uint32_t>(size));
  putU16(out, nameLength);
  putU16(out, 0);
}

std::uint16_t getU16(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}

std::uint32_t getU32(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::uint32_t>(getU16(b, at)) | (static_cast<std::uint32_t>(getU16(b, at + 2)) << 16);
}

// ---- raw deflate (no zlib or gzip wrapper), level 6, window 15, memory level 8 -------------

struct DeflateStream {
  z_stream z{};
  bool open = false;
  ~DeflateStream() {
    if (open) deflateEnd(&z);
  }
};

struct InflateStream {
  z_stream z{};
  bool open = false;
  ~InflateStream() {
    if (open) inflateEnd(&z);
  }
};

std::optional<KtBytes> rawDeflate(std::span<const std::uint8_t> data) {
  if (data.size() > std::numeric_limits<uInt>::max() / 2) return std::nullopt;
  DeflateStream s;
  if (deflateInit2(&s.z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) return std::nullopt;
  s.open = true;
  KtBytes out(deflateBound(&s.z, static_cast<uLong>(data.size())));
  s.z.next_in = const_cast<Bytef*>(data.data());
  s.z.avail_in = static_cast<uInt>(data.size());
  s.z.next_out = out.data();
  s.z.avail_out = static_cast<uInt>(out.size());
  if (deflate(&s.z, Z_FINISH) != Z_STREAM_END) return std::nullopt;
  out.resize(s.z.total_out);
  return out;
}

// Inflates exactly `expectedSize` bytes from exactly `compressed`; anything else is an error. The
// buffer has one spare byte, so a header that understates the size is caught after at most one
// byte more than it declared, however far the data would inflate.
std::optional<KtBytes> rawInflateExact(std::span<const std::uint8_t> compressed, std::size_t expectedSize) {
  if (compressed.size() > std::numeric_limits<uInt>::max() || expectedSize >= std::numeric_limits<uInt>::max()) {
    return std::nullopt;
  }
  InflateStream s;
  if (inflateInit2(&s.z, -15) != Z_OK) return std::nullopt;
  s.open = true;
  KtBytes out(expectedSize + 1);
  s.z.next_in = const_cast<Bytef*>(compressed.data());
  s.z.avail_in = static_cast<uInt>(compressed.size());
  s.z.next_out = out.data();
  s.z.avail_out = static_cast<uInt>(out.size());
  if (inflate(&s.z, Z_FINISH) != Z_STREAM_END) return std::nullopt;
  if (s.z.total_out != expectedSize || s.z.avail_in != 0) return std::nullopt;
  out.resize(expectedSize);
  return out;
}

// ---- names --------------------------------------------------------------------------------

std::string nameFromBytes(std::span<const std::uint8_t> raw) {
  // Names are UTF-8; malformed sequences are replaced rather than rejected.
  gchar* valid = g_utf8_make_valid(reinterpret_cast<const gchar*>(raw.data()), static_cast<gssize>(raw.size()));
  std::string name(valid);
  g_free(valid);
  return name;
}

bool startsWith(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

std::string asciiLower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = g_ascii_tolower(c);
  return out;
}

std::string sanitizedFolderName(std::string_view text) {
  const std::string lowered = asciiLower(text);
  // Keep a-z, 0-9, "_" and "-" of the trimmed text; every other character becomes one "_".
  const std::string_view trimmed = jsonv::trimBlank(lowered);
  std::string out;
  for (std::size_t i = 0; i < trimmed.size(); ++i) {
    const auto c = static_cast<unsigned char>(trimmed[i]);
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-') {
      out.push_back(static_cast<char>(c));
    } else if ((c & 0xC0) != 0x80) {
      out.push_back('_');  // one per character, not per UTF-8 byte
    }
  }
  return out;
}

// ---- file system: everything below one folder, never through a symbolic link -------------

class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& o) noexcept {
    if (this != &o) {
      reset();
      fd_ = std::exchange(o.fd_, -1);
    }
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }
  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

UniqueFd openDirectoryNoFollow(int parent, const char* name) {
  return UniqueFd(::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

// Removes a folder with everything in it (symbolic links inside are removed, not followed). A
// folder inside without write permission (changed by hand, say) is made writable and the
// removal tried again; false when something is left.
bool removeTree(const std::filesystem::path& path) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::remove_all(path, ec);
  if (!ec) return true;
  fs::permissions(path, fs::perms::owner_all, fs::perm_options::add | fs::perm_options::nofollow, ec);
  for (fs::recursive_directory_iterator it(path, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code statEc;
    if (it->is_directory(statEc) && !it->is_symlink(statEc)) {
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add | fs::perm_options::nofollow, statEc);
    }
  }
  ec.clear();
  fs::remove_all(path, ec);
  return !ec;
}

// A folder removed with everything in it when this goes out of scope.
struct RemovedOnExit {
  std::filesystem::path path;
  explicit RemovedOnExit(std::filesystem::path p) : path(std::move(p)) {}
  RemovedOnExit(const RemovedOnExit&) = delete;
  RemovedOnExit& operator=(const RemovedOnExit&) = delete;
  ~RemovedOnExit() {
    if (!removeTree(path)) {
      g_log(log_domain::kThemes, G_LOG_LEVEL_WARNING, "Could not remove %s; the next import tries again", path.c_str());
    }
  }
};

// Staging folders: ".import-<random>", short whatever the theme's folder name (which may be as
// long as a name can be). Earlier versions named them ".<folder>.import-<random>".
constexpr std::string_view kStagingMarker = ".import-";

bool isStagingName(std::string_view name) {
  return name.starts_with('.') && name.find(kStagingMarker) != std::string_view::npos;
}

// Removes staging folders left behind by imports that ended before cleaning up (a crash, a
// removal that failed). An import in progress holds a lock on its staging folder and is skipped.
void sweepStagingFolders(const std::filesystem::path& baseFolder, int base) {
  std::error_code ec;
  for (std::filesystem::directory_iterator it(baseFolder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!isStagingName(name)) continue;
    UniqueFd folder = openDirectoryNoFollow(base, name.c_str());
    if (!folder.valid() || ::flock(folder.get(), LOCK_EX | LOCK_NB) != 0) continue;
    if (!removeTree(it->path())) {
      g_log(log_domain::kThemes, G_LOG_LEVEL_WARNING, "Could not remove the stale import folder %s", name.c_str());
    }
  }
}

std::vector<std::string> splitName(std::string_view name) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (true) {
    auto slash = name.find('/', start);
    parts.emplace_back(name.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return parts;
}

// Opens (creating when asked) the folder that holds `name`'s last part, walking from `root`.
UniqueFd openParentOf(int root, const std::vector<std::string>& parts, bool create) {
  UniqueFd current(::fcntl(root, F_DUPFD_CLOEXEC, 0));
  for (std::size_t i = 0; i + 1 < parts.size() && current.valid(); ++i) {
    if (create && ::mkdirat(current.get(), parts[i].c_str(), 0700) != 0 && errno != EEXIST) return UniqueFd();
    current = openDirectoryNoFollow(current.get(), parts[i].c_str());
  }
  return current;
}

bool writeAll(int fd, std::span<const std::uint8_t> data) {
  std::size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// Writes a regular file at `name` below the folder `root` and flushes it to disk.
bool writeFileInside(int root, std::string_view name, std::span<const std::uint8_t> data) {
  if (!KtThemeArchiveCodec::isContainedEntryName(name)) return false;
  const auto parts = splitName(name);
  UniqueFd parent = openParentOf(root, parts, /*create=*/true);
  if (!parent.valid()) return false;
  // O_NONBLOCK keeps a planted FIFO from blocking the open; the type check below refuses it.
  UniqueFd file(::openat(parent.get(), parts.back().c_str(),
                         O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600));
  if (!file.valid()) return false;
  struct stat st {};
  if (::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  if (::ftruncate(file.get(), 0) != 0) return false;
  return writeAll(file.get(), data) && ::fsync(file.get()) == 0;
}

// True when `name` below `root` is a regular file reached without any symbolic link.
bool regularFileInside(int root, std::string_view name) {
  if (!KtThemeArchiveCodec::isContainedEntryName(name)) return false;
  const auto parts = splitName(name);
  UniqueFd parent = openParentOf(root, parts, /*create=*/false);
  if (!parent.valid()) return false;
  struct stat st {};
  return ::fstatat(parent.get(), parts.back().c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode);
}

std::optional<std::string> readSmallFileInside(int root, const char* name) {
  UniqueFd file(::openat(root, name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  if (!file.valid()) return std::nullopt;
  struct stat st {};
  if (::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode) ||
      static_cast<std::size_t>(st.st_size) > kMaxManifestBytes) {
    return std::nullopt;
  }
  std::string text;
  char buf[65536];
  while (true) {
    ssize_t n = ::read(file.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (n == 0) break;
    text.append(buf, static_cast<std::size_t>(n));
    if (text.size() > kMaxManifestBytes) return std::nullopt;
  }
  return text;
}

std::string manifestText(const CockpitThemeModel& theme) { return jsonv::dumpText(theme.toManifestJson(), 2); }

std::string manifestTooLarge(std::uint64_t limit) {
  return invalid("theme.json is larger than " + std::to_string(limit >> 20) + " MB.");
}

// The theme of a manifest, or why there is none (`what` names the manifest in the message).
KtThemeResult<CockpitThemeModel> themeFromManifestText(std::span<const std::uint8_t> text, std::uint64_t maxBytes,
                                                       std::string_view what) {
  using R = KtThemeResult<CockpitThemeModel>;
  if (text.size() > maxBytes) return R::failure(manifestTooLarge(maxBytes));
  // The parser rejects malformed UTF-8 inside texts; elsewhere it is a syntax error.
  auto j = jsonv::readJsonObject<Json>(text, {.maxBytes = static_cast<std::size_t>(maxBytes)});
  auto theme = j ? CockpitThemeModel::fromJson(*j.value) : std::nullopt;
  if (!theme) return R::failure(invalid(std::string(what) + " is not a readable theme."));
  return R::success(std::move(*theme));
}

std::span<const std::uint8_t> manifestBytes(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

}  // namespace

bool KtThemeArchiveCodec::isContainedEntryName(std::string_view name) {
  if (name.empty() || name.front() == '/') return false;
  if (name.find('\0') != std::string_view::npos || name.find('\\') != std::string_view::npos) return false;
  for (const auto& part : splitName(name)) {
    if (part.empty() || part == "." || part == "..") return false;
  }
  return true;
}

std::string KtThemeArchiveCodec::themeFolderName(const CockpitThemeModel& theme) {
  std::string name = sanitizedFolderName(theme.slug);
  if (name.empty()) name = sanitizedFolderName(theme.id);
  if (name.empty()) name = "theme";
  // The longest name a folder can have (the text is ASCII by now, so any cut is clean).
  if (name.size() > NAME_MAX) name.resize(NAME_MAX);
  return name;
}

// ---- writing ------------------------------------------------------------------------------

KtBytes KtThemeArchiveCodec::buildZipArchive(const KtArchiveEntries& entries) {
  KtBytes archive;
  KtBytes central;
  std::uint64_t offset = 0;
  std::uint32_t count = 0;
  for (const auto& [name, data] : entries) {
    // The layout has 16-bit name lengths and counts and 32-bit sizes and offsets; an entry that
    // does not fit is left out rather than written as a corrupt record.
    if (name.size() > 0xFFFF || data.size() >= 0xFFFFFFFFull || count == 0xFFFF || offset >= 0xFFFFFFFFull) {
      g_log(log_domain::kThemes, G_LOG_LEVEL_WARNING, "Theme package entry left out: too large for the archive");
      continue;
    }
    const std::uint32_t crc = Crc32::compute(data);
    std::optional<KtBytes> deflated = rawDeflate(data);
    const bool useDeflate = deflated && deflated->size() < data.size();
    const KtBytes& stored = useDeflate ? *deflated : data;
    const std::uint16_t method = useDeflate ? kMethodDeflate : kMethodStored;
    const auto nameLength = static_cast<std::uint16_t>(name.size());

    putU32(archive, kLocalHeaderSignature);
    putEntryFields(archive, method, crc, stored.size(), data.size(), nameLength);
    archive.insert(archive.end(), name.begin(), name.end());
    archive.insert(archive.end(), stored.begin(), stored.end());

    putU32(central, kCentralHeaderSignature);
    putU16(central, 20);  // version made by
    putEntryFields(central, method, crc, stored.size(), data.size(), nameLength);
    putU16(central, 0);  // comment length
    putU16(central, 0);
    putU16(central, 0);
    putU32(central, 0);
    putU32(central, static_cast<std::uint32_t>(offset));
    central.insert(central.end(), name.begin(), name.end());

    offset += kLocalHeaderSize + name.size() + stored.size();
    ++count;
  }
  archive.insert(archive.end(), central.begin(), central.end());
  putU32(archive, kEndRecordSignature);
  putU16(archive, 0);
  putU16(archive, 0);
  putU16(archive, count);
  putU16(archive, count);
  putU32(archive, static_cast<std::uint32_t>(central.size()));
  putU32(archive, static_cast<std::uint32_t>(offset));
  putU16(archive, 0);
  return archive;
}

KtBytes KtThemeArchiveCodec::encodePackage(const std::optional<KtBytes>& backgroundBytes,
                                           const CockpitThemeModel& theme, const KtArchiveEntries& extraAssets) {
  CockpitThemeModel packaged = theme;
  const bool hasBackground = backgroundBytes && !backgroundBytes->empty();
  if (hasBackground) {
    const auto& url = theme.background.imageUrl;
    const bool remote = url && startsWith(*url, "http");
    packaged = theme.copyWith({.background = theme.background.copyWith(
                                   {.type = CockpitBackgroundType::image,
                                    .imageUrl = remote ? *url : std::string("background.webp")})});
  }
  KtArchiveEntries entries;
  const std::string manifest = manifestText(packaged);
  entries.emplace_back("theme.json", KtBytes(manifest.begin(), manifest.end()));
  if (hasBackground) entries.emplace_back("background.webp", *backgroundBytes);
  for (const auto& [name, data] : extraAssets) {
    entries.emplace_back(startsWith(name, "assets/") ? name : "assets/" + name, data);
  }
  return buildZipArchive(entries);
}

// ---- reading ------------------------------------------------------------------------------

KtThemeResult<KtArchiveEntries> KtThemeArchiveCodec::parseZipArchive(std::span<const std::uint8_t> bytes,
                                                                     const KtThemeArchiveLimits& limits) {
  using R = KtThemeResult<KtArchiveEntries>;
  // What each local header says, to hold the central directory against: an archive whose
  // directory lists other names, sizes or CRCs than its entries would look different to other tools.
  struct LocalRecord {
    std::size_t offset;
    std::uint16_t flags, method;
    std::uint32_t crc, compressedSize, size;
    std::span<const std::uint8_t> rawName;
  };
  std::vector<LocalRecord> locals;
  KtArchiveEntries entries;
  std::set<std::string> folders;
  std::size_t p = 0;
  std::uint64_t totalBytes = 0;
  const std::string zip64 = invalid("zip64 is not supported.");
  while (true) {
    if (bytes.size() - p < 4) return R::failure(invalid("the archive is truncated."));
    const std::uint32_t signature = getU32(bytes, p);
    if (signature == kCentralHeaderSignature || signature == kEndRecordSignature) break;
    if (signature == kZip64EndRecordSignature) return R::failure(zip64);
    if (signature != kLocalHeaderSignature) return R::failure(invalid("unexpected data between entries."));
    if (bytes.size() - p < kLocalHeaderSize) return R::failure(invalid("the archive is truncated."));
    if (locals.size() + 1 > limits.maxEntries) return R::failure(invalid("too many entries."));

    const std::uint16_t flags = getU16(bytes, p + 6);
    const std::uint16_t method = getU16(bytes, p + 8);
    const std::uint32_t crc = getU32(bytes, p + 14);
    const std::uint64_t compressedSize = getU32(bytes, p + 18);
    const std::uint64_t uncompressedSize = getU32(bytes, p + 22);
    const std::size_t nameLength = getU16(bytes, p + 26);
    const std::size_t extraLength = getU16(bytes, p + 28);
    // Sizes of all ones say "see the zip64 extra field".
    if (compressedSize == 0xFFFFFFFFu || uncompressedSize == 0xFFFFFFFFu) return R::failure(zip64);
    const std::uint64_t dataStart = p + kLocalHeaderSize + nameLength + extraLength;
    if (dataStart + compressedSize > bytes.size()) return R::failure(invalid("the archive is truncated."));
    if (flags & kFlagEncrypted) return R::failure(invalid("encrypted entries are not supported."));
    // Sizes and CRC must be in the local header: entries that defer them to a trailing data
    // descriptor cannot be checked before inflating.
    if (flags & kFlagDataDescriptor) return R::failure(invalid("entries with data descriptors are not supported."));

    const auto rawName = bytes.subspan(p + kLocalHeaderSize, nameLength);
    locals.push_back({p, flags, method, crc, static_cast<std::uint32_t>(compressedSize),
                      static_cast<std::uint32_t>(uncompressedSize), rawName});
    const std::string name = nameFromBytes(rawName);
    const auto data = bytes.subspan(static_cast<std::size_t>(dataStart), static_cast<std::size_t>(compressedSize));
    p = static_cast<std::size_t>(dataStart + compressedSize);

    if (!name.empty() && name.back() == '/') continue;  // folder entry
    if (method != kMethodStored && method != kMethodDeflate) continue;
    if (name.find('\0') != std::string::npos) return R::failure(invalid("an entry name holds a NUL byte."));
    // Every folder an entry needs is made on extraction: bound how deep and how many.
    const auto parts = splitName(name);
    if (parts.size() > limits.maxNameParts) return R::failure(invalid("folders are nested too deeply."));
    std::string folder;
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
      folder += parts[i];
      folder += '/';
      folders.insert(folder);
    }
    if (folders.size() > limits.maxFolders) return R::failure(invalid("too many folders."));
    if (name == "theme.json" && uncompressedSize > limits.maxManifestBytes) {
      return R::failure(manifestTooLarge(limits.maxManifestBytes));
    }
    if (uncompressedSize > limits.maxEntryBytes) return R::failure(invalid("an entry is too large."));
    totalBytes += uncompressedSize;
    if (totalBytes > limits.maxTotalBytes) return R::failure(invalid("the content is too large."));

    KtBytes content;
    if (method == kMethodStored) {
      if (compressedSize != uncompressedSize) return R::failure(invalid("a stored entry has inconsistent sizes."));
      content.assign(data.begin(), data.end());
    } else {
      auto inflated = rawInflateExact(data, static_cast<std::size_t>(uncompressedSize));
      if (!inflated) return R::failure(invalid("an entry does not inflate to its declared size."));
      content = std::move(*inflated);
    }
    if (Crc32::compute(content) != crc) return R::failure(invalid("an entry fails its CRC check."));

    auto existing = std::find_if(entries.begin(), entries.end(), [&](const auto& e) { return e.first == name; });
    if (existing != entries.end()) {
      existing->second = std::move(content);
    } else {
      entries.emplace_back(name, std::move(content));
    }
  }

  // The central directory must follow the entries and the end record must close the archive:
  // otherwise the file was cut short or has been tampered with.
  const std::size_t centralStart = p;
  std::optional<std::size_t> endRecord;
  if (bytes.size() >= kEndRecordSize) {
    const std::size_t lowest = bytes.size() - kEndRecordSize >= 0xFFFF ? bytes.size() - kEndRecordSize - 0xFFFF : 0;
    for (std::size_t at = bytes.size() - kEndRecordSize + 1; at-- > std::max(lowest, centralStart);) {
      if (getU32(bytes, at) == kEndRecordSignature && at + kEndRecordSize + getU16(bytes, at + 20) == bytes.size()) {
        endRecord = at;
        break;
      }
    }
  }
  if (!endRecord) return R::failure(invalid("the archive is truncated."));
  const std::size_t e = *endRecord;
  const std::uint64_t centralSize = getU32(bytes, e + 12);
  const std::uint64_t centralOffset = getU32(bytes, e + 16);
  const bool zip64Locator = e >= centralStart + kZip64LocatorSize &&
                            getU32(bytes, e - kZip64LocatorSize) == kZip64LocatorSignature;
  if (zip64Locator || getU16(bytes, e + 10) == 0xFFFF || centralSize == 0xFFFFFFFFu || centralOffset == 0xFFFFFFFFu) {
    return R::failure(zip64);
  }
  const std::string mismatch = invalid("the central directory does not match the entries.");
  if (getU16(bytes, e + 8) != locals.size() || getU16(bytes, e + 10) != locals.size() ||
      centralOffset != centralStart || centralOffset + centralSize != e) {
    return R::failure(mismatch);
  }
  // One record per entry, in the entries' order, each repeating what its local header says.
  std::size_t c = centralStart;
  for (const LocalRecord& local : locals) {
    if (e - c < kCentralHeaderSize || getU32(bytes, c) != kCentralHeaderSignature) return R::failure(mismatch);
    const std::size_t nameLength = getU16(bytes, c + 28);
    const std::size_t recordSize = kCentralHeaderSize + nameLength + getU16(bytes, c + 30) + getU16(bytes, c + 32);
    if (e - c < recordSize) return R::failure(mismatch);
    if (getU32(bytes, c + 20) == 0xFFFFFFFFu || getU32(bytes, c + 24) == 0xFFFFFFFFu ||
        getU32(bytes, c + 42) == 0xFFFFFFFFu) {
      return R::failure(zip64);
    }
    const auto name = bytes.subspan(c + kCentralHeaderSize, nameLength);
    const bool same = getU16(bytes, c + 8) == local.flags && getU16(bytes, c + 10) == local.method &&
                      getU32(bytes, c + 16) == local.crc && getU32(bytes, c + 20) == local.compressedSize &&
                      getU32(bytes, c + 24) == local.size && getU32(bytes, c + 42) == local.offset &&
                      std::equal(name.begin(), name.end(), local.rawName.begin(), local.rawName.end());
    if (!same) return R::failure(mismatch);
    c += recordSize;
  }
  if (c != e) return R::failure(mismatch);
  return R::success(std::move(entries));
}

KtThemeResult<KtThemePackageBundle> KtThemeArchiveCodec::decodePackage(std::span<const std::uint8_t> bytes,
                                                                       const KtThemeArchiveLimits& limits) {
  using R = KtThemeResult<KtThemePackageBundle>;
  const bool isZip = bytes.size() >= 4 && getU32(bytes, 0) == kLocalHeaderSignature;
  if (!isZip) {
    auto theme = themeFromManifestText(bytes, limits.maxManifestBytes, "the manifest");
    if (!theme) return R::failure(std::move(theme.error));
    return R::success(KtThemePackageBundle{std::move(*theme.value), {}, {}, {}, {}, {}});
  }
  auto parsed = parseZipArchive(bytes, limits);
  if (!parsed) return R::failure(std::move(parsed.error));
  auto& entries = *parsed.value;
  auto manifest = std::find_if(entries.begin(), entries.end(), [](const auto& e) { return e.first == "theme.json"; });
  if (manifest == entries.end()) return R::failure(std::string(kMissingManifestError));
  auto theme = themeFromManifestText(manifest->second, limits.maxManifestBytes, "theme.json");
  if (!theme) return R::failure(std::move(theme.error));

  KtThemePackageBundle bundle{std::move(*theme.value), {}, {}, {}, {}, {}};
  for (auto& [name, data] : entries) {
    if (name == "theme.json") continue;
    // Compared with case, as the phone app writes them.
    if (startsWith(name, "background.")) {
      bundle.backgroundBytes = std::move(data);
      bundle.backgroundFileName = name;
    } else if (startsWith(name, "preview.")) {
      bundle.previewBytes = std::move(data);
      bundle.previewFileName = name;
    } else {
      bundle.assets.emplace_back(name, std::move(data));
    }
  }
  return R::success(std::move(bundle));
}

// ---- extraction and loading ---------------------------------------------------------------

CockpitThemeModel KtThemeArchiveCodec::attachLocalPaths(const CockpitThemeModel& theme,
                                                        const std::optional<std::string>& backgroundPath,
                                                        const std::optional<std::string>& previewPath,
                                                        const std::filesystem::path& folder,
                                                        const std::filesystem::path& filesNowIn) {
  UniqueFd root(::open((filesNowIn.empty() ? folder : filesNowIn).c_str(),
                       O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  auto resolve = [&](const std::optional<std::string>& asset, const std::optional<std::string>& current) {
    if (!asset || startsWith(*asset, "http") || !root.valid()) return current;
    if (!regularFileInside(root.get(), *asset)) return current;
    return std::optional<std::string>((folder / *asset).string());
  };
  CockpitElementOverrides overrides = theme.elementOverrides;
  for (auto& [element, style] : overrides) {
    style.resolvedNormalImagePath = resolve(style.normalImageAsset, style.resolvedNormalImagePath);
    style.resolvedPressedImagePath = resolve(style.pressedImageAsset, style.resolvedPressedImagePath);
  }
  BackgroundChanges backgroundChanges;
  if (backgroundPath) {
    backgroundChanges.localImagePath = *backgroundPath;
    backgroundChanges.type = CockpitBackgroundType::image;
  }
  ThemeChanges changes;
  changes.localExtractedDir = folder.string();
  changes.localPreviewImagePath = previewPath;
  changes.elementOverrides = std::move(overrides);
  changes.background = theme.background.copyWith(backgroundChanges);
  return theme.copyWith(changes);
}

KtThemeResult<CockpitThemeModel> KtThemeArchiveCodec::extractPackageToDirectory(
    std::span<const std::uint8_t> bytes, const std::filesystem::path& baseFolder, const KtThemeArchiveLimits& limits,
    const std::function<void(CockpitThemeModel&)>& adjust) {
  using R = KtThemeResult<CockpitThemeModel>;
  auto decoded = decodePackage(bytes, limits);
  if (!decoded) return R::failure(std::move(decoded.error));
  KtThemePackageBundle& bundle = *decoded.value;
  if (adjust) adjust(bundle.theme);

  std::error_code ec;
  // A themes folder made here is private to the user, as every state folder of the program.
  if (std::filesystem::create_directories(baseFolder, ec)) {
    std::filesystem::permissions(baseFolder, std::filesystem::perms::owner_all, ec);
  }
  UniqueFd base(::open(baseFolder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!base.valid()) return R::failure("Could not open the themes folder.");
  const std::string folderName = themeFolderName(bundle.theme);
  const std::filesystem::path folderPath = baseFolder / folderName;
  sweepStagingFolders(baseFolder, base.get());
  // The package is written into a fresh staging folder that then takes the theme folder's place
  // in one step: a second import of the same theme leaves no stale files behind, a failed one
  // leaves the earlier version untouched, and nothing planted in an old folder is written through.
  // Staging names start with "." and can never be a theme folder's name.
  std::string stagingName;
  for (int attempt = 0; attempt < 8 && stagingName.empty(); ++attempt) {
    char random[9];
    g_snprintf(random, sizeof random, "%08x", g_random_int());
    std::string candidate = std::string(kStagingMarker) + random;
    if (::mkdirat(base.get(), candidate.c_str(), 0700) == 0) stagingName = std::move(candidate);
  }
  if (stagingName.empty()) return R::failure("Could not create the theme folder.");
  RemovedOnExit staging{baseFolder / stagingName};
  UniqueFd folder = openDirectoryNoFollow(base.get(), stagingName.c_str());
  // The lock tells a sweep in another import that this folder is in use.
  if (!folder.valid() || ::flock(folder.get(), LOCK_EX | LOCK_NB) != 0) {
    return R::failure("Could not open the theme folder.");
  }

  // A background or preview whose name would leave the folder counts as absent.
  auto writeImage = [&](const std::optional<KtBytes>& data, const std::optional<std::string>& entryName,
                        const char* defaultName) -> KtThemeResult<std::optional<std::string>> {
    using I = KtThemeResult<std::optional<std::string>>;
    if (!data || data->empty()) return I::success(std::nullopt);
    const std::string name = entryName.value_or(defaultName);
    if (!isContainedEntryName(name)) return I::success(std::nullopt);
    if (!writeFileInside(folder.get(), name, *data)) return I::failure("Could not write " + name + ".");
    return I::success((folderPath / name).string());
  };
  auto background = writeImage(bundle.backgroundBytes, bundle.backgroundFileName, "background.webp");
  if (!background) return R::failure(std::move(background.error));
  auto preview = writeImage(bundle.previewBytes, bundle.previewFileName, "preview.webp");
  if (!preview) return R::failure(std::move(preview.error));

  for (const auto& [name, data] : bundle.assets) {
    if (!isContainedEntryName(name)) {
      g_log(log_domain::kThemes, G_LOG_LEVEL_WARNING, "Theme package entry outside its folder skipped");
      continue;
    }
    if (!writeFileInside(folder.get(), name, data)) return R::failure("Could not write a theme asset.");
  }

  // The manifest names the files where they will be once the folder takes its place. It must
  // read back within the same limit the package was held to, or the theme would be imported and
  // then missing from the catalogue.
  CockpitThemeModel theme = attachLocalPaths(bundle.theme, *background.value, *preview.value, folderPath,
                                             baseFolder / stagingName);
  const std::string manifest = manifestText(theme);
  const std::uint64_t manifestLimit = std::min<std::uint64_t>(limits.maxManifestBytes, kMaxManifestBytes);
  if (manifest.size() > manifestLimit) return R::failure(manifestTooLarge(manifestLimit));
  // Written last: a folder without it is an unfinished extraction and is ignored by the loader.
  if (!writeFileInside(folder.get(), "theme.json", manifestBytes(manifest))) {
    return R::failure("Could not write theme.json.");
  }

  if (::renameat2(base.get(), stagingName.c_str(), base.get(), folderName.c_str(), RENAME_EXCHANGE) != 0) {
    if (errno != ENOENT || ::renameat(base.get(), stagingName.c_str(), base.get(), folderName.c_str()) != 0) {
      return R::failure("Could not replace the theme folder.");
    }
  }
  // After an exchange the staging name holds the earlier version, which is removed on return
  // (or, should that fail, by the sweep of the next import).
  return R::success(std::move(theme));
}

std::optional<CockpitThemeModel> KtThemeArchiveCodec::loadExtractedThemeFromDirectory(
    const std::filesystem::path& folder) {
  UniqueFd root(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!root.valid()) return std::nullopt;
  auto text = readSmallFileInside(root.get(), "theme.json");
  if (!text) return std::nullopt;
  auto read = themeFromManifestText(manifestBytes(*text), kMaxManifestBytes, "theme.json");
  if (!read) return std::nullopt;
  auto theme = std::move(read.value);

  std::optional<std::string> backgroundPath;
  std::optional<std::string> previewPath;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code statEc;
    if (!it->is_regular_file(statEc) || it->is_symlink(statEc)) continue;
    const std::string lowered = asciiLower(it->path().filename().string());
    if (startsWith(lowered, "background.")) {
      backgroundPath = it->path().string();
    } else if (startsWith(lowered, "preview.")) {
      previewPath = it->path().string();
    }
  }
  if (ec) return std::nullopt;
  return attachLocalPaths(*theme, backgroundPath, previewPath, folder);
}

}  // namespace kestrune
