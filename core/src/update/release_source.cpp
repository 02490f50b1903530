/*
 * Reads release descriptions, compares their versions and builds the addresses and file names an
 * update needs, without fetching or writing anything itself. A release can come from a table row,
 * an endpoint answer or a one-line checksum text, and the install kind picks the matching package.
 * Readers answer none for input they cannot use. The two refusal functions work the other way
 * round: none means accepted, and a text is the reason for the refusal.
 */
#include "core/src/update/release_source.h"

#include <glib.h>

#include "core/src/common/ascii_number.h"
#include "core/src/common/bounded_json.h"

#include <algorithm>
#include <cctype>
#include <limits>

namespace kestrune {

namespace {

// The result points into the caller's text and must not outlive it.
std::string_view trimView(std::string_view text) {
  while (!text.empty() && ascii::isSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && ascii::isSpace(text.back())) text.remove_suffix(1);
  return text;
}

// A text of blanks gives an empty string, not none, so callers that need content must test for
// that.
std::optional<std::string> trimmedText(const nlohmann::json& value) {
  if (!value.is_string()) return std::nullopt;
  return std::string(trimView(value.get_ref<const std::string&>()));
}

// The pointer leads into the given object and is valid only as long as that is. A member holding
// JSON null still gives a pointer; nullptr means the member is absent or the value is no object.
template <class Json>
const Json* member(const Json& object, const char* name) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(name);
  return it == object.end() ? nullptr : &*it;
}

// Splits the cleaned version at its dots; a part that is not purely digits counts as 0. So
// "v1.10.3" gives 1, 10, 3, while "1.2.3-beta" gives 1, 2, 0 and ranks below "1.2.3". An empty
// version gives a single 0.
std::vector<std::uint64_t> versionParts(std::string_view version) {
  const std::string cleaned = cleanVersion(version);
  std::vector<std::uint64_t> parts;
  std::string_view rest = cleaned;
  while (true) {
    const auto dot = rest.find('.');
    const std::string_view part = rest.substr(0, dot);
    std::uint64_t value = 0;
    const bool digits = !part.empty() && std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; });
    if (digits) {
      for (char c : part) {
        const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
        // Tests before multiplying, so an overlong number stops at the largest value instead of
        // wrapping round to a small one.
        value = value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10 ? std::numeric_limits<std::uint64_t>::max()
                                                                                  : value * 10 + digit;
      }
    }
    parts.push_back(value);
    if (dot == std::string_view::npos) break;
    rest.remove_prefix(dot + 1);
  }
  return parts;
}

bool isLoopbackHost(std::string_view host) {
  if (host == "localhost" || host == "::1" || host == "[::1]") return true;
  // The prefix alone is not enough: a name such as "127.example" begins the same way but is no
  // numeric address.
  return host.rfind("127.", 0) == 0 && std::all_of(host.begin(), host.end(), [](char c) { return c == '.' || (c >= '0' && c <= '9'); });
}

}  // namespace

const std::vector<std::string>& remoteUpdateConfigKeys() {
  static const std::vector<std::string> keys = {
      "desktop_update_api_url",        "desktop_windows_portable_url",     "desktop_macos_dmg_url",
      "desktop_linux_tarball_url",     "desktop_linux_appimage_url",       "desktop_linux_arm64_tarball_url",
      "desktop_linux_arm64_appimage_url"};
  return keys;
}

// Trimming happens twice because cutting at the plus sign can expose a blank: " v1.4.0 +7" becomes
// "1.4.0 " and then "1.4.0". Without a plus sign the whole text is kept.
std::string cleanVersion(std::string_view version) {
  std::string_view text = trimView(version);
  if (!text.empty() && (text.front() == 'v' || text.front() == 'V')) text.remove_prefix(1);
  text = text.substr(0, text.find('+'));
  return std::string(trimView(text));
}

// Compares part by part as numbers, so 1.10 is newer than 1.9. The shorter version is filled up
// with zeros, which makes 1.2 and 1.2.0 equal, and equal versions are not newer.
bool isNewerVersion(std::string_view candidate, std::string_view current) {
  const auto a = versionParts(candidate);
  const auto b = versionParts(current);
  for (std::size_t i = 0; i < std::max(a.size(), b.size()); ++i) {
    const std::uint64_t x = i < a.size() ? a[i] : 0;
    const std::uint64_t y = i < b.size() ? b[i] : 0;
    if (x != y) return x > y;
  }
  return false;
}

const char* releaseAssetName(InstallKind kind) {
  return kind == InstallKind::appImage ? release_names::kAppImageAsset : release_names::kTarballAsset;
}
const char* downloadFileName(InstallKind kind) {
  return kind == InstallKind::appImage ? release_names::kAppImageDownload : release_names::kTarballDownload;
}
const char* tarballOverrideKey(InstallKind kind) {
  return kind == InstallKind::appImage ? release_names::kAppImageOverrideKey : release_names::kTarballOverrideKey;
}

std::optional<ReleaseCandidate> releaseFromTableRow(const nlohmann::ordered_json& row, InstallKind kind) {
  if (!row.is_object()) return std::nullopt;
  ReleaseCandidate release;
  const auto* tag = member(row, "tag_name");
  const auto* versionColumn = member(row, "version");
  // A tag that is present and not null decides alone: if it is no text, the row is refused even
  // when its version column is good. Only an absent or null tag lets the version column count.
  if (tag && !tag->is_null()) {
    release.version = tag->is_string() ? cleanVersion(tag->template get<std::string>()) : std::string();
  } else if (versionColumn && versionColumn->is_string()) {
    release.version = cleanVersion(versionColumn->template get<std::string>());
  }
  if (release.version.empty()) return std::nullopt;
  if (const auto* notes = member(row, "release_notes")) release.notes = trimmedText(*notes);
  // A row without an address for this install kind still yields a release, with downloadUrl left
  // unset, so callers have to check it.
  const char* column = kind == InstallKind::appImage ? "linux_appimage_url" : "linux_tarball_url";
  if (const auto* url = member(row, column)) {
    auto text = trimmedText(*url);
    if (text && !text->empty()) release.downloadUrl = std::move(text);
  }
  return release;
}

std::optional<ReleaseCandidate> releaseFromEndpointAnswer(const nlohmann::json& answer, InstallKind kind) {
  if (!answer.is_object()) return std::nullopt;
  ReleaseCandidate release;
  if (const auto* tag = member(answer, "tag_name"); tag && tag->is_string()) release.version = cleanVersion(tag->get<std::string>());
  if (release.version.empty()) return std::nullopt;
  if (const auto* body = member(answer, "body")) release.notes = trimmedText(*body);
  if (const auto* assets = member(answer, "assets"); assets && assets->is_array()) {
    for (const auto& asset : *assets) {
      const auto* name = member(asset, "name");
      // The name must match exactly. The search ends at the first match, even if that asset has no
      // usable address.
      if (name && name->is_string() && name->get<std::string>() == releaseAssetName(kind)) {
        const auto* url = member(asset, "browser_download_url");
        if (url && url->is_string()) release.downloadUrl = url->get<std::string>();
        break;
      }
    }
  }
  return release;
}

// Removes a single trailing slash, so the paths added by the callers, which begin with one, do not
// double it.
std::string trimBackendAddress(std::string_view address) {
  std::string text(address);
  if (!text.empty() && text.back() == '/') text.pop_back();
  return text;
}

// An empty address gives an empty result rather than a path without a host.
std::string releaseEndpointUrl(std::string_view backendAddress) {
  const std::string base = trimBackendAddress(backendAddress);
  return base.empty() ? std::string() : base + "/functions/v1/desktop-update";
}

// Bucket and path are inserted as they are, so they must already be in the form an address needs.
std::string storagePublicUrl(std::string_view backendAddress, std::string_view bucket, std::string_view path) {
  const std::string base = trimBackendAddress(backendAddress);
  if (base.empty()) return {};
  return base + "/storage/v1/object/public/" + std::string(bucket) + "/" + std::string(path);
}

std::string withCacheBustingQuery(std::string_view url, std::string_view version, std::int64_t millis) {
  // A plus sign in a version could be read as a blank in a query; escaped, "1.2.0+3" becomes
  // "1.2.0%2B3". The escaped text is owned here and freed below.
  gchar* escaped = g_uri_escape_string(std::string(version).c_str(), nullptr, FALSE);
  std::string result(url);
  result += url.find('?') == std::string_view::npos ? '?' : '&';
  result += "v=";
  result += escaped;
  result += "&t=" + std::to_string(millis);
  g_free(escaped);
  return result;
}

// The suffix belongs to the path, so it goes in front of a query or fragment: "a.tar.gz?x=1" with
// ".sig" becomes "a.tar.gz.sig?x=1".
std::string companionUrl(std::string_view url, std::string_view suffix) {
  const auto query = url.find_first_of("?#");
  if (query == std::string_view::npos) return std::string(url) + std::string(suffix);
  return std::string(url.substr(0, query)) + std::string(suffix) + std::string(url.substr(query));
}

// Accepts https with a host, and plain http only for a loopback host when the caller allows it.
// The scheme is compared without regard to case.
std::optional<std::string> updateUrlRefusal(std::string_view url, bool allowLoopbackHttp) {
  GError* error = nullptr;
  GUri* uri = g_uri_parse(std::string(url).c_str(), G_URI_FLAGS_NONE, &error);
  if (uri == nullptr) {
    std::string message = "Not a valid address: " + std::string(url);
    g_clear_error(&error);
    return message;
  }
  const char* schemeText = g_uri_get_scheme(uri);
  const std::string scheme = schemeText ? schemeText : "";
  const char* hostText = g_uri_get_host(uri);
  const std::string host = hostText ? hostText : "";
  // The scheme and host texts belong to the GUri, so they are copied before it is released.
  g_uri_unref(uri);
  if (g_ascii_strcasecmp(scheme.c_str(), "https") == 0 && !host.empty()) return std::nullopt;
  if (allowLoopbackHttp && g_ascii_strcasecmp(scheme.c_str(), "http") == 0 && isLoopbackHost(host)) return std::nullopt;
  return "Updates are only fetched over https, not from " + std::string(url);
}

// Takes the first word, so both a bare digest and a "digest  filename" line work. It must be
// exactly 64 hex digits and is returned in lower case, giving one digest a single spelling.
std::optional<std::string> checksumFromText(std::string_view text) {
  text = trimView(text);
  // Without a blank the search gives npos, which the minimum turns into the whole length.
  const std::string_view hex = text.substr(0, std::min<std::size_t>(text.find_first_of(" \t\r\n"), text.size()));
  if (hex.size() != 64 || !std::all_of(hex.begin(), hex.end(), ascii::isXDigit))
    return std::nullopt;
  return ascii::lower(hex);
}

std::optional<std::string> archiveMemberPathRefusal(std::string_view path) {
  if (path.empty()) return "The package holds a member without a name.";
  if (path.front() == '/') return "The package holds a member with an absolute path: " + std::string(path);
  std::string_view rest = path;
  while (!rest.empty()) {
    const auto slash = rest.find('/');
    // Only a whole path part counts: "a/..b" passes, while "a/../b" is refused even though it
    // would end up inside the folder.
    if (rest.substr(0, slash) == "..") return "The package holds a member outside its folder: " + std::string(path);
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  return std::nullopt;
}

namespace {
// These parts both build package names and take them apart again, so a change affects what
// signedReleaseFromText accepts.
constexpr std::string_view kPackagePrefix = "kestrune-desktop-";
constexpr std::string_view kTarballSuffix = "-linux-x86_64.tar.gz";
constexpr std::string_view kAppImageSuffix = "-linux-x86_64.AppImage";
}  // namespace

std::string releasePackageFileName(std::string_view version, InstallKind kind) {
  return std::string(kPackagePrefix) + std::string(version) +
         std::string(kind == InstallKind::appImage ? kAppImageSuffix : kTarballSuffix);
}

// Expects 64 hex digits, a space, a second space or an asterisk, then the package file name. The
// install kind and version are read from that name, which must have the form
// releasePackageFileName builds.
std::optional<SignedRelease> signedReleaseFromText(std::string_view text) {
  // One line, with or without its line feed; nothing else.
  if (!text.empty() && text.back() == '\n') text.remove_suffix(1);
  // 67 is 64 digits, two separators and at least one character of name; it also keeps the fixed
  // positions below within the text.
  if (text.size() < 67 || text.find('\n') != std::string_view::npos) return std::nullopt;
  // A blank among the first 64 characters would shorten the word found, so this passes only if all
  // of them are hex digits.
  const auto hex = checksumFromText(text.substr(0, 64));
  if (!hex || text[64] != ' ' || (text[65] != ' ' && text[65] != '*')) return std::nullopt;
  const std::string_view name = text.substr(66);
  SignedRelease release;
  release.sha256 = *hex;
  release.fileName = std::string(name);
  std::string_view suffix;
  if (name.size() > kAppImageSuffix.size() && name.substr(name.size() - kAppImageSuffix.size()) == kAppImageSuffix) {
    suffix = kAppImageSuffix;
    release.kind = InstallKind::appImage;
  } else if (name.size() > kTarballSuffix.size() && name.substr(name.size() - kTarballSuffix.size()) == kTarballSuffix) {
    suffix = kTarballSuffix;
  } else {
    return std::nullopt;
  }
  // The name has to be longer than prefix and suffix together. That leaves at least one character
  // of version, so the subtraction below cannot wrap and front() has something to read.
  if (name.substr(0, kPackagePrefix.size()) != kPackagePrefix || name.size() <= kPackagePrefix.size() + suffix.size()) {
    return std::nullopt;
  }
  const std::string_view version = name.substr(kPackagePrefix.size(), name.size() - kPackagePrefix.size() - suffix.size());
  // The permitted characters include no slash, so fileName stays a single path part.
  const bool versionChars = std::all_of(version.begin(), version.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.' || c == '-' || c == '+';
  });
  // The version must begin with a digit, so a name carrying "v1.4.0" is refused rather than
  // cleaned.
  if (!versionChars || version.front() < '0' || version.front() > '9') return std::nullopt;
  release.version = std::string(version);
  return release;
}

// True for paths made only of empty and "." parts, such as "." or "./", which stand for the
// archive's own top folder; "./a" is not one. An empty path is no member at all.
bool isArchiveRootMember(std::string_view path) {
  if (path.empty()) return false;
  while (!path.empty()) {
    const auto slash = path.find('/');
    const std::string_view part = path.substr(0, slash);
    if (!part.empty() && part != ".") return false;
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return true;
}

std::optional<UpdateInstallResult> updateInstallResultFromText(std::string_view text) {
  // Nesting and size are bounded, and a text that cannot be read within these limits gives none.
  const auto read = jsonv::readJson<nlohmann::json>(text, {.maxDepth = 8, .maxBytes = 64 * 1024});
  if (!read || !read.value->is_object()) return std::nullopt;
  const nlohmann::json& object = *read.value;
  auto textOf = [&](const char* key) {
    const auto it = object.find(key);
    // A missing key or a value of another type becomes an empty text, so a partial result is still
    // returned.
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  const auto applied = object.find("applied");
  // Only the JSON boolean true counts; 1 or the text "true" leaves applied false.
  return UpdateInstallResult{.applied = applied != object.end() && *applied == true,
                             .version = textOf("version"),
                             .message = textOf("message")};
}

}  // namespace kestrune
