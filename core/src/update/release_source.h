#pragma once
// Where releases are found and how their records, addresses and companion files are read. Pure
// functions; the self-updater does the asking.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace kestrune {

// How the running program was installed, which decides the package it takes.
enum class InstallKind { appImage, tarball };

namespace release_names {
inline constexpr const char kAppImageAsset[] = "Kestrune-Linux-x86_64.AppImage";
inline constexpr const char kTarballAsset[] = "Kestrune-Linux-Portable-x64.tar.gz";
inline constexpr const char kAppImageDownload[] = "Kestrune-Update.AppImage";
inline constexpr const char kTarballDownload[] = "Kestrune-Update.tar.gz";
inline constexpr const char kProgramFile[] = "kestrune_desktop";
inline constexpr const char kStorageBucket[] = "desktop-releases";
inline constexpr const char kStorageFolder[] = "latest/";
inline constexpr const char kReleaseTable[] = "desktop_releases";
inline constexpr const char kConfigTable[] = "app_config";
inline constexpr const char kEndpointKey[] = "desktop_update_api_url";
inline constexpr const char kTarballOverrideKey[] = "desktop_linux_tarball_url";
inline constexpr const char kAppImageOverrideKey[] = "desktop_linux_appimage_url";
inline constexpr const char kUserAgent[] = "Kestrune-Desktop-Updater";
// Every release package is published with these two beside it (same address, name + suffix).
inline constexpr const char kChecksumSuffix[] = ".sha256";
inline constexpr const char kSignatureSuffix[] = ".sig";
}  // namespace release_names

// The configuration keys asked of the backend's configuration table.
const std::vector<std::string>& remoteUpdateConfigKeys();

// Trimmed; one leading "v"/"V" removed; only the part before the first "+"; trimmed again.
std::string cleanVersion(std::string_view version);
// Whether `candidate` is a higher version than `current`, compared part by part at the dots
// (a part that is not a whole number counts 0, missing parts count 0).
bool isNewerVersion(std::string_view candidate, std::string_view current);

const char* releaseAssetName(InstallKind kind);
const char* downloadFileName(InstallKind kind);
const char* tarballOverrideKey(InstallKind kind);

// A release as a record describes it. `downloadUrl` is none when the record names no package for
// this install kind (the fallback address is used then).
struct ReleaseCandidate {
  std::string version;
  std::optional<std::string> notes;
  std::optional<std::string> downloadUrl;
};

// A row of the release table; none when its version is empty.
std::optional<ReleaseCandidate> releaseFromTableRow(const nlohmann::ordered_json& row, InstallKind kind);
// The release endpoint's answer (a release object with tag_name, body and assets); none when it is
// not an object or its tag is empty.
std::optional<ReleaseCandidate> releaseFromEndpointAnswer(const nlohmann::json& answer, InstallKind kind);

// The backend address without one trailing "/" (empty when there is none).
std::string trimBackendAddress(std::string_view address);
std::string releaseEndpointUrl(std::string_view backendAddress);  // empty without an address
std::string storagePublicUrl(std::string_view backendAddress, std::string_view bucket, std::string_view path);

// `url` with "?" (or "&" when it already has a query) and "v=<version>&t=<millis>" appended, so
// that no cache serves an old file.
std::string withCacheBustingQuery(std::string_view url, std::string_view version, std::int64_t millis);
// The address of a file published beside `url` (its path + `suffix`, the query kept).
std::string companionUrl(std::string_view url, std::string_view suffix);

// Why the updater may not fetch from `url`: only https, and plain http to a loopback host when
// `allowLoopbackHttp` (tests). Nothing when it may.
std::optional<std::string> updateUrlRefusal(std::string_view url, bool allowLoopbackHttp);

// The hexadecimal SHA-256 (lower case) at the start of a checksum file ("<hex>  <name>"), or none.
std::optional<std::string> checksumFromText(std::string_view text);

// What a release's signed checksum file says: one line "<hex>  <file name>" (as sha256sum writes
// it), where the file name is the package's own, "kestrune-desktop-<version>-linux-x86_64" with
// ".tar.gz" or ".AppImage", so that the signature covers the package kind and its version.
struct SignedRelease {
  std::string sha256;  // lower case
  std::string fileName;
  std::string version;
  InstallKind kind = InstallKind::tarball;
};
std::optional<SignedRelease> signedReleaseFromText(std::string_view text);
// The package file name a release of `version` is published under by the release script.
std::string releasePackageFileName(std::string_view version, InstallKind kind);

// What the restart helper left for the next start: {"version", "applied", "message"}.
struct UpdateInstallResult {
  bool applied = false;  // only an explicit true
  std::string version;   // empty when missing or not text
  std::string message;
};
// None when `text` is not such a JSON object (or is too large or too deep to read).
std::optional<UpdateInstallResult> updateInstallResultFromText(std::string_view text);

// Why a package member may not be extracted (an empty, absolute or ".."-climbing path), or nothing.
std::optional<std::string> archiveMemberPathRefusal(std::string_view path);
// Whether a member path names the package's top folder itself ("." or "./", also repeated): such
// a member is skipped, so that it cannot change the folder it is unpacked into.
bool isArchiveRootMember(std::string_view path);

}  // namespace kestrune
