#pragma once
// The shared frame of the login and register screens: the window's title bar with the language and
// density chips, and below it, centred and at most 840 design units wide, the benefits pane and
// the form pane in the ratio 4 to 5. AuthFormPage is what both screens share: it rebuilds its form
// from every state of the account holder while its text inputs live as long as the screen.

#include <gtkmm.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "app/core/state/stream_subscription.h"
#include "app/core/views/custom_inputs.h"
#include "core/src/cloud/auth_state.h"
#include "core/src/theme/app_ui_density.h"

namespace kestrune {

class AuthCubit;
class AppLocalization;
class WindowChromeHost;

struct AuthScreenDeps {
  std::shared_ptr<AuthCubit> auth;  // required
  AppLocalization* localization = nullptr;  // none: the language chip only shows the language
  std::shared_ptr<WindowChromeHost> window;  // none: the title bar's buttons do nothing
  // The window state's density step; none: the density chip only shows the density.
  std::function<void()> cycleUiDensity;
  // The router; none: a finished flow stays on the screen.
  std::function<void(const std::string&)> navigate;
};

// Two panes side by side in the ratio 4 to 5 with a gap, together at most `maxWidth` wide and
// centred in the space they get.
class AuthPanes : public Gtk::Container {
 public:
  AuthPanes(Gtk::Widget& left, Gtk::Widget& right);
  ~AuthPanes() override;

 protected:
  void forall_vfunc(gboolean includeInternals, GtkCallback callback, gpointer data) override;
  void on_remove(Gtk::Widget* child) override;
  Gtk::SizeRequestMode get_request_mode_vfunc() const override;
  void get_preferred_width_vfunc(int& minimum, int& natural) const override;
  void get_preferred_height_vfunc(int& minimum, int& natural) const override;
  void get_preferred_height_for_width_vfunc(int width, int& minimum, int& natural) const override;
  void get_preferred_width_for_height_vfunc(int height, int& minimum, int& natural) const override;
  void on_size_allocate(Gtk::Allocation& allocation) override;

 private:
  struct Split {
    int x, leftWidth, rightX, rightWidth;
  };
  Split split(int width) const;
  Gtk::Widget* left_;
  Gtk::Widget* right_;
};

class AuthFormPage : public Gtk::Box {
 public:
  ~AuthFormPage() override;

 protected:
  explicit AuthFormPage(AuthScreenDeps deps, const char* name);
  // Builds the form for `state` into `form` (emptied before).
  virtual void buildForm(Gtk::Box& form, const AuthState& state) = 0;
  // Call at the end of the subclass constructor.
  void start();

  // A text input bound to `buffer`, named `name`; typing clears the holder's error.
  CustomTextField* field(const char* name, const Glib::RefPtr<Gtk::EntryBuffer>& buffer, TextFieldOptions options,
                         const AuthState& state);
  // The form's title and subtitle; in a build without an account service, the notice that says so
  // (its fields and its main button are then disabled: only Local Mode is offered).
  void addHeading(Gtk::Box& form, const std::string& title, const std::string& subtitle);
  void addAccountsUnavailableNotice(Gtk::Box& form);
  // A sign-out the backend has not taken yet (the other devices still signed in), or the word that
  // it reached the account: on every form the signed-out user sees, until the next sign-in.
  void addSignOutNotice(Gtk::Box& form, const AuthState& state);
  // The flow's info line ("code sent to …") in the language shown now, else `fallback`.
  static std::string infoOr(const AuthState& state, std::string fallback);
  void addErrorCard(Gtk::Box& form, const AuthState& state, const std::string& title);
  // A centred link; disabled while loading.
  void addLink(Gtk::Box& form, const char* name, IconGlyph icon, const std::string& label, bool loading,
               std::function<void()> onPressed, Gtk::Align align = Gtk::ALIGN_CENTER);
  void addPrimary(Gtk::Box& form, IconGlyph icon, const std::string& label, bool loading, std::function<void()> onPressed);
  void addGuestButton(Gtk::Box& form, bool loading);

  // A submit that ended in true: the password inputs are emptied (nothing keeps them) and, while
  // the screen is still open, the router goes to "/".
  void finishSignedIn(std::initializer_list<Glib::RefPtr<Gtk::EntryBuffer>> secrets);
  void continueAsGuest();
  void navigate(const std::string& location);
  std::shared_ptr<AuthCubit> auth() const { return deps_.auth; }
  // A callback that runs only while the screen exists.
  std::function<void(bool)> whileOpen(std::function<void(bool)> fn);

 private:
  void buildFrame();
  void rebuildForm(const AuthState& state);
  Gtk::Widget* buildBenefitsPane();
  Gtk::Widget* buildHeader();

  AuthScreenDeps deps_;
  Gtk::Box* form_ = nullptr;
  StreamSubscription subscription_;
  int localeListener_ = 0;
  AppUiDensity shownDensity_ = AppUiDensity::compact;
  sigc::connection windowChanged_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  // A request began with the focus in the form (in the input named here, if any): when its answer
  // comes, the focus goes back to the form.
  bool focusAfterRequest_ = false;
  std::string focusFieldAfterRequest_;
  // The error the form shows (its key, empty for one without), none while it shows none.
  std::optional<std::string> shownErrorKey_;
};

}  // namespace kestrune
