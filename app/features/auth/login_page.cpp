/*
 * Fills the form pane with one of two forms, sign-in or password reset, picked anew from the
 * account holder's state at every rebuild. What the user types sits in entry buffers owned by the
 * page, so a rebuilt input shows the same text again. Buttons and Enter lead to the submit
 * methods, which read the buffers and pass the texts to the AuthCubit. The answer comes back
 * twice: as a new state that rebuilds the form, and as a bool whose true ends in finishSignedIn().
 */
#include "app/features/auth/login_page.h"

#include "app/features/auth/auth_cubit.h"
#include "core/src/localization/app_string_accessors.h"
#include "core/src/theme/app_icons.h"

namespace kestrune {

// start() belongs in the body: by then the buffers exist and buildForm() resolves to this class,
// while in the base constructor it would still be pure virtual.
LoginPage::LoginPage(AuthScreenDeps deps) : AuthFormPage(std::move(deps), "login_page") { start(); }

// The page keeps no mode of its own. Opening or leaving the reset only changes the holder's state,
// and the rebuild that follows swaps the form.
void LoginPage::buildForm(Gtk::Box& form, const AuthState& state) {
  if (state.isPasswordResetMode) {
    buildReset(form, state);
  } else {
    buildSignIn(form, state);
  }
}

// The input hands its text to the callback, which drops it: the actions take none and read
// `email_` themselves.
CustomTextField* LoginPage::emailField(const AuthState& state, std::function<void()> onSubmitted) {
  return field("auth_email_input", email_,
               {.label = AppStringAccessors::authEmailLabel(),
                .hint = AppStringAccessors::authEmailHint(),
                .prefixIcon = MaterialIcons::alternateEmail,
                .keyboardType = InputKind::emailAddress,
                .autofillHints = {"username", "email"},
                .onSubmitted = [onSubmitted = std::move(onSubmitted)](const std::string&) { onSubmitted(); }},
               state);
}

void LoginPage::buildSignIn(Gtk::Box& form, const AuthState& state) {
  const bool loading = state.isLoading;
  // A remembered sign-in the start found no session for: why the user is asked to sign in again.
  const bool noSession = state.infoKey && *state.infoKey == AuthCubit::kNoSessionKey;
  // Only the no-session key puts the info line in the subtitle's place. With any other key, or
  // none, the usual subtitle stays, so an info line of another flow does not show up here.
  addHeading(form, AppStringAccessors::authWelcomeBack(),
             noSession ? infoOr(state, AppStringAccessors::authLoginSubtitle()) : AppStringAccessors::authLoginSubtitle());
  addErrorCard(form, state, AppStringAccessors::authSignInErrorTitle());
  form.pack_start(*emailField(state, [this] { submitLogin(); }), false, false);
  form.pack_start(*field("auth_password_input", password_,
                         {.label = AppStringAccessors::authPasswordLabel(),
                          .hint = AppStringAccessors::authPasswordLabel(),
                          .prefixIcon = MaterialIcons::lock,
                          .obscureText = true,
                          .autofillHints = {"password"},
                          .onSubmitted = [this](const std::string&) { submitLogin(); }},
                         state),
                  false, false);
  // The link has a single switch for being disabled, so a build without accounts passes true here
  // even when nothing is loading.
  addLink(form, "auth_forgot_link", MaterialIcons::lock, AppStringAccessors::authForgotPasswordLink(),
          loading || !auth()->accountsAvailable(),
          [this] {
            // A code or new password typed in an earlier reset must not turn up in this one. The
            // e-mail typed so far is handed on.
            code_->set_text("");
            newPassword_->set_text("");
            auth()->openPasswordReset(email_->get_text());
          },
          Gtk::ALIGN_END);
  addPrimary(form, MaterialIcons::login, AppStringAccessors::authSignInButton(), loading, [this] { submitLogin(); });
  addGuestButton(form, loading);
  // Leaving stays possible while a sign-in waits; its answer is then dropped.
  addLink(form, "auth_create_account_link", MaterialIcons::personAdd, AppStringAccessors::authNoAccountCreateLink(),
          /*loading=*/false, [this] {
            auth()->leavePendingFlow();
            auth()->clearError();
            // Last, so that nothing here touches the page once the router has been told to leave
            // it.
            navigate("/register");
          });
}

void LoginPage::buildReset(Gtk::Box& form, const AuthState& state) {
  const bool loading = state.isLoading;
  addHeading(form, AppStringAccessors::authResetPasswordTitle(),
             infoOr(state, AppStringAccessors::authResetPasswordSubtitle()));
  addErrorCard(form, state, AppStringAccessors::authResetErrorTitle());
  // Enter sends the code; once it is sent, Enter in the new password completes the reset.
  form.pack_start(*emailField(state, [this] {
    // Asks the holder's state at the moment Enter is pressed. After the code is sent, Enter in the
    // e-mail input does nothing, so it cannot request a second code by accident.
    if (!auth()->state().passwordResetOtpSent && !auth()->state().isLoading) auth()->requestPasswordReset(email_->get_text());
  }), false, false);
  // The reset has two steps in one form: before the code is sent there is only the e-mail and the
  // button that sends it, afterwards the code, the new password and the button that completes it.
  if (state.passwordResetOtpSent) {
    // No Enter action here: the new password still follows, and Enter there completes the reset.
    form.pack_start(*field("auth_otp_input", code_,
                           {.label = AppStringAccessors::authOtpCodeLabel(),
                            .hint = AppStringAccessors::authOtpCodeHint(),
                            .prefixIcon = MaterialIcons::shield,
                            .keyboardType = InputKind::number},
                           state),
                    false, false);
    form.pack_start(*field("auth_new_password_input", newPassword_,
                           {.label = AppStringAccessors::authNewPasswordLabel(),
                            .hint = AppStringAccessors::authPasswordHint(),
                            .prefixIcon = MaterialIcons::lock,
                            .obscureText = true,
                            .onSubmitted = [this](const std::string&) { submitCompleteReset(); }},
                           state),
                    false, false);
    addPrimary(form, MaterialIcons::check, AppStringAccessors::authUpdatePasswordButton(), loading,
               [this] { submitCompleteReset(); });
  } else {
    addPrimary(form, MaterialIcons::mail, AppStringAccessors::authSendResetCodeButton(), loading,
               [this] { auth()->requestPasswordReset(email_->get_text()); });
  }
  // Going back stays possible while a request waits; its answer is then dropped.
  addLink(form, "auth_back_link", MaterialIcons::arrowBack, AppStringAccessors::authBackToSignInButton(),
          /*loading=*/false, [this] {
            // The e-mail and the sign-in password stay in their buffers, so the sign-in form comes
            // back as it was left.
            code_->set_text("");
            newPassword_->set_text("");
            auth()->cancelOtpOrResetFlow();
          });
}

// The button and Enter in either input all come here, so the guard against a second request while
// one runs sits here and not with the callers.
void LoginPage::submitLogin() {
  if (auth()->state().isLoading) return;
  // whileOpen() keeps the callback from using `this` after the screen is gone. On false the texts
  // stay, so the user can correct them and try again.
  auth()->signInWithPassword(email_->get_text(), password_->get_text(), whileOpen([this](bool ok) {
                               if (ok) finishSignedIn({password_, newPassword_});
                             }));
}

// A completed reset also signs the user in, hence the same ending as a sign-in, with the used code
// emptied as well.
void LoginPage::submitCompleteReset() {
  if (auth()->state().isLoading) return;
  auth()->completePasswordReset(email_->get_text(), newPassword_->get_text(), code_->get_text(),
                                whileOpen([this](bool ok) {
                                  if (ok) finishSignedIn({password_, newPassword_, code_});
                                }));
}

}  // namespace kestrune
