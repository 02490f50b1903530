#include "core/src/cockpit_theme/cockpit_theme_repository.h"
#include "core/src/common/log_domains.h"
#include "core/src/common/text_sanitize.h"
#include "core/src/layout/controller_layout_model.h"

#include <algorithm>
#include <string>
#include <unordered_map>

#include <glib.h>

namespace kestrune {
namespace {

using Json = nlohmann::ordered_json;

// Themes keyed by slug in first-insertion order.
class ThemeListing {
 public:
  CockpitThemeModel* find(const std::string& slug) {
    auto it = index_.find(slug);
    return it == index_.end() ? nullptr : &themes_[it->second];
  }
  void put(CockpitThemeModel theme) {
    if (CockpitThemeModel* present = find(theme.slug)) {
      *present = std::move(theme);
      return;
    }
    index_.emplace(theme.slug, themes_.size());
    themes_.push_back(std::move(theme));
  }
  std::vector<CockpitThemeModel> take() { return std::move(themes_); }

 private:
  std::vector<CockpitThemeModel> themes_;
  std::unordered_map<std::string, std::size_t> index_;
};

// A theme row is what another account published: its texts are shown, so they come cleaned and
// bounded like a community template's (its numbers the reader already keeps in their ranges, its
// embedded layout included).
CockpitThemeModel cleanedRemoteTheme(CockpitThemeModel theme) {
  using L = CommunityLayoutLimits;
  const auto word = [](const std::string& t) { return text::CleanName(text::trim(t), L::kWordBytes); };
  theme.id = word(theme.id);
  theme.slug = word(theme.slug);
  theme.title = text::CleanName(text::trim(theme.title), L::kTitleBytes);
  theme.authorName = text::CleanName(text::trim(theme.authorName), L::kTitleBytes);
  theme.category = word(theme.category);
  if (theme.description) {
    std::string description = text::CleanName(text::trim(*theme.description), L::kDescriptionBytes);
    theme.description = description.empty() ? std::nullopt : std::optional<std::string>(std::move(description));
  }
  std::vector<std::string> tags;
  for (const std::string& tag : theme.tags) {
    if (tags.size() == L::kMaxTags) break;
    std::string cleaned = word(tag);
    if (!cleaned.empty()) tags.push_back(std::move(cleaned));
  }
  theme.tags = std::move(tags);
  theme.downloadsCount = std::max<std::int64_t>(theme.downloadsCount, 0);
  theme.likesCount = std::max<std::int64_t>(theme.likesCount, 0);
  return theme;
}

void addRemoteRows(ThemeListing& listing, const std::vector<BackendRow>& rows) {
  std::size_t taken = 0;
  for (const BackendRow& row : rows) {
    if (taken == CommunityLayoutLimits::kMaxRows) break;
    if (!row.is_object()) continue;
    auto theme = CockpitThemeModel::fromJson(row);
    if (!theme) {
      g_log(log_domain::kThemes, G_LOG_LEVEL_WARNING, "Skipped a cockpit_themes row that could not be read");
      continue;
    }
    listing.put(cleanedRemoteTheme(std::move(*theme)));
    ++taken;
  }
}

// Imported themes take the counters of the listed theme they stand for, and its addresses where
// they have none of their own.
void addLocalThemes(ThemeListing& listing, const std::filesystem::path& folder) {
  std::error_code ec;
  if (!std::filesystem::is_directory(folder, ec)) return;
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code statEc;
    // Dot folders are imports still being written.
    if (it->is_symlink(statEc) || !it->is_directory(statEc) || it->path().filename().string().starts_with(".")) {
      continue;
    }
    auto theme = KtThemeArchiveCodec::loadExtractedThemeFromDirectory(it->path());
    if (!theme) continue;
    if (const CockpitThemeModel* present = listing.find(theme->slug)) {
      theme->downloadsCount = present->downloadsCount;
      theme->likesCount = present->likesCount;
      if (!theme->previewImageUrl) theme->previewImageUrl = present->previewImageUrl;
      if (!theme->packageDownloadUrl) theme->packageDownloadUrl = present->packageDownloadUrl;
    }
    listing.put(std::move(*theme));
  }
}

// The bytes of a regular file; a symbolic link is not followed.
KtThemeResult<KtBytes> readRegularFile(const std::string& path) {
  std::error_code ec;
  const auto status = std::filesystem::symlink_status(path, ec);
  if (ec || !std::filesystem::is_regular_file(status)) {
    return KtThemeResult<KtBytes>::failure("Could not read the theme background file.");
  }
  gchar* contents = nullptr;
  gsize length = 0;
  if (!g_file_get_contents(path.c_str(), &contents, &length, nullptr)) {
    return KtThemeResult<KtBytes>::failure("Could not read the theme background file.");
  }
  KtBytes bytes(reinterpret_cast<const std::uint8_t*>(contents), reinterpret_cast<const std::uint8_t*>(contents) + length);
  g_free(contents);
  return KtThemeResult<KtBytes>::success(std::move(bytes));
}

BackendUploadOptions uploadOptions(const char* contentType) {
  BackendUploadOptions options;
  options.contentType = contentType;
  options.cacheControl = "3600";
  options.overwrite = true;
  return options;
}

}  // namespace

Json CockpitThemeModel::toSupabaseRow(const std::optional<std::string>& authorId) const {
  Json row = Json::object();
  row["slug"] = slug;
  row["title"] = title;
  row["author_name"] = authorName;
  row["category"] = category;
  if (description) row["description"] = *description;
  if (previewImageUrl) row["preview_image_url"] = *previewImageUrl;
  if (packageDownloadUrl) row["package_url"] = *packageDownloadUrl;
  row["theme_data"] = toManifestJson();
  row["has_embedded_layout"] = embeddedLayout.has_value();
  row["tags"] = tags;
  row["is_official"] = isOfficial;
  row["is_public"] = isPublic;
  if (authorId) row["author_id"] = *authorId;
  return row;
}

CockpitThemeRepository::CockpitThemeRepository(std::shared_ptr<HostedBackendClient> client)
    : client_(std::move(client)) {}

std::filesystem::path CockpitThemeRepository::localThemesFolder(const std::filesystem::path& applicationDataDir) {
  return applicationDataDir / "kestrune_desktop_cockpit_themes";
}

std::shared_ptr<HostedBackendClient> CockpitThemeRepository::effectiveClient() const {
  return client_ ? client_ : HostedBackend::client();
}

void CockpitThemeRepository::fetchThemes(const std::filesystem::path& localThemesFolder,
                                         std::function<void(std::vector<CockpitThemeModel>)> done) const {
  auto listing = std::make_shared<ThemeListing>();
  for (auto& theme : CockpitThemeModel::builtInThemes()) listing->put(std::move(theme));
  auto finish = [listing, localThemesFolder, done = std::move(done)]() {
    addLocalThemes(*listing, localThemesFolder);
    done(listing->take());
  };
  auto client = effectiveClient();
  if (!client) {
    finish();
    return;
  }
  BackendSelectQuery query;
  query.table = kTable;
  query.equalsColumn = "is_public";
  query.equalsValue = true;
  query.orderBy = {{"is_official", true, true}, {"downloads_count", true, true}};
  client->select(query, [listing, finish = std::move(finish)](BackendResult<std::vector<BackendRow>> result) {
    if (result) {
      addRemoteRows(*listing, *result.value);
    } else {
      g_log(log_domain::kThemes, G_LOG_LEVEL_WARNING, "Failed to fetch cockpit_themes from Supabase, using local/built-in cache: %s",
            result.error.c_str());
    }
    finish();
  });
}

KtThemeResult<CockpitThemeModel> CockpitThemeRepository::importThemeBytes(
    std::span<const std::uint8_t> packageBytes, const std::filesystem::path& localThemesFolder) const {
  return KtThemeArchiveCodec::extractPackageToDirectory(packageBytes, localThemesFolder);
}

KtThemeResult<KtBytes> CockpitThemeRepository::exportThemeBytes(const std::optional<KtBytes>& backgroundBytes,
                                                                const CockpitThemeModel& theme) const {
  std::optional<KtBytes> background = backgroundBytes;
  // Only extraction (or the user's own file choice in the studio) sets a local background path;
  // manifests from outside never do, so no file named by a stranger ends up in a package.
  if (!background && theme.background.localImagePath) {
    std::error_code ec;
    if (std::filesystem::exists(*theme.background.localImagePath, ec)) {
      auto read = readRegularFile(*theme.background.localImagePath);
      if (!read) return KtThemeResult<KtBytes>::failure(std::move(read.error));
      background = std::move(*read.value);
    }
  }
  return KtThemeResult<KtBytes>::success(KtThemeArchiveCodec::encodePackage(background, theme));
}

void CockpitThemeRepository::publishTheme(const std::optional<KtBytes>& backgroundBytes,
                                          const CockpitThemeModel& theme,
                                          std::function<void(KtThemeResult<CockpitThemeModel>)> done) const {
  using R = KtThemeResult<CockpitThemeModel>;
  auto client = effectiveClient();
  if (!client) {
    done(R::failure(std::string(kNoBackendError)));
    return;
  }
  const std::string folderSlug = KtThemeArchiveCodec::themeFolderName(theme);
  const std::string prefix = "themes/" + folderSlug + "/";
  const std::string bucket(kBucket);

  // The steps run strictly one after another; each holds what the next needs.
  auto uploadPackageAndRow = [client, bucket, prefix, folderSlug, backgroundBytes, theme, done,
                              repository = *this](std::optional<std::string> backgroundUrl) {
    CockpitThemeModel published = theme;
    if (backgroundUrl) {
      BackgroundChanges changes;
      changes.type = CockpitBackgroundType::image;
      changes.imageUrl = *backgroundUrl;
      published.background = published.background.copyWith(changes);
    }
    published.slug = folderSlug;
    auto package = repository.exportThemeBytes(backgroundBytes, published);
    if (!package) {
      done(R::failure(std::move(package.error)));
      return;
    }
    const std::string packagePath = prefix + folderSlug + ".kttheme";
    client->upload(
        bucket, packagePath, std::move(*package.value), uploadOptions("application/octet-stream"),
        [client, bucket, packagePath, published, done](BackendStatus status) mutable {
          if (status) {
            done(R::failure(std::move(*status)));
            return;
          }
          published.packageDownloadUrl = client->publicUrl(bucket, packagePath);
          client->upsert(std::string(kTable), published.toSupabaseRow(client->currentUserId()), "slug",
                         [done](BackendResult<BackendRow> stored) {
                           if (!stored) {
                             done(R::failure(std::move(stored.error)));
                             return;
                           }
                           auto read = CockpitThemeModel::fromJson(*stored.value);
                           if (!read) {
                             done(R::failure("The stored theme row could not be read."));
                             return;
                           }
                           done(R::success(std::move(*read)));
                         });
        });
  };

  std::optional<std::string> backgroundUrl = theme.background.imageUrl;
  if (!backgroundBytes || backgroundBytes->empty()) {
    uploadPackageAndRow(std::move(backgroundUrl));
    return;
  }
  const std::string backgroundPath = prefix + "background.webp";
  client->upload(bucket, backgroundPath, *backgroundBytes, uploadOptions("image/webp"),
                 [client, bucket, backgroundPath, done, next = std::move(uploadPackageAndRow)](BackendStatus status) {
                   if (status) {
                     done(R::failure(std::move(*status)));
                     return;
                   }
                   next(client->publicUrl(bucket, backgroundPath));
                 });
}

}  // namespace kestrune
