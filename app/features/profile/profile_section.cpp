#include "app/features/profile/profile_section.h"

#include <algorithm>
#include <cmath>

#include "core/src/common/ascii_number.h"
#include "app/core/pairing/pairing_room_cubit.h"
#include "app/core/services/snackbar_service.h"
#include "app/core/theme/theme_controller.h"
#include "app/core/views/app_icon.h"
#include "app/core/views/custom_buttons.h"
#include "app/core/views/custom_dialog.h"
#include "app/core/views/custom_grouped_list.h"
#include "core/src/common/text_sanitize.h"
#include "app/core/views/custom_surfaces.h"
#include "app/core/views/custom_inputs.h"
#include "app/core/views/kit_support.h"
#include "app/core/views/phrase_lines.h"
#include "app/core/views/root_navigator.h"
#include "app/core/views/small_views.h"
#include "app/features/auth/auth_cubit.h"
#include "app/features/profile/settings_account_button.h"
#include "core/src/localization/app_string_accessors.h"
#include "core/src/localization/app_strings.h"
#include "core/src/theme/app_icons.h"
#include "core/src/theme/app_typography.h"

namespace kestrune {
namespace {

int sectionPx(double designUnits) { return static_cast<int>(std::lround(Len::r(designUnits).resolve())); }

// A picture at a web address drawn into a shape; `paintBackground` when there is none (yet).
class WebPicture {
 public:
  explicit WebPicture(Gtk::Widget& owner) : owner_(owner) {}
  ~WebPicture() { alive_.reset(); }
  // `request`: who named the address (another account's row passes the stranger intake).
  void load(const std::optional<std::string>& address, const PictureRequest& request = {}) {
    if (!address || !isWebAddress(*address)) return;
    address_ = *address;
    request_ = request;
    ask();
  }
  const Glib::RefPtr<Gdk::Pixbuf>& picture() const { return picture_; }

 private:
  void ask() {
    std::weak_ptr<bool> alive = alive_;
    ImageCache::instance().load(address_, [this, alive](Glib::RefPtr<Gdk::Pixbuf> picture) {
      if (alive.expired()) return;
      if (!picture) {
        // A failure that may pass: asked again when its wait is over.
        retry_ = ImageCache::instance().whenRetryDue(address_, [this] { ask(); }, request_);
        return;
      }
      picture_ = picture;
      owner_.queue_draw();
    }, request_);
  }
  std::string address_;
  PictureRequest request_;
  ImageCache::RetryTicket retry_;
  Gtk::Widget& owner_;
  Glib::RefPtr<Gdk::Pixbuf> picture_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

void paintAccentGradient(const Cairo::RefPtr<Cairo::Context>& cr, double w, double h) {
  const AppColors& c = ThemeController::instance().colors();
  auto gradient = Cairo::LinearGradient::create(0, 0, w, 0);
  gradient->add_color_stop_rgb(0, c.accentDark.r() / 255.0, c.accentDark.g() / 255.0, c.accentDark.b() / 255.0);
  gradient->add_color_stop_rgb(1, c.cyan.r() / 255.0 * 0.6, c.cyan.g() / 255.0 * 0.6, c.cyan.b() / 255.0 * 0.6);
  cr->set_source(gradient);
  cr->rectangle(0, 0, w, h);
  cr->fill();
}

// The card's banner: the picture covering the area under a darkening gradient.
class BannerView : public Gtk::DrawingArea {
 public:
  BannerView(const std::string& address, const PictureRequest& request) : picture_(*this) {
    set_name("profile_banner");
    set_size_request(-1, sectionPx(108));
    // Wider than the page: a stranger's picture (any but the user's own) is kept no larger.
    PictureRequest drawn = request;
    if (!drawn.own) drawn.side = 1024;
    picture_.load(address, drawn);
  }

 protected:
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override {
    const double w = get_allocated_width(), h = get_allocated_height();
    if (picture_.picture()) {
      KestruneCachedImage::paintCover(cr, picture_.picture(), 0, 0, w, h);
    } else {
      paintAccentGradient(cr, w, h);
    }
    auto shade = Cairo::LinearGradient::create(0, 0, 0, h);
    shade->add_color_stop_rgba(0, 0, 0, 0, 0.05);
    shade->add_color_stop_rgba(1, 0, 0, 0, 0.72);
    cr->set_source(shade);
    cr->rectangle(0, 0, w, h);
    cr->fill();
    return true;
  }

 private:
  WebPicture picture_;
};

// The round avatar: the picture when there is one, else the initials in bold white.
class AvatarCircle : public Gtk::DrawingArea {
 public:
  AvatarCircle(const std::optional<std::string>& address, std::string initials, double diameter)
      : initials_(std::move(initials)), picture_(*this) {
    set_name("profile_avatar");
    set_size_request(sectionPx(diameter), sectionPx(diameter));
    set_valign(Gtk::ALIGN_CENTER);
    PictureRequest own;
    own.own = true;  // the user's avatar
    picture_.load(address, own);
  }
  const std::string& initials() const { return initials_; }

 protected:
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override {
    const AppColors& c = ThemeController::instance().colors();
    const double d = std::min(get_allocated_width(), get_allocated_height());
    const double ring = 2;
    cr->arc(d / 2, d / 2, d / 2, 0, 2 * M_PI);
    setSourceArgb(cr, c.white);
    cr->fill();
    cr->save();
    cr->arc(d / 2, d / 2, d / 2 - ring, 0, 2 * M_PI);
    cr->clip();
    if (picture_.picture()) {
      KestruneCachedImage::paintCover(cr, picture_.picture(), ring, ring, d - 2 * ring, d - 2 * ring);
    } else {
      setSourceArgb(cr, c.accent);
      cr->paint();
      auto layout = create_pango_layout(initials_);
      Pango::FontDescription font("Sans Bold");
      font.set_absolute_size(d * 0.36 * PANGO_SCALE);
      layout->set_font_description(font);
      int tw = 0, th = 0;
      layout->get_pixel_size(tw, th);
      setSourceArgb(cr, c.white);
      cr->move_to((d - tw) / 2, (d - th) / 2);
      layout->show_in_cairo_context(cr);
    }
    cr->restore();
    return true;
  }

 private:
  std::string initials_;
  WebPicture picture_;
};

// One background of the gallery: its picture dimmed, a check when selected, the title, under it
// "Shared by another account" for another account's row (so a row titled like an official
// background does not pass for one), and a close mark for a background the user may delete (one
// of their own).
class BackgroundTile : public Gtk::EventBox {
 public:
  // `onDelete`: none for a background the user may not delete (official, or another account's).
  BackgroundTile(const ProfileBackgroundEntity& entity, const std::string& title, BackgroundOwner owner, bool selected,
                 const PictureRequest& request, std::function<void()> onTap, std::function<void()> onDelete)
      : selected_(selected), onTap_(std::move(onTap)), picture_(*this) {
    set_name("profile_background_tile_" + entity.slug);
    set_size_request(sectionPx(132), sectionPx(54));
    set_visible_window(true);
    set_app_paintable(true);
    add_events(Gdk::BUTTON_PRESS_MASK | Gdk::BUTTON_RELEASE_MASK | Gdk::ENTER_NOTIFY_MASK);
    const AppColors& c = ThemeController::instance().colors();
    row_.set_valign(Gtk::ALIGN_END);
    row_.set_margin_start(sectionPx(8));
    row_.set_margin_end(sectionPx(6));
    row_.set_margin_bottom(sectionPx(5));
    if (selected) row_.pack_start(*Gtk::make_managed<AppIcon>(MaterialIcons::checkCircle, Len::r(13), c.white), false, false);
    const bool shared = owner == BackgroundOwner::anotherAccount;
    // A long name (German) takes the tile's second line before it is cut; under it, the mark of
    // another account's row takes the rest of the tile.
    addTileText(title_, title, "profile_background_tile_title", shared ? 1 : 2, "color: #ffffff; font-weight: 700;", 10);
    if (shared) {
      addTileText(shared_, AppStrings::layoutStudioCommunityTemplateSubtitle(), "profile_background_tile_shared", 2,
                  "color: rgba(255,255,255,0.85);", 8);
    }
    row_.pack_start(texts_, true, true);
    if (onDelete) {
      IconButtonOptions close;
      close.icon = MaterialIcons::close;
      close.size = Len::r(12);
      close.padding = Len::r(2);
      close.onPressed = std::move(onDelete);
      auto* button = Gtk::make_managed<CustomIconButtonGhost>(close, c.white);
      button->set_name("profile_background_delete_" + entity.slug);
      row_.pack_end(*button, false, false);
    }
    add(row_);
    makeKeyboardControl(*this, [this] { if (onTap_) onTap_(); }, CornerRadii::all(10));
    // Decoded and kept at the tile's size, not the picture's: two dozen public backgrounds are
    // shown at once.
    PictureRequest drawn = request;
    drawn.side = std::max(sectionPx(132), sectionPx(54));
    picture_.load(entity.imageUrl, drawn);
  }
  bool selected() const { return selected_; }
  const std::string title() const { return title_.get_text(); }

 protected:
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override {
    const AppColors& c = ThemeController::instance().colors();
    const double w = get_allocated_width(), h = get_allocated_height();
    cr->save();
    roundedRectPath(cr, 0, 0, w, h, CornerRadii::all(10));
    cr->clip();
    if (picture_.picture()) {
      KestruneCachedImage::paintCover(cr, picture_.picture(), 0, 0, w, h);
    } else {
      paintAccentGradient(cr, w, h);
    }
    cr->set_source_rgba(0, 0, 0, selected_ ? 0.25 : 0.45);
    cr->paint();
    cr->restore();
    const double border = selected_ ? 2.5 : 1;
    roundedRectPath(cr, border / 2, border / 2, w - border, h - border, CornerRadii::all(10));
    setSourceArgb(cr, selected_ ? c.accent : c.border);
    cr->set_line_width(border);
    cr->stroke();
    return Gtk::EventBox::on_draw(cr);
  }
  bool on_button_release_event(GdkEventButton* event) override {
    if (event->button == 1 && onTap_) onTap_();
    return true;
  }
  // The tile first, then its delete button.
  bool on_focus(Gtk::DirectionType direction) override { return focusSelfThenChild(*this, direction); }
  bool on_enter_notify_event(GdkEventCrossing*) override {
    setPointerCursor(get_window()->gobj(), true);
    return false;
  }

 private:
  // A line of the tile's texts on its picture, wrapped at words and cut after `lines` lines.
  void addTileText(Gtk::Label& label, const std::string& text, const char* name, int lines, const std::string& look,
                   double size) {
    label.set_text(text);
    label.set_name(name);
    wrapInsteadOfEllipsis(label, Gtk::JUSTIFY_LEFT);
    label.set_lines(lines);
    label.set_ellipsize(Pango::ELLIPSIZE_END);
    overrideWidgetCss(label, look + " font-size: " + ascii::fixed(readableTextSize(Len::r(size).resolve()), 6) + "px;");
    texts_.pack_start(label, false, false);
  }

  bool selected_;
  std::function<void()> onTap_;
  Gtk::Box row_{Gtk::ORIENTATION_HORIZONTAL, 4};
  Gtk::Box texts_{Gtk::ORIENTATION_VERTICAL, 0};
  Gtk::Label title_;
  Gtk::Label shared_;
  WebPicture picture_;
};

Gtk::Label* textLabel(const std::string& text, const char* cls, bool wrap = false) {
  auto* l = Gtk::make_managed<Gtk::Label>(text);
  l->get_style_context()->add_class(cls);
  l->set_xalign(0);
  l->set_line_wrap(wrap);
  if (wrap) {
    l->set_line_wrap_mode(Pango::WRAP_WORD_CHAR);
    keepPhrasesWhole(*l);
  } else {
    l->set_ellipsize(Pango::ELLIPSIZE_END);
  }
  return l;
}

std::string tileTitle(const ProfileBackgroundEntity& entity, const std::string& language) {
  std::string title = entity.localizedTitle(language);
  // An official preset without a title of its own in this language takes the catalogue's name for
  // it (which every language has), not the English one.
  if (title.find_first_not_of(" \t") == std::string::npos || (entity.isOfficial && title == entity.title)) {
    title = AppStrings::profileCardBgLabel(entity.slug);
  }
  return title;
}

// The picked-image block of a dialog: the file line, a clear button and the pick button.
struct PickedImage {
  std::optional<ProcessedProfileImage> image;
};

}  // namespace

ProfileSection::ProfileSection(ProfileSectionDeps deps) : Gtk::Box(Gtk::ORIENTATION_VERTICAL), deps_(std::move(deps)) {
  set_name("profile_section");
  set_spacing(sectionPx(16));
  if (!deps_.backgrounds) deps_.backgrounds = &ProfileBackgroundService::instance();
  settingsChanges_ = deps_.settings->listen([this] { scheduleRebuild(); });
  if (deps_.auth) authChanges_ = deps_.auth->listen([this](const AuthState&) { scheduleRebuild(); });
  listChanges_ = backgrounds().listen([this](const ProfileBackgroundService::List&) { scheduleRebuild(); });
  rebuild();
}

ProfileSection::~ProfileSection() { *alive_ = false; }

AuthState ProfileSection::authState() const { return deps_.auth ? deps_.auth->state() : AuthState{}; }

CustomDialogHost* ProfileSection::dialogs() const { return deps_.dialogs ? deps_.dialogs() : RootNavigator::dialogs(); }

void ProfileSection::scheduleRebuild() {
  if (rebuildPending_) return;
  rebuildPending_ = true;
  std::weak_ptr<bool> alive = alive_;
  Glib::signal_idle().connect_once([this, alive] {
    if (auto flag = alive.lock(); !flag || !*flag) return;
    rebuildPending_ = false;
    rebuild();
  });
}

void ProfileSection::rebuild() {
  backgrounds().ensureInitialized();
  discardChildrenLater(*this);  // destroyed, not kept alive by a bare removal
  const AuthState auth = authState();
  const ProfileCardView card = deps_.settings->card(auth);
  const std::string banner = backgrounds().resolveImageUrl(card.cardBackgroundId, card.bannerUrl);

  auto* cardColumn = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, sectionPx(12));
  cardColumn->pack_start(*buildCard(card, auth, banner), false, false);
  cardColumn->pack_start(*buildGallery(card, banner), false, false);
  SurfaceCardOptions look;
  look.padding = Insets{0, 0, 0, static_cast<double>(sectionPx(12))};
  auto* surface = Gtk::make_managed<CustomSurfaceCard>(*cardColumn, look);
  surface->set_name("profile_card");
  pack_start(*surface, false, false);
  pack_start(*buildAccountGroup(card, auth), false, false);
  show_all();
}

Gtk::Widget* ProfileSection::buildCard(const ProfileCardView& card, const AuthState& auth, const std::string& banner) {
  auto* overlay = Gtk::make_managed<Gtk::Overlay>();
  overlay->add(*Gtk::make_managed<BannerView>(banner, pictureRequestFor(banner, auth)));

  auto* row = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, sectionPx(12));
  row->set_valign(Gtk::ALIGN_END);
  // The row lies over the banner in a window of its own, which cuts what is drawn outside it: the
  // edit button at its end keeps room inside it for its focus ring.
  constexpr int kRingRoom = 4;
  row->set_margin_start(sectionPx(14));
  row->set_margin_end(std::max(0, sectionPx(14) - kRingRoom));
  row->set_margin_bottom(sectionPx(10));
  row->pack_start(*Gtk::make_managed<AvatarCircle>(card.avatarUrl, card.initials, 52), false, false);
  auto* names = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 2);
  names->set_valign(Gtk::ALIGN_CENTER);
  auto* name = textLabel(card.displayName, "kit-dialog-title");
  name->set_name("profile_display_name");
  overrideWidgetCss(*name, "color: #ffffff; font-weight: 800;");
  // Beside the edit button in a narrow page the line takes more lines before it is cut.
  auto* line = textLabel(profileCardSubtitle(auth), "kit-dialog-subtitle", true);
  line->set_lines(3);
  line->set_ellipsize(Pango::ELLIPSIZE_END);
  line->set_name("profile_account_line");
  overrideWidgetCss(*line, "color: rgba(255,255,255,0.8);");
  names->pack_start(*name, false, false);
  names->pack_start(*line, false, false);
  if (auto offline = accountOfflineLine(auth)) {
    auto* status = textLabel(*offline, "kit-dialog-subtitle");
    status->set_name("profile_account_offline");
    overrideWidgetCss(*status, "color: #ffd38a;");
    names->pack_start(*status, false, false);
  }
  if (auth.isAuthenticated && auth.profileEditUnsaved) {
    // The last change is on this computer only until the user signs in again.
    auto* unsaved = textLabel(AppStringAccessors::profileNotSavedMark(), "kit-dialog-subtitle", true);
    unsaved->set_name("profile_not_saved_mark");
    overrideWidgetCss(*unsaved, "color: #ffd38a;");
    names->pack_start(*unsaved, false, false);
  }
  row->pack_start(*names, true, true);
  ElevatedButtonOptions edit;
  edit.label = AppStringAccessors::profileEditProfile();
  edit.leadingIcon = MaterialIcons::edit;
  edit.onPressed = [this] { openEditProfileDialog(); };
  auto* editButton = Gtk::make_managed<CustomElevatedButtonTonal>(edit);
  editButton->set_name("profile_edit_button");
  editButton->set_valign(Gtk::ALIGN_CENTER);
  editButton->set_margin_end(kRingRoom);
  row->pack_end(*editButton, false, false);
  overlay->add_overlay(*row);
  return overlay;
}

Gtk::Widget* ProfileSection::buildGallery(const ProfileCardView& card, const std::string& banner) {
  auto* column = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, sectionPx(8));
  column->set_margin_start(sectionPx(14));
  column->set_margin_end(sectionPx(14));
  auto* header = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, sectionPx(12));
  auto* texts = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 2);
  // Beside the add button in a narrow page the heading wraps, and so does the button's label.
  texts->pack_start(*textLabel(AppStringAccessors::profileBannerSectionTitle(), "kit-row-title", true), false, false);
  texts->pack_start(*textLabel(AppStringAccessors::profileBannerSectionSubtitle(), "kit-row-subtitle", true), false, false);
  header->pack_start(*texts, true, true);
  ElevatedButtonOptions add;
  add.label = AppStringAccessors::profileBgAddCustomButton();
  add.leadingIcon = MaterialIcons::addPhotoAlternate;
  add.onPressed = [this] { openAddBackgroundDialog(); };
  auto* addButton = Gtk::make_managed<CustomElevatedButtonOutlined>(add);
  addButton->set_name("profile_add_background_button");
  wrapInsteadOfEllipsis(addButton->label());
  addButton->set_valign(Gtk::ALIGN_CENTER);
  header->pack_end(*addButton, false, false);
  column->pack_start(*header, false, false);

  auto* tiles = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, sectionPx(10));
  tiles->set_name("profile_gallery");
  const std::string language = deps_.languageCode ? deps_.languageCode() : "en";
  const AuthState auth = authState();
  for (const auto& entity : backgrounds().backgrounds()) {
    const bool selected = isBackgroundSelected(entity, card.cardBackgroundId, banner);
    // Deleting is offered for the user's own backgrounds only.
    std::function<void()> onDelete;
    const BackgroundOwner owner = backgroundOwner(entity, auth.userId);
    if (owner == BackgroundOwner::thisUser) onDelete = [this, entity] { deleteBackground(entity); };
    auto* tile = Gtk::make_managed<BackgroundTile>(entity, tileTitle(entity, language), owner, selected,
                                                   pictureRequestFor(entity.imageUrl, auth),
                                                   [this, entity] { chooseBackground(entity); }, std::move(onDelete));
    tiles->pack_start(*tile, false, false);
  }
  auto* scroll = Gtk::make_managed<Gtk::ScrolledWindow>();
  scroll->set_policy(Gtk::POLICY_AUTOMATIC, Gtk::POLICY_NEVER);
  scroll->set_name("profile_background_row");
  scrollSidewaysWithWheel(*scroll);
  scroll->set_size_request(-1, sectionPx(54) + 12);
  scroll->add(*tiles);
  column->pack_start(*scroll, false, false);
  return column;
}

Gtk::Widget* ProfileSection::buildAccountGroup(const ProfileCardView& card, const AuthState& auth) {
  const AppColors& c = ThemeController::instance().colors();
  std::vector<Gtk::Widget*> rows;
  ElevatedButtonOptions signIn;
  signIn.label = auth.isAuthenticated ? AppStringAccessors::settingsProfileSignOutButton()
                                      : AppStringAccessors::settingsProfileSignInButton();
  signIn.leadingIcon = auth.isAuthenticated ? MaterialIcons::logout : MaterialIcons::login;
  // Signing out leaves this machine's player look behind; a guest keeps theirs when going to sign in.
  signIn.onPressed = [this] { goToSignIn(deps_); };
  auto* signInButton = Gtk::make_managed<CustomElevatedButtonTonal>(signIn);
  signInButton->set_name("profile_sign_in_button");
  // Beside the row's texts in a narrow page, a long label takes two lines rather than being cut; the
  // row's subtitle, narrowed by it, may take a third.
  wrapInsteadOfEllipsis(signInButton->label());
  RowLeading leading{auth.isAuthenticated ? MaterialIcons::verifiedUser : MaterialIcons::person,
                     auth.isAuthenticated ? std::optional<Argb>(c.accent) : std::nullopt, nullptr};
  // Signed out here while the sign-out has not reached the account (or has just reached it): the
  // row says so instead of what an account is for.
  std::string subtitle = AppStringAccessors::vantorAccountSyncSubtitle();
  if (!auth.isAuthenticated && auth.signOutNotice == AuthState::SignOutNotice::owed) {
    subtitle = AppStringAccessors::authSignOutUnconfirmedMessage();
  } else if (!auth.isAuthenticated && auth.signOutNotice == AuthState::SignOutNotice::reached) {
    subtitle = AppStringAccessors::authSignOutReachedMessage();
  }
  auto* signInRow = CustomGroupedListItem::standard(
      {profileSignInRowTitle(auth, card.displayName), subtitle, leading}, false, signInButton, {});
  signInRow->set_name("profile_sign_in_row");
  rows.push_back(signInRow);

  if (auth.isAuthenticated) {
    ElevatedButtonOptions del;
    del.label = AppStringAccessors::vantorDeleteAccountConfirmButton();
    del.leadingIcon = MaterialIcons::deleteForeverOutline;
    del.onPressed = [this] { openDeleteAccountDialog(); };
    auto* deleteButton = Gtk::make_managed<CustomElevatedButtonDestructive>(del);
    deleteButton->set_name("profile_delete_account_button");
    auto* deleteRow = CustomGroupedListItem::standard(
        {AppStringAccessors::vantorDeleteAccountTitle(), AppStringAccessors::vantorDeleteAccountSubtitle(),
         RowLeading{MaterialIcons::deleteForeverOutline, c.error, nullptr}},
        false, deleteButton);
    deleteRow->set_name("profile_delete_account_row");
    rows.push_back(deleteRow);
  }
  GroupedListOptions options;
  options.title = AppStringAccessors::settingsProfileSectionAccount();
  options.icon = MaterialIcons::manageAccounts;
  auto* list = Gtk::make_managed<CustomGroupedList>(rows, options);
  list->set_name("profile_account_group");
  return list;
}

PictureRequest ProfileSection::pictureRequestFor(const std::string& address, const AuthState& auth) const {
  PictureRequest request;
  request.announcedBy = backgroundPictureHolder(backgrounds().backgrounds(), address, auth.userId);
  // The user's own only when a listed background of theirs shows it; any other (official ones, and
  // another account's, listed or not any more) is a stranger's.
  for (const auto& entity : backgrounds().backgrounds()) {
    if (text::trimmed(entity.imageUrl) == text::trimmed(address) &&
        backgroundOwner(entity, auth.userId) == BackgroundOwner::thisUser) {
      request.own = true;
    }
  }
  if (!request.announcedBy) return request;
  // Another account's: charged to that account when its row says whose it is.
  for (const auto& entity : backgrounds().backgrounds()) {
    if (entity.imageUrl == address && entity.ownerId) request.account = *entity.ownerId;
  }
  return request;
}

void ProfileSection::applyBackground(const std::string& imageUrl, const std::string& choice, bool accountKnowsIt) {
  deps_.settings->updatePlayerAppearance(std::nullopt, std::nullopt, imageUrl, choice);
  if (alive() && deps_.room) deps_.room->updateLocalPlayerAppearance(std::nullopt, std::nullopt, choice);
  if (!deps_.auth) return;
  std::weak_ptr<bool> alive = alive_;
  const std::optional<std::string> accountChoice = accountKnowsIt ? std::optional<std::string>(choice) : std::nullopt;
  deps_.auth->updateProfileDisplayName(std::nullopt, std::nullopt, imageUrl, accountChoice, [alive](AuthCubit::ProfileSave saved) {
    if (auto flag = alive.lock(); flag && *flag) showProfileSaveResult(saved, /*quietWhenSaved=*/true);
  });
}

void ProfileSection::chooseBackground(const ProfileBackgroundEntity& entity) {
  // An entry kept on this computer only goes by its address (its id is that address).
  const bool localOnly = !entity.isOfficial && entity.id == entity.imageUrl;
  applyBackground(entity.imageUrl, backgroundChoiceFor(entity), !localOnly);
}

void ProfileSection::deleteBackground(const ProfileBackgroundEntity& entity) {
  std::weak_ptr<bool> alive = alive_;
  backgrounds().deleteCustomBackground(entity, [alive](ProfileBackgroundService::Deletion deletion) {
    if (auto flag = alive.lock(); !flag || !*flag) return;
    if (deletion == ProfileBackgroundService::Deletion::removed) {
      showInfoSnackbar(AppStringAccessors::profileBgDeletedToast(), AppStringAccessors::profileBannerSectionTitle());
    } else if (deletion == ProfileBackgroundService::Deletion::refused) {
      showErrorSnackbar(AppStringAccessors::profileBackgroundsDeleteRefused(),
                        AppStringAccessors::profileBannerSectionTitle());
    } else {
      // Still listed: the backend kept it, so it would come back with the next list.
      showErrorSnackbar(AppStringAccessors::authConnectionFailedError(), AppStringAccessors::profileBannerSectionTitle());
    }
  });
}

void ProfileSection::pick(ImageBox box, ProfileBackgroundService::PickDone done) {
  if (deps_.pickImage) return deps_.pickImage(box, std::move(done));
  auto* window = dynamic_cast<Gtk::Window*>(get_toplevel());
  if (box.width == kAvatarImageBox.width && box.height == kAvatarImageBox.height) {
    backgrounds().pickAndShrinkAvatarImage(window, std::move(done));
  } else {
    backgrounds().pickAndShrinkBackgroundImage(window, std::move(done));
  }
}

}  // namespace kestrune
