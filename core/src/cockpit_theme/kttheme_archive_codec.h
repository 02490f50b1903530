#pragma once
// ".kttheme" theme packages: a ZIP archive holding "theme.json" (the theme manifest), an optional
// "background.*" image, an optional "preview.*" image and asset files under "assets/". Writing
// follows one fixed ZIP layout (raw deflate, no extra fields, no data descriptors) that the phone
// app reads; reading accepts ordinary ZIP files but checks every entry and refuses archives that
// are truncated, inconsistent or would inflate beyond fixed limits.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/src/cockpit_theme/cockpit_theme_models.h"
#include "core/src/common/value_or_error.h"

namespace kestrune {

using KtBytes = std::vector<std::uint8_t>;
// Entry name to bytes, in archive order.
using KtArchiveEntries = std::vector<std::pair<std::string, KtBytes>>;

struct KtThemePackageBundle {
  CockpitThemeModel theme;
  std::optional<KtBytes> backgroundBytes;
  std::optional<std::string> backgroundFileName;
  std::optional<KtBytes> previewBytes;
  std::optional<std::string> previewFileName;
  KtArchiveEntries assets;
};

// What a package may hold at most. Themes are a manifest and a few images; anything far beyond
// that is refused before it is inflated.
struct KtThemeArchiveLimits {
  std::size_t maxEntries = 512;
  std::uint64_t maxEntryBytes = 32ull << 20;
  std::uint64_t maxTotalBytes = 64ull << 20;
  // "theme.json" (or a bare manifest): the one limit for reading it from a package and reading
  // it back from an extracted folder.
  std::uint64_t maxManifestBytes = 4ull << 20;
  // Parts of an entry name ("assets/a/b.png" has three), and distinct folders all entries need.
  std::size_t maxNameParts = 8;
  std::size_t maxFolders = 64;
};

template <typename T>
using KtThemeResult = ValueOrError<T>;

class KtThemeArchiveCodec {
 public:
  static constexpr std::string_view kMissingManifestError =
      "Invalid .kttheme package: missing theme.json manifest.";

  // Non-empty background bytes make the theme's background an image: its "http" address is
  // kept, anything else becomes "background.webp". Extra assets go below "assets/".
  static KtBytes encodePackage(const std::optional<KtBytes>& backgroundBytes, const CockpitThemeModel& theme,
                               const KtArchiveEntries& extraAssets = {});

  // A ZIP package, or (when the input does not start with a local file header) a bare manifest.
  static KtThemeResult<KtThemePackageBundle> decodePackage(std::span<const std::uint8_t> bytes,
                                                           const KtThemeArchiveLimits& limits = {});

  // Decodes the package and writes it into a folder of its own directly below `baseFolder`
  // (named after the theme's slug), replacing an earlier folder of that name as a whole;
  // "theme.json" is written last. Entries whose names would leave that folder are not written;
  // nothing is written through a symbolic link. Creating `baseFolder` with the right mode is the
  // caller's job (it should be private to the user). `adjust`, when given, changes the decoded
  // theme (its slug, so its folder, included) before anything is written.
  static KtThemeResult<CockpitThemeModel> extractPackageToDirectory(
      std::span<const std::uint8_t> bytes, const std::filesystem::path& baseFolder,
      const KtThemeArchiveLimits& limits = {}, const std::function<void(CockpitThemeModel&)>& adjust = {});

  // The theme of an extracted folder with its local files attached; nothing on any failure.
  static std::optional<CockpitThemeModel> loadExtractedThemeFromDirectory(const std::filesystem::path& folder);

  // Folder name for a theme: the slug (else the id, else "theme") lower-cased, with every
  // character other than a-z, 0-9, "_" and "-" replaced by "_".
  static std::string themeFolderName(const CockpitThemeModel& theme);

  // True for a relative name whose every "/"-separated part is a plain name (no "", ".", "..",
  // backslash or NUL), so that it stays inside the folder it is resolved against.
  static bool isContainedEntryName(std::string_view name);

  static KtBytes buildZipArchive(const KtArchiveEntries& entries);
  static KtThemeResult<KtArchiveEntries> parseZipArchive(std::span<const std::uint8_t> bytes,
                                                         const KtThemeArchiveLimits& limits = {});

 private:
  // Paths name files in `folder`; the files are looked for in `filesNowIn` when given (a
  // staging folder that is about to become `folder`).
  static CockpitThemeModel attachLocalPaths(const CockpitThemeModel& theme,
                                            const std::optional<std::string>& backgroundPath,
                                            const std::optional<std::string>& previewPath,
                                            const std::filesystem::path& folder,
                                            const std::filesystem::path& filesNowIn = {});
};

}  // namespace kestrune
