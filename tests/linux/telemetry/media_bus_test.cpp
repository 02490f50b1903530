// The media player read over D-Bus, against a private bus (dbus-daemon) with stand-in players that
// export what an MPRIS player does; playerctl is a stub that must stay unused while the bus answers.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <memory>
#include <thread>

#include "linux/runner/linux_bridge/system_telemetry.h"
#include "tests/support/main_loop.h"
#include "tests/support/stub_programs.h"

namespace kestrune_bridge {
namespace {

using kestrune::testing::RunMainLoopUntil;
using kestrune::testing::StubPrograms;

// GDBus checks incoming property reads against this description, so the getter below is asked for
// these two properties and no others.
constexpr char kPlayerXml[] =
    "<node><interface name='org.mpris.MediaPlayer2.Player'>"
    "<property name='PlaybackStatus' type='s' access='read'/>"
    "<property name='Metadata' type='a{sv}' access='read'/>"
    "</interface></node>";

// One player on the bus: its own connection, its well-known name and its properties.
class FakePlayer {
 public:
  // A fresh GVariant has a floating reference. Sinking it makes this object the owner of one real
  // reference, which the destructor gives back.
  FakePlayer(const std::string& address, const std::string& name, std::string status, GVariant* metadata)
      : status_(std::move(status)), metadata_(g_variant_ref_sink(metadata)) {
    // Each player has a connection of its own, as separate programs would. The message bus flag
    // makes GDBus introduce itself to the bus, without which no name could be requested.
    connection_ = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    EXPECT_NE(connection_, nullptr);
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kPlayerXml, nullptr);
    // Only the getter is filled in: the interface has no methods, and its properties are
    // read-only.
    static const GDBusInterfaceVTable vtable = {nullptr, &FakePlayer::GetProperty, nullptr, {}};
    // The object is exported before the name is requested, so a reader that sees the name finds
    // the properties behind it. Calls are answered in the main context of the thread that
    // registers here.
    registration_ = g_dbus_connection_register_object(connection_, "/org/mpris/MediaPlayer2", node->interfaces[0],
                                                      &vtable, this, nullptr, nullptr);
    g_dbus_node_info_unref(node);
    GVariant* reply = g_dbus_connection_call_sync(connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "RequestName",
                                                  g_variant_new("(su)", name.c_str(), 0u), nullptr,
                                                  G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    EXPECT_NE(reply, nullptr);
    if (reply) g_variant_unref(reply);
  }
  // Closing the connection makes the bus drop the player's name, so the player is gone for readers
  // once this is done.
  ~FakePlayer() {
    g_dbus_connection_unregister_object(connection_, registration_);
    g_dbus_connection_close_sync(connection_, nullptr, nullptr);
    g_object_unref(connection_);
    g_variant_unref(metadata_);
  }

 private:
  static GVariant* GetProperty(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* property,
                               GError**, gpointer self) {
    auto* player = static_cast<FakePlayer*>(self);
    if (g_strcmp0(property, "PlaybackStatus") == 0) return g_variant_new_string(player->status_.c_str());
    // GDBus takes over the reference it is given. Without the extra one, the first read would use
    // up the reference this object holds.
    return g_variant_ref(player->metadata_);
  }

  std::string status_;
  GVariant* metadata_;
  GDBusConnection* connection_ = nullptr;
  guint registration_ = 0;
};

GVariant* Metadata(const char* title, std::vector<const char*> artists, const char* album) {
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&builder, "{sv}", "xesam:title", g_variant_new_string(title));
  // The length of -1 below makes GLib read up to a null pointer, so one is appended. Ann and Bo
  // become three pointers and an array of two strings; the vector is a copy, so the caller's list
  // is unchanged.
  artists.push_back(nullptr);
  g_variant_builder_add(&builder, "{sv}", "xesam:artist", g_variant_new_strv(artists.data(), -1));
  g_variant_builder_add(&builder, "{sv}", "xesam:album", g_variant_new_string(album));
  return g_variant_builder_end(&builder);
}

class MediaBusTest : public ::testing::Test {
 protected:
  MediaBusTest() {
    bus_ = g_test_dbus_new(G_TEST_DBUS_NONE);
    g_test_dbus_up(bus_);
    address_ = g_test_dbus_get_bus_address(bus_);
    // The stub would report a playing player, and its use is recorded, so a fallback to the tool
    // cannot go unnoticed.
    stubs_.Add("playerctl", "echo Playing");
  }
  ~MediaBusTest() override {
    g_test_dbus_down(bus_);
    g_object_unref(bus_);
  }
  // Reads on another thread while this one serves the stand-in players.
  TelemetrySnapshot Read(SystemTelemetry& telemetry) {
    // Reading on the main thread would block: the read waits for answers that the fake players
    // give from this thread's loop. The flag is atomic because one thread sets it while the other
    // polls it.
    std::atomic<bool> done{false};
    std::thread reader([&] {
      telemetry.ReadLinuxMprisMedia();
      done = true;
    });
    // An expectation and not an assertion, so that a timeout still reaches the join; destroying a
    // thread that was not joined would end the program.
    EXPECT_TRUE(RunMainLoopUntil([&] { return done.load(); }));
    reader.join();
    return telemetry.Snapshot();
  }

  StubPrograms stubs_;
  GTestDBus* bus_ = nullptr;
  std::string address_;
};

TEST_F(MediaBusTest, PlayersAreAskedOverTheBusWithoutStartingATool) {
  SystemTelemetry telemetry({.commands = SystemCommandRunner(), .proc_stat_path = "/nonexistent", .media_bus = address_});
  EXPECT_EQ(Read(telemetry), TelemetrySnapshot{}) << "no player";

  // The instance suffix has to be dropped from the bus name: vlc.instance42 is reported as vlc. A
  // paused player counts as active media that is not playing.
  FakePlayer paused(address_, "org.mpris.MediaPlayer2.vlc.instance42", "Paused", Metadata("Clip", {"Cam"}, "Home"));
  EXPECT_EQ(Read(telemetry), (TelemetrySnapshot{.has_active_media = true, .track_title = "Clip", .artist_name = "Cam",
                                                 .album_name = "Home", .source_app_name = "vlc"}));

  // Both players are on the bus now and the paused one came first, so choosing by order of arrival
  // would give the wrong answer. The title loses its line break, and the two artists are joined as
  // Ann, Bo.
  FakePlayer playing(address_, "org.mpris.MediaPlayer2.spotify", "Playing",
                     Metadata("Song\n", {"Ann", "Bo"}, "Album"));
  EXPECT_EQ(Read(telemetry), (TelemetrySnapshot{.has_active_media = true, .is_playing = true, .track_title = "Song",
                                                 .artist_name = "Ann, Bo", .album_name = "Album",
                                                 .source_app_name = "spotify"}))
      << "a playing player comes before a paused one; texts are cleaned as the tool's are";
  EXPECT_TRUE(stubs_.Calls().empty());
}

TEST_F(MediaBusTest, WithoutABusThePlayerIsAskedThroughTheTool) {
  // No socket exists at this address, so the connection fails and the tool has to be asked. What
  // it answers is not checked, just that it was started.
  SystemTelemetry telemetry(
      {.commands = SystemCommandRunner(), .proc_stat_path = "/nonexistent", .media_bus = "unix:path=/nonexistent/bus"});
  Read(telemetry);
  EXPECT_FALSE(stubs_.Calls().empty());
}

}  // namespace
}  // namespace kestrune_bridge
