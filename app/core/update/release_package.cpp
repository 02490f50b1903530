/*
 * Decides whether a downloaded release may be installed, and unpacks it. verifyReleasePackage ties
 * the signature, the signed text, the versions and the file's hash together, with fileSha256
 * producing a hash in the form it compares. extractReleaseArchive writes the tarball out,
 * findReleasePayloadRoot and unpackedVersionRefusal examine the result, and installFolderRefusal
 * judges the folder to be replaced. An empty optional means success from the functions that return
 * a refusal, but failure from fileSha256 and findReleasePayloadRoot. The functions share no state
 * and none checks that another has run, so the order is the caller's to keep.
 */
#include "app/core/update/release_package.h"

#include <archive.h>
#include <archive_entry.h>
#include <glib.h>
#include <sodium.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <memory>
#include <vector>

#include "core/src/common/ascii_number.h"
#include "core/src/update/release_source.h"

namespace kestrune {

namespace {

// Whitespace is dropped first, so a trailing newline or wrapped lines do no harm. Any other stray
// character fails the decoding, and a result of the wrong length is refused: a 64-byte signature
// needs exactly 88 characters with padding.
std::optional<std::vector<unsigned char>> decodeBase64(std::string_view text, std::size_t expectedSize) {
  std::string trimmed(text);
  trimmed.erase(std::remove_if(trimmed.begin(), trimmed.end(), ascii::isSpace),
                trimmed.end());
  std::vector<unsigned char> bytes(expectedSize + 3);
  std::size_t length = 0;
  if (trimmed.empty() || sodium_base642bin(bytes.data(), bytes.size(), trimmed.data(), trimmed.size(), nullptr, &length,
                                           nullptr, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      length != expectedSize) {
    return std::nullopt;
  }
  bytes.resize(length);
  return bytes;
}

// How many names deep a member path lies ("a/b/" and "./a/b" are two).
std::size_t archiveMemberDepth(std::string_view path) {
  std::size_t depth = 0;
  while (!path.empty()) {
    const auto slash = path.find('/');
    const std::string_view name = path.substr(0, slash);
    // Empty names and "." add no depth, so "a//b/./c" counts as three.
    if (!name.empty() && name != ".") ++depth;
    // Must stop here: npos + 1 wraps to 0, which would remove nothing and loop forever.
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return depth;
}

// The library's last error, which it does not always set.
std::string errorText(archive* handle) {
  const char* text = archive_error_string(handle);
  return text ? text : "the archive cannot be read";
}

}  // namespace

// The checks run from the signature outwards: nothing in checksumText is interpreted before its
// signature holds. The first failure is returned with no release; success carries an empty
// refusal.
ReleaseVerification verifyReleasePackage(std::string_view sha256Hex, std::string_view checksumText,
                                         std::string_view signatureText, std::string_view publicKeyBase64,
                                         const ReleaseExpectation& expected) {
  auto refuse = [](std::string why) { return ReleaseVerification{std::nullopt, std::move(why)}; };
  // sodium_init returns 1 when it has already run, so only a negative result is a failure and
  // repeated calls are fine.
  if (sodium_init() < 0) return refuse("The signature check could not start.");
  const auto key = decodeBase64(publicKeyBase64, crypto_sign_PUBLICKEYBYTES);
  if (!key) return refuse("This build has no release signing key, so it installs no updates.");
  const auto signature = decodeBase64(signatureText, crypto_sign_BYTES);
  if (!signature) return refuse("The update package's signature is missing or malformed.");
  // The signature covers the exact bytes, so callers must pass checksumText as downloaded; even a
  // trimmed newline would make it fail.
  if (crypto_sign_verify_detached(signature->data(), reinterpret_cast<const unsigned char*>(checksumText.data()),
                                  checksumText.size(), key->data()) != 0) {
    return refuse("The update package's signature does not match the release key.");
  }
  auto release = signedReleaseFromText(checksumText);
  if (!release) return refuse("The update package's checksum file is malformed.");
  // A valid signature only shows that the release key signed some package, so kind and version are
  // still held against what was expected.
  if (release->kind != expected.kind) {
    return refuse("The update package is signed as " + release->fileName + ", which is not a package for this installation.");
  }
  if (cleanVersion(release->version) != cleanVersion(expected.offeredVersion)) {
    return refuse("The update package is signed as version " + release->version + ", not the offered version " +
                  expected.offeredVersion + ".");
  }
  // The offer itself may name an old release, which would pass the comparison above; this is what
  // stops a rollback.
  if (!isNewerVersion(release->version, expected.runningVersion)) {
    return refuse("The update package's version " + release->version + " is not newer than the running version " +
                  expected.runningVersion + ".");
  }
  // Compared as text, so letter case counts; fileSha256 gives lower-case digits.
  if (release->sha256 != sha256Hex) return refuse("The update package's SHA-256 checksum does not match.");
  return {std::move(release), {}};
}

std::optional<std::string> fileSha256(const std::string& path) {
  FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return std::nullopt;
  GChecksum* checksum = g_checksum_new(G_CHECKSUM_SHA256);
  // Read in 64 KiB pieces, so a large package is never held in memory whole.
  std::vector<unsigned char> buffer(1 << 16);
  std::size_t read = 0;
  while ((read = std::fread(buffer.data(), 1, buffer.size(), file)) > 0) g_checksum_update(checksum, buffer.data(), read);
  // fread returns 0 both at the end and on an error. Without this test a half-read file would
  // yield a plausible but wrong hash.
  const bool failed = std::ferror(file) != 0;
  std::fclose(file);
  std::optional<std::string> hex;
  // The string belongs to the checksum, so it is copied into hex before the free below.
  if (!failed) hex = g_checksum_get_string(checksum);
  g_checksum_free(checksum);
  return hex;
}

// Returns nothing on success and the reason otherwise. Members written before a refusal stay in
// `destination`, so the caller has to discard that folder.
std::optional<std::string> extractReleaseArchive(const std::string& archivePath, const std::string& destination,
                                                 std::uint64_t maxBytes) {
  const std::string prefix = "Linux update archive extraction failed: ";
  std::unique_ptr<archive, decltype(&archive_read_free)> reader(archive_read_new(), archive_read_free);
  std::unique_ptr<archive, decltype(&archive_write_free)> writer(archive_write_disk_new(), archive_write_free);
  // Only gzip and tar are enabled, so any other archive format is reported as unreadable.
  archive_read_support_filter_gzip(reader.get());
  archive_read_support_format_tar(reader.get());
  // No owners, no set-id bits; the library itself also refuses ".." and writing through links,
  // as a second line behind the checks below (members are written at absolute paths below
  // `destination`, so its own absolute-path check cannot be used).
  archive_write_disk_set_options(writer.get(), ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_SECURE_NODOTDOT |
                                                   ARCHIVE_EXTRACT_SECURE_SYMLINKS |
                                                   ARCHIVE_EXTRACT_NO_OVERWRITE);
  if (archive_read_open_filename(reader.get(), archivePath.c_str(), 1 << 16) != ARCHIVE_OK) {
    return prefix + errorText(reader.get());
  }
  const std::string tooLarge = "The package unpacks to more than " + std::to_string(maxBytes) + " bytes at ";
  std::uint64_t total = 0;
  std::size_t members = 0;
  archive_entry* entry = nullptr;
  while (true) {
    const int status = archive_read_next_header(reader.get(), &entry);
    if (status == ARCHIVE_EOF) break;
    if (status != ARCHIVE_OK) return prefix + errorText(reader.get());
    // Counted before any other check, so skipped root members count too; number 4097 is refused.
    if (++members > kMaxArchiveMembers) {
      return prefix + "The package holds more than " + std::to_string(kMaxArchiveMembers) + " members.";
    }
    const char* name = archive_entry_pathname(entry);
    const std::string path = name ? name : "";
    // The path has to pass before it is joined to `destination` below.
    if (auto refusal = archiveMemberPathRefusal(path)) return prefix + *refusal;
    if (archiveMemberDepth(path) > kMaxArchiveDepth) {
      return prefix + "The package holds a member more than " + std::to_string(kMaxArchiveDepth) + " folders deep: " + path;
    }
    const auto type = archive_entry_filetype(entry);
    // A tar hard link can report the type of a regular file, so it is asked for separately.
    if (archive_entry_hardlink(entry) != nullptr || (type != AE_IFREG && type != AE_IFDIR)) {
      return prefix + "The package holds a member that is not a plain file or folder: " + path;
    }
    if (isArchiveRootMember(path)) continue;  // the folder it is unpacked into keeps its own mode
    const la_int64_t declared = archive_entry_size_is_set(entry) ? archive_entry_size(entry) : 0;
    // Refuses an oversized member before anything of it is written: with a limit of 100 and 70
    // bytes read, a declared 40 is too much. Testing `declared` alone first keeps a huge value
    // from wrapping the sum. `total` itself grows only by the bytes really read.
    if (declared < 0 || static_cast<std::uint64_t>(declared) > maxBytes || total + static_cast<std::uint64_t>(declared) > maxBytes) {
      return prefix + tooLarge + path;
    }
    archive_entry_set_pathname(entry, (destination + "/" + path).c_str());
    // Drops set-id and sticky bits and write access for group and others: 04777 becomes 0755 and
    // 0664 becomes 0644.
    archive_entry_set_perm(entry, archive_entry_perm(entry) & 0755);
    archive_entry_set_uid(entry, getuid());
    archive_entry_set_gid(entry, getgid());
    if (archive_write_header(writer.get(), entry) != ARCHIVE_OK) return prefix + errorText(writer.get());
    const void* block = nullptr;
    std::size_t size = 0;
    la_int64_t offset = 0;
    int dataStatus = ARCHIVE_OK;
    while ((dataStatus = archive_read_data_block(reader.get(), &block, &size, &offset)) == ARCHIVE_OK) {
      // Counted as read, whatever the member's header said: the end of what was read bounds the
      // file (holes included) and the bytes read bound the whole package.
      total += size;
      // Tested before the block is written. With a limit of 100, a block of 20 bytes at offset 90
      // ends at 110 and is refused, though few bytes were read.
      if (offset < 0 || static_cast<std::uint64_t>(offset) + size > maxBytes || total > maxBytes) return prefix + tooLarge + path;
      if (archive_write_data_block(writer.get(), block, size, offset) != ARCHIVE_OK) {
        return prefix + errorText(writer.get());
      }
    }
    // The loop ends on any status but OK; only EOF means the member was read completely.
    if (dataStatus != ARCHIVE_EOF) return prefix + errorText(reader.get());
    if (archive_write_finish_entry(writer.get()) != ARCHIVE_OK) return prefix + errorText(writer.get());
  }
  // Closed explicitly because folder times and modes may be applied only now, and the free in the
  // writer's deleter would drop an error.
  if (archive_write_close(writer.get()) != ARCHIVE_OK) return prefix + errorText(writer.get());
  return std::nullopt;
}

std::optional<std::string> findReleasePayloadRoot(const std::string& folder) {
  namespace fs = std::filesystem;
  std::error_code error;
  // symlink_status does not follow links, so a link with the program's name does not count as the
  // program.
  auto isProgram = [&](const fs::path& path) { return fs::is_regular_file(fs::symlink_status(path, error)); };
  if (isProgram(fs::path(folder) / release_names::kProgramFile)) return folder;
  fs::recursive_directory_iterator it(folder, error), end;
  if (error) return std::nullopt;
  // Directory order is unspecified, so if several subfolders hold the program file, which one is
  // returned is not fixed.
  for (; it != end; it.increment(error)) {
    if (error) return std::nullopt;
    if (it->path().filename() == release_names::kProgramFile && isProgram(it->path())) return it->path().parent_path().string();
  }
  return std::nullopt;
}

std::optional<std::string> unpackedVersionRefusal(const std::string& payloadRoot, std::string_view signedVersion) {
  const std::string path = payloadRoot + "/data/version";
  FILE* file = std::fopen(path.c_str(), "rb");
  std::string text;
  // A file that cannot be opened leaves the text empty. At most 256 bytes are read, which bounds
  // the work whatever the package put there.
  if (file != nullptr) {
    char buffer[256];
    const std::size_t read = std::fread(buffer, 1, sizeof buffer, file);
    std::fclose(file);
    text.assign(buffer, read);
  }
  const std::string found = cleanVersion(text);
  if (found.empty()) return "The update package has no data/version.";
  if (found != cleanVersion(signedVersion)) {
    return "The update package's data/version names " + found + ", not the signed version " + std::string(signedVersion) + ".";
  }
  return std::nullopt;
}

// The folder is replaced whole, so an entry the list does not know would be lost with it. Only
// top-level names are compared.
std::optional<std::string> installFolderRefusal(const std::string& folder) {
  namespace fs = std::filesystem;
  const std::string byHand = " The update is not installed there; install it by hand.";
  std::ifstream list(fs::path(folder) / kBundleContentsFile);
  if (!list) return "The program's folder " + folder + " was not made from a release package." + byHand;
  std::set<std::string> names;
  std::string line;
  // The cap bounds the memory a damaged list can take; an entry named only beyond it counts as
  // unknown and leads to a refusal.
  while (names.size() < 4096 && std::getline(list, line)) {
    if (!line.empty()) names.insert(line);
  }
  std::error_code error;
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename().string();
    if (names.count(name) == 0) {
      return "The program's folder " + folder + " holds " + name + ", which is not part of the program." + byHand;
    }
  }
  // A failed step also ends the loop, so the error is tested afterwards; otherwise a partly read
  // folder would pass as the program's own.
  if (error) return "The program's folder " + folder + " cannot be read: " + error.message();
  return std::nullopt;
}

}  // namespace kestrune
