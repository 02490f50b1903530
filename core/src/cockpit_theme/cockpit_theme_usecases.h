/*
 * Thin adapters that let a caller start a theme operation from one parameter struct and receive
 * its outcome. Fetch, import and publish share a callback interface, while export returns its
 * result directly. Each object keeps its own repository by value and nothing else, so calls need
 * no particular order.
 */
#pragma once
// The theme studio's four operations, one use case each, over the theme repository.

#include <filesystem>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "core/src/cockpit_theme/cockpit_theme_repository.h"

namespace kestrune {

// One operation whose result arrives through a callback.
template <typename Result, typename Params>
class BaseUseCase {
 public:
  virtual ~BaseUseCase() = default;
  // The callback may run before this returns, as it does for import, so set up whatever it uses
  // beforehand.
  virtual void call(const Params& params, std::function<void(Result)> done) = 0;
};

struct FetchCockpitThemesParams {
  std::filesystem::path localThemesFolder;
};

struct ImportCockpitThemeBytesParams {
  KtBytes packageBytes;
  std::filesystem::path localThemesFolder;
};

struct ExportOrPublishCockpitThemeParams {
  CockpitThemeModel theme;
  // Export without bytes falls back to an extracted package's background file; publish without
  // them uploads no background.
  std::optional<KtBytes> backgroundImageBytes;
  // Not passed on: packages carry no extra assets.
  KtArchiveEntries extraAssets;
};

class FetchCockpitThemesUseCase : public BaseUseCase<std::vector<CockpitThemeModel>, FetchCockpitThemesParams> {
 public:
  explicit FetchCockpitThemesUseCase(CockpitThemeRepository repository) : repository_(std::move(repository)) {}
  void call(const FetchCockpitThemesParams& params,
            std::function<void(std::vector<CockpitThemeModel>)> done) override {
    // The result type has no error channel, so a caller cannot tell a skipped source from an empty
    // one.
    repository_.fetchThemes(params.localThemesFolder, std::move(done));
  }

 private:
  // Copying a repository copies a shared pointer, so use cases built from the same one share its
  // backend client.
  CockpitThemeRepository repository_;
};

class ImportCockpitThemeBytesUseCase
    : public BaseUseCase<KtThemeResult<CockpitThemeModel>, ImportCockpitThemeBytesParams> {
 public:
  explicit ImportCockpitThemeBytesUseCase(CockpitThemeRepository repository) : repository_(std::move(repository)) {}
  void call(const ImportCockpitThemeBytesParams& params,
            std::function<void(KtThemeResult<CockpitThemeModel>)> done) override {
    // The import finishes on the calling thread and its success or failure is handed over before
    // this returns; an empty callback would throw here, after the import has already run.
    done(repository_.importThemeBytes(params.packageBytes, params.localThemesFolder));
  }

 private:
  CockpitThemeRepository repository_;
};

// Synchronous: building a package touches no backend.
class ExportCockpitThemeBytesUseCase {
 public:
  explicit ExportCockpitThemeBytesUseCase(CockpitThemeRepository repository) : repository_(std::move(repository)) {}
  KtThemeResult<KtBytes> call(const ExportOrPublishCockpitThemeParams& params) const {
    return repository_.exportThemeBytes(params.backgroundImageBytes, params.theme);
  }

 private:
  CockpitThemeRepository repository_;
};

class PublishCockpitThemeUseCase
    : public BaseUseCase<KtThemeResult<CockpitThemeModel>, ExportOrPublishCockpitThemeParams> {
 public:
  explicit PublishCockpitThemeUseCase(CockpitThemeRepository repository) : repository_(std::move(repository)) {}
  void call(const ExportOrPublishCockpitThemeParams& params,
            std::function<void(KtThemeResult<CockpitThemeModel>)> done) override {
    // Failures arrive through the callback too, inside the result.
    repository_.publishTheme(params.backgroundImageBytes, params.theme, std::move(done));
  }

 private:
  CockpitThemeRepository repository_;
};

}  // namespace kestrune
