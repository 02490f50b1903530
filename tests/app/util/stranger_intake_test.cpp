// The stranger intake's doors: every way strangers' bytes come in, each driven through the code that
// takes them in with the same hostile row, and held to the same rules (texts cleaned and bounded,
// counters not negative, pictures held to the connected-address rule). A door with no case here, or
// one whose path lets the row through untouched, fails.
#include "core/src/common/stranger_intake.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "app/core/pictures/picture_address_rule.h"
#include "app/core/util/stranger_pictures.h"
#include "app/core/views/small_views.h"
#include "app/features/cockpit_theme/cockpit_theme_preview.h"
#include "app/features/home/command_center_presenter.h"
#include "app/features/profile/profile_section_presenter.h"
#include "core/src/cloud/user_profile_entity.h"
#include "core/src/cockpit_theme/cockpit_theme_repository.h"
#include "core/src/cockpit_theme/kttheme_archive_codec.h"
#include "core/src/layout/controller_layout_model.h"
#include "core/src/profile/profile_images.h"
#include "core/src/theme/app_colors.h"
#include "tests/app/pairing/room_test_support.h"
#include "tests/support/fake_hosted_backend.h"
#include "tests/support/main_loop.h"
#include "tests/support/temp_dir.h"

namespace kestrune {
namespace {

using Json = nlohmann::ordered_json;

// What a stranger sends through every door: a title that reorders and rings, far too long; a
// picture on this machine; a negative counter.
struct Hostile {
  std::string title;
  std::string picture;
  std::int64_t counter = -5;
};

Hostile hostileRow(const std::string& picture) {
  Hostile h;
  h.title = "\u202EEvil\a";
  while (h.title.size() < 5000) h.title += "\u05D0x";
  h.picture = picture;
  return h;
}

// What the door's code made of it.
struct Taken {
  std::optional<std::string> title;                        // as shown
  std::vector<std::string> moreTexts;                      // other texts it shows (a device's model)
  std::size_t textBytes = intake::Limits::kTitleBytes;     // the door's bound on each text
  std::optional<std::string> picture;                      // the address fetched
  std::optional<std::optional<std::string>> pictureHolder;  // the `announcedBy` it is fetched with
  // The door's other picture fields (a device's card background): address, `announcedBy`.
  std::vector<std::pair<std::string, std::optional<std::string>>> morePictures;
  std::optional<std::int64_t> counter;
};

Json themeRow(const Hostile& h) {
  return Json{{"id", "t-row"},
              {"slug", "sunset"},
              {"title", h.title},
              {"is_public", true},
              {"downloads_count", h.counter},
              {"theme_data", {{"background", {{"type", "image"}, {"imageUrl", h.picture}}}}}};
}

std::vector<CockpitThemeModel> listThemes(const CockpitThemeRepository& repository, const std::filesystem::path& folder) {
  std::vector<CockpitThemeModel> got;
  repository.fetchThemes(folder, [&got](std::vector<CockpitThemeModel> list) { got = std::move(list); });
  return got;
}

Taken themeTaken(const CockpitThemeModel& theme) {
  Taken t;
  t.title = theme.localizedTitle();
  t.counter = theme.downloadsCount;
  if (theme.background.imageUrl) {
    t.picture = *theme.background.imageUrl;
    t.pictureHolder = CockpitThemePreviewCanvas::backgroundHolder(theme);
  }
  return t;
}

// The hostile title as far as a device's message carries it (a datagram, a relay message): still
// far over a device name's bound.
std::string deviceTitle(const Hostile& h) { return h.title.substr(0, 8 + 3 * 80); }

// What the room listed of the one device it heard: its texts, and its picture as the radar fetches
// it. `onLan`: the LAN address the device is taken to be at (the room heard it on loopback, where
// a device may name this machine's pictures).
Taken deviceTaken(room_test::RoomHarness& room, const std::optional<std::string>& onLan) {
  testing::RunMainLoopUntil([&] { return !room.room->currentSnapshot().discoveredDevices.empty(); });
  const auto devices = room.room->currentSnapshot().discoveredDevices;
  Taken t;
  t.textBytes = intake::Limits::kDeviceNameBytes;
  EXPECT_EQ(devices.size(), 1u) << "the device is listed on the radar";
  if (devices.empty()) return t;
  LanDiscoveredDevice device = devices.front();
  t.title = device.playerName;
  t.moreTexts = {device.deviceModelName};
  if (onLan) device.localAddress = *onLan;
  const RadarPillView view = presentRadarPill(device);
  if (view.avatarUrl) {
    t.picture = view.avatarUrl;
    t.pictureHolder = devicePictureHolder(view.avatarUrl, view.avatarAnnouncedBy);
  }
  if (view.cardBackgroundId) {  // a web address is its own picture: the pill's banner
    t.morePictures.emplace_back(*view.cardBackgroundId, cardBannerHolder(view.cardBackgroundId, view.avatarAnnouncedBy));
  }
  return t;
}

// What a slot card shows of `slot`: its avatar and its banner, with their holders.
Taken slotTaken(const RoomPlayerSlot& slot) {
  const SlotCardView view = presentSlotCard(slot, 26760, false, false, {}, AppColors::dark());
  Taken t;
  if (view.avatarUrl) {
    t.picture = view.avatarUrl;
    t.pictureHolder = devicePictureHolder(view.avatarUrl, view.avatarAnnouncedBy);
  }
  if (view.cardBackgroundId) {
    t.morePictures.emplace_back(*view.cardBackgroundId, cardBannerHolder(view.cardBackgroundId, view.cardBackgroundNamedBy));
  }
  return t;
}

// Each door's path, from the stranger's bytes to what is shown and fetched.
const std::map<intake::Door, std::function<Taken(const Hostile&)>>& doorPaths() {
  static const std::map<intake::Door, std::function<Taken(const Hostile&)>> paths = {
      {intake::Door::lanDevice,
       [](const Hostile& h) {
         // A phone's beacon read by the room, as it comes from the network.
         room_test::RoomHarness room;
         room_test::PhoneSimulator phone(0x51, "127.0.0.2");
         phone.sendJson({{"t", "lan_beacon"}, {"id", "phone"}, {"n", deviceTitle(h)}, {"m", deviceTitle(h)}, {"av", h.picture},
                         {"bg", h.picture}, {"lp", phone.port()}}, room.roomPort);
         return deviceTaken(room, /*onLan=*/"192.168.1.20");
       }},
      {intake::Door::relayDevice,
       [](const Hostile& h) {
         // A device heard through the relay that claims to be on this machine's network.
         room_test::RoomHarness room;
         auto backend = std::make_shared<testing::FakeHostedBackend>();
         HostedBackend::install(backend);
         room.interfaces = NetworkInterfaceService(
             [] { return std::optional(std::vector<NetworkInterfaceAddress>{{"eth0", "192.168.1.20", false}}); },
             [] { return std::optional<std::string>("test-host"); });
         room.room->initializeRoom();
         room.advance(std::chrono::seconds(1));
         const auto channel = backend->channels.find(PairingRoomService::kRealtimeTopic);
         EXPECT_NE(channel, backend->channels.end()) << "the relay's channel";
         if (channel != backend->channels.end()) {
           channel->second->deliver("lan_signal", {{"kind", "device_beacon"}, {"remoteIps", {"192.168.1.33"}},
                                                   {"deviceId", "far"}, {"playerName", deviceTitle(h)},
                                                   {"deviceModelName", deviceTitle(h)}, {"avatarUrl", h.picture},
                                                   {"cardBackgroundId", h.picture}});
         }
         Taken t = deviceTaken(room, std::nullopt);
         HostedBackend::install(nullptr);
         return t;
       }},
      {intake::Door::deviceCardBackground,
       [](const Hostile& h) {
         RoomPlayerSlot slot;
         slot.playerNumber = 2;
         slot.isConnected = true;
         slot.remoteIp = "192.168.1.20";
         slot.avatarUrl = h.picture;
         slot.cardBackgroundId = h.picture;
         return slotTaken(slot);
       }},
      {intake::Door::profileBackgroundRow,
       [](const Hostile& h) {
         const Json rows = Json::array({{{"id", "b1"}, {"slug", "b1"}, {"title", h.title}, {"image_url", h.picture},
                                         {"owner_id", "someone-else"}, {"is_official", false}, {"is_public", true}}});
         auto listed = ProfileBackgroundEntity::listFromJson(nlohmann::json::parse(rows.dump()));
         EXPECT_TRUE(listed) << listed.error;
         const auto kept = cleanedListedBackgrounds(listed ? *listed.value : std::vector<ProfileBackgroundEntity>{}, "https://backend.example");
         Taken t;
         if (kept.empty()) return t;
         t.title = kept[0].localizedTitle("en");
         t.picture = kept[0].imageUrl;
         t.pictureHolder = backgroundPictureHolder(kept, kept[0].imageUrl, std::string("me"));
         return t;
       }},
      {intake::Door::cockpitThemeRow,
       [](const Hostile& h) {
         auto backend = std::make_shared<testing::FakeHostedBackend>();
         backend->tables["cockpit_themes"] = {themeRow(h)};
         testing::TempDir dir;
         const auto themes = listThemes(CockpitThemeRepository(backend), dir.path() / "themes");
         return themes.empty() ? Taken{} : themeTaken(themes.back());
       }},
      {intake::Door::themePackage,
       [](const Hostile& h) {
         auto theme = CockpitThemeModel::fromJson(themeRow(h));
         EXPECT_TRUE(theme);
         if (!theme) return Taken{};
         testing::TempDir dir;
         const auto folder = dir.path() / "themes";
         const CockpitThemeRepository repository;
         const auto imported =
             repository.importThemeBytes(KtThemeArchiveCodec::encodePackage(std::nullopt, *theme), folder);
         EXPECT_TRUE(imported) << imported.error;
         for (const auto& listed : listThemes(repository, folder)) {
           if (listed.localExtractedDir) return themeTaken(listed);
         }
         return Taken{};
       }},
      {intake::Door::layoutTemplateRow,
       [](const Hostile& h) {
         const Json row = {{"id", "l1"},          {"slug", "mine"},           {"title", h.title},
                           {"layout_data", Json::object()}, {"downloads_count", h.counter}, {"is_public", true}};
         auto layout = ControllerLayoutModel::fromSupabase(row);
         EXPECT_TRUE(layout);
         if (!layout) return Taken{};
         const ControllerLayoutModel cleaned = cleanedCommunityLayout(*layout);
         Taken t;
         t.title = cleaned.title;
         t.counter = cleaned.downloadsCount;
         return t;
       }},
  };
  return paths;
}

// Where else a stranger's address is kept and fetched from: not a door of its own, held to the
// same rule, since an address is judged by itself and not by where it was kept.
const std::map<std::string, std::function<Taken(const Hostile&)>>& keptAddressPaths() {
  static const std::map<std::string, std::function<Taken(const Hostile&)>> paths = {
      {"the user's own banner and card background, kept after another account deleted its row",
       [](const Hostile& h) {
         // The row is gone: the list no longer has the address.
         Taken t;
         t.picture = h.picture;
         t.pictureHolder = backgroundPictureHolder({}, h.picture, std::string("me"));
         t.morePictures.emplace_back(h.picture, backgroundPictureHolder({}, h.picture, std::nullopt));  // signed out
         return t;
       }},
      {"a background row claiming to be official",
       [](const Hostile& h) {
         const Json rows = Json::array({{{"id", "b1"}, {"slug", "b1"}, {"title", "Cyber Nebula"}, {"image_url", h.picture},
                                         {"owner_id", "someone-else"}, {"is_official", true}, {"is_public", true}}});
         auto listed = ProfileBackgroundEntity::listFromJson(nlohmann::json::parse(rows.dump()));
         EXPECT_TRUE(listed) << listed.error;
         const auto kept = cleanedListedBackgrounds(listed ? *listed.value : std::vector<ProfileBackgroundEntity>{}, "https://backend.example");
         Taken t;
         if (kept.empty()) return t;
         t.picture = kept[0].imageUrl;
         t.pictureHolder = backgroundPictureHolder(kept, kept[0].imageUrl, std::string("me"));
         return t;
       }},
      {"the slot kept for a device invited from the relay, at the address it claims",
       [](const Hostile& h) {
         room_test::RoomHarness room;
         LanDiscoveredDevice device;
         device.deviceId = "far";
         device.playerName = "Far";
         device.localAddress = "192.168.1.33";  // only what it says of itself
         device.heardOnRelay = true;
         device.avatarUrl = h.picture;
         device.cardBackgroundId = h.picture;
         room.room->inviteDiscoveredDevice(device);
         for (const RoomPlayerSlot& slot : room.room->currentSnapshot().players) {
           if (slot.deviceId == device.deviceId) return slotTaken(slot);
         }
         ADD_FAILURE() << "no slot kept for the invited device";
         return Taken{};
       }},
  };
  return paths;
}

TEST(StrangerIntake, EveryDoorTakesTheSameRules) {
  // This machine in the spellings a text can give it, and a LAN address a device on the relay
  // claims as its own.
  const std::string pictures[] = {"http://127.0.0.1:8765/p.png", "https://127.0.0.1:8765/p.png",
                                  "https://[::ffff:127.0.0.1]:8765/p.png", "http://localhost:8765/p.png",
                                  "http://192.168.1.33:8765/p.png"};
  std::vector<std::pair<std::string, std::function<Taken(const Hostile&)>>> paths;
  for (const intake::Door door : intake::kAllDoors) {
    const auto path = doorPaths().find(door);
    ASSERT_NE(path, doorPaths().end()) << "a door with no case in this table: " << intake::doorName(door);
    paths.emplace_back(std::string(intake::doorName(door)), path->second);
  }
  for (const auto& kept : keptAddressPaths()) paths.push_back(kept);
  for (const auto& [name, path] : paths) {
    SCOPED_TRACE(name);
    for (const std::string& picture : pictures) {
      SCOPED_TRACE(picture);
      const Taken taken = path(hostileRow(picture));
      std::vector<std::string> texts = taken.moreTexts;
      if (taken.title) texts.push_back(*taken.title);
      for (const std::string& text : texts) {
        const std::string start = text.substr(0, 24);
        for (const char* bad : {"\u202E", "\a"}) EXPECT_EQ(text.find(bad), std::string::npos) << start;
        EXPECT_LE(text.size(), taken.textBytes) << start;
        EXPECT_EQ(text.rfind("Evil", 0), 0u) << start;
      }
      if (taken.counter) EXPECT_GE(*taken.counter, 0);
      std::vector<std::pair<std::string, std::optional<std::string>>> fetched = taken.morePictures;
      if (taken.picture) {
        ASSERT_TRUE(taken.pictureHolder) << "a picture with no holder";
        fetched.emplace_back(*taken.picture, *taken.pictureHolder);
      }
      for (const auto& [address, holder] : fetched) {
        // Held to a stranger's rule, as the picture cache holds its address (the backend is
        // elsewhere): the text check refuses this machine and every address the device does not
        // come from, and the connect-time check runs at every address connected to.
        const std::optional<std::string> rule = pictures::hopRule(address, holder);
        if (!rule) {
          ADD_FAILURE() << address << ": fetched under the backend's own rule";
          continue;
        }
        EXPECT_FALSE(mayFetchPictureFrom(address, rule)) << address << " held to '" << *rule << "'";
      }
      EXPECT_TRUE(taken.title || taken.picture) << "the door's path took nothing";
    }
  }
}

}  // namespace
}  // namespace kestrune
