#pragma once
// The player-card backgrounds the user can choose from (the five official ones and whatever the
// backend lists, custom uploads included), how a stored choice becomes an image address, picking
// and shrinking an image for upload, and custom backgrounds added and deleted through the backend.
// One process-wide instance, created on first use; tests make their own over a stand-in backend.
//
// Uploads go only to the signed-in user's own folder and never replace an object that is already
// there; without a session they fail with a message the caller shows.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/core/cloud/supabase_client.h"
#include "app/core/cloud/supabase_rpc_datasource.h"
#include "app/core/platform/clock.h"
#include "app/core/platform/main_loop_source.h"
#include "app/core/state/broadcast_stream.h"
#include "app/core/storage/state_store.h"
#include "core/src/common/value_or_error.h"
#include "core/src/profile/profile_images.h"

namespace Gtk {
class Window;
}

namespace kestrune {

struct ProfileBackgroundServiceOptions {
  std::function<std::shared_ptr<SupabaseClient>()> client = &SupabaseClient::installed;
  std::shared_ptr<Clock> clock;  // the system clock when none
  // The backend address the official images live under when no client is installed; the
  // configured address when none.
  std::optional<std::string> backendBaseUrl;
  // After a list that could not be fetched: the delays before the next tries; past the last one
  // each wait doubles, up to `longestRetryDelay`. The backend saying it answers again (after an
  // outage) tries at once. A list refused to the public key (nobody signed in) is not asked for
  // again until a session begins.
  std::vector<std::chrono::milliseconds> retryDelays{std::chrono::milliseconds(5'000), std::chrono::milliseconds(15'000),
                                                     std::chrono::milliseconds(30'000), std::chrono::milliseconds(60'000)};
  std::chrono::milliseconds longestRetryDelay{std::chrono::minutes(30)};
  // Where backgrounds added on this computer only are kept between runs; asked again until it
  // gives a store (the application's is installed after the backend starts). None: memory only.
  std::function<std::shared_ptr<StateStore>()> store = &StateStore::installed;
};


class ProfileBackgroundService {
 public:
  using List = std::vector<ProfileBackgroundEntity>;
  using ClientProvider = std::function<std::shared_ptr<SupabaseClient>()>;

  using Options = ProfileBackgroundServiceOptions;
  // The reason an upload gives when nobody is signed in.
  static constexpr const char* kSignInToUpload = "Sign in to upload images.";
  // The reason an upload gives when the picture was refused on this computer (not an image, or
  // larger than the decoder takes): nothing left the machine.
  static constexpr const char* kPictureRefusedHere = "This computer refused the picture.";
  // The reason an upload gives when the backend answered and refused it (a time-out keeps the
  // client's own words, which say it timed out; no connection keeps them too).
  static constexpr const char* kUploadRefused = "The backend refused the upload.";
  // The record of the backgrounds kept on this computer only (not registered with an account).
  static constexpr const char* kLocalStoreKey = "kestrune_desktop_local_backgrounds_v1";
  static constexpr std::size_t kMaxLocalBackgrounds = 64;

  static ProfileBackgroundService& instance();
  explicit ProfileBackgroundService(Options options = {});
  ~ProfileBackgroundService();

  const List& backgrounds() const { return list_; }
  // Told (on the next turn of the loop) whenever a new list is set.
  StreamSubscription listen(std::function<void(const List&)> listener) { return changes_.listen(std::move(listener)); }
  bool loaded() const { return loaded_; }
  bool loading() const { return loading_; }

  // Starts a refresh when no list came from the backend yet and none is running.
  void ensureInitialized();
  // One refresh at a time: while one runs, or without a client, `done` gets the current list at once.
  void refresh(std::function<void(const List&)> done = {});

  std::optional<ProfileBackgroundEntity> findByIdOrSlugOrUrl(const std::string& key) const;
  std::string resolveImageUrl(const std::optional<std::string>& backgroundId,
                              const std::optional<std::string>& fallbackBannerUrl = std::nullopt) const;
  // True while the id can only be a background the backend's catalogue lists (it is neither an
  // address nor a background known now) and that catalogue has not arrived: resolving it now
  // would only give the default preset's picture, not the one the id names.
  bool awaitsCatalogue(const std::string& backgroundId) const;
  std::string backendBaseUrl() const;

  // The file chooser for images; `done` gets none when nothing (or an empty file) was picked, an
  // error when the file could not be read or is not an image.
  using PickDone = std::function<void(ValueOrError<std::optional<ProcessedProfileImage>>)>;
  void pickAndShrinkBackgroundImage(Gtk::Window* parent, PickDone done);
  void pickAndShrinkAvatarImage(Gtk::Window* parent, PickDone done);
  // Reads and shrinks one file (what the chooser does with the file picked).
  static ValueOrError<std::optional<ProcessedProfileImage>> readAndShrinkFile(const std::string& path, ImageBox box);

  // Why the backend did not register a background that is kept on this computer instead.
  using NotShared = std::function<void(const std::string& reason)>;
  // Uploads and registers a background: the entity, or the reason it failed (no session, the
  // upload refused). A registration the backend refused keeps the entity locally: `notShared`
  // hears why, before `done`.
  void uploadAndAddCustomBackground(std::vector<std::uint8_t> bytes, const std::string& extension, bool isPublic,
                                    const std::string& title, std::function<void(ValueOrError<ProfileBackgroundEntity>)> done,
                                    NotShared notShared = {});
  // Uploads an avatar: its public address, or the reason it failed.
  void uploadAvatarBytes(std::vector<std::uint8_t> bytes, const std::string& extension,
                         std::function<void(ValueOrError<std::string>)> done);

  // Registers a background by address: through the backend (replacing the entry of the same slug),
  // else as a local entry (replacing the one of the same address). None for an empty address.
  // When the backend was asked and did not register it, `notShared` hears why before `done` gets
  // the local entry.
  void addCustomBackground(const std::string& imageUrl, bool isPublic, const std::string& title,
                           std::function<void(std::optional<ProfileBackgroundEntity>)> done, NotShared notShared = {});
  // What became of a background the user asked to delete: removed; refused (an official one, or a
  // backend row the backend answered it kept: it stays listed, so it does not come back with the
  // next refresh); or failed (the backend could not be asked, or its answer could not be read).
  enum class Deletion { removed, refused, failed };
  void deleteCustomBackground(const ProfileBackgroundEntity& entity, std::function<void(Deletion)> done);

 private:
  void setList(List list);
  // Reads the kept local backgrounds once a store is there, adding them to the list.
  void loadLocalOnce();
  // `list` with the local backgrounds it lacks (by image address) appended.
  List withLocal(List list) const;
  void keepLocal();
  List local_;
  bool localLoaded_ = false;
  // The list could not be fetched: try again later, and at once when the backend answers again.
  void retryLater();
  // The refusal came to the public key: waits for a session instead of a timer.
  bool refusedToGuests_ = false;
  void watchConnection();
  void upload(ProfileUploadKind kind, std::vector<std::uint8_t> bytes, const std::string& extension,
              std::function<void(ValueOrError<std::string>)> done);
  void pick(Gtk::Window* parent, ImageBox box, PickDone done);

  Options options_;
  SupabaseRpcDatasource rpc_;
  List list_;
  bool loaded_ = false;
  bool loading_ = false;
  std::size_t failedRefreshes_ = 0;
  SourceHandle retryTimer_;
  std::weak_ptr<SupabaseClient> watched_;
  StreamSubscription connectionChanges_;
  BroadcastStream<List> changes_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace kestrune
