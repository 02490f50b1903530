// The profile section's three dialogs: edit profile, add a card background, delete the account.
#include <cmath>

#include "app/core/pairing/pairing_room_cubit.h"
#include "app/core/services/snackbar_service.h"
#include "app/core/theme/theme_controller.h"
#include "app/core/views/accessible_names.h"
#include "app/core/pictures/image_cache.h"
#include "app/core/views/app_icon.h"
#include "app/core/views/custom_buttons.h"
#include "app/core/views/custom_dialog.h"
#include "app/core/views/custom_inputs.h"
#include "app/core/views/kit_support.h"
#include "app/core/views/phrase_lines.h"
#include "app/core/views/small_views.h"
#include "app/core/util/image_decode.h"
#include "app/features/auth/auth_cubit.h"
#include "app/features/profile/profile_section.h"
#include "core/src/cloud/backend_error.h"
#include "core/src/common/text_sanitize.h"
#include "core/src/localization/app_string_accessors.h"
#include "core/src/theme/app_icons.h"

namespace kestrune {
namespace {

int dialogPx(double designUnits) { return static_cast<int>(std::lround(Len::r(designUnits).resolve())); }

// A preview is drawn far smaller than this.
constexpr ImageBox kPreviewKeptBox{2048, 2048};

// A picked image drawn cover-fitted (round for the avatar), else a stand-in.
class PickedPreview : public Gtk::DrawingArea {
 public:
  // The stand-in shows until the picture is decoded, on the picture workers like every picked file.
  PickedPreview(const ProcessedProfileImage& image, bool round, int width, int height) : round_(round) {
    set_size_request(width, height);
    std::weak_ptr<bool> alive = alive_;
    // A GIF is kept as it was picked: its bytes are a stranger's, so it is decoded in the helper.
    decodePictureIsolatedAsync(std::make_shared<const std::vector<std::uint8_t>>(image.bytes), ImageDecodeLimits{},
                               kPreviewKeptBox, [this, alive](ValueOrError<DecodedPicture> decoded) {
                                 if (alive.expired() || !decoded) return;
                                 picture_ = toPixbuf(decoded.value->pixels);
                                 queue_draw();
                               });
  }
  ~PickedPreview() override { alive_.reset(); }

 protected:
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override {
    const AppColors& c = ThemeController::instance().colors();
    const double w = get_allocated_width(), h = get_allocated_height();
    cr->save();
    if (round_) {
      cr->arc(w / 2, h / 2, std::min(w, h) / 2, 0, 2 * M_PI);
    } else {
      roundedRectPath(cr, 0, 0, w, h, CornerRadii::all(10));
    }
    cr->clip();
    setSourceArgb(cr, c.surfaceSunken);
    cr->paint();
    if (picture_) KestruneCachedImage::paintCover(cr, picture_, 0, 0, w, h);
    cr->restore();
    return true;
  }

 private:
  Glib::RefPtr<Gdk::Pixbuf> picture_;
  bool round_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace

void showProfileSaveResult(AuthCubit::ProfileSave saved, bool quietWhenSaved) {
  if (saved == AuthCubit::ProfileSave::notSavedToAccount) {
    showWarningSnackbar(AppStringAccessors::profileNotSavedToAccountToast(), AppStringAccessors::profilePageTitle());
  } else if (saved == AuthCubit::ProfileSave::accountUpdatePending) {
    showWarningSnackbar(AppStringAccessors::profileAccountUpdatePendingToast(), AppStringAccessors::profilePageTitle());
  } else if (saved == AuthCubit::ProfileSave::accountRefused) {
    showWarningSnackbar(AppStringAccessors::profileAccountRefusedUpdateToast(), AppStringAccessors::profilePageTitle());
  } else if (saved == AuthCubit::ProfileSave::sessionEnded) {
    showWarningSnackbar(AppStringAccessors::profileSessionEndedToast(), AppStringAccessors::profilePageTitle());
  } else if (!quietWhenSaved) {
    showSuccessSnackbar(AppStringAccessors::profileSavedToast(), AppStringAccessors::profilePageTitle());
  }
}

namespace {

// What an upload failure tells the user: sign in first, a picture this computer refused, an
// upload that timed out or that the backend refused, or no connection.
void showUploadError(const std::string& why, const std::string& title) {
  if (why == ProfileBackgroundService::kSignInToUpload) {
    showErrorSnackbar(AppStringAccessors::profileSignInToUploadToast(), title);
  } else if (why == ProfileBackgroundService::kPictureRefusedHere) {
    showErrorSnackbar(AppStringAccessors::profileImageRefusedHereToast(), title);
  } else if (saysTimedOut(why)) {
    showErrorSnackbar(AppStringAccessors::profileUploadTimedOutToast(), title);
  } else if (why == ProfileBackgroundService::kUploadRefused) {
    showErrorSnackbar(AppStringAccessors::profileUploadRefusedToast(), title);
  } else {
    showErrorSnackbar(AppStringAccessors::profileUploadImageFailedToast(), title);
  }
}

// The image picker of a dialog: a preview, the line naming the picked file with the button that
// drops it, and the button that picks one. It keeps the picked image while the dialog is open.
class PickerBlock : public Gtk::Box {
 public:
  using Pick = std::function<void(ImageBox, ProfileBackgroundService::PickDone)>;
  // `avatarAddress`: the avatar form (a round preview beside the buttons) showing that address
  // until a file is picked; none: the background form (a wide preview above them).
  PickerBlock(Pick pick, ImageBox box, std::optional<std::string> avatarAddress, std::string errorTitle,
              std::function<void(const ProcessedProfileImage&)> onPicked = {})
      : Gtk::Box(avatarAddress ? Gtk::ORIENTATION_HORIZONTAL : Gtk::ORIENTATION_VERTICAL, dialogPx(8)),
        pick_(std::move(pick)), box_(box), avatarAddress_(std::move(avatarAddress)),
        errorTitle_(std::move(errorTitle)), onPicked_(std::move(onPicked)) {
    fill();
  }
  ~PickerBlock() override { *alive_ = false; }
  const std::optional<ProcessedProfileImage>& image() const { return image_; }

 private:
  // Rebuilt on the loop's next turn: the press that asks for it comes from a child being replaced.
  void refillSoon() {
    std::weak_ptr<bool> alive = alive_;
    Glib::signal_idle().connect_once([this, alive] {
      if (auto flag = alive.lock(); flag && *flag) fill();
    });
  }

  void fill() {
    discardChildrenLater(*this);  // destroyed, not kept alive by a bare removal
    Gtk::Box* column = this;
    if (avatarAddress_) {
      Gtk::Widget* preview = nullptr;
      if (image_) {
        preview = Gtk::make_managed<PickedPreview>(*image_, true, dialogPx(44), dialogPx(44));
      } else if (!avatarAddress_->empty()) {
        preview = Gtk::make_managed<KestruneCachedImage>(*avatarAddress_, dialogPx(44), dialogPx(44),
                                                         Gtk::make_managed<AppIcon>(MaterialIcons::person, Len::r(22)),
                                                         std::nullopt, false, /*own=*/true);
      } else {
        preview = Gtk::make_managed<AppIcon>(MaterialIcons::person, Len::r(26));
      }
      pack_start(*preview, false, false);
      column = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 4);
      pack_start(*column, true, true);
    } else if (image_) {
      pack_start(*Gtk::make_managed<PickedPreview>(*image_, false, -1, dialogPx(76)), false, false);
    }
    ElevatedButtonOptions choose;
    choose.label = image_ ? AppStringAccessors::profileChangeImageFileButton()
                          : AppStringAccessors::profilePickImageFileButton();
    choose.leadingIcon = MaterialIcons::folderOpen;
    choose.onPressed = [this] {
      std::weak_ptr<bool> alive = alive_;
      pick_(box_, [this, alive](ValueOrError<std::optional<ProcessedProfileImage>> picked) {
        if (auto flag = alive.lock(); !flag || !*flag) return;
        if (!picked) {
          // Read and decoded here: the picture was refused on this computer, nothing was sent.
          showErrorSnackbar(AppStringAccessors::profileImageRefusedHereToast(), errorTitle_);
          return;
        }
        if (!*picked.value) return;
        image_ = std::move(**picked.value);
        if (onPicked_) onPicked_(*image_);
        refillSoon();
      });
    };
    auto* chooseButton = Gtk::make_managed<CustomElevatedButtonOutlined>(choose);
    chooseButton->set_name("profile_pick_image_button");
    chooseButton->set_halign(Gtk::ALIGN_START);
    if (image_) {
      auto* meta = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 4);
      auto* line = Gtk::make_managed<Gtk::Label>(AppStringAccessors::profileSelectedImageMeta(
          image_->fileName, image_->width, image_->height, image_->sizeKbLabel()));
      line->get_style_context()->add_class("kit-row-subtitle");
      line->set_name("profile_picked_image_meta");
      line->set_ellipsize(Pango::ELLIPSIZE_MIDDLE);
      line->set_xalign(0);
      meta->pack_start(*line, true, true);
      IconButtonOptions clear;
      clear.icon = MaterialIcons::close;
      clear.tooltip = AppStringAccessors::profileClearSelectedFileTooltip();
      clear.onPressed = [this] {
        image_.reset();
        refillSoon();
      };
      auto* clearButton = Gtk::make_managed<CustomIconButtonGhost>(clear);
      clearButton->set_name("profile_clear_picked_image");
      meta->pack_start(*clearButton, false, false);
      if (avatarAddress_) {
        column->pack_start(*chooseButton, false, false);
        column->pack_start(*meta, false, false);
      } else {
        column->pack_start(*meta, false, false);
        column->pack_start(*chooseButton, false, false);
      }
    } else {
      column->pack_start(*chooseButton, false, false);
    }
    show_all();
  }

  Pick pick_;
  ImageBox box_;
  std::optional<std::string> avatarAddress_;
  std::string errorTitle_;
  std::function<void(const ProcessedProfileImage&)> onPicked_;
  std::optional<ProcessedProfileImage> image_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// Whether the picture the user names at `address` shows: fetched and decoded as the user's own
// picture is for the views that draw it. `done` runs on the UI thread.
void tryOwnPicture(const std::string& address, bool avatar, std::function<void(bool)> done) {
  PictureRequest request;
  request.own = true;
  request.thumbnail = avatar;
  request.side = avatar ? 0 : 1024;
  ImageCache::instance().load(
      text::trimmed(address), [done = std::move(done)](Glib::RefPtr<Gdk::Pixbuf> picture) { done(static_cast<bool>(picture)); },
      request);
}

// The dialog's content while it is shown, or null once it is gone (closed, or replaced by another
// dialog): a weak pointer the returned holder lets go of with it.
std::shared_ptr<GtkWidget*> whileShown(Gtk::Widget& content) {
  auto live = std::shared_ptr<GtkWidget*>(new GtkWidget*(GTK_WIDGET(content.gobj())), [](GtkWidget** widget) {
    if (*widget) g_object_remove_weak_pointer(G_OBJECT(*widget), reinterpret_cast<gpointer*>(widget));
    delete widget;
  });
  g_object_add_weak_pointer(G_OBJECT(*live), reinterpret_cast<gpointer*>(live.get()));
  return live;
}

// Cancel and Close close the dialog once, while it is still shown (not after it closed here or was
// replaced by another dialog).
void closeOnceWhileShown(DialogOptions& options, CustomDialogHost* host, std::shared_ptr<bool> shown,
                         std::shared_ptr<GtkWidget*> live) {
  auto dismiss = [host, shown = std::move(shown), live = std::move(live)] {
    if (!*shown || !*live) return;
    *shown = false;
    host->close();
  };
  options.onCancel = dismiss;
  options.onClose = dismiss;
}

}  // namespace

void ProfileSection::openEditProfileDialog() {
  CustomDialogHost* host = dialogs();
  if (!host) return;
  const ProfileCardView card = deps_.settings->card(authState());
  const std::string avatarAddress = card.avatarUrl.value_or("");

  auto name = Gtk::EntryBuffer::create(card.displayName);
  auto avatar = Gtk::EntryBuffer::create(avatarAddress);

  auto* content = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, dialogPx(12));
  auto* nameField = Gtk::make_managed<CustomTextField>(TextFieldOptions{.controller = name,
                                                                       .label = AppStringAccessors::profileDisplayNameLabel(),
                                                                       .hint = AppStringAccessors::profileDisplayNameHint(),
                                                                       .prefixIcon = MaterialIcons::person});
  nameField->set_name("profile_display_name_input");
  content->pack_start(*nameField, false, false);
  auto* picker = Gtk::make_managed<PickerBlock>([this](ImageBox box, ProfileBackgroundService::PickDone done) { pick(box, std::move(done)); },
                                                 kAvatarImageBox, avatarAddress, AppStringAccessors::profilePageTitle());
  picker->set_name("profile_avatar_picker");
  content->pack_start(*picker, false, false);
  auto* avatarError = Gtk::make_managed<Gtk::Label>();
  auto* avatarField = Gtk::make_managed<CustomTextField>(TextFieldOptions{.controller = avatar,
                                                                         .label = AppStringAccessors::profileAvatarUrlLabel(),
                                                                         .hint = AppStringAccessors::profileAvatarUrlHint(),
                                                                         .prefixIcon = MaterialIcons::publicGlobe,
                                                                         .keyboardType = InputKind::url,
                                                                         .onChanged = [avatarError](const std::string&) {
                                                                           avatarError->hide();
                                                                         }});
  avatarField->set_name("profile_avatar_url_input");
  content->pack_start(*avatarField, false, false);
  // An address that is not one the program fetches (a local path, another scheme) is refused here:
  // nothing was uploaded, and the account would show nothing.
  avatarError->set_name("profile_avatar_url_error");
  avatarError->set_xalign(0);
  avatarError->set_line_wrap(true);
  keepPhrasesWhole(*avatarError);
  avatarError->get_style_context()->add_class("kit-row-subtitle");
  overrideWidgetCss(*avatarError, "color: " + ThemeController::instance().colors().error.css() + ";");
  avatarError->set_no_show_all(true);
  content->pack_start(*avatarError, false, false);

  std::weak_ptr<bool> alive = alive_;
  DialogOptions options;
  options.title = AppStringAccessors::profileEditProfile();
  options.message = AppStringAccessors::profileEditProfileDesc();
  options.icon = MaterialIcons::person;
  options.content = content;
  options.confirmLabel = AppStringAccessors::profileSaveButton();
  options.cancelLabel = AppStringAccessors::commonCancel();
  // While a picked picture uploads the dialog stays open with what was typed, its fields out of
  // reach; a refused upload gives them back for another try, a done one closes it and saves.
  auto shown = std::make_shared<bool>(true);
  auto uploading = std::make_shared<bool>(false);
  auto liveContent = whileShown(*content);
  closeOnceWhileShown(options, host, shown, liveContent);
  options.onConfirm = [this, alive, host, name, avatar, avatarError, picker, card, liveContent, shown, uploading] {
    if (*uploading || !*shown || !*liveContent) return;
    const std::string typedName = name->get_text();
    const std::string typedAvatar = avatar->get_text();
    std::optional<ProcessedProfileImage> image = picker->image();
    const auto why = image || text::trimmed(typedAvatar).empty() ? std::nullopt : imageAddressRefusal(typedAvatar);
    if (why) {
      // Still open, with what was typed and why it is refused; nothing is saved.
      avatarError->set_text(*why);
      avatarError->show();
      return;
    }
    auto save = [this, alive, typedName, card](const std::string& avatarAddress) {
      const ProfileEdit edit = profileEditToSave(typedName, avatarAddress, card);
      deps_.settings->updatePlayerAppearance(edit.displayName, edit.avatarUrl, std::nullopt, std::nullopt);
      if (alive.expired()) return;
      if (deps_.room) deps_.room->updateLocalPlayerAppearance(edit.displayName, edit.avatarUrl, std::nullopt);
      if (!edit.changesSomething() || !deps_.auth) {
        showSuccessSnackbar(AppStringAccessors::profileSavedToast(), AppStringAccessors::profilePageTitle());
        return;
      }
      // The toast waits for the account's answer: a write the backend refused or never got is
      // not reported as done.
      deps_.auth->updateProfileDisplayName(edit.displayName, edit.avatarUrl, std::nullopt, std::nullopt,
                                           [alive](AuthCubit::ProfileSave saved) {
                                             if (alive.expired()) return;
                                             showProfileSaveResult(saved, /*quietWhenSaved=*/false);
                                           });
    };
    const bool newAddress = !image && !text::trimmed(typedAvatar).empty() &&
                            text::trimmed(typedAvatar) != text::trimmed(card.avatarUrl.value_or(""));
    if (!image && !newAddress) {
      *shown = false;
      host->close();
      return save(typedAvatar);
    }
    if (newAddress) {
      // A new address is saved and shared only once its picture shows; while it is tried the
      // dialog stays open with its fields out of reach.
      *uploading = true;
      gtk_widget_set_sensitive(*liveContent, FALSE);
      tryOwnPicture(typedAvatar, /*avatar=*/true,
                    [alive, host, save, liveContent, shown, uploading, avatarError, typedAvatar](bool shows) {
                      *uploading = false;
                      // Closed meanwhile (by the user, or by another dialog): nothing is saved.
                      if (alive.expired() || !*shown || !*liveContent) return;
                      gtk_widget_set_sensitive(*liveContent, TRUE);
                      if (!shows) {
                        avatarError->set_text(AppStringAccessors::profileBackgroundsCannotShowError());
                        avatarError->show();
                        return;
                      }
                      *shown = false;
                      host->close();
                      save(typedAvatar);
                    });
      return;
    }
    *uploading = true;
    gtk_widget_set_sensitive(*liveContent, FALSE);
    backgrounds().uploadAvatarBytes(
        image->bytes, image->extension,
        [alive, host, save, liveContent, shown, uploading](ValueOrError<std::string> address) {
          *uploading = false;
          if (!address) {
            if (alive.expired()) return;
            // Still open, with what was typed.
            if (*shown && *liveContent) gtk_widget_set_sensitive(*liveContent, TRUE);
            showUploadError(address.error, AppStringAccessors::profilePageTitle());
            return;
          }
          // Closed meanwhile (by the user, or by another dialog): nothing is saved.
          if (!*shown || !*liveContent) return;
          *shown = false;
          if (!alive.expired()) host->close();
          save(*address.value);
        });
  };
  auto* dialog = Gtk::make_managed<CustomDialog>(options);
  dialog->set_name("profile_edit_dialog");
  host->show(*dialog);
}

void ProfileSection::openAddBackgroundDialog() {
  CustomDialogHost* host = dialogs();
  if (!host) return;
  auto title = Gtk::EntryBuffer::create();
  auto address = Gtk::EntryBuffer::create();
  // Only an account shares with the community catalogue: a guest's background stays on this
  // computer, and the dialog says so instead of offering a switch that cannot work.
  const bool canShare = authState().isAuthenticated;
  auto isPublic = std::make_shared<bool>(canShare);

  auto* content = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, dialogPx(12));
  auto* titleField = Gtk::make_managed<CustomTextField>(TextFieldOptions{.controller = title,
                                                                        .label = AppStringAccessors::profileBgTitleLabel(),
                                                                        .hint = AppStringAccessors::profileBgTitleHint(),
                                                                        .prefixIcon = MaterialIcons::badge});
  titleField->set_name("profile_background_title_input");
  content->pack_start(*titleField, false, false);
  // A picked file names an empty title field: its name without the extension, "_" as spaces.
  auto* picker = Gtk::make_managed<PickerBlock>(
      [this](ImageBox box, ProfileBackgroundService::PickDone done) { pick(box, std::move(done)); }, kBackgroundImageBox,
      std::nullopt, AppStringAccessors::profileBannerSectionTitle(), [title](const ProcessedProfileImage& image) {
        if (title->get_text().find_first_not_of(" \t") == std::string::npos) title->set_text(titleFromFileName(image.fileName));
      });
  picker->set_name("profile_background_picker");
  content->pack_start(*picker, false, false);
  auto* error = Gtk::make_managed<Gtk::Label>();
  auto* addressField = Gtk::make_managed<CustomTextField>(
      TextFieldOptions{.controller = address,
                       .label = AppStringAccessors::profileBgImageUrlLabel(),
                       .hint = AppStringAccessors::profileBgImageUrlHint(),
                       .prefixIcon = MaterialIcons::publicGlobe,
                       .keyboardType = InputKind::url,
                       .onChanged = [error](const std::string&) { error->hide(); }});
  addressField->set_name("profile_background_url_input");
  content->pack_start(*addressField, false, false);
  error->set_name("profile_background_url_error");
  error->set_xalign(0);
  error->set_line_wrap(true);
  keepPhrasesWhole(*error);
  error->get_style_context()->add_class("kit-row-subtitle");
  overrideWidgetCss(*error, "color: " + ThemeController::instance().colors().error.css() + ";");
  error->set_no_show_all(true);
  content->pack_start(*error, false, false);
  auto* shareRow = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, dialogPx(10));
  shareRow->pack_start(*Gtk::make_managed<AppIcon>(MaterialIcons::publicGlobe, Len::r(18)), false, false);
  auto* shareLabel = Gtk::make_managed<Gtk::Label>(AppStringAccessors::profileBgSharePublicLabel());
  shareLabel->get_style_context()->add_class("kit-row-title");
  shareLabel->set_xalign(0);
  shareRow->pack_start(*shareLabel, true, true);
  auto* share = Gtk::make_managed<Gtk::Switch>();
  share->set_name("profile_background_public_switch");
  share->get_style_context()->add_class("kit-switch");
  ringWholeControl(*share, 3);
  share->set_active(canShare);
  share->set_sensitive(canShare);
  share->property_active().signal_changed().connect([share, isPublic] { *isPublic = share->get_active(); });
  share->set_valign(Gtk::ALIGN_CENTER);
  // A screen reader names the switch by the line beside it.
  captionControl(*shareLabel, *share);
  shareRow->pack_end(*share, false, false);
  content->pack_start(*shareRow, false, false);
  if (!canShare) {
    auto* needsAccount = Gtk::make_managed<Gtk::Label>(AppStringAccessors::profileBackgroundsShareNeedsAccount());
    needsAccount->set_name("profile_background_share_needs_account");
    needsAccount->set_xalign(0);
    needsAccount->set_line_wrap(true);
    keepPhrasesWhole(*needsAccount);
    needsAccount->get_style_context()->add_class("kit-row-subtitle");
    content->pack_start(*needsAccount, false, false);
  }

  std::weak_ptr<bool> alive = alive_;
  DialogOptions options;
  options.title = AppStringAccessors::profileBgAddCustomDialogTitle();
  options.message = AppStringAccessors::profileBgAddCustomDialogDesc();
  options.icon = MaterialIcons::addPhotoAlternate;
  options.content = content;
  options.confirmLabel = AppStringAccessors::profileBgAddCustomButton();
  options.cancelLabel = AppStringAccessors::commonCancel();
  // While a named picture is tried the dialog stays open, its fields out of reach.
  auto shown = std::make_shared<bool>(true);
  auto trying = std::make_shared<bool>(false);
  auto liveContent = whileShown(*content);
  closeOnceWhileShown(options, host, shown, liveContent);
  // Adds what the dialog names and closes it.
  auto add = std::make_shared<std::function<void()>>();
  options.onConfirm = [alive, address, picker, error, shown, trying, liveContent, add] {
    if (*trying || !*shown || !*liveContent) return;
    const std::string typedAddress = address->get_text();
    if (!picker->image()) {
      if (const auto why = imageAddressRefusal(typedAddress)) {
        // Refused, and said why: the dialog stays open with what was typed.
        error->set_text(*why);
        error->show();
        return;
      }
      // Added (and shared) only once its picture shows.
      *trying = true;
      gtk_widget_set_sensitive(*liveContent, FALSE);
      tryOwnPicture(typedAddress, /*avatar=*/false, [alive, shown, trying, liveContent, error, add](bool shows) {
        *trying = false;
        if (alive.expired() || !*shown || !*liveContent) return;  // closed meanwhile: nothing is added
        gtk_widget_set_sensitive(*liveContent, TRUE);
        if (!shows) {
          error->set_text(AppStringAccessors::profileBackgroundsCannotShowError());
          error->show();
          return;
        }
        (*add)();
      });
      return;
    }
    (*add)();
  };
  *add = [this, alive, host, title, address, picker, isPublic, shown] {
    const std::string typedTitle = title->get_text();
    const std::string typedAddress = address->get_text();
    std::optional<ProcessedProfileImage> image = picker->image();
    const bool shared = *isPublic;
    *shown = false;
    host->close();
    // Why the account did not take the background, when it did not: the toast says so instead of
    // reporting a plain success.
    auto notShared = std::make_shared<std::optional<std::string>>();
    auto applied = [this, alive, notShared](const ProfileBackgroundEntity& added) {
      applyBackground(added.imageUrl, added.imageUrl, /*accountKnowsIt=*/!notShared->has_value());
      if (alive.expired()) return;
      if (*notShared) {
        showWarningSnackbar(AppStringAccessors::profileBackgroundsNotSharedToast(**notShared),
                            AppStringAccessors::profileBannerSectionTitle());
      } else {
        showSuccessSnackbar(AppStringAccessors::profileBgAddedToast(), AppStringAccessors::profileBannerSectionTitle());
      }
    };
    auto heardWhy = [notShared](const std::string& reason) { *notShared = reason; };
    if (!image) {
      backgrounds().addCustomBackground(
          typedAddress, shared, typedTitle,
          [applied](std::optional<ProfileBackgroundEntity> added) {
            if (added) applied(*added);
          },
          heardWhy);
      return;
    }
    backgrounds().uploadAndAddCustomBackground(
        image->bytes, image->extension, shared, typedTitle,
        [alive, applied](ValueOrError<ProfileBackgroundEntity> added) {
          if (!added) {
            if (!alive.expired()) showUploadError(added.error, AppStringAccessors::profileBannerSectionTitle());
            return;
          }
          applied(*added.value);
        },
        heardWhy);
  };
  auto* dialog = Gtk::make_managed<CustomDialog>(options);
  dialog->set_name("profile_add_background_dialog");
  host->show(*dialog);
}

void ProfileSection::openDeleteAccountDialog() {
  CustomDialogHost* host = dialogs();
  if (!host) return;
  const AuthState auth = authState();
  DialogOptions options;
  options.title = AppStringAccessors::vantorDeleteAccountConfirmTitle();
  if (auth.userEmail && !auth.userEmail->empty()) options.subtitle = *auth.userEmail;
  options.message = AppStringAccessors::vantorDeleteAccountConfirmBody();
  options.icon = MaterialIcons::warning;
  options.isDestructive = true;
  options.confirmLabel = AppStringAccessors::vantorDeleteAccountConfirmButton();
  options.cancelLabel = AppStringAccessors::commonCancel();
  std::weak_ptr<bool> alive = alive_;
  options.onConfirm = [this, alive, host] {
    host->close();
    deps_.settings->clearPlayerAppearance();
    if (deps_.room) deps_.room->clearLocalPlayerAppearance();
    auto finish = [this, alive](AccountDeletion deleted) {
      if (alive.expired()) return;
      // The toast says what really happened.
      if (deleted == AccountDeletion::deleted) {
        showInfoSnackbar(AppStringAccessors::vantorDeleteAccountSuccessBody(),
                         AppStringAccessors::vantorDeleteAccountSuccessTitle());
      } else if (deleted == AccountDeletion::unconfirmed) {
        showWarningSnackbar(AppStringAccessors::vantorDeleteAccountUnconfirmedBody(),
                            AppStringAccessors::vantorDeleteAccountUnconfirmedTitle());
      } else {
        showErrorSnackbar(AppStringAccessors::vantorDeleteAccountFailedBody(),
                          AppStringAccessors::vantorDeleteAccountFailedTitle());
      }
      if (deps_.navigate) deps_.navigate("/login");
    };
    if (!deps_.auth) return finish(AccountDeletion::failed);
    deps_.auth->deleteCurrentAccount(finish);
  };
  auto* dialog = Gtk::make_managed<CustomDialog>(options);
  dialog->set_name("profile_delete_account_dialog");
  host->show(*dialog);
}

}  // namespace kestrune
