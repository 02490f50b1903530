/*
 * Holds the theme being edited in the studio, with the catalogue around it, and carries it in and
 * out: loading, importing, keeping, exporting and publishing. State changes go through
 * emitChanges, and kept_ remembers the theme as last chosen or stored, which is what unkept edits
 * are measured against. Outgoing themes take one path: the layout is embedded if wanted, a theme
 * standing for a built-in is made the user's own, the background bytes are attached, and the use
 * case encodes or sends the result. Publishing first searches for a name no other account holds.
 * Late answers check that the cubit is still there before touching it, and still call done.
 */
#include "app/features/cockpit_theme/cockpit_theme_studio_cubit.h"

#include <glib.h>

#include <algorithm>

#include "core/src/common/text_sanitize.h"
#include "core/src/common/bounded_json.h"
#include "core/src/localization/app_strings.h"

namespace kestrune {

namespace fs = std::filesystem;

namespace {

// Numbers out of range move to the nearest bound instead of being refused; the constructor and the
// setter both rely on this.
int clampPlayer(int n) {
  return std::clamp(n, CockpitThemeStudioCubit::kMinPlayer, CockpitThemeStudioCubit::kMaxPlayer);
}

// How often a publish looks for a free name before giving up.
constexpr int kSlugAttempts = 5;

// The name of this computer's user account: its real name, else its login name.
std::string accountUserName() {
  // GLib answers "Unknown" when it cannot find the real name, and that must not end up as a
  // theme's author.
  const std::string real = g_get_real_name();
  if (!real.empty() && real != "Unknown") return real;
  return g_get_user_name();
}

// Whether a theme stands for a built-in: it has a built-in's id, or the official mark.
bool standsForABuiltIn(const CockpitThemeModel& theme) {
  const std::vector<CockpitThemeModel> builtIns = CockpitThemeModel::builtInThemes();
  return theme.isOfficial || std::any_of(builtIns.begin(), builtIns.end(),
                                         [&](const CockpitThemeModel& builtIn) { return builtIn.id == theme.id; });
}

// The theme as the user's own: an id of its own (its slug, moved off a built-in's slug), no
// official mark, category or tag, and the user as its author. Otherwise a package or row of it
// would take the built-in's place and id in a catalogue.
CockpitThemeModel usersOwnCopy(CockpitThemeModel theme, const std::string& author) {
  const std::vector<CockpitThemeModel> builtIns = CockpitThemeModel::builtInThemes();
  const auto takesBuiltInSlug = [&](const std::string& slug) {
    return std::any_of(builtIns.begin(), builtIns.end(), [&](const CockpitThemeModel& b) { return b.slug == slug; });
  };
  // Only the slug is compared here. A built-in with the slug "neon" becomes "neon_custom", and the
  // next line makes that its id too; without a slug the old id stays.
  if (takesBuiltInSlug(theme.slug)) theme.slug += "_custom";
  if (!theme.slug.empty()) theme.id = theme.slug;
  theme.isOfficial = false;
  // Falls back to the category a new theme starts with; other categories are the user's choice and
  // are kept.
  if (theme.category == "official") theme.category = CockpitThemeModel{}.category;
  std::erase(theme.tags, std::string("official"));
  theme.authorName = author;
  return theme;
}

// A theme that leaves the studio as a file. One that stands for a built-in but is no longer that
// built-in is the user's own (usersOwnCopy); an unchanged built-in leaves as it is.
CockpitThemeModel madeUsersOwn(CockpitThemeModel theme, const CockpitThemeModel& edited, const std::string& author) {
  // theme is what will leave, perhaps with a layout just embedded, and edited is the theme as it
  // stands in the studio. The comparison uses edited, and the result is built from theme.
  if (!standsForABuiltIn(theme)) return theme;
  const std::vector<CockpitThemeModel> builtIns = CockpitThemeModel::builtInThemes();
  const auto origin = std::find_if(builtIns.begin(), builtIns.end(),
                                   [&](const CockpitThemeModel& builtIn) { return builtIn.id == theme.id; });
  // A theme with the official mark but no built-in's id has nothing to be compared with, so it is
  // always turned into the user's own.
  if (origin != builtIns.end()) {
    // The built-in itself (a layout embedded in it does not make it another theme).
    CockpitThemeModel shown = edited, original = *origin;
    // Both layouts are dropped from the copies, so any difference left lies in the theme itself.
    shown.embeddedLayout.reset();
    original.embeddedLayout.reset();
    if (shown == original) return theme;
  }
  return usersOwnCopy(std::move(theme), author);
}

}  // namespace

// Needs at least one built-in theme, as the first one is opened for editing.
CockpitThemeStudioState CockpitThemeStudioState::initial() {
  CockpitThemeStudioState state;
  state.catalogThemes = CockpitThemeModel::builtInThemes();
  state.editingTheme = state.catalogThemes.front();
  return state;
}

// A field left unset in the changes keeps its present value, so an optional message cannot be
// removed that way; the two clear flags do that.
CockpitThemeStudioState CockpitThemeStudioState::copyWith(const Changes& c) const {
  CockpitThemeStudioState next = *this;
  if (c.editingTheme) next.editingTheme = *c.editingTheme;
  if (c.catalogThemes) next.catalogThemes = *c.catalogThemes;
  if (c.targetPlayerNumber) next.targetPlayerNumber = *c.targetPlayerNumber;
  if (c.embedCurrentLayout) next.embedCurrentLayout = *c.embedCurrentLayout;
  if (c.isBusy) next.isBusy = *c.isBusy;
  // The message and its folder travel together: a new message without a folder also removes the
  // old folder, which would otherwise belong to the wrong message.
  if (c.statusMessage) {
    next.statusMessage = c.statusMessage;
    next.statusFolder = c.statusFolder;
  }
  if (c.errorMessage) next.errorMessage = c.errorMessage;
  // Applied last, so a clear flag wins over a message given in the same change.
  if (c.clearStatus) {
    next.statusMessage.reset();
    next.statusFolder.reset();
  }
  if (c.clearError) next.errorMessage.reset();
  return next;
}

// repository_ and backgrounds_ are built from environment_, so the class has to declare
// environment_ before them; members are set up in declaration order, not in the order of this
// list. kept_ starts as the opening theme, so nothing counts as edited yet.
CockpitThemeStudioCubit::CockpitThemeStudioCubit(int targetPlayerNumber, CockpitThemeStudioEnvironment environment)
    : Cubit(CockpitThemeStudioState::initial().copyWith({.targetPlayerNumber = clampPlayer(targetPlayerNumber)})),
      environment_(std::move(environment)),
      repository_(environment_.backend),
      fetchThemesUseCase_(repository_),
      importBytesUseCase_(repository_),
      exportBytesUseCase_(repository_),
      publishThemeUseCase_(repository_),
      backgrounds_(environment_.localThemesFolder),
      kept_(state().editingTheme) {}

// Callbacks still under way hold alive_ weakly and ask gone() about it before they use the cubit.
CockpitThemeStudioCubit::~CockpitThemeStudioCubit() { *alive_ = false; }

std::int64_t CockpitThemeStudioCubit::nowMillis() const {
  // GLib's clock counts microseconds, hence the division. A clock given in the environment takes
  // its place.
  return environment_.nowMillis ? environment_.nowMillis() : g_get_real_time() / 1000;
}

// Shows itself as busy, then answers through done on every path. When the themes folder cannot be
// made, the catalogue already shown stays and only the error is added.
void CockpitThemeStudioCubit::loadCatalog(Done done) {
  emitChanges({.isBusy = true, .clearError = true});
  auto folder = theme_files::ensureLocalThemesFolder(environment_.localThemesFolder);
  if (!folder) {
    emitChanges({.isBusy = false, .errorMessage = folder.error});
    if (done) done();
    return;
  }
  fetchThemesUseCase_.call(FetchCockpitThemesParams{*folder.value},
                           [this, alive = std::weak_ptr<bool>(alive_), done](std::vector<CockpitThemeModel> themes) {
                             if (!gone(alive)) {
                               // The catalogue never becomes empty through a load: the built-ins
                               // take the place of an empty answer.
                               if (themes.empty()) themes = CockpitThemeModel::builtInThemes();
                               emitChanges({.catalogThemes = std::move(themes), .isBusy = false});
                             }
                             if (done) done();
                           });
}

// Leaves kept_ alone, so the new theme counts as an unkept edit; the bezel switch relies on that.
// Use chooseTheme when the theme is a fresh starting point.
void CockpitThemeStudioCubit::selectPreset(const CockpitThemeModel& theme) {
  emitChanges({.editingTheme = theme, .clearStatus = true, .clearError = true});
}

void CockpitThemeStudioCubit::chooseTheme(const CockpitThemeModel& theme) {
  // Set before the state goes out, so a listener asking hasUnkeptEdits during the change already
  // gets false.
  kept_ = theme;
  selectPreset(theme);
}

// Compares the whole theme, so an edit that is taken back by hand counts as no edit.
bool CockpitThemeStudioCubit::hasUnkeptEdits() const { return state().editingTheme != kept_; }

// Returns a changed copy and leaves the state to the caller. A listed theme with the same slug is
// replaced where it stands, so the order holds; a new one goes to the end.
std::vector<CockpitThemeModel> CockpitThemeStudioCubit::catalogWith(const CockpitThemeModel& theme) const {
  std::vector<CockpitThemeModel> catalog = state().catalogThemes;
  const auto same = std::find_if(catalog.begin(), catalog.end(),
                                 [&](const CockpitThemeModel& listed) { return listed.slug == theme.slug; });
  if (same != catalog.end()) *same = theme;
  else catalog.push_back(theme);
  return catalog;
}

// Stores the theme by encoding it as a package and importing that package into the themes folder,
// so a kept theme goes the same way as an imported one. Returns the error text, or nothing when it
// worked; the error is not put into the state.
std::optional<std::string> CockpitThemeStudioCubit::keepInCatalogue(const std::optional<CockpitLayoutConfig>& layout) {
  Outgoing outgoing = withBackground(exportedTheme(layout));
  auto bytes = exportBytesUseCase_.call(ExportOrPublishCockpitThemeParams{outgoing.theme, outgoing.backgroundBytes, {}});
  if (!bytes) return bytes.error;
  auto folder = theme_files::ensureLocalThemesFolder(environment_.localThemesFolder);
  if (!folder) return folder.error;
  std::optional<std::string> error;
  // The callback writes to a local variable by reference and the function returns that variable,
  // so the import must answer before call returns.
  importBytesUseCase_.call(ImportCockpitThemeBytesParams{std::move(*bytes.value), *folder.value},
                           [this, &error](KtThemeResult<CockpitThemeModel> stored) {
                             if (!stored) {
                               error = stored.error;
                               return;
                             }
                             // The theme as the import gave it back becomes both the edited and
                             // the kept one, which leaves no unkept edits even where the export
                             // changed its id or author.
                             kept_ = *stored.value;
                             emitChanges({.editingTheme = *stored.value, .catalogThemes = catalogWith(*stored.value)});
                           });
  return error;
}

void CockpitThemeStudioCubit::setTargetPlayerNumber(int playerNumber) {
  emitChanges({.targetPlayerNumber = clampPlayer(playerNumber)});
}

void CockpitThemeStudioCubit::setEmbedCurrentLayout(bool value) { emitChanges({.embedCurrentLayout = value}); }

// Switching the bezel on keeps a frame the theme already has, with its colours and label; only a
// theme without one gets the standard frame. Switching it off drops the frame, so switching it on
// again starts from the standard.
void CockpitThemeStudioCubit::toggleHandheldScreenBezel(bool enabled) {
  const CockpitThemeModel& theme = state().editingTheme;
  BackgroundChanges changes;
  if (enabled) {
    if (theme.background.shellScreenFrame) {
      changes.shellScreenFrame = theme.background.shellScreenFrame;
    } else {
      CockpitShellScreenFrame frame;  // centred, with the standard colours
      frame.badgeLabel = AppStrings::cockpitThemesShellFrameBadge();
      changes.shellScreenFrame = frame;
    }
  } else {
    changes.clearShellScreenFrame = true;
  }
  selectPreset(theme.copyWith({.background = theme.background.copyWith(changes)}));
}

// Takes either a file path or the theme's JSON text, and tries the path first. Empty input changes
// nothing in the state but still calls done.
void CockpitThemeStudioCubit::importFromPathOrJson(const std::string& text, Done done) {
  const std::string input = text::trimmed(text);
  if (input.empty()) {
    if (done) done();
    return;
  }
  emitChanges({.isBusy = true, .clearStatus = true, .clearError = true});
  auto fail = [this](const std::string& why) {
    emitChanges({.isBusy = false, .errorMessage = AppStrings::themeStudioImportErrorMsg(why)});
  };

  std::error_code ec;
  // Pasted JSON is asked about as a path too. The error code takes up a failure, such as a text
  // too long for a file name, where the other form of the call would throw.
  const auto status = fs::status(input, ec);
  // A folder is not read as a package; its path goes on to the JSON reader below.
  if (!ec && fs::exists(status) && !fs::is_directory(status)) {
    auto bytes = theme_files::readRegularFile(input, theme_files::kMaxImportBytes);
    auto folder = theme_files::ensureLocalThemesFolder(environment_.localThemesFolder);
    // When both steps failed, the error from reading the file is the one shown.
    if (!bytes || !folder) {
      fail(!bytes ? bytes.error : folder.error);
      if (done) done();
      return;
    }
    importBytesUseCase_.call(
        ImportCockpitThemeBytesParams{std::move(*bytes.value), *folder.value},
        [this, alive = std::weak_ptr<bool>(alive_), fail, done](KtThemeResult<CockpitThemeModel> imported) {
          if (!gone(alive)) {
            if (imported) {
              const std::string title = imported.value->localizedTitle();
              // The package now lives in the themes folder, one of the catalogue's sources: its row
              // shows at once (in place of a theme of the same name, as the next load puts it).
              kept_ = *imported.value;
              emitChanges({.editingTheme = *imported.value,
                           .catalogThemes = catalogWith(*imported.value),
                           .isBusy = false,
                           .statusMessage = AppStrings::themeStudioImportFileSuccessMsg(title)});
            } else {
              fail(imported.error);
            }
          }
          if (done) done();
        });
    return;
  }

  auto json = jsonv::readJson(input);
  if (!json) {
    fail(json.error);
  } else if (!json.value->is_object()) {
    // Well-formed JSON that is no object, such as [1], gets its own message, apart from text that
    // does not parse.
    emitChanges({.isBusy = false, .errorMessage = AppStrings::themeStudioImportInvalidErrorMsg()});
  } else if (auto theme = CockpitThemeModel::fromJson(*json.value)) {
    const std::string title = theme->localizedTitle();
    // kept_ is not set on this path: nothing has been stored, so the theme counts as unkept until
    // it is kept, exported or published. The title was copied out above because the theme is moved
    // away here.
    emitChanges({.editingTheme = std::move(*theme),
                 .isBusy = false,
                 .statusMessage = AppStrings::themeStudioImportJsonSuccessMsg(title)});
  } else {
    fail("The theme JSON holds a value of the wrong type.");
  }
  if (done) done();
}

// The layout is embedded only when the switch is on and a layout was given. Otherwise the theme
// goes as it is, including a layout it already carried.
CockpitThemeModel CockpitThemeStudioCubit::outgoingTheme(const std::optional<CockpitLayoutConfig>& layout) const {
  const CockpitThemeModel& theme = state().editingTheme;
  if (state().embedCurrentLayout && layout) return theme.copyWith({.embeddedLayout = *layout});
  return theme;
}

std::string CockpitThemeStudioCubit::usersAuthorName() const {
  std::string author = environment_.authorName ? environment_.authorName() : std::string();
  // An author name of blanks alone counts as none and gives way to the computer's account name.
  if (text::trimmed(author).empty()) author = accountUserName();
  return std::string(text::trimmed(author));
}

CockpitThemeModel CockpitThemeStudioCubit::exportedTheme(const std::optional<CockpitLayoutConfig>& layout) const {
  return madeUsersOwn(outgoingTheme(layout), state().editingTheme, usersAuthorName());
}

// Reads the theme's local background so that it can travel inside the package. The theme is taken
// by value, so the one in the editor keeps its path.
CockpitThemeStudioCubit::Outgoing CockpitThemeStudioCubit::withBackground(CockpitThemeModel theme) const {
  Outgoing out{std::move(theme), std::nullopt};
  auto& path = out.theme.background.localImagePath;
  if (path && !path->empty()) out.backgroundBytes = backgrounds_.readImage(*path);
  // Without bytes the path is removed, since it would name a file that exists at best on this
  // computer.
  if (!out.backgroundBytes) path.reset();
  return out;
}

void CockpitThemeStudioCubit::allowUserPickedBackground(const std::string& path) { backgrounds_.allowUserPicked(path); }

// Prefers the downloads folder; the themes folder serves when the environment has no such function
// or it finds no folder.
fs::path CockpitThemeStudioCubit::exportFolder() const {
  if (environment_.downloadsFolder) {
    if (auto folder = environment_.downloadsFolder()) return *folder;
  }
  return environment_.localThemesFolder;
}

// Does its work before returning: the path of the written file, or nothing after a failure, whose
// reason is then in the state. An edited built-in becomes the user's own in the editor as well,
// not only in the file.
std::optional<std::string> CockpitThemeStudioCubit::exportKtThemeFile(const std::optional<CockpitLayoutConfig>& layout) {
  emitChanges({.isBusy = true, .clearStatus = true, .clearError = true});
  const CockpitThemeModel theme = exportedTheme(layout);
  auto fail = [this](const std::string& why) -> std::optional<std::string> {
    emitChanges({.isBusy = false, .errorMessage = AppStrings::themeStudioExportErrorMsg(why)});
    return std::nullopt;
  };
  Outgoing outgoing = withBackground(theme);
  auto bytes = exportBytesUseCase_.call(ExportOrPublishCockpitThemeParams{outgoing.theme, outgoing.backgroundBytes, {}});
  if (!bytes) return fail(bytes.error);

  fs::path folder = exportFolder();
  // Only the themes folder is created when missing; a downloads folder is taken as it was given.
  if (folder == environment_.localThemesFolder) {
    auto ensured = theme_files::ensureLocalThemesFolder(folder);
    if (!ensured) return fail(ensured.error);
  }
  const fs::path path = folder / theme_files::exportFileName(theme.slug);
  // A returned value means failure here, the reverse of the results above.
  if (auto error = theme_files::writeFileAtomically(path, *bytes.value)) return fail(*error);
  // Takes the theme from before the background step, so the editor keeps its local picture path
  // even if the package went without the picture.
  kept_ = theme;
  emitChanges({.editingTheme = theme,
               .isBusy = false,
               // The file's name first, where a toast's line cannot cut it off; the folder below.
               .statusMessage = AppStrings::themeStudioExportSuccessMsg(path.filename().string()) + "\n" +
                                theme_files::folderForDisplay(folder),
               .statusFolder = folder.string()});
  return path.string();
}

// Settles the theme and its wanted name here, then goes on in two answers: findFreeSlug decides
// the name and publishAs sends the theme. The studio stays busy until one of them reports.
void CockpitThemeStudioCubit::publishToCommunity(const std::optional<CockpitLayoutConfig>& layout, Done done) {
  emitChanges({.isBusy = true, .clearStatus = true, .clearError = true});
  const CockpitThemeModel& editing = state().editingTheme;
  // A published built-in, edited or not, is the user's own as an export makes it, under a name of
  // its own: a row never stands for a built-in.
  const bool builtIn = standsForABuiltIn(editing);
  CockpitThemeModel theme = outgoingTheme(layout);
  if (builtIn) {
    theme = usersOwnCopy(std::move(theme), usersAuthorName());
    // Replaces the name usersOwnCopy gave with the original slug and the last four digits of the
    // clock: "neon" at a time ending in 12345 becomes "neon_2345". Leading zeros are lost, so 0007
    // gives "neon_7".
    theme.slug = editing.slug + "_" + std::to_string(nowMillis() % 10000);
    theme.id = theme.slug;
  }
  theme.isOfficial = false;
  theme.isPublic = true;

  // A row of this name that belongs to someone else is never replaced: the theme gets a name of
  // its own instead.
  const std::string baseSlug = editing.slug;
  // Copied, as is the base slug, because the answers come later and the state may hold another
  // theme by then.
  const std::string wanted = theme.slug;
  // The official theme's name already used the first suffix.
  findFreeSlug(baseSlug, wanted, 0, builtIn ? 1 : 0,
               [this, alive = std::weak_ptr<bool>(alive_), theme, builtIn, done](std::optional<std::string> slug,
                                                                                   std::string error) mutable {
                 if (gone(alive)) {
                   if (done) done();
                   return;
                 }
                 if (!slug) {
                   emitChanges({.isBusy = false, .errorMessage = AppStrings::themeStudioPublishErrorMsg(error)});
                   if (done) done();
                   return;
                 }
                 // A theme that was the user's own from the start keeps its id under the new name;
                 // only a former built-in has its id follow the slug.
                 theme.slug = *slug;
                 if (builtIn) theme.id = *slug;
                 publishAs(std::move(theme), std::move(done));
               });
}

// Asks the backend for rows with the candidate's name and calls itself with a new candidate while
// the name belongs to someone else. It ends through then: a slug means go ahead, no slug means
// stop, with the reason in the second argument.
void CockpitThemeStudioCubit::findFreeSlug(const std::string& baseSlug, std::string candidate, int attempt,
                                           int nextSuffix, std::function<void(std::optional<std::string>, std::string)> then) {
  auto client = repository_.effectiveClient();
  if (!client) {
    then(candidate, {});  // the publish itself reports the missing backend
    return;
  }
  CockpitThemeModel probe;
  probe.slug = candidate;
  BackendSelectQuery query;
  query.table = CockpitThemeRepository::kTable;
  query.equalsColumn = "slug";
  // The search uses the archive's folder name for the candidate, while the candidate itself is
  // handed on unchanged.
  query.equalsValue = KtThemeArchiveCodec::themeFolderName(probe);
  client->select(query, [this, alive = std::weak_ptr<bool>(alive_), client, baseSlug, candidate, attempt,
                         nextSuffix, then = std::move(then)](BackendResult<std::vector<BackendRow>> rows) mutable {
    if (gone(alive)) {
      // The reason can stay empty, because the caller checks for itself whether the cubit is gone
      // before it reads one.
      then(std::nullopt, {});
      return;
    }
    if (!rows) {
      then(std::nullopt, rows.error);
      return;
    }
    const auto me = client->currentUserId();
    // In doubt a row counts as foreign: when nobody is signed in, or when its author is missing or
    // no text. The user's own row does not block the name, so a theme can be published again under
    // it.
    const bool foreign = std::any_of(rows.value->begin(), rows.value->end(), [&me](const BackendRow& row) {
      if (!row.is_object()) return false;
      const auto author = row.find("author_id");
      return !me || author == row.end() || !author->is_string() || author->get<std::string>() != *me;
    });
    if (!foreign) {
      then(candidate, {});
      return;
    }
    // Attempts count from 0, so the fifth taken name ends the search.
    if (attempt + 1 >= kSlugAttempts) {
      then(std::nullopt, "Another user's theme already uses the name \"" + candidate + "\".");
      return;
    }
    // The suffix is added to the base slug, not to the last candidate, so suffixes do not pile up.
    // The growing nextSuffix keeps tries within one millisecond apart: at 2345 the first gives
    // _2345 and the second _2346. A built-in starts at 1 because its first name already used the
    // plain clock value.
    const std::string next = baseSlug + "_" + std::to_string((nowMillis() + nextSuffix) % 10000);
    findFreeSlug(baseSlug, next, attempt + 1, nextSuffix + 1, std::move(then));
  });
}

// Sends the theme under its settled name. On failure the edited theme, the catalogue and kept_
// stay as they were, so the user can try again.
void CockpitThemeStudioCubit::publishAs(CockpitThemeModel theme, Done done) {
  Outgoing outgoing = withBackground(std::move(theme));
  publishThemeUseCase_.call(
      ExportOrPublishCockpitThemeParams{outgoing.theme, outgoing.backgroundBytes, {}},
      [this, alive = std::weak_ptr<bool>(alive_), done](KtThemeResult<CockpitThemeModel> published) {
        if (!gone(alive)) {
          if (published) {
            const CockpitThemeModel& theme = *published.value;
            // The published theme moves to the front and older entries with its slug are dropped,
            // unlike catalogWith, which replaces in place.
            std::vector<CockpitThemeModel> catalog{theme};
            for (const auto& listed : state().catalogThemes) {
              if (listed.slug != theme.slug) catalog.push_back(listed);
            }
            kept_ = theme;
            emitChanges({.editingTheme = theme,
                         .catalogThemes = std::move(catalog),
                         .isBusy = false,
                         .statusMessage = AppStrings::themeStudioPublishSuccessMsg(theme.localizedTitle())});
          } else {
            // Without a backend the user learns what the build lacks, not a developer's text.
            const bool noBackend = published.error == CockpitThemeRepository::kNoBackendError;
            emitChanges({.isBusy = false,
                         .errorMessage = noBackend ? AppStrings::layoutStudioPublishNotSetUpError()
                                                   : AppStrings::themeStudioPublishErrorMsg(published.error)});
          }
        }
        if (done) done();
      });
}

// The returned function holds its own copies of the opener and the folder, so it can still be used
// after the cubit is gone. Without an opener the result is empty and must be checked before it is
// called.
std::function<void()> CockpitThemeStudioCubit::folderOpener(const std::string& folder) const {
  if (!environment_.openFolder) return nullptr;
  return [open = environment_.openFolder, folder] { open(folder); };
}

void CockpitThemeStudioCubit::clearNotifications() { emitChanges({.clearStatus = true, .clearError = true}); }

}  // namespace kestrune
