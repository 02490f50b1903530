#pragma once
// The profile section of the settings screen: the player's card (banner, avatar, name), the card
// background gallery, and the account rows, with the edit-profile, add-background and
// delete-account dialogs. Every change of the player's look goes to the settings record, to the
// room (when there is one) and to the account.

#include <gtkmm.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/core/profile/profile_background_service.h"
#include "app/core/state/stream_subscription.h"
#include "app/core/views/small_views.h"
#include "app/features/auth/auth_cubit.h"
#include "app/features/profile/profile_section_presenter.h"

namespace kestrune {

class PairingRoomCubit;
class CustomDialogHost;

// The settings record as the section needs it.
class ProfileSettingsLink {
 public:
  virtual ~ProfileSettingsLink() = default;
  // The card for the record and the account (the placeholder name when nothing else is known).
  virtual ProfileCardView card(const AuthState& auth) const = 0;
  // An absent value keeps the stored one.
  virtual void updatePlayerAppearance(std::optional<std::string> displayName, std::optional<std::string> avatarUrl,
                                      std::optional<std::string> bannerUrl,
                                      std::optional<std::string> cardBackgroundId) = 0;
  virtual void clearPlayerAppearance() = 0;
  virtual StreamSubscription listen(std::function<void()> onChange) = 0;
};

struct ProfileSectionDeps {
  std::shared_ptr<ProfileSettingsLink> settings;  // required
  std::shared_ptr<AuthCubit> auth;                // none: always signed out
  std::shared_ptr<PairingRoomCubit> room;         // none: nothing reaches the phones
  ProfileBackgroundService* backgrounds = nullptr;  // the process-wide one when none
  std::function<void(const std::string&)> navigate;
  std::function<std::string()> languageCode;        // "en" when none
  std::function<CustomDialogHost*()> dialogs;       // the window's when none
  // Picks an image file and fits it into the box; the file chooser when none.
  std::function<void(ImageBox, ProfileBackgroundService::PickDone)> pickImage;
};

// The toast for where a profile change ended up: a warning when the account did not get it (it is
// kept on this computer), else the usual confirmation unless `quietWhenSaved`.
void showProfileSaveResult(AuthCubit::ProfileSave saved, bool quietWhenSaved);

class ProfileSection : public Gtk::Box {
 public:
  explicit ProfileSection(ProfileSectionDeps deps);
  ~ProfileSection() override;

  void openEditProfileDialog();
  void openAddBackgroundDialog();
  void openDeleteAccountDialog();
  // What a tap on a gallery tile does.
  void chooseBackground(const ProfileBackgroundEntity& entity);
  void deleteBackground(const ProfileBackgroundEntity& entity);

 private:
  void rebuild();
  void scheduleRebuild();
  Gtk::Widget* buildCard(const ProfileCardView& card, const AuthState& auth, const std::string& banner);
  Gtk::Widget* buildGallery(const ProfileCardView& card, const std::string& banner);
  Gtk::Widget* buildAccountGroup(const ProfileCardView& card, const AuthState& auth);
  AuthState authState() const;
  // How the picture at `address` is fetched: another account's background passes the stranger
  // intake; the user's own, an official one and any other address keep the backend's rule.
  PictureRequest pictureRequestFor(const std::string& address, const AuthState& auth) const;
  ProfileBackgroundService& backgrounds() const { return *deps_.backgrounds; }
  CustomDialogHost* dialogs() const;
  void pick(ImageBox box, ProfileBackgroundService::PickDone done);
  // Writes a chosen card background to the record, the room and the account.
  // `accountKnowsIt`: the background is one the account lists (official or registered). One kept
  // on this computer only is stored here as the choice, while the account keeps its own card
  // background (it cannot name a background the account does not have).
  void applyBackground(const std::string& imageUrl, const std::string& choice, bool accountKnowsIt = true);
  bool alive() const { return *alive_; }

  ProfileSectionDeps deps_;
  StreamSubscription settingsChanges_, authChanges_, listChanges_;
  bool rebuildPending_ = false;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace kestrune
