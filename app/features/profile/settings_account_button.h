#pragma once
// The settings sidebar's account button: "Sign Out" while signed in, else "Sign In / Create
// Account"; both sign out (a guest leaves guest mode) and go to the sign-in screen. Only a
// signed-in user leaves the player's look behind: a guest who goes to sign in keeps theirs.

#include <gtkmm.h>

#include "app/features/profile/profile_section.h"

namespace kestrune {

// What the account button and the profile section's sign-in row do.
void goToSignIn(const ProfileSectionDeps& deps);

class SettingsAccountButton : public Gtk::Box {
 public:
  explicit SettingsAccountButton(ProfileSectionDeps deps);

 private:
  void rebuild();
  ProfileSectionDeps deps_;
  StreamSubscription authChanges_;
};

}  // namespace kestrune
