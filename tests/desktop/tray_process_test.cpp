// The real program's tray icon on a private D-Bus session bus, with a small StatusNotifierWatcher
// stand-in in the test: the icon registers, its exported menu holds the tray's entries, and
// clicking "Quit Kestrune" over D-Bus ends the program cleanly.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "tests/desktop/desktop_process.h"
#include "tests/support/main_loop.h"

namespace kestrune::desktop_test {
namespace {

// GDBus checks incoming calls against this description before the callbacks run, so they see just
// the methods and properties declared here, with the declared argument types.
constexpr const char kWatcherXml[] = R"(
<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
  </interface>
</node>)";

// Owns org.kde.StatusNotifierWatcher and records who registered which item.
class WatcherStandIn {
 public:
  // The object is exported before the name is requested, so a client that sees the name appear
  // finds the object already there. The callbacks get this instance as a bare pointer, so it must
  // stay at one address until its destructor runs. The connection is borrowed and must outlive it.
  explicit WatcherStandIn(GDBusConnection* bus) : bus_(bus) {
    info_ = g_dbus_node_info_new_for_xml(kWatcherXml, nullptr);
    static const GDBusInterfaceVTable vtable = {&WatcherStandIn::onCall, &WatcherStandIn::onGetProperty, nullptr, {}};
    object_ = g_dbus_connection_register_object(bus_, "/StatusNotifierWatcher", info_->interfaces[0], &vtable, this,
                                                nullptr, nullptr);
    // Acquiring the name is asynchronous: the flag is set from the main loop, not before this call
    // returns. No callback handles a lost name, so the flag never goes back to false.
    owner_ = g_bus_own_name_on_connection(bus_, "org.kde.StatusNotifierWatcher", G_BUS_NAME_OWNER_FLAGS_NONE,
                                          [](GDBusConnection*, const gchar*, gpointer self) {
                                            static_cast<WatcherStandIn*>(self)->owned_ = true;
                                          },
                                          nullptr, this, nullptr);
  }
  // Both registrations hold a pointer to this instance, so they are withdrawn here while the
  // connection is still open.
  ~WatcherStandIn() {
    g_bus_unown_name(owner_);
    g_dbus_connection_unregister_object(bus_, object_);
    g_dbus_node_info_unref(info_);
  }

  bool owned_ = false;
  // Unique bus name of the last caller that registered an item; empty until then, which is what
  // the test waits on.
  std::string itemSender;
  std::string itemPath;

 private:
  static void onCall(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar* method,
                     GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
    auto* self = static_cast<WatcherStandIn*>(data);
    if (g_strcmp0(method, "RegisterStatusNotifierItem") == 0) {
      const gchar* service = nullptr;
      // The "&s" format borrows the string from the parameters instead of copying it, so it is
      // copied into a std::string before the call returns.
      g_variant_get(parameters, "(&s)", &service);
      self->itemSender = sender;
      // Clients may pass either an object path or a bus name. "/a/b" is kept as the path, while
      // "org.example.Item" selects the default path; in both cases the sender is the address used
      // later.
      self->itemPath = service && service[0] == '/' ? service : "/StatusNotifierItem";
    }
    // Registering a host also ends here. Each call needs an answer, or the caller would wait until
    // its timeout; null stands for an empty reply.
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }
  static GVariant* onGetProperty(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* property,
                                 GError**, gpointer data) {
    auto* self = static_cast<WatcherStandIn*>(data);
    // Claims a host although nothing draws icons here, so a client that asks first is not told
    // that no tray exists.
    if (g_strcmp0(property, "IsStatusNotifierHostRegistered") == 0) return g_variant_new_boolean(TRUE);
    if (g_strcmp0(property, "ProtocolVersion") == 0) return g_variant_new_int32(0);
    // The one declared property left is the item list. It is empty before a registration;
    // afterwards sender ":1.5" and path "/Item" give the single entry ":1.5/Item".
    GVariantBuilder items;
    g_variant_builder_init(&items, G_VARIANT_TYPE("as"));
    if (!self->itemSender.empty()) g_variant_builder_add(&items, "s", (self->itemSender + self->itemPath).c_str());
    return g_variant_builder_end(&items);
  }

  GDBusConnection* bus_;
  GDBusNodeInfo* info_ = nullptr;
  guint object_ = 0;
  guint owner_ = 0;
};

struct MenuEntry {
  // The id the menu's exporter gave the entry, needed to click it; it need not match the position
  // in the list.
  int id;
  std::string label;  // "---" for a separator
  bool enabled;
};

// Returns the visible top-level entries in menu order. It blocks for up to five seconds per call.
// A failed call returns an empty list and also marks the test failed, even if a later poll
// succeeds.
std::vector<MenuEntry> readMenu(GDBusConnection* bus, const std::string& sender, const std::string& path) {
  std::vector<MenuEntry> entries;
  g_autoptr(GError) error = nullptr;
  // Parent 0 is the menu's root, depth -1 asks for all levels, and the empty name list asks for
  // all properties. A reply of another type than the one given counts as an error.
  g_autoptr(GVariant) reply = g_dbus_connection_call_sync(
      bus, sender.c_str(), path.c_str(), "com.canonical.dbusmenu", "GetLayout",
      g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)), G_VARIANT_TYPE("(u(ia{sv}av))"),
      G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
  if (!reply) {
    ADD_FAILURE() << "GetLayout: " << (error ? error->message : "");
    return entries;
  }
  // The reply is a revision followed by the root node; a node is its id, its properties and its
  // children, hence the indexes 1 and 2.
  g_autoptr(GVariant) root = g_variant_get_child_value(reply, 1);
  g_autoptr(GVariant) children = g_variant_get_child_value(root, 2);
  for (gsize i = 0; i < g_variant_n_children(children); ++i) {
    // Children are wrapped in variants, so each is unwrapped before its fields can be read.
    g_autoptr(GVariant) boxed = g_variant_get_child_value(children, i);
    g_autoptr(GVariant) child = g_variant_get_variant(boxed);
    gint32 id = 0;
    g_variant_get_child(child, 0, "i", &id);
    g_autoptr(GVariant) props = g_variant_get_child_value(child, 1);
    const gchar* type = nullptr;
    const gchar* label = nullptr;
    // The menu protocol leaves out properties that have their default value, and a lookup leaves
    // its variable unchanged when the key is missing. Both therefore start as TRUE.
    gboolean enabled = TRUE, visible = TRUE;
    g_variant_lookup(props, "type", "&s", &type);
    g_variant_lookup(props, "label", "&s", &label);
    g_variant_lookup(props, "enabled", "b", &enabled);
    g_variant_lookup(props, "visible", "b", &visible);
    // Hidden entries are dropped, so they count neither towards the size nor the positions the
    // test relies on.
    if (!visible) continue;
    entries.push_back({id, g_strcmp0(type, "separator") == 0 ? "---" : (label ? label : ""), enabled != FALSE});
  }
  return entries;
}

TEST(TrayProcessTest, TheTrayMenuIsExportedAndItsQuitEndsTheProgram) {
  // bringing the private bus up clears DISPLAY (against D-Bus autolaunch) and XDG_RUNTIME_DIR;
  // the program and the later tests need them (without a runtime folder the audio client library
  // of a later test's program makes one in TMPDIR), whatever way this test ends
  const std::string display = g_getenv("DISPLAY") ? g_getenv("DISPLAY") : "";
  const char* runtimeDir = g_getenv("XDG_RUNTIME_DIR");
  // Copied now because changing the environment can invalidate the pointer. The optional keeps an
  // unset variable apart from an empty one.
  const std::optional<std::string> runtime = runtimeDir ? std::optional<std::string>(runtimeDir) : std::nullopt;
  // A failed ASSERT returns from the test at once, so the restoring is done by a destructor. It is
  // declared after the two strings it refers to and is thus destroyed before them.
  struct RestoreDisplay {
    const std::string& display;
    const std::optional<std::string>& runtime;
    ~RestoreDisplay() {
      g_setenv("DISPLAY", display.c_str(), TRUE);
      if (runtime) g_setenv("XDG_RUNTIME_DIR", runtime->c_str(), TRUE);
      // Later tests must not inherit the address of a bus that has been stopped.
      g_unsetenv("DBUS_SESSION_BUS_ADDRESS");
    }
  } restore{display, runtime};
  GTestDBus* dbus = g_test_dbus_new(G_TEST_DBUS_NONE);
  g_test_dbus_up(dbus);  // a private session bus; DBUS_SESSION_BUS_ADDRESS points to it now
  g_setenv("DISPLAY", display.c_str(), TRUE);
  {
    g_autoptr(GError) error = nullptr;
    // A connection of the test's own instead of the shared session one, so the test decides when
    // it closes. The message bus flag makes it say hello to the bus and receive a unique name.
    GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
        g_test_dbus_get_bus_address(dbus),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    ASSERT_NE(bus, nullptr) << error->message;
    {
      // The watcher must own its name before the program starts looking for a tray. The inner
      // scope destroys it before the connection is closed.
      WatcherStandIn watcher(bus);
      ASSERT_TRUE(testing::RunMainLoopUntil([&] { return watcher.owned_; }));

      Home home;
      DesktopProcess run(home, {}, {{"DBUS_SESSION_BUS_ADDRESS", g_test_dbus_get_bus_address(dbus)}});
      ASSERT_TRUE(testing::RunMainLoopUntil([&] { return !watcher.itemSender.empty(); })) << run.output();

      // The item names its menu's object path in a property. The reply is a variant inside a
      // tuple, so it is unwrapped twice below.
      g_autoptr(GVariant) menuProperty = g_dbus_connection_call_sync(
          bus, watcher.itemSender.c_str(), watcher.itemPath.c_str(), "org.freedesktop.DBus.Properties", "Get",
          g_variant_new("(ss)", "org.kde.StatusNotifierItem", "Menu"), G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE,
          5000, nullptr, nullptr);
      ASSERT_NE(menuProperty, nullptr);
      g_autoptr(GVariant) menuBoxed = g_variant_get_child_value(menuProperty, 0);
      g_autoptr(GVariant) menuPath = g_variant_get_variant(menuBoxed);
      const std::string menu = g_variant_get_string(menuPath, nullptr);

      std::vector<MenuEntry> entries;
      // The menu may still be filling up when the icon registers, so it is read again until it has
      // nine entries. That also makes the fixed indexes up to 8 valid.
      ASSERT_TRUE(testing::RunMainLoopUntil([&] {
        entries = readMenu(bus, watcher.itemSender, menu);
        return entries.size() == 9;
      })) << run.output();
      const std::vector<std::pair<std::string, bool>> expected = {
          {"Kestrune", false},         {"Status: Standby", false},         {"---", false},
          {"Show Window", true},       {"Hide Window", true},              {"Refresh Pairing QR Code", true},
          {"Settings", true},          {"---", false},                     {"Quit Kestrune", true}};
      for (size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(expected[i].first);
        EXPECT_EQ(entries[i].label, expected[i].first);
        if (expected[i].first != "---") EXPECT_EQ(entries[i].enabled, expected[i].second);
      }

      // the settings entry shows the settings; quit ends the program with its store saved
      ASSERT_FALSE(run.window().empty());
      // The result of the call is not checked, since quitting may end the program before it
      // answers; the output and exit status below show whether the click worked.
      auto click = [&](int id) {
        g_dbus_connection_call_sync(bus, watcher.itemSender.c_str(), menu.c_str(), "com.canonical.dbusmenu", "Event",
                                    g_variant_new("(isvu)", id, "clicked", g_variant_new_int32(0), 0u), nullptr,
                                    G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
      };
      click(entries[6].id);
      EXPECT_TRUE(run.waitForOutput("go /settings -> /settings")) << run.output();
      // Quitting comes last, since nothing can be asked of the program afterwards.
      click(entries[8].id);
      EXPECT_EQ(run.waitForExit(), 0) << run.output();
      EXPECT_TRUE(home.record("WindowCubit").is_object()) << "quitting flushed the store";
    }
    // The client connection goes first, then the bus it was connected to.
    g_dbus_connection_close_sync(bus, nullptr, nullptr);
    g_object_unref(bus);
  }
  g_test_dbus_down(dbus);
  g_object_unref(dbus);
}

}  // namespace
}  // namespace kestrune::desktop_test
