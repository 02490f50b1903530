/*
 * Keeps the list of profile backgrounds and handles picking, uploading, adding and deleting them.
 * list_ is what callers see: it starts with the built-in entries, is replaced by the backend's
 * list once refresh() succeeds, and has the entries of local_, which are kept in the state store,
 * merged in. Changes to list_ after construction go through setList(), which also announces them.
 * Most answers from the backend arrive later through callbacks that hold a weak reference to
 * alive_ and do nothing once the service is gone. Failed refreshes are repeated by a timer or by a
 * change in the connection or session.
 */
#include "app/core/profile/profile_background_service.h"

#include <glib.h>
#include <glib/gstdio.h>
#include <gtkmm/filechoosernative.h>
#include <gtkmm/window.h>

#include <algorithm>
#include <utility>

#include "app/core/cloud/backend_config.h"
#include "app/core/profile/profile_image_shrink.h"
#include "core/src/common/text_sanitize.h"
#include "core/src/common/log_domains.h"

namespace kestrune {

ProfileBackgroundService& ProfileBackgroundService::instance() {
  static auto* service = new ProfileBackgroundService();  // lives for the whole run
  return *service;
}

ProfileBackgroundService::ProfileBackgroundService(Options options)
    : options_(std::move(options)), rpc_([provider = options_.client] { return provider ? provider() : nullptr; }) {
  if (!options_.clock) options_.clock = std::make_shared<SystemClock>();
  // The built-in list has to be in place first, because loadLocalOnce() merges the stored entries
  // into list_.
  list_ = defaultOfficialBackgrounds(backendBaseUrl());
  loadLocalOnce();
}

// The stored form of a local background: its address, title and sharing wish. What is read back
// is checked like any outside input: only web addresses, bounded texts, a bounded count.
void ProfileBackgroundService::loadLocalOnce() {
  if (localLoaded_) return;
  auto store = options_.store ? options_.store() : nullptr;
  if (!store) return;
  // Set only once there is a store, so a call made too early can be repeated later. It is set
  // before reading, so a missing or malformed value is not read again.
  localLoaded_ = true;
  const StateStore::ReadResult stored = store->read(kLocalStoreKey);
  if (!stored.value || !stored.value->is_array()) return;
  List kept;
  for (const auto& item : *stored.value) {
    if (kept.size() == kMaxLocalBackgrounds) break;
    if (!item.is_object()) continue;
    // A missing key or a value that is not a string reads as empty text, which the checks below
    // then drop or replace.
    const auto textAt = [&item](const char* key) {
      const auto it = item.find(key);
      return it != item.end() && it->is_string() ? it->get<std::string>() : std::string();
    };
    const std::string address = text::CleanName(text::trim(textAt("image_url")), 2048);
    if (!isWebAddress(address)) continue;
    std::string title = text::CleanName(text::trim(textAt("title")), 120);
    if (title.empty()) title = "Custom Banner";
    ProfileBackgroundEntity local;
    // A local entry has no id from the backend, so its address serves as id and slug.
    // deleteCustomBackground() recognises such entries by an id that starts with "http".
    local.id = local.slug = local.imageUrl = address;
    local.title = title;
    local.titleTr = local.titleEn = local.titleJa = title;
    const auto shared = item.find("is_public");
    local.isPublic = shared != item.end() && shared->is_boolean() && shared->get<bool>();
    local.sortOrder = 100;
    // If an address is stored twice, the later item wins and takes the later place.
    std::erase_if(kept, [&address](const ProfileBackgroundEntity& e) { return e.imageUrl == address; });
    kept.push_back(std::move(local));
  }
  local_ = std::move(kept);
  if (!local_.empty()) setList(withLocal(list_));
}

// Adds the local entries whose image address the list lacks. Where both have the address, the
// entry already in the list stays and the local one is left out.
ProfileBackgroundService::List ProfileBackgroundService::withLocal(List list) const {
  for (const auto& local : local_) {
    const bool listed = std::any_of(list.begin(), list.end(),
                                    [&local](const ProfileBackgroundEntity& e) { return e.imageUrl == local.imageUrl; });
    if (!listed) list.push_back(local);
  }
  return list;
}

// Writes the whole of local_ over what was stored, so the stored entries must have been loaded
// before, or they would be lost; addCustomBackground() calls loadLocalOnce() for that reason.
void ProfileBackgroundService::keepLocal() {
  auto store = options_.store ? options_.store() : nullptr;
  if (!store) return;
  localLoaded_ = true;
  nlohmann::json stored = nlohmann::json::array();
  for (const auto& local : local_) {
    stored.push_back({{"image_url", local.imageUrl}, {"title", local.title}, {"is_public", local.isPublic}});
  }
  store->write(kLocalStoreKey, std::move(stored));
}

ProfileBackgroundService::~ProfileBackgroundService() { *alive_ = false; }

// The address of a live client comes first, then the one given in the options, then the resolved
// configuration.
std::string ProfileBackgroundService::backendBaseUrl() const {
  if (auto client = options_.client ? options_.client() : nullptr) return client->url();
  if (options_.backendBaseUrl) return *options_.backendBaseUrl;
  return resolveBackendConfig().url;
}

void ProfileBackgroundService::setList(List list) {
  list_ = std::move(list);
  changes_.add(list_);
}

// Cheap to call repeatedly: it asks the backend only while no list has been loaded and no request
// is under way. The retry timer comes through here too.
void ProfileBackgroundService::ensureInitialized() {
  loadLocalOnce();
  if (!loaded_ && !loading_) refresh();
}

void ProfileBackgroundService::refresh(std::function<void(const List&)> done) {
  // Without a client, or while another request runs, the caller gets the present list at once and
  // does not wait for the running request.
  if (!rpc_.hasClient() || loading_) {
    if (done) done(list_);
    return;
  }
  loading_ = true;
  // A pending retry is dropped because this request takes its place; a new failure sets the timer
  // again.
  retryTimer_.reset();
  watchConnection();
  std::weak_ptr<bool> alive = alive_;
  rpc_.listProfileBackgrounds([this, alive, done = std::move(done)](BackendOutcome<List> outcome) {
    if (alive.expired()) return;
    loading_ = false;
    if (outcome) {
      failedRefreshes_ = 0;
      // Other accounts' rows are strangers' bytes: cleaned, bounded and counted at the intake.
      List kept = cleanedListedBackgrounds(std::move(outcome.value()), backendBaseUrl());
      // An empty result does not replace the list and leaves loaded_ false, so a later
      // ensureInitialized() asks again.
      if (!kept.empty()) {
        loaded_ = true;
        // The backend's list, and what was added on this computer only beside it.
        setList(withLocal(std::move(kept)));
      }
    } else {
      g_log(log_domain::kProfile, G_LOG_LEVEL_DEBUG, "background list not refreshed: %s", outcome.error().message.c_str());
      const BackendError& error = outcome.error();
      auto client = options_.client ? options_.client() : nullptr;
      // Asked with the public key and refused for it: asking again changes nothing until a session begins.
      refusedToGuests_ = (error.status == 401 || error.status == 403) && client && !client->currentSession();
      if (refusedToGuests_) {
        // Counted although no timer is set: the listener in watchConnection() ignores events while
        // the count is 0, so without this the start of a session would not fetch the list.
        ++failedRefreshes_;
      } else {
        retryLater();
      }
    }
    if (done) done(list_);
  });
}

// Picks the wait from failedRefreshes_, then raises the count. With listed delays of 2, 5 and 10
// seconds and a longest of 60, the waits are 2, 5, 10, 20, 40, 60 and then 60 each time. The check
// for an empty list also keeps listed - 1 from wrapping round.
void ProfileBackgroundService::retryLater() {
  if (loaded_ || options_.retryDelays.empty()) return;
  const std::size_t listed = options_.retryDelays.size();
  auto delay = options_.retryDelays[std::min(failedRefreshes_, listed - 1)];
  // Past the listed delays each wait doubles, up to the longest.
  for (std::size_t extra = listed; extra <= failedRefreshes_ && delay < options_.longestRetryDelay; ++extra) delay *= 2;
  // The cap holds for the doubled waits only: a listed delay longer than longestRetryDelay is
  // still used in full.
  delay = std::max(std::min(delay, options_.longestRetryDelay), options_.retryDelays[std::min(failedRefreshes_, listed - 1)]);
  ++failedRefreshes_;
  std::weak_ptr<bool> alive = alive_;
  retryTimer_ = scheduleTimeout(delay, [this, alive] {
    if (!alive.expired()) ensureInitialized();
    return false;
  });
}

void ProfileBackgroundService::watchConnection() {
  auto client = options_.client ? options_.client() : nullptr;
  // Listens once per client. watched_ is weak, so it does not keep an old client alive, and a new
  // client is noticed at the next refresh.
  if (!client || watched_.lock() == client) return;
  watched_ = client;
  std::weak_ptr<bool> alive = alive_;
  // After an outage at start the list comes as soon as the backend answers again, not only when
  // the profile page is built anew.
  // A list refused to the public key comes once a session begins.
  connectionChanges_ = client->onAuthStateChange([this, alive](const AuthEvent& event) {
    // Events matter only after a failed refresh that has not been made good; otherwise each change
    // of session or connection would ask for the list again.
    if (alive.expired() || loaded_ || loading_ || failedRefreshes_ == 0) return;
    // Coming back online does not help a guest who was refused, so that case waits for an event
    // that carries a session.
    const bool backAgain = event.kind == AuthEvent::Kind::connectionChanged && !event.offline && !refusedToGuests_;
    const bool sessionBegan = event.session.has_value() && refusedToGuests_;
    if (backAgain || sessionBegan) refresh();
  });
}

std::optional<ProfileBackgroundEntity> ProfileBackgroundService::findByIdOrSlugOrUrl(const std::string& key) const {
  return findBackgroundByIdOrSlugOrUrl(list_, key);
}

std::string ProfileBackgroundService::resolveImageUrl(const std::optional<std::string>& backgroundId,
                                                      const std::optional<std::string>& fallbackBannerUrl) const {
  return resolveBackgroundImageUrl(list_, backgroundId, fallbackBannerUrl, backendBaseUrl());
}

// True while an id may still turn up in the backend's list: it is not blank, not itself a web
// address, not among the entries known so far, and no list has been loaded. Once loaded_ is set,
// an unknown id counts as unknown for good.
bool ProfileBackgroundService::awaitsCatalogue(const std::string& backgroundId) const {
  const std::string id = text::trimmed(backgroundId);
  if (id.empty() || loaded_ || isWebAddress(id)) return false;
  return !findByIdOrSlugOrUrl(id).has_value();
}

ValueOrError<std::optional<ProcessedProfileImage>> ProfileBackgroundService::readAndShrinkFile(const std::string& path,
                                                                                               ImageBox box) {
  using Result = ValueOrError<std::optional<ProcessedProfileImage>>;
  // Never more than the decoder would take: a huge file is refused before it is read.
  GStatBuf info{};
  // If g_stat fails, the read below fails as a rule too and supplies the reason.
  if (g_stat(path.c_str(), &info) == 0 && static_cast<std::uint64_t>(info.st_size) > ImageDecodeLimits{}.maxBytes) {
    return Result::failure("The image file is too large.");
  }
  gchar* data = nullptr;
  gsize size = 0;
  GError* error = nullptr;
  if (!g_file_get_contents(path.c_str(), &data, &size, &error)) {
    std::string why = error ? error->message : "The file could not be read.";
    g_clear_error(&error);
    return Result::failure(why);
  }
  std::vector<std::uint8_t> bytes(reinterpret_cast<std::uint8_t*>(data), reinterpret_cast<std::uint8_t*>(data) + size);
  g_free(data);
  // An empty file gives the same result as a cancelled choice: success without an image.
  if (bytes.empty()) return Result::success(std::nullopt);
  gchar* base = g_path_get_basename(path.c_str());
  std::string name = base;
  g_free(base);
  auto shrunk = shrinkImageBytes(bytes, name, box);
  if (!shrunk) return Result::failure(shrunk.error);
  return Result::success(std::move(shrunk.value));
}

void ProfileBackgroundService::pickAndShrinkBackgroundImage(Gtk::Window* parent, PickDone done) {
  pick(parent, kBackgroundImageBox, std::move(done));
}

void ProfileBackgroundService::pickAndShrinkAvatarImage(Gtk::Window* parent, PickDone done) {
  pick(parent, kAvatarImageBox, std::move(done));
}

// Shows the chooser and returns at once; done runs later. Cancelling counts as success without an
// image, so callers must check the inner optional as well as the error. done must be callable,
// since it is not tested.
void ProfileBackgroundService::pick(Gtk::Window* parent, ImageBox box, PickDone done) {
  auto chooser = Gtk::FileChooserNative::create("Images", Gtk::FILE_CHOOSER_ACTION_OPEN);
  if (parent) chooser->set_transient_for(*parent);
  chooser->set_modal(true);
  auto filter = Gtk::FileFilter::create();
  filter->set_name("Images");
  for (const char* type : {"image/png", "image/jpeg", "image/webp", "image/gif"}) filter->add_mime_type(type);
  for (const char* pattern : {"*.png", "*.jpg", "*.jpeg", "*.webp", "*.gif"}) filter->add_pattern(pattern);
  chooser->add_filter(filter);
  // The chooser keeps itself alive until it answers.
  auto* keep = new Glib::RefPtr<Gtk::FileChooserNative>(chooser);
  chooser->signal_response().connect([keep, box, done = std::move(done)](int response) {
    // Takes over the extra reference made by pick(), so each way out of this handler frees the
    // chooser.
    std::unique_ptr<Glib::RefPtr<Gtk::FileChooserNative>> owner(keep);
    if (response != GTK_RESPONSE_ACCEPT) {
      done(ValueOrError<std::optional<ProcessedProfileImage>>::success(std::nullopt));
      return;
    }
    const std::string path = (*owner)->get_filename();
    // Reading, decoding and encoding a picked file is slow work on bytes from outside: a worker's.
    using Result = ValueOrError<std::optional<ProcessedProfileImage>>;
    // The job holds only copies of the path and the box and touches no member of the service, so
    // it can run on another thread.
    runOnPictureWorker(std::function<Result()>([path, box] { return readAndShrinkFile(path, box); }),
                       std::function<void(Result)>(done));
  });
  chooser->show();
}

// Checks session, bytes and image format before anything is sent, and reports each refusal through
// done, which must be callable. These refusals call done before upload() returns; the backend's
// answer comes through the callback given to client->upload.
void ProfileBackgroundService::upload(ProfileUploadKind kind, std::vector<std::uint8_t> bytes,
                                      const std::string& extension,
                                      std::function<void(ValueOrError<std::string>)> done) {
  using Result = ValueOrError<std::string>;
  auto client = options_.client ? options_.client() : nullptr;
  if (!client || !client->currentSession()) return done(Result::failure(kSignInToUpload));
  if (bytes.empty()) return done(Result::failure("There is no image to upload."));
  // Only bytes that decode as an image leave the machine.
  if (auto probe = probeImageSize(bytes); !probe) {
    g_log(log_domain::kProfile, G_LOG_LEVEL_MESSAGE, "picture not uploaded: %s", probe.error.c_str());
    return done(Result::failure(kPictureRefusedHere));
  }
  const std::string ext = normalizedUploadExtension(extension);
  // The path is made from the user's id, the time, the size and the extension. Without a path
  // nothing is sent, and the caller gets the same message as without a session.
  const auto path = profileUploadPath(kind, client->currentUserId(), options_.clock->wallMillisSinceEpoch(),
                                      bytes.size(), ext);
  if (!path) return done(Result::failure(kSignInToUpload));
  BackendUploadOptions uploadOptions;
  uploadOptions.contentType = uploadContentType(ext);
  uploadOptions.cacheControl = "3600";
  uploadOptions.overwrite = false;  // an object already there is never replaced
  const std::string bucket = uploadBucket(kind);
  client->upload(bucket, *path, std::move(bytes), uploadOptions,
                 [client, bucket, path = *path, done = std::move(done)](BackendStatus status) {
                   if (status) {
                     g_log(log_domain::kProfile, G_LOG_LEVEL_MESSAGE, "upload failed: %s", status->c_str());
                     // Refused by a backend that answered, or not delivered (its own words).
                     const bool delivered = !saysTimedOut(*status) && !client->isOffline();
                     return done(Result::failure(delivered ? std::string(kUploadRefused) : *status));
                   }
                   done(Result::success(client->publicUrl(bucket, path)));
                 });
}

// Works in two steps: the image is uploaded, then its public address is registered through
// addCustomBackground(). If the upload fails nothing is registered; if the service goes away in
// between, done is not called.
void ProfileBackgroundService::uploadAndAddCustomBackground(
    std::vector<std::uint8_t> bytes, const std::string& extension, bool isPublic, const std::string& title,
    std::function<void(ValueOrError<ProfileBackgroundEntity>)> done, NotShared notShared) {
  std::weak_ptr<bool> alive = alive_;
  upload(ProfileUploadKind::background, std::move(bytes), extension,
         [this, alive, isPublic, title, done = std::move(done),
          notShared = std::move(notShared)](ValueOrError<std::string> address) mutable {
           using Result = ValueOrError<ProfileBackgroundEntity>;
           if (alive.expired()) return;
           if (!address) return done(Result::failure(address.error));
           addCustomBackground(
               *address.value, isPublic, title,
               [done](std::optional<ProfileBackgroundEntity> added) {
                 if (!added) return done(Result::failure("The background could not be registered."));
                 done(Result::success(std::move(*added)));
               },
               std::move(notShared));
         });
}

void ProfileBackgroundService::uploadAvatarBytes(std::vector<std::uint8_t> bytes, const std::string& extension,
                                                 std::function<void(ValueOrError<std::string>)> done) {
  upload(ProfileUploadKind::avatar, std::move(bytes), extension, std::move(done));
}

// Registers an address with the backend, or keeps it on this computer when there is no client or
// the backend fails. In that second case done still receives an entry, so notShared is the only
// sign that the account does not have it; it is called before done.
void ProfileBackgroundService::addCustomBackground(const std::string& imageUrl, bool isPublic,
                                                   const std::string& title,
                                                   std::function<void(std::optional<ProfileBackgroundEntity>)> done,
                                                   NotShared notShared) {
  const std::string address = text::trimmed(imageUrl);
  if (address.empty()) {
    if (done) done(std::nullopt);
    return;
  }
  std::string name = text::trimmed(title);
  if (name.empty()) name = "Custom Banner";

  auto addLocal = [this, address, name, isPublic, done] {
    ProfileBackgroundEntity local;
    local.id = local.slug = local.imageUrl = address;
    local.title = name;
    local.titleTr = local.titleEn = local.titleJa = name;
    local.isPublic = isPublic;
    local.sortOrder = 100;
    List next;
    // An entry with the same address is replaced, not doubled, and the new one goes to the end.
    for (const auto& e : list_) {
      if (e.imageUrl != address) next.push_back(e);
    }
    next.push_back(local);
    setList(std::move(next));
    // Kept on disk: it is on this computer only, and comes back after a restart.
    loadLocalOnce();
    std::erase_if(local_, [&address](const ProfileBackgroundEntity& e) { return e.imageUrl == address; });
    local_.push_back(local);
    // Above the limit the oldest entry is dropped from what is stored, since new ones are added at
    // the end.
    if (local_.size() > kMaxLocalBackgrounds) local_.erase(local_.begin());
    keepLocal();
    if (done) done(local);
  };
  if (!rpc_.hasClient()) return addLocal();
  std::weak_ptr<bool> alive = alive_;
  rpc_.addUserProfileBackground(
      AddUserProfileBackgroundRpcParams{name, address, isPublic},
      [this, alive, addLocal, done, notShared](BackendOutcome<ProfileBackgroundEntity> outcome) {
        if (alive.expired()) return;
        if (!outcome) {
          // Kept on this computer, and the caller learns that the account did not take it.
          g_log(log_domain::kProfile, G_LOG_LEVEL_MESSAGE, "background kept locally: %s", outcome.error().message.c_str());
          if (notShared) notShared(outcome.error().message);
          return addLocal();
        }
        ProfileBackgroundEntity added = outcome.value();
        List next;
        for (const auto& e : list_) {
          // Matches by slug, so an answer that repeats a known slug replaces that entry.
          if (e.slug != added.slug) next.push_back(e);
        }
        next.push_back(added);
        setList(std::move(next));
        if (done) done(added);
      });
}

// Tells three endings apart: removed, refused (an official entry, or a backend that answered no)
// and failed (the request itself went wrong). The list changes only for the first.
void ProfileBackgroundService::deleteCustomBackground(const ProfileBackgroundEntity& entity,
                                                      std::function<void(Deletion)> done) {
  if (entity.isOfficial) {
    if (done) done(Deletion::refused);
    return;
  }
  auto removeLocally = [this, id = entity.id, slug = entity.slug, done] {
    List next;
    for (const auto& e : list_) {
      if (e.id != id && e.slug != slug) next.push_back(e);
    }
    setList(std::move(next));
    const std::size_t before = local_.size();
    // A match on either id or slug is enough, as in the list above. The store is written only if
    // something was in fact removed.
    std::erase_if(local_, [&](const ProfileBackgroundEntity& e) { return e.id == id || e.slug == slug; });
    if (local_.size() != before) keepLocal();
    if (done) done(Deletion::removed);
  };
  // An id that starts with "http" is the address of a local entry, which the backend has no row
  // for, so it is removed here without asking.
  if (!rpc_.hasClient() || entity.id.rfind("http", 0) == 0) return removeLocally();
  std::weak_ptr<bool> alive = alive_;
  rpc_.deleteUserProfileBackground(DeleteUserProfileBackgroundRpcParams{entity.id},
                                   [alive, removeLocally, done](BackendOutcome<bool> outcome) {
                                     if (alive.expired()) return;
                                     // The entry leaves the list only after the backend has
                                     // confirmed, so a refused or failed deletion leaves it
                                     // visible.
                                     if (outcome && outcome.value()) return removeLocally();
                                     g_log(log_domain::kProfile, G_LOG_LEVEL_DEBUG, "background not deleted by the backend");
                                     if (done) done(outcome ? Deletion::refused : Deletion::failed);
                                   });
}

}  // namespace kestrune
