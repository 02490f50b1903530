/*
 * Builds the frame the account pages share: a header with language and density chips above a
 * benefits pane and a form pane, which AuthPanes lays side by side. After construction a page must
 * call start(), which builds the frame and then listens to the session holder, the language and
 * the window. Each state from the holder goes through rebuildForm, which replaces the form's
 * widgets and puts the focus back; a new language or density goes through buildFrame, which
 * replaces everything. Typed text survives both because it lives in entry buffers handed to
 * field(), not in the widgets.
 */
#include "app/features/auth/desktop_auth_scaffold.h"

#include <algorithm>

#include "app/core/theme/theme_controller.h"
#include "app/core/views/app_icon.h"
#include "app/core/views/console_chrome.h"
#include "app/core/views/custom_buttons.h"
#include "app/core/views/custom_grouped_list.h"
#include "app/core/views/custom_surfaces.h"
#include "app/core/views/kit_support.h"
#include "app/core/views/small_views.h"
#include "app/features/auth/auth_cubit.h"
#include "app/features/onboarding/onboarding_presenter.h"
#include "core/src/localization/app_localization.h"
#include "core/src/localization/app_string_accessors.h"
#include "core/src/localization/app_strings.h"
#include "core/src/theme/app_icons.h"

namespace kestrune {
namespace {

// Both widths go through Len::w before use, so they scale with the interface and are not plain
// pixels.
constexpr double kMaxRowWidth = 840;
constexpr double kPaneGap = 20;

Gtk::Label* label(const std::string& text, const char* cls, bool wrap = true) {
  auto* l = Gtk::make_managed<Gtk::Label>(text);
  l->get_style_context()->add_class(cls);
  l->set_xalign(0);
  l->set_line_wrap(wrap);
  return l;
}

// A tinted card with an icon beside a heading and its message, added to the form: the sign-in
// forms' notices and errors.
void addAuthNoticeCard(Gtk::Box& form, IconGlyph icon, Argb tint, double fillOpacity, Gtk::Label& heading,
                       Gtk::Label& message, const char* cardName) {
  auto* row = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, static_cast<int>(Len::w(10).resolve()));
  row->pack_start(*Gtk::make_managed<AppIcon>(icon, Len::r(18), tint), false, false);
  auto* texts = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 2);
  texts->pack_start(heading, false, false);
  texts->pack_start(message, false, false);
  row->pack_start(*texts, true, true);
  // Fill and border share one tint: the fill is faint (0.10 for the notices, 0.12 for errors) and
  // the border is stronger, at 0.5.
  SurfaceCardOptions look;
  look.color = tint.withOpacity(fillOpacity);
  look.borderColor = tint.withOpacity(0.5);
  auto* card = Gtk::make_managed<CustomSurfaceCard>(*row, look);
  card->set_name(cardName);
  form.pack_start(*card, false, false);
}

}  // namespace

// ---- AuthPanes ----

AuthPanes::AuthPanes(Gtk::Widget& left, Gtk::Widget& right) : left_(&left), right_(&right) {
  // Without a window of its own the container shares its parent's coordinates, which is why
  // on_size_allocate adds the allocation's x and y to the panes' positions.
  set_has_window(false);
  left.set_parent(*this);
  right.set_parent(*this);
}

// The panes were attached with set_parent, so they must be detached by hand. One that was removed
// earlier is already null here and is not detached twice.
AuthPanes::~AuthPanes() {
  if (left_) left_->unparent();
  if (right_) right_->unparent();
}

// GTK reaches the panes through this method. Each pointer is tested just before its own call,
// because a callback may remove a child and on_remove then clears the pointer.
void AuthPanes::forall_vfunc(gboolean, GtkCallback callback, gpointer data) {
  if (left_) callback(left_->gobj(), data);
  if (right_) callback(right_->gobj(), data);
}

// The pointer is cleared before the child is detached, so that measuring, allocating and
// forall_vfunc no longer touch it.
void AuthPanes::on_remove(Gtk::Widget* child) {
  if (child == left_) left_ = nullptr;
  if (child == right_) right_ = nullptr;
  if (child) child->unparent();
}

// The panes hold wrapped text, so their height follows from the width they are given.
Gtk::SizeRequestMode AuthPanes::get_request_mode_vfunc() const { return Gtk::SIZE_REQUEST_HEIGHT_FOR_WIDTH; }

// The panes' natural widths are measured but not used: the pair asks for the full scaled row
// width, or for its minimum when that is larger.
void AuthPanes::get_preferred_width_vfunc(int& minimum, int& natural) const {
  int lm = 0, ln = 0, rm = 0, rn = 0;
  if (left_) left_->get_preferred_width(lm, ln);
  if (right_) right_->get_preferred_width(rm, rn);
  const int gap = static_cast<int>(Len::w(kPaneGap).resolve());
  minimum = lm + rm + gap;
  natural = std::max(minimum, static_cast<int>(Len::w(kMaxRowWidth).resolve()));
}

// Centres a row of at most kMaxRowWidth and gives the left pane four ninths of what the gap
// leaves. With a scale of 1 and a width of 1000, the row is 840 and the panes share 820: the left
// pane starts at 80 and is 364 wide, the right one starts at 464 and is 456 wide. At a width of
// 600 the row fills it, with panes of 257 and 323. Below the gap's width the panes get zero, not a
// negative width.
AuthPanes::Split AuthPanes::split(int width) const {
  const int gap = static_cast<int>(Len::w(kPaneGap).resolve());
  const int row = std::min(width, static_cast<int>(Len::w(kMaxRowWidth).resolve()));
  const int panes = std::max(0, row - gap);
  const int leftWidth = panes * 4 / 9;
  const int x = (width - row) / 2;
  // The right pane takes the remainder instead of its own fraction, so rounding loses no pixel.
  return {x, leftWidth, x + leftWidth + gap, panes - leftWidth};
}

// Measures with the same split that on_size_allocate uses, so each height belongs to the width the
// pane will really get. The taller pane decides, and a zero width is measured as 1.
void AuthPanes::get_preferred_height_for_width_vfunc(int width, int& minimum, int& natural) const {
  const Split s = split(width);
  int lm = 0, ln = 0, rm = 0, rn = 0;
  if (left_) left_->get_preferred_height_for_width(std::max(1, s.leftWidth), lm, ln);
  if (right_) right_->get_preferred_height_for_width(std::max(1, s.rightWidth), rm, rn);
  minimum = std::max(lm, rm);
  natural = std::max(ln, rn);
}

// With no width given, the height is the one needed at the natural width.
void AuthPanes::get_preferred_height_vfunc(int& minimum, int& natural) const {
  int w = 0, n = 0;
  get_preferred_width_vfunc(w, n);
  get_preferred_height_for_width_vfunc(n, minimum, natural);
}

// The height is ignored, as it has no influence on the width of the panes.
void AuthPanes::get_preferred_width_for_height_vfunc(int, int& minimum, int& natural) const {
  get_preferred_width_vfunc(minimum, natural);
}

// Both panes get the full height, so the shorter one can align itself within it.
void AuthPanes::on_size_allocate(Gtk::Allocation& allocation) {
  set_allocation(allocation);
  const Split s = split(allocation.get_width());
  if (left_) {
    Gtk::Allocation a(allocation.get_x() + s.x, allocation.get_y(), s.leftWidth, allocation.get_height());
    left_->size_allocate(a);
  }
  if (right_) {
    Gtk::Allocation a(allocation.get_x() + s.rightX, allocation.get_y(), s.rightWidth, allocation.get_height());
    right_->size_allocate(a);
  }
}

// ---- AuthFormPage ----

AuthFormPage::AuthFormPage(AuthScreenDeps deps, const char* name)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL), deps_(std::move(deps)) {
  set_name(name);
  get_style_context()->add_class("kit-background");
}

// The flag is lowered first, so that idle calls and answers still on their way find the page
// closed. The window signal and the locale listener hold a plain pointer to this page and would
// call into it after its end if they were not cut here.
AuthFormPage::~AuthFormPage() {
  *alive_ = false;
  windowChanged_.disconnect();
  if (deps_.localization && localeListener_) deps_.localization->removeListener(localeListener_);
}

// The frame comes before the subscription because rebuildForm does nothing until form_ exists.
void AuthFormPage::start() {
  buildFrame();
  // The page opens on its form: the first empty input (the e-mail), else its main button, whatever
  // the window chose as it showed (its first control, the title bar's language chip). Not once the
  // user clicked or typed: on a busy machine this comes late, and the focus stays where they put it.
  watchUserInput(*this);
  signal_map().connect([this] {
    std::weak_ptr<bool> alive = alive_;
    // Waits for an idle moment so that the window has made its own focus choice first. By then the
    // page may be closed or hidden, hence the tests of the flag and of the mapped form.
    Glib::signal_idle().connect_once([this, alive] {
      if (auto flag = alive.lock(); flag && *flag && form_ && form_->get_mapped() && !userActedIn(*this)) {
        focusOpeningControl(*form_);
      }
    });
  });
  subscription_ = deps_.auth->listen([this](const AuthState& state) { rebuildForm(state); });
  // Every text comes from the catalogue and the density chip names the density: a new language or
  // density builds the whole screen again.
  auto rebuildSoon = [this] {
    // The rebuild waits for an idle moment because the change can come from a chip in the very
    // frame that is replaced, and its handler has to return first. The weak flag covers a page
    // closed in between.
    std::weak_ptr<bool> alive = alive_;
    Glib::signal_idle().connect_once([this, alive] {
      if (auto flag = alive.lock(); flag && *flag) buildFrame();
    });
  };
  if (deps_.localization) {
    localeListener_ = deps_.localization->addListener([rebuildSoon](std::string_view) { rebuildSoon(); });
  }
  if (deps_.window) {
    windowChanged_ = deps_.window->signal_state_changed().connect([this, rebuildSoon] {
      // Compares with the density the header last showed, so a window change that leaves the
      // density alone does not rebuild the page.
      if (deps_.window->uiDensity() != shownDensity_) rebuildSoon();
    });
  }
}

void AuthFormPage::buildFrame() {
  // A chip chosen from the keyboard (the language, the density) keeps the focus in the new frame.
  FocusKeeper keep(*this);
  // Destroyed, not only removed: a managed widget that is only removed stays alive and keeps
  // following every theme change.
  discardChildrenLater(*this);
  pack_start(*buildHeader(), false, false);

  // form_ points to the new box from here on, so rebuildForm below fills this one and never the
  // box being discarded.
  form_ = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, static_cast<int>(Len::h(12).resolve()));
  form_->set_name("auth_form");
  form_->set_valign(Gtk::ALIGN_CENTER);
  auto* panes = Gtk::make_managed<AuthPanes>(*buildBenefitsPane(), *form_);
  panes->set_valign(Gtk::ALIGN_CENTER);
  const int pad = static_cast<int>(Len::w(24).resolve());
  panes->set_margin_start(pad);
  panes->set_margin_end(pad);
  panes->set_margin_top(pad);
  panes->set_margin_bottom(pad);
  auto* scroll = Gtk::make_managed<Gtk::ScrolledWindow>();
  // There is no sideways scrolling, so the panes' minimum width counts towards the width of the
  // page. A form taller than the window scrolls.
  scroll->set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  scroll->add(*panes);
  pack_start(*scroll, true, true);
  // A new language or density brings no AuthState with it, so the form is filled from the holder's
  // present one.
  rebuildForm(deps_.auth->state());
  show_all();
}

Gtk::Widget* AuthFormPage::buildHeader() {
  auto* title = Gtk::make_managed<Gtk::Label>(AppStringAccessors::authHeaderTelemetry());
  title->get_style_context()->add_class("kit-dialog-title");
  auto* spacer = Gtk::make_managed<Gtk::Box>();
  spacer->set_hexpand(true);

  // Without a localization the chip shows the fallback locale and has no action.
  const std::string locale = deps_.localization ? deps_.localization->currentLocale() : std::string(kFallbackLocale);
  TelemetryChipOptions language;
  language.label = languageChipLabel(locale);
  language.flag = Gtk::make_managed<LanguageFlag>(locale, 16, 11);
  if (deps_.localization) {
    // The actions capture the localization and not the page, because choosing a language rebuilds
    // the frame, and the picker should not depend on it.
    AppLocalization* localization = deps_.localization;
    language.onTap = [localization] {
      showLanguagePicker(languagePickerEntries(), std::string(markedLanguageCode(localization->currentLocale())),
                         [localization](const std::string& code) { localization->setLocale(code); });
    };
  }
  auto* languageChip = Gtk::make_managed<HardwareTelemetryChip>(language);
  languageChip->set_name("auth_language_chip");

  TelemetryChipOptions density;
  // Remembered for the comparison in start(). Without a window adapter the active density is
  // shown.
  shownDensity_ = deps_.window ? deps_.window->uiDensity() : activeDensity();
  density.label = densityChipLabel(shownDensity_);
  density.icon = MaterialIcons::aspectRatio;
  // Without this action the chip only displays the density.
  if (deps_.cycleUiDensity) density.onTap = deps_.cycleUiDensity;
  auto* densityChip = Gtk::make_managed<HardwareTelemetryChip>(density);
  densityChip->set_name("auth_density_chip");

  auto* header = Gtk::make_managed<HardwareHeaderBar>(std::vector<Gtk::Widget*>{title, spacer, languageChip, densityChip},
                                                     deps_.window.get());
  header->set_name("auth_header");
  return header;
}

Gtk::Widget* AuthFormPage::buildBenefitsPane() {
  const AppColors& c = ThemeController::instance().colors();
  auto* column = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, static_cast<int>(Len::h(16).resolve()));

  auto* brand = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, static_cast<int>(Len::w(12).resolve()));
  auto* tile = Gtk::make_managed<Gtk::Box>();
  tile->get_style_context()->add_class("kit-dialog-icon-tile");
  auto* gamepad = Gtk::make_managed<AppIcon>(MaterialIcons::sportsEsports, Len::r(26), c.accent);
  tile->pack_start(*gamepad, true, true);
  tile->set_size_request(static_cast<int>(Len::r(48).resolve()), static_cast<int>(Len::r(48).resolve()));
  tile->set_valign(Gtk::ALIGN_CENTER);
  auto* names = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 2);
  names->set_valign(Gtk::ALIGN_CENTER);
  names->pack_start(*label("Kestrune Desktop", "kit-dialog-title", false), false, false);
  names->pack_start(*label(AppStringAccessors::authStationSubtitle(), "kit-dialog-subtitle"), false, false);
  brand->pack_start(*tile, false, false);
  brand->pack_start(*names, true, true);
  column->pack_start(*brand, false, false);

  struct Benefit {
    IconGlyph icon;
    std::string title, subtitle;
  };
  std::vector<Gtk::Widget*> rows;
  for (const Benefit& b : {Benefit{MaterialIcons::bolt, AppStringAccessors::authBenefitSyncTitle(),
                                   AppStringAccessors::authBenefitSyncSub()},
                           Benefit{MaterialIcons::explore, AppStringAccessors::authBenefitGyroTitle(),
                                   AppStringAccessors::authBenefitGyroSub()},
                           Benefit{MaterialIcons::wifiTethering, AppStringAccessors::authBenefitLocalTitle(),
                                   AppStringAccessors::authBenefitLocalSub()}}) {
    // The pane is narrow in a small window: a description takes more lines.
    rows.push_back(CustomGroupedListItem::standard({b.title, b.subtitle, RowLeading{b.icon, c.accent, nullptr}}, false,
                                                   nullptr, {}));
  }
  GroupedListOptions listOptions;
  listOptions.title = AppStringAccessors::authBenefitsTitle();
  column->pack_start(*Gtk::make_managed<CustomGroupedList>(rows, listOptions), false, false);

  // Packed at the end with expansion and aligned to the bottom, the tagline takes up the spare
  // height when the form pane is the taller one.
  auto* tagline = label(AppStringAccessors::authFooterTagline(), "kit-dialog-subtitle");
  tagline->set_valign(Gtk::ALIGN_END);
  column->pack_end(*tagline, true, true);

  auto* card = Gtk::make_managed<CustomSurfaceCard>(*column);
  card->set_name("auth_benefits_pane");
  return card;
}

namespace {
// The inputs to put right for a refused or failed request, by the error's catalogue key: the first
// one the form shows is taken.
std::vector<std::string> authFieldsToFix(const std::optional<std::string>& errorKey) {
  if (!errorKey) return {};
  if (*errorKey == "auth.invalidEmailError") return {"auth_email_input"};
  // The new-password input is named first, so a form that has one gets the focus there. A form
  // without it falls through to the ordinary password input.
  if (*errorKey == "auth.passwordLengthError") return {"auth_new_password_input", "auth_password_input"};
  if (*errorKey == "auth.passwordMismatchError") return {"auth_confirm_password_input"};
  if (*errorKey == "auth.invalidOtpError") return {"auth_otp_input"};
  // An error that is not tied to an input gives no names, and rebuildForm then falls back to the
  // earlier focus.
  return {};
}

// The form's inputs in reading order.
void authFormFields(Gtk::Widget& root, std::vector<CustomTextField*>& fields) {
  // Stops at a field without searching its insides. Containers are walked depth first in child
  // order, which gives the reading order.
  if (auto* fieldView = dynamic_cast<CustomTextField*>(&root)) {
    fields.push_back(fieldView);
    return;
  }
  if (auto* container = dynamic_cast<Gtk::Container*>(&root)) {
    for (Gtk::Widget* child : container->get_children()) authFormFields(*child, fields);
  }
}
}  // namespace

// Notes the focus, swaps the widgets, then decides where the focus goes. Say the user submits from
// the password input: the loading state stores "auth_password_input" and returns. If the answer is
// "auth.invalidEmailError", the focus goes to the e-mail input; if the error names no input, it
// returns to the password. A state that neither ends a request nor brings a new error only
// restores the input and caret that had the focus.
void AuthFormPage::rebuildForm(const AuthState& state) {
  if (!form_) return;
  // Keep the caret where the user types: the form is built anew, the inputs' texts live on.
  std::string focusedName;
  int caret = -1;
  bool focusInForm = false;
  // Outside a window the cast gives null, and the focus is neither read nor moved by the steps for
  // ended requests and errors.
  auto* window = dynamic_cast<Gtk::Window*>(get_toplevel());
  if (window) {
    Gtk::Widget* focus = window->get_focus();
    focusInForm = focus && focus->is_ancestor(*form_);
    if (auto* entry = dynamic_cast<Gtk::Entry*>(focus); entry && focusInForm) {
      // The focus sits on the inner entry, but field() sets the name on the surrounding
      // CustomTextField, so the search climbs until it finds one or reaches the form.
      for (Gtk::Widget* w = entry; w && w != form_; w = w->get_parent()) {
        if (dynamic_cast<CustomTextField*>(w)) {
          focusedName = w->get_name();
          break;
        }
      }
      caret = entry->get_position();
    }
  }
  // The change may come from a button of the form being replaced: it goes once that has returned.
  discardChildrenLater(*form_);
  buildForm(*form_, state);
  form_->show_all();
  std::vector<CustomTextField*> fields;
  authFormFields(*form_, fields);
  // Disabled inputs are passed over, so a name that is present but cannot take the focus counts as
  // not found.
  auto named = [&](const std::string& name) -> CustomTextField* {
    for (CustomTextField* f : fields) {
      if (f->get_name() == name && f->entry().is_sensitive()) return f;
    }
    return nullptr;
  };
  auto focusField = [](CustomTextField& f, int at) {
    // Taking the focus without selecting matters: with the text selected, the next key would
    // replace it. A position of -1 puts the caret at the end.
    f.entry().grab_focus_without_selecting();
    f.entry().set_position(at);
  };

  if (state.isLoading) {
    // The inputs wait disabled while the request runs, and the focus with them; it comes back
    // when the answer does.
    if (focusInForm) {
      focusAfterRequest_ = true;
      focusFieldAfterRequest_ = focusedName;
    }
    return;
  }
  // The stored focus is copied and cleared before use, so one request gives it back only once.
  const bool requestEnded = focusAfterRequest_;
  const std::string before = focusFieldAfterRequest_;
  focusAfterRequest_ = false;
  focusFieldAfterRequest_.clear();
  // An error counts as new when its key differs from the one shown last, so later states with the
  // same error do not pull the focus back to its input. A state without an error resets the
  // memory, and the same error can then count as new again.
  const bool newError = state.errorMessage && state.errorKey != shownErrorKey_;
  shownErrorKey_ = state.errorMessage ? state.errorKey.value_or("") : std::optional<std::string>();
  Gtk::Widget* focusNow = window ? window->get_focus() : nullptr;
  // The user put the focus elsewhere meanwhile (a title-bar chip): it stays there.
  const bool focusFree = !focusNow || focusNow->is_ancestor(*form_) || focusInForm;
  // The focus moves on two occasions: a request that took it has ended, or an input was refused
  // while the user was in the form, with no loading state in between.
  if (window && focusFree && (requestEnded || (newError && focusInForm))) {
    // A failure puts the focus on the input to put right; otherwise (or when the error names none)
    // back where it was, else on the first empty input (the next step's code), else the first.
    CustomTextField* target = nullptr;
    if (state.errorMessage) {
      for (const std::string& name : authFieldsToFix(state.errorKey)) {
        if ((target = named(name))) break;
      }
    }
    if (!target && !before.empty()) target = named(before);
    if (!target && !focusedName.empty()) target = named(focusedName);
    if (!target) {
      for (CustomTextField* f : fields) {
        if (f->entry().is_sensitive() && f->entry().get_text_length() == 0) {
          target = f;
          break;
        }
      }
    }
    if (!target) {
      for (CustomTextField* f : fields) {
        if (f->entry().is_sensitive()) {
          target = f;
          break;
        }
      }
    }
    if (target) {
      // The old caret position fits only the input it was read from; in another one the caret goes
      // to the end.
      focusField(*target, target->get_name() == focusedName ? caret : -1);
      return;
    }
  }
  // Also reached when the block above found no input to take the focus.
  if (!focusedName.empty()) {
    if (CustomTextField* same = named(focusedName)) focusField(*same, caret);
  }
}

CustomTextField* AuthFormPage::field(const char* name, const Glib::RefPtr<Gtk::EntryBuffer>& buffer,
                                     TextFieldOptions options, const AuthState& state) {
  // The buffer comes from the caller and outlives this view, which is how the typed text passes
  // from one form to the next.
  options.controller = buffer;
  // Nothing to type for where there is no account service: the notice above says so.
  options.enabled = !state.isLoading && deps_.auth->accountsAvailable();
  // The page's own handler is wrapped, not replaced: the first change after an error clears it,
  // then the handler runs. The wrapper asks the holder for its present state, because the one
  // passed in dates from when the form was built, and it calls clearError only while an error is
  // shown.
  auto userChanged = std::move(options.onChanged);
  options.onChanged = [this, userChanged](const std::string& text) {
    if (deps_.auth->state().errorMessage) deps_.auth->clearError();
    if (userChanged) userChanged(text);
  };
  auto* view = Gtk::make_managed<CustomTextField>(std::move(options));
  view->set_name(name);
  return view;
}

void AuthFormPage::addHeading(Gtk::Box& form, const std::string& title, const std::string& subtitle) {
  auto* t = label(title, "kit-dialog-title");
  t->get_style_context()->add_class("kit-form-title");
  t->set_name("auth_form_title");
  auto* s = label(subtitle, "kit-dialog-subtitle");
  s->set_name("auth_form_subtitle");
  form.pack_start(*t, false, false);
  form.pack_start(*s, false, false);
  // The notices sit directly below the heading, above whatever the form adds afterwards. Both can
  // appear together.
  if (!deps_.auth->accountsAvailable()) addAccountsUnavailableNotice(form);
  addSignOutNotice(form, deps_.auth->state());
}

void AuthFormPage::addSignOutNotice(Gtk::Box& form, const AuthState& state) {
  if (state.signOutNotice == AuthState::SignOutNotice::none) return;
  const AppColors& c = ThemeController::instance().colors();
  // Any notice other than owed is shown as reached, with the green check in place of the yellow
  // warning.
  const bool owed = state.signOutNotice == AuthState::SignOutNotice::owed;
  auto* heading = label(owed ? AppStringAccessors::authSignOutOwedTitle() : AppStringAccessors::authSignOutReachedTitle(),
                        "kit-row-title");
  heading->set_name("auth_sign_out_notice_title");
  auto* message = label(owed ? AppStringAccessors::authSignOutUnconfirmedMessage()
                             : AppStringAccessors::authSignOutReachedMessage(),
                        "kit-row-subtitle");
  message->set_name("auth_sign_out_notice_text");
  addAuthNoticeCard(form, owed ? MaterialIcons::warning : MaterialIcons::checkCircle, owed ? c.yellow : c.green, 0.10,
                    *heading, *message, "auth_sign_out_notice_card");
}

// Explains why the rest of the form is idle: the same accountsAvailable test disables the inputs
// in field() and withholds the action in addPrimary.
void AuthFormPage::addAccountsUnavailableNotice(Gtk::Box& form) {
  const AppColors& c = ThemeController::instance().colors();
  auto* heading = label(AppStringAccessors::authAccountsUnavailableTitle(), "kit-row-title");
  heading->set_name("auth_accounts_unavailable_title");
  auto* message = label(AppStringAccessors::authAccountsNotSetUpError(), "kit-row-subtitle");
  message->set_name("auth_accounts_unavailable_text");
  addAuthNoticeCard(form, MaterialIcons::info, c.cyan, 0.10, *heading, *message, "auth_accounts_unavailable_card");
}

std::string AuthFormPage::infoOr(const AuthState& state, std::string fallback) {
  // Read in the language shown now: a switch rebuilds the form with it.
  auto info = state.infoText(
      [](const std::string& key, const std::vector<std::string>& args) { return AppStrings::byKeyWith(key, args); });
  // The fallback is used when the state carries no information text.
  return info ? *info : std::move(fallback);
}

void AuthFormPage::addErrorCard(Gtk::Box& form, const AuthState& state, const std::string& title) {
  // This test also protects the unchecked dereference of errorText below, which counts on a text
  // being there whenever errorMessage is set.
  if (!state.errorMessage) return;
  const AppColors& c = ThemeController::instance().colors();
  auto* heading = label(title, "kit-row-title");
  overrideWidgetCss(*heading, "color: " + c.error.css() + ";");
  // Read in the language shown now: a switch after the error rebuilds the form with it.
  auto* message = label(*state.errorText([](const std::string& key) { return AppStrings::byKey(key); }),
                        "kit-row-subtitle");
  message->set_name("auth_error_text");
  addAuthNoticeCard(form, MaterialIcons::errorOutline, c.error, 0.12, *heading, *message, "auth_error_card");
}

void AuthFormPage::addLink(Gtk::Box& form, const char* name, IconGlyph icon, const std::string& text, bool loading,
                           std::function<void()> onPressed, Gtk::Align align) {
  TextButtonOptions options;
  options.icon = icon;
  options.label = text;
  // While a request runs the link stays in place but gets no action, so the user cannot leave for
  // another step halfway through.
  if (!loading) options.onPressed = std::move(onPressed);
  auto* link = Gtk::make_managed<CustomTextButtonStandard>(options);
  link->set_name(name);
  link->set_halign(align);
  // A long link (its question and its action, in Japanese) takes a second line in a narrow form
  // rather than losing its action to an ellipsis.
  wrapInsteadOfEllipsis(link->label(), align == Gtk::ALIGN_START ? Gtk::JUSTIFY_LEFT : Gtk::JUSTIFY_CENTER);
  form.pack_start(*link, false, false);
}

void AuthFormPage::addPrimary(Gtk::Box& form, IconGlyph icon, const std::string& text, bool loading,
                              std::function<void()> onPressed) {
  ElevatedButtonOptions options;
  options.label = text;
  options.leadingIcon = icon;
  options.isLoading = loading;
  // The action is withheld while a request runs, which prevents a second submission, and where
  // there is no account service to answer it.
  if (!loading && deps_.auth->accountsAvailable()) options.onPressed = std::move(onPressed);
  options.expand = true;
  options.raised = true;
  auto* button = Gtk::make_managed<CustomElevatedButtonFilled>(options);
  button->set_name("auth_primary_button");
  markDefaultControl(*button);
  form.pack_start(*button, false, false);
}

void AuthFormPage::addGuestButton(Gtk::Box& form, bool /*loading*/) {
  ElevatedButtonOptions options;
  options.label = AppStringAccessors::authContinueGuestButton();
  options.leadingIcon = MaterialIcons::desktopWindows;
  // Usable while a request waits on a slow network: local mode drops its answer.
  options.onPressed = [this] { continueAsGuest(); };
  options.expand = true;
  auto* button = Gtk::make_managed<CustomElevatedButtonOutlined>(options);
  button->set_name("auth_guest_button");
  // Without an account service Local Mode is the one way in: the page opens on it.
  if (!deps_.auth->accountsAvailable()) markDefaultControl(*button);
  form.pack_start(*button, false, false);
}

// Wraps an answer handler so that it is dropped once the page has closed. The wrapper holds the
// flag weakly, so a late answer does not keep it alive, and fn may use the page without a check of
// its own.
std::function<void(bool)> AuthFormPage::whileOpen(std::function<void(bool)> fn) {
  return [alive = std::weak_ptr<bool>(alive_), fn = std::move(fn)](bool ok) {
    if (auto flag = alive.lock(); flag && *flag) fn(ok);
  };
}

// The passwords and codes are wiped before navigating, because their buffers are not tied to the
// form's widgets and would keep the text. Navigation comes last, as it can replace this page.
void AuthFormPage::finishSignedIn(std::initializer_list<Glib::RefPtr<Gtk::EntryBuffer>> secrets) {
  for (const auto& buffer : secrets) buffer->set_text("");
  navigate("/");
}

// The holder is told first: the router's gate reads its guest flag, so the new mode should be in
// place when the navigation is judged.
void AuthFormPage::continueAsGuest() {
  deps_.auth->continueAsGuest();
  navigate("/");
}

// Does nothing when the page was given no navigation function.
void AuthFormPage::navigate(const std::string& location) {
  if (deps_.navigate) deps_.navigate(location);
}

}  // namespace kestrune
