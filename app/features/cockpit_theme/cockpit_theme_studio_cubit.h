#pragma once
// The state behind one opening of the theme studio: the theme being edited, the catalogue, the
// player a push is aimed at, whether the studio layout goes into what leaves the studio, a busy
// flag and one-shot status and error texts for the dialog's toasts.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/core/state/cubit.h"
#include "app/features/cockpit_theme/theme_studio_files.h"
#include "core/src/cockpit_theme/cockpit_theme_usecases.h"

namespace kestrune {

struct CockpitThemeStudioState {
  CockpitThemeModel editingTheme;
  std::vector<CockpitThemeModel> catalogThemes;
  int targetPlayerNumber = 1;
  bool embedCurrentLayout = true;
  bool isBusy = false;
  std::optional<std::string> statusMessage;
  // With an export's status: the folder the file went to, which the notice offers to open.
  std::optional<std::string> statusFolder;
  std::optional<std::string> errorMessage;

  static CockpitThemeStudioState initial();

  struct Changes {
    std::optional<CockpitThemeModel> editingTheme{};
    std::optional<std::vector<CockpitThemeModel>> catalogThemes{};
    std::optional<int> targetPlayerNumber{};
    std::optional<bool> embedCurrentLayout{};
    std::optional<bool> isBusy{};
    std::optional<std::string> statusMessage{};
    std::optional<std::string> statusFolder{};  // with statusMessage; a status without one has none
    std::optional<std::string> errorMessage{};
    bool clearStatus = false;  // wins over statusMessage
    bool clearError = false;   // wins over errorMessage
  };
  CockpitThemeStudioState copyWith(const Changes& changes) const;

  bool operator==(const CockpitThemeStudioState&) const = default;
};

// What the studio reaches outside itself; tests point it at temporary folders, a stand-in backend
// and a fixed clock.
struct CockpitThemeStudioEnvironment {
  std::filesystem::path localThemesFolder = theme_files::defaultLocalThemesFolder();
  // The folder exports go to; none: the local themes folder.
  std::function<std::optional<std::filesystem::path>()> downloadsFolder = theme_files::userDownloadFolder;
  std::shared_ptr<HostedBackendClient> backend;  // none: the process-wide client
  std::function<std::int64_t()> nowMillis;       // none: the wall clock
  // Shows a folder in the desktop's file manager; none: exports offer no folder to open.
  std::function<void(const std::filesystem::path& folder)> openFolder;
  // The name a theme made the user's own (exported or published) carries as its author: the
  // signed-in user's display name; none or blank: the real name of this computer's user account
  // (else its login name).
  std::function<std::string()> authorName;
};

class CockpitThemeStudioCubit final : public Cubit<CockpitThemeStudioState> {
 public:
  using Done = std::function<void()>;
  // Player numbers of the room.
  static constexpr int kMinPlayer = 1;
  static constexpr int kMaxPlayer = 8;

  explicit CockpitThemeStudioCubit(int targetPlayerNumber, CockpitThemeStudioEnvironment environment = {});
  ~CockpitThemeStudioCubit() override;

  // `done` runs when the operation has ended (also when it ended without effect because the
  // holder was closed meanwhile).
  void loadCatalog(Done done = {});
  // The one entry of every edit: the theme becomes the edited theme; pending messages go.
  void selectPreset(const CockpitThemeModel& theme);
  // A theme chosen from the catalogue: edited from here on, with no edits of its own yet.
  void chooseTheme(const CockpitThemeModel& theme);
  // Whether the edited theme has changes that nothing kept: made in the inspector (or pasted)
  // since it was chosen, imported, exported, published or kept.
  bool hasUnkeptEdits() const;
  // Keeps the edited theme in the catalogue on this computer (the themes folder, as an import
  // of its export would): the user's own theme, listed at once. The error's text, or none.
  std::optional<std::string> keepInCatalogue(const std::optional<CockpitLayoutConfig>& layout);
  void setTargetPlayerNumber(int playerNumber);
  void setEmbedCurrentLayout(bool value);
  void toggleHandheldScreenBezel(bool enabled);
  // A path of a package file, or theme JSON text. Blank text does nothing.
  void importFromPathOrJson(const std::string& text, Done done = {});
  // Writes the outgoing theme as a package into the download folder; its path, or none.
  std::optional<std::string> exportKtThemeFile(const std::optional<CockpitLayoutConfig>& layout);
  void publishToCommunity(const std::optional<CockpitLayoutConfig>& layout, Done done = {});
  void clearNotifications();
  // What opens the folder of an export (it outlives the studio: a notice may offer it later);
  // none without a way to open folders.
  std::function<void()> folderOpener(const std::string& folder) const;

  // The user chose this file as the background in this session (the inspector's field): it may
  // be packed into exports and publications.
  void allowUserPickedBackground(const std::string& path);
  // The edited theme with `layout` embedded when embedding is on and a layout is given.
  CockpitThemeModel outgoingTheme(const std::optional<CockpitLayoutConfig>& layout) const;
  // What an export writes (and puts on the clipboard): the outgoing theme, and a built-in the user
  // changed as the user's own theme: an id and slug of its own, not official, the user as author.
  // An unchanged built-in leaves as it is.
  CockpitThemeModel exportedTheme(const std::optional<CockpitLayoutConfig>& layout) const;

  std::filesystem::path exportFolder() const;
  const std::filesystem::path& localThemesFolder() const { return environment_.localThemesFolder; }

 private:
  struct Outgoing {
    CockpitThemeModel theme;
    std::optional<KtBytes> backgroundBytes;
  };
  // The theme with its background bytes; a local background that may not leave the machine is
  // dropped from the theme so that nothing further down reads it.
  Outgoing withBackground(CockpitThemeModel theme) const;
  void publishAs(CockpitThemeModel theme, Done done);
  void findFreeSlug(const std::string& baseSlug, std::string candidate, int attempt, int nextSuffix,
                    std::function<void(std::optional<std::string>, std::string)> then);
  std::int64_t nowMillis() const;
  // The author a theme made the user's own carries (the environment's name, else the account's).
  std::string usersAuthorName() const;
  void emitChanges(const CockpitThemeStudioState::Changes& changes) { emit(state().copyWith(changes)); }
  bool gone(const std::weak_ptr<bool>& alive) const { return alive.expired() || isClosed(); }

  CockpitThemeStudioEnvironment environment_;
  CockpitThemeRepository repository_;
  FetchCockpitThemesUseCase fetchThemesUseCase_;
  ImportCockpitThemeBytesUseCase importBytesUseCase_;
  ExportCockpitThemeBytesUseCase exportBytesUseCase_;
  PublishCockpitThemeUseCase publishThemeUseCase_;
  theme_files::BackgroundFilePolicy backgrounds_;
  // The edited theme as it was last chosen, imported, written or kept.
  CockpitThemeModel kept_;
  // Lists `theme` in the catalogue at once: in place of the one of its name, else at the end.
  std::vector<CockpitThemeModel> catalogWith(const CockpitThemeModel& theme) const;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace kestrune
