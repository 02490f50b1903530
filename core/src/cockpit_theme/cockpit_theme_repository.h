#pragma once
// The theme catalogue's store: lists the themes a user can pick (built-in, published on the hosted
// backend, imported into the local themes folder), imports packages into that folder, builds
// package bytes for export and publishes a theme to the backend's table and file storage.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "core/src/cloud/hosted_backend.h"
#include "core/src/cockpit_theme/cockpit_theme_models.h"
#include "core/src/cockpit_theme/kttheme_archive_codec.h"

namespace kestrune {

class CockpitThemeRepository {
 public:
  static constexpr std::string_view kNoBackendError = "no backend is configured in this build";
  static constexpr std::string_view kTable = "cockpit_themes";
  static constexpr std::string_view kBucket = "cockpit-themes";

  // Without a client of its own the repository uses the process-wide one, when one is configured.
  explicit CockpitThemeRepository(std::shared_ptr<HostedBackendClient> client = nullptr);

  // The local themes folder below the application's private data folder (kept across reboots;
  // created with mode 0700 by the first import).
  static std::filesystem::path localThemesFolder(const std::filesystem::path& applicationDataDir);

  // Built-in themes, then new public backend themes, then new local ones; a theme of a slug that
  // is already listed replaces it in its place. Never fails: backend errors, unreadable rows and
  // unreadable folders are skipped.
  void fetchThemes(const std::filesystem::path& localThemesFolder,
                   std::function<void(std::vector<CockpitThemeModel>)> done) const;

  KtThemeResult<CockpitThemeModel> importThemeBytes(std::span<const std::uint8_t> packageBytes,
                                                    const std::filesystem::path& localThemesFolder) const;

  // Without background bytes the background file of an extracted package is packed, if it has one.
  KtThemeResult<KtBytes> exportThemeBytes(const std::optional<KtBytes>& backgroundBytes,
                                          const CockpitThemeModel& theme) const;

  // Uploads the background (when bytes are given) and the package, then upserts the row by slug;
  // answers the theme as the backend stored it. Fails with kNoBackendError before sending anything
  // when no backend is configured; upload and table errors pass through.
  void publishTheme(const std::optional<KtBytes>& backgroundBytes, const CockpitThemeModel& theme,
                    std::function<void(KtThemeResult<CockpitThemeModel>)> done) const;

  std::shared_ptr<HostedBackendClient> effectiveClient() const;

 private:
  std::shared_ptr<HostedBackendClient> client_;
};

}  // namespace kestrune
