#pragma once
// Checking and unpacking a downloaded release package. A package is installed only when the
// checksum file published beside it carries a valid Ed25519 signature by the release key and names
// the package's SHA-256; a tarball is unpacked only when every member is a plain file or folder
// inside the package's own folder.

#include <optional>
#include <string>
#include <string_view>

namespace kestrune {

// Nothing when `signatureText` (base64 of a detached Ed25519 signature of the checksum file's
// exact bytes) verifies with `publicKeyBase64` and the checksum file names `sha256Hex`; otherwise
// why the package is refused.
std::optional<std::string> verifyReleasePackage(std::string_view sha256Hex, std::string_view checksumText,
                                                std::string_view signatureText, std::string_view publicKeyBase64);

// The lower-case hexadecimal SHA-256 of a file, or none when it cannot be read.
std::optional<std::string> fileSha256(const std::string& path);

// Unpacks the gzip tarball at `archivePath` into the existing empty folder `destination`, without
// owners and without set-id bits. Refuses (with the reason, having written nothing outside
// `destination`) an absolute or ".." member path and any member that is not a plain file or folder.
std::optional<std::string> extractReleaseArchive(const std::string& archivePath, const std::string& destination);

// The folder holding the program file: `folder` itself, or the folder of the first one found
// below it; none when there is none.
std::optional<std::string> findReleasePayloadRoot(const std::string& folder);

}  // namespace kestrune
