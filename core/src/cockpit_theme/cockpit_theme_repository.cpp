#include "core/src/cockpit_theme/cockpit_theme_repository.h"
#include "core/src/common/log_domains.h"
#include "core/src/common/stranger_intake.h"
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

// The addresses a theme from outside names for its pictures (another account's row, a package),
// through the stranger intake: cleaned, and none when nothing is left.
void cleanStrangerAddresses(CockpitThemeModel& theme) {
  const auto cleaned = [](std::optional<std::string>& address) {
    if (!address) return;
    std::string kept = intake::address(*address);
    address = kept.empty() ? std::nullopt : std::optional<std::string>(std::move(kept));
  };
  cleaned(theme.previewImageUrl);
  cleaned(theme.background.imageUrl);
}

// A theme row is what another account published: its texts are shown, so they come cleaned and
// bounded like a community template's (its numbers the reader already keeps in their ranges, its
// embedded layout included), and its claim to be official is not taken.
CockpitThemeModel cleanedRemoteTheme(CockpitThemeModel theme) {
  theme.id = intake::word(theme.id);
  theme.slug = intake::word(theme.slug);
  theme.title = intake::title(theme.title);
  theme.authorName = intake::title(theme.authorName);
  theme.category = intake::word(theme.category);
  theme.description = intake::description(theme.description);
  theme.tags = intake::tags(theme.tags);
  theme.downloadsCount = intake::counter(theme.downloadsCount);
  theme.likesCount = intake::counter(theme.likesCount);
  theme.isOfficial = false;
  cleanStrangerAddresses(theme);
  return theme;
}

// A name as it is compared with the built-ins': cleaned like a row's, in one normal form and case,
// so a look-alike (a zero-width space inside, full-width letters, other case) is the same name.
std::string identityKey(std::string_view name) {
  const std::string cleaned = intake::title(name);
  gchar* normal = g_utf8_normalize(cleaned.c_str(), static_cast<gssize>(cleaned.size()), G_NORMALIZE_ALL);
  if (!normal) return cleaned;
  gchar* folded = g_utf8_casefold(normal, -1);
  std::string key = folded;
  g_free(folded);
  g_free(normal);
  return key;
}

// Whether a theme takes a built-in theme's slug (or one that reads the same).
bool takesABuiltInSlug(const CockpitThemeModel& theme, const std::vector<CockpitThemeModel>& builtIns) {
  const std::string slug = identityKey(theme.slug);
  return std::any_of(builtIns.begin(), builtIns.end(),
                     [&](const CockpitThemeModel& builtIn) { return slug == identityKey(builtIn.slug); });
}

// Whether a theme carries a built-in theme's title (or one that reads the same).
bool takesABuiltInTitle(const CockpitThemeModel& theme, const std::vector<CockpitThemeModel>& builtIns) {
  const std::string titles[] = {identityKey(theme.title), identityKey(theme.localizedTitle())};
  for (const CockpitThemeModel& builtIn : builtIns) {
    for (const std::string& title : titles) {
      if (title == identityKey(builtIn.title) || title == identityKey(builtIn.localizedTitle())) return true;
    }
  }
  return false;
}

// Rows of the user's own account keep their place as the user's; every other one is marked as
// shared by another account. No row is official. One that takes a built-in theme's slug is left
// out (it would stand in the built-in's place); one that only carries a built-in's title, such as
// an edited built-in someone published, is listed beside it with its mark.
void addRemoteRows(ThemeListing& listing, const std::vector<BackendRow>& rows,
                   const std::optional<std::string>& userId) {
  const std::vector<CockpitThemeModel> builtIns = CockpitThemeModel::builtInThemes();
  std::size_t taken = 0;
  for (const BackendRow& row : rows) {
    if (!intake::takesAnotherRow(taken)) break;
    if (!row.is_object()) continue;
    auto theme = CockpitThemeModel::fromJson(row);
    if (!theme) {
      g_log(log_domain::kThemes, G_LOG_LEVEL_WARNING, "Skipped a cockpit_themes row that could not be read");
      continue;
    }
    ++taken;
    CockpitThemeModel cleaned = cleanedRemoteTheme(std::move(*theme));
    if (takesABuiltInSlug(cleaned, builtIns)) {
      g_log(log_domain::kThemes, G_LOG_LEVEL_WARNING, "Skipped a cockpit_themes row named like a built-in theme");
      continue;
    }
    const auto author = row.find("author_id");
    const bool own = userId && author != row.end() && author->is_string() && author->get<std::string>() == *userId;
    cleaned.sharedByAnotherAccount = !own;
    if (!own && takesABuiltInTitle(cleaned, builtIns)) {
      g_log(log_domain::kThemes, G_LOG_LEVEL_MESSAGE, "Listed a cockpit_themes row titled like a built-in theme as shared");
    }
    listing.put(std::move(cleaned));
  }
}

// A theme from a package is the user's, never a built-in: one that takes a built-in's slug gets a
// slug (and id) of its own beside it, and no package is official. So an import never takes a
// built-in's place in the list.
void madeAnImportOfTheUsers(CockpitThemeModel& theme) {
  const std::vector<CockpitThemeModel> builtIns = CockpitThemeModel::builtInThemes();
  theme.isOfficial = false;
  if (!takesABuiltInSlug(theme, builtIns)) return;
  theme.slug = KtThemeArchiveCodec::themeFolderName(theme) + "_custom";
  theme.id = theme.slug;
  if (theme.category == "official") theme.category = CockpitThemeModel{}.category;
  std::erase(theme.tags, std::string("official"));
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
    // A package came from outside: the texts it shows and the pictures it names pass the stranger
    // intake (its slug names its folder here, which the import already made safe).
    theme->title = intake::title(theme->title);
    theme->authorName = intake::title(theme->authorName);
    theme->description = intake::description(theme->description);
    theme->tags = intake::tags(theme->tags);
    cleanStrangerAddresses(*theme);
    madeAnImportOfTheUsers(*theme);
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
  client->select(query, [listing, userId = client->currentUserId(),
                         finish = std::move(finish)](BackendResult<std::vector<BackendRow>> result) {
    if (result) {
      addRemoteRows(*listing, *result.value, userId);
    } else {
      g_log(log_domain::kThemes, G_LOG_LEVEL_WARNING, "Failed to fetch cockpit_themes from Supabase, using local/built-in cache: %s",
            result.error.c_str());
    }
    finish();
  });
}

KtThemeResult<CockpitThemeModel> CockpitThemeRepository::importThemeBytes(
    std::span<const std::uint8_t> packageBytes, const std::filesystem::path& localThemesFolder) const {
  return KtThemeArchiveCodec::extractPackageToDirectory(packageBytes, localThemesFolder, {}, madeAnImportOfTheUsers);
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
                         [done, userId = client->currentUserId()](BackendResult<BackendRow> stored) {
                           if (!stored) {
                             done(R::failure(std::move(stored.error)));
                             return;
                           }
                           if (!CockpitThemeModel::fromJson(*stored.value)) {
                             done(R::failure("The stored theme row could not be read."));
                             return;
                           }
                           // Published means listed: the row as every catalogue reads it.
                           ThemeListing listed;
                           addRemoteRows(listed, {*stored.value}, userId);
                           auto themes = listed.take();
                           if (themes.size() != 1 || !themes.front().isPublic) {
                             done(R::failure("The theme was stored, but no catalogue lists it."));
                             return;
                           }
                           done(R::success(std::move(themes.front())));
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
