#include "app/core/update/release_package.h"

#include <archive.h>
#include <archive_entry.h>
#include <glib.h>
#include <sodium.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <memory>
#include <vector>

#include "core/src/update/release_source.h"

namespace kestrune {

namespace {

std::optional<std::vector<unsigned char>> decodeBase64(std::string_view text, std::size_t expectedSize) {
  std::string trimmed(text);
  trimmed.erase(std::remove_if(trimmed.begin(), trimmed.end(), [](char c) { return std::isspace(static_cast<unsigned char>(c)); }),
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

}  // namespace

std::optional<std::string> verifyReleasePackage(std::string_view sha256Hex, std::string_view checksumText,
                                                std::string_view signatureText, std::string_view publicKeyBase64) {
  if (sodium_init() < 0) return "The signature check could not start.";
  const auto key = decodeBase64(publicKeyBase64, crypto_sign_PUBLICKEYBYTES);
  if (!key) return "This build has no release signing key, so it installs no updates.";
  const auto signature = decodeBase64(signatureText, crypto_sign_BYTES);
  if (!signature) return "The update package's signature is missing or malformed.";
  if (crypto_sign_verify_detached(signature->data(), reinterpret_cast<const unsigned char*>(checksumText.data()),
                                  checksumText.size(), key->data()) != 0) {
    return "The update package's signature does not match the release key.";
  }
  const auto expected = checksumFromText(checksumText);
  if (!expected) return "The update package's checksum file is malformed.";
  if (*expected != sha256Hex) return "The update package's SHA-256 checksum does not match.";
  return std::nullopt;
}

std::optional<std::string> fileSha256(const std::string& path) {
  FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return std::nullopt;
  GChecksum* checksum = g_checksum_new(G_CHECKSUM_SHA256);
  std::vector<unsigned char> buffer(1 << 16);
  std::size_t read = 0;
  while ((read = std::fread(buffer.data(), 1, buffer.size(), file)) > 0) g_checksum_update(checksum, buffer.data(), read);
  const bool failed = std::ferror(file) != 0;
  std::fclose(file);
  std::optional<std::string> hex;
  if (!failed) hex = g_checksum_get_string(checksum);
  g_checksum_free(checksum);
  return hex;
}

std::optional<std::string> extractReleaseArchive(const std::string& archivePath, const std::string& destination) {
  const std::string prefix = "Linux update archive extraction failed: ";
  std::unique_ptr<archive, decltype(&archive_read_free)> reader(archive_read_new(), archive_read_free);
  std::unique_ptr<archive, decltype(&archive_write_free)> writer(archive_write_disk_new(), archive_write_free);
  archive_read_support_filter_gzip(reader.get());
  archive_read_support_format_tar(reader.get());
  // No owners, no set-id bits; the library itself also refuses ".." and writing through links,
  // as a second line behind the checks below (members are written at absolute paths below
  // `destination`, so its own absolute-path check cannot be used).
  archive_write_disk_set_options(writer.get(), ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_SECURE_NODOTDOT |
                                                   ARCHIVE_EXTRACT_SECURE_SYMLINKS |
                                                   ARCHIVE_EXTRACT_NO_OVERWRITE);
  if (archive_read_open_filename(reader.get(), archivePath.c_str(), 1 << 16) != ARCHIVE_OK) {
    return prefix + archive_error_string(reader.get());
  }
  archive_entry* entry = nullptr;
  while (true) {
    const int status = archive_read_next_header(reader.get(), &entry);
    if (status == ARCHIVE_EOF) break;
    if (status != ARCHIVE_OK) return prefix + archive_error_string(reader.get());
    const char* name = archive_entry_pathname(entry);
    const std::string path = name ? name : "";
    if (auto refusal = archiveMemberPathRefusal(path)) return prefix + *refusal;
    const auto type = archive_entry_filetype(entry);
    if (archive_entry_hardlink(entry) != nullptr || (type != AE_IFREG && type != AE_IFDIR)) {
      return prefix + "The package holds a member that is not a plain file or folder: " + path;
    }
    archive_entry_set_pathname(entry, (destination + "/" + path).c_str());
    archive_entry_set_perm(entry, archive_entry_perm(entry) & 0755);
    archive_entry_set_uid(entry, getuid());
    archive_entry_set_gid(entry, getgid());
    if (archive_write_header(writer.get(), entry) != ARCHIVE_OK) return prefix + archive_error_string(writer.get());
    const void* block = nullptr;
    std::size_t size = 0;
    la_int64_t offset = 0;
    int dataStatus = ARCHIVE_OK;
    while ((dataStatus = archive_read_data_block(reader.get(), &block, &size, &offset)) == ARCHIVE_OK) {
      if (archive_write_data_block(writer.get(), block, size, offset) != ARCHIVE_OK) {
        return prefix + archive_error_string(writer.get());
      }
    }
    if (dataStatus != ARCHIVE_EOF) return prefix + archive_error_string(reader.get());
    if (archive_write_finish_entry(writer.get()) != ARCHIVE_OK) return prefix + archive_error_string(writer.get());
  }
  if (archive_write_close(writer.get()) != ARCHIVE_OK) return prefix + archive_error_string(writer.get());
  return std::nullopt;
}

std::optional<std::string> findReleasePayloadRoot(const std::string& folder) {
  namespace fs = std::filesystem;
  std::error_code error;
  auto isProgram = [&](const fs::path& path) { return fs::is_regular_file(fs::symlink_status(path, error)); };
  if (isProgram(fs::path(folder) / release_names::kProgramFile)) return folder;
  fs::recursive_directory_iterator it(folder, error), end;
  if (error) return std::nullopt;
  for (; it != end; it.increment(error)) {
    if (error) return std::nullopt;
    if (it->path().filename() == release_names::kProgramFile && isProgram(it->path())) return it->path().parent_path().string();
  }
  return std::nullopt;
}

}  // namespace kestrune
