#pragma once
// The sign-up screen ("/register"): the account form, then the e-mailed 6-digit code, and local mode.

#include "app/features/auth/desktop_auth_scaffold.h"

namespace kestrune {

class RegisterPage : public AuthFormPage {
 public:
  explicit RegisterPage(AuthScreenDeps deps);

 protected:
  void buildForm(Gtk::Box& form, const AuthState& state) override;

 private:
  void buildAccountForm(Gtk::Box& form, const AuthState& state);
  void buildCodeStep(Gtk::Box& form, const AuthState& state);
  void submitRegister();
  void submitVerifyOtp();

  Glib::RefPtr<Gtk::EntryBuffer> displayName_ = Gtk::EntryBuffer::create();
  Glib::RefPtr<Gtk::EntryBuffer> email_ = Gtk::EntryBuffer::create();
  Glib::RefPtr<Gtk::EntryBuffer> password_ = Gtk::EntryBuffer::create();
  Glib::RefPtr<Gtk::EntryBuffer> confirmation_ = Gtk::EntryBuffer::create();
  Glib::RefPtr<Gtk::EntryBuffer> code_ = Gtk::EntryBuffer::create();
};

}  // namespace kestrune
