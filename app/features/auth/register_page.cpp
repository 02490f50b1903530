/*
 * Leads through signing up in one or two steps: the account form and, when the holder's state
 * awaits a code, the form for the e-mailed code. The inputs' texts stay in the page's buffers
 * across the switch, so the code step can still use the e-mail typed in the first. Each step has
 * one submit method, reached by its button and by Enter. It hands the texts to the AuthCubit, and
 * a true answer ends in finishSignedIn(), which empties the secrets and moves on.
 */
#include "app/features/auth/register_page.h"

#include "app/core/services/snackbar_service.h"
#include "app/core/views/wrap_box.h"
#include "app/features/auth/auth_cubit.h"
#include "core/src/localization/app_string_accessors.h"
#include "core/src/theme/app_icons.h"

namespace kestrune {

// start() waits for the body, when the page's own members are built and buildForm() resolves to
// this class.
RegisterPage::RegisterPage(AuthScreenDeps deps) : AuthFormPage(std::move(deps), "register_page") { start(); }

// Nothing in this class switches the step by itself: the holder sets or clears
// `awaitingSignupOtp`, and the rebuild for that state brings the other form.
void RegisterPage::buildForm(Gtk::Box& form, const AuthState& state) {
  if (state.awaitingSignupOtp) {
    buildCodeStep(form, state);
  } else {
    buildAccountForm(form, state);
  }
}

// Enter in any of the four inputs submits the whole form, just as the main button does.
void RegisterPage::buildAccountForm(Gtk::Box& form, const AuthState& state) {
  const bool loading = state.isLoading;
  addHeading(form, AppStringAccessors::authCreateAccountTitle(), AppStringAccessors::authRegisterSubtitle());
  addErrorCard(form, state, AppStringAccessors::authRegisterErrorTitle());
  form.pack_start(*field("auth_display_name_input", displayName_,
                         {.label = AppStringAccessors::authDisplayNameLabel(),
                          .hint = AppStringAccessors::authDisplayNameHint(),
                          .prefixIcon = MaterialIcons::badge,
                          .keyboardType = InputKind::name,
                          .autofillHints = {"nickname", "name"},
                          .onSubmitted = [this](const std::string&) { submitRegister(); }},
                         state),
                  false, false);
  form.pack_start(*field("auth_email_input", email_,
                         {.label = AppStringAccessors::authEmailLabel(),
                          .hint = AppStringAccessors::authEmailHint(),
                          .prefixIcon = MaterialIcons::alternateEmail,
                          .keyboardType = InputKind::emailAddress,
                          .autofillHints = {"newUsername", "username", "email"},
                          .onSubmitted = [this](const std::string&) { submitRegister(); }},
                         state),
                  false, false);
  // The two password fields side by side where both hints fit whole, else one over the other.
  auto* passwords = Gtk::make_managed<WrapBox>(12, 12);
  passwords->set_name("auth_password_fields");
  // Has to go with the hexpand set on both fields below, since the setting is about expanding
  // children.
  passwords->setExpandingNeedNaturalWidth(true);
  Gtk::Widget* passwordField = field("auth_password_input", password_,
                               {.label = AppStringAccessors::authPasswordLabel(),
                                .hint = AppStringAccessors::authPasswordHint(),
                                .prefixIcon = MaterialIcons::lock,
                                .obscureText = true,
                                .autofillHints = {"newPassword"},
                                .onSubmitted = [this](const std::string&) { submitRegister(); }},
                               state);
  Gtk::Widget* confirmationField = field("auth_confirm_password_input", confirmation_,
                               {.label = AppStringAccessors::authConfirmPasswordLabel(),
                                .hint = AppStringAccessors::authConfirmPasswordHint(),
                                .prefixIcon = MaterialIcons::shield,
                                .obscureText = true,
                                .autofillHints = {"newPassword"},
                                .onSubmitted = [this](const std::string&) { submitRegister(); }},
                               state);
  for (Gtk::Widget* f : {passwordField, confirmationField}) {
    f->set_hexpand(true);
    passwords->append(*f);
  }
  form.pack_start(*passwords, false, false);
  addPrimary(form, MaterialIcons::check, AppStringAccessors::authCreateAndStartButton(), loading,
             [this] { submitRegister(); });
  addGuestButton(form, loading);
  // Leaving stays possible while a sign-up waits; its answer is then dropped.
  addLink(form, "auth_sign_in_link", MaterialIcons::login, AppStringAccessors::authAlreadyHaveAccountLink(),
          /*loading=*/false, [this] {
            // The error lives in the holder, not in the page, so one left there would outlast this
            // screen. navigate() comes last, so nothing here touches the page after the router was
            // told to leave it.
            auth()->leavePendingFlow();
            auth()->clearError();
            navigate("/login");
          });
}

// There is no e-mail input in this step: the code is checked against the address still in
// `email_`. The subtitle shows the flow's info line where there is one, else the register
// subtitle.
void RegisterPage::buildCodeStep(Gtk::Box& form, const AuthState& state) {
  const bool loading = state.isLoading;
  addHeading(form, AppStringAccessors::authVerifyEmailTitle(),
             infoOr(state, AppStringAccessors::authRegisterSubtitle()));
  addErrorCard(form, state, AppStringAccessors::authRegisterErrorTitle());
  // The only input of this step, so Enter in it can submit at once.
  form.pack_start(*field("auth_otp_input", code_,
                         {.label = AppStringAccessors::authOtpCodeLabel(),
                          .hint = AppStringAccessors::authOtpCodeHint(),
                          .prefixIcon = MaterialIcons::shield,
                          .keyboardType = InputKind::number,
                          .onSubmitted = [this](const std::string&) { submitVerifyOtp(); }},
                         state),
                  false, false);
  addPrimary(form, MaterialIcons::shield, AppStringAccessors::authVerifyCodeButton(), loading,
             [this] { submitVerifyOtp(); });
  addLink(form, "auth_back_link", MaterialIcons::arrowBack, AppStringAccessors::authBackToSignInButton(),
          /*loading=*/false, [this] {
            // Going back gives up the sign-up: the typed code is emptied and the flow cancelled
            // before the router is asked for the sign-in screen.
            code_->set_text("");
            auth()->cancelOtpOrResetFlow();
            auth()->clearError();
            navigate("/login");
          });
}

// The button and the Enter key of every input come here, so the check for a running request is
// made once, in this place.
void RegisterPage::submitRegister() {
  if (auth()->state().isLoading) return;
  // The texts go over as typed. This page does not compare the two passwords, which is why the
  // confirmation is passed along.
  auth()->signUpWithPassword(email_->get_text(), displayName_->get_text(), password_->get_text(),
                             confirmation_->get_text(), whileOpen([this](bool ok) {
                               // Nothing to do on false: an error, or the step that asks for the
                               // code, reaches the screen through the state and its rebuild.
                               if (!ok) return;
                               // Signed up, and the account's profile not written yet: said on the way in.
                               const auto& state = auth()->state();
                               // Comparing optionals needs no check for an empty key: it simply
                               // equals neither. For example, with
                               // "auth.signupProfilePendingMessage" and a message set, the warning
                               // is shown and the sign-in goes on; with no key, it goes on without
                               // a word.
                               const bool profileNotSaved =
                                   state.infoKey == std::optional<std::string>("auth.signupProfilePendingMessage") ||
                                   state.infoKey == std::optional<std::string>("profile.accountRefusedUpdateToast");
                               // Key and message are separate optionals, so the message is tested
                               // before it is read.
                               if (profileNotSaved && state.infoMessage) {
                                 showWarningSnackbar(*state.infoMessage);
                               }
                               // After the warning, because this call empties the password inputs
                               // and sends the router to the next screen. The sign-up itself
                               // succeeded, so an unsaved profile does not hold the user back.
                               finishSignedIn({password_, confirmation_});
                             }));
}

// Takes the e-mail from the account form's buffer, which must therefore keep its text until the
// code is accepted.
void RegisterPage::submitVerifyOtp() {
  if (auth()->state().isLoading) return;
  // The passwords are still in their buffers from the first step, as only a true answer there
  // empties them; here they go together with the code. On false all of it stays, so the code can
  // be typed again.
  auth()->verifySignupOtp(email_->get_text(), code_->get_text(), whileOpen([this](bool ok) {
                            if (ok) finishSignedIn({password_, confirmation_, code_});
                          }));
}

}  // namespace kestrune
