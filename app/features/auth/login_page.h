#pragma once
// The sign-in screen ("/login"): sign-in, the password reset with an e-mailed code, and local mode.

#include "app/features/auth/desktop_auth_scaffold.h"

namespace kestrune {

class LoginPage : public AuthFormPage {
 public:
  explicit LoginPage(AuthScreenDeps deps);

 protected:
  void buildForm(Gtk::Box& form, const AuthState& state) override;

 private:
  void buildSignIn(Gtk::Box& form, const AuthState& state);
  void buildReset(Gtk::Box& form, const AuthState& state);
  // The same e-mail input in both modes: its text carries over.
  // Enter in it is the form's own action (`onSubmitted`).
  CustomTextField* emailField(const AuthState& state, std::function<void()> onSubmitted);
  void submitLogin();
  void submitCompleteReset();

  Glib::RefPtr<Gtk::EntryBuffer> email_ = Gtk::EntryBuffer::create();
  Glib::RefPtr<Gtk::EntryBuffer> password_ = Gtk::EntryBuffer::create();
  Glib::RefPtr<Gtk::EntryBuffer> code_ = Gtk::EntryBuffer::create();
  Glib::RefPtr<Gtk::EntryBuffer> newPassword_ = Gtk::EntryBuffer::create();
};

}  // namespace kestrune
