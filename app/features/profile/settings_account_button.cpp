#include "app/core/views/kit_support.h"
#include "app/features/profile/settings_account_button.h"

#include "app/core/pairing/pairing_room_cubit.h"
#include "app/core/views/custom_buttons.h"
#include "app/features/auth/auth_cubit.h"
#include "app/features/profile/profile_section_presenter.h"
#include "core/src/localization/app_string_accessors.h"
#include "core/src/theme/app_icons.h"

namespace kestrune {

void goToSignIn(const ProfileSectionDeps& deps) {
  if (deps.auth) {
    if (deps.auth->state().isAuthenticated) {
      if (deps.settings) deps.settings->clearPlayerAppearance();
      if (deps.room) deps.room->clearLocalPlayerAppearance();
    }
    // A guest is signed out too: the router keeps a guest away from the sign-in page, so
    // without it the guest would land back on the home page.
    deps.auth->signOut();
  }
  if (deps.navigate) deps.navigate("/login");
}

SettingsAccountButton::SettingsAccountButton(ProfileSectionDeps deps)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL), deps_(std::move(deps)) {
  set_name("settings_account_button");
  if (deps_.auth) {
    authChanges_ = deps_.auth->listen([this](const AuthState&) { rebuild(); });
  }
  rebuild();
}

void SettingsAccountButton::rebuild() {
  discardChildrenLater(*this);  // destroyed, not kept alive by a bare removal
  const bool signedIn = deps_.auth && deps_.auth->state().isAuthenticated;
  ElevatedButtonOptions options;
  options.label = signedIn ? AppStringAccessors::settingsProfileSignOutButton() : AppStringAccessors::desktopSignInOrCreate();
  options.leadingIcon = signedIn ? MaterialIcons::logout : MaterialIcons::login;
  options.expand = true;
  options.onPressed = [this] { goToSignIn(deps_); };
  auto* button = Gtk::make_managed<CustomElevatedButtonTonal>(options);
  // The sidebar is narrow at the smallest window: the longer text takes two lines, not an ellipsis.
  wrapInsteadOfEllipsis(button->label());
  pack_start(*button, false, false);
  // Signed in while the backend is away: the account keeps trying and says so here.
  // A centred line under the button that says how the account stands.
  const auto addStatusLine = [this](const std::string& text, const char* name) {
    auto* status = Gtk::make_managed<Gtk::Label>(text);
    status->set_name(name);
    status->get_style_context()->add_class("kit-row-subtitle");
    status->set_line_wrap(true);
    status->set_xalign(0.5);
    status->set_justify(Gtk::JUSTIFY_CENTER);
    status->set_margin_top(4);
    pack_start(*status, false, false);
  };
  if (deps_.auth) {
    if (auto offline = accountOfflineLine(deps_.auth->state())) {
      addStatusLine(*offline, "settings_account_offline");
    }
    // Signed out here while the sign-out has not reached the account (or has just reached it).
    const auto notice = deps_.auth->state().signOutNotice;
    if (!signedIn && notice != AuthState::SignOutNotice::none) {
      addStatusLine(notice == AuthState::SignOutNotice::owed ? AppStringAccessors::authSignOutUnconfirmedMessage()
                                                             : AppStringAccessors::authSignOutReachedMessage(),
                    "settings_account_sign_out_notice");
    }
  }
  show_all();
}

}  // namespace kestrune
