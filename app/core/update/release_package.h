#pragma once
// Checking and unpacking a downloaded release package. A package is installed only when the
// checksum file published beside it carries a valid Ed25519 signature by the release key and names
// the package's SHA-256; a tarball is unpacked only when every member is a plain file or folder
// inside the package's own folder.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/src/update/release_source.h"

namespace kestrune {

// What a downloaded package must be: the offered version, for this installation, newer than the
// running program.
struct ReleaseExpectation {
  std::string offeredVersion;
  std::string runningVersion;
  InstallKind kind = InstallKind::tarball;
};

// The signed release when `signatureText` (base64 of a detached Ed25519 signature of the checksum
// file's exact bytes) verifies with `publicKeyBase64`, the checksum file is the one-line signed
// text (signedReleaseFromText) naming `sha256Hex`, and the file it names is a package of the
// expected kind whose version is the offered one and newer than the running one (no rollback to
// an older signed package). Otherwise why the package is refused.
struct ReleaseVerification {
  std::optional<SignedRelease> release;
  std::string refusal;
};
ReleaseVerification verifyReleasePackage(std::string_view sha256Hex, std::string_view checksumText,
                                         std::string_view signatureText, std::string_view publicKeyBase64,
                                         const ReleaseExpectation& expected);

// The lower-case hexadecimal SHA-256 of a file, or none when it cannot be read.
std::optional<std::string> fileSha256(const std::string& path);

// Unpacks the gzip tarball at `archivePath` into the existing empty folder `destination`, without
// owners and without set-id bits. Refuses (with the reason, having written nothing outside
// `destination`) an absolute or ".." member path, any member that is not a plain file or folder,
// contents larger than `maxBytes` in one file or in all files together, more than
// kMaxArchiveMembers members and a member more than kMaxArchiveDepth names deep. A member naming
// the top folder itself (".") is skipped.
// A release bundle holds under a hundred members about six names deep; these bounds leave it room
// to grow while a package cannot keep the unpacking busy with countless empty entries.
inline constexpr std::size_t kMaxArchiveMembers = 4096;
inline constexpr std::size_t kMaxArchiveDepth = 24;
std::optional<std::string> extractReleaseArchive(const std::string& archivePath, const std::string& destination,
                                                 std::uint64_t maxBytes);

// A release bundle lists its own top-level entries (one name a line) in this file, which marks the
// folder it is unpacked into as the program's own install.
inline constexpr char kBundleContentsFile[] = "data/bundle_contents";

// Why `folder` may not be swapped whole for a new version: it has no kBundleContentsFile (it was
// not made from a release package), or it holds an entry the list does not name (the user keeps
// other files there). Nothing when it is the program's own install.
std::optional<std::string> installFolderRefusal(const std::string& folder);

// Why an unpacked package is not the signed release: its data/version (below `payloadRoot`) must
// name `signedVersion`. Nothing when it does.
std::optional<std::string> unpackedVersionRefusal(const std::string& payloadRoot, std::string_view signedVersion);

// The folder holding the program file: `folder` itself, or the folder of the first one found
// below it; none when there is none.
std::optional<std::string> findReleasePayloadRoot(const std::string& folder);

}  // namespace kestrune
