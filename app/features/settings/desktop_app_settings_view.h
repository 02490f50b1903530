#pragma once
// The settings screen: one card with a sidebar of six categories and a pane showing the section of
// the selected one. Controls are built once per section and then follow the settings record in
// place (a slider being dragged is never rebuilt under the pointer); values set from the record
// never come back as changes.

#include <gtkmm.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/features/settings/settings_links.h"
#include "core/src/theme/app_theme.h"

namespace kestrune {

class CustomGroupedListItem;

class DesktopAppSettingsView : public Gtk::Box {
 public:
  explicit DesktopAppSettingsView(SettingsScreenDeps deps);
  ~DesktopAppSettingsView() override;

  // Shows a category's section (the sidebar, or the shell asking for the network section).
  void showCategory(SettingsCategory category);
  // The feedback line under the port fields as shown.
  const std::optional<std::string>& portFeedback() const { return portFeedback_; }

  // Validates and applies the ports (presets win over the fields); runs without being awaited.
  void applyPorts(std::optional<int> presetRelayPort = std::nullopt, std::optional<int> presetRoomPort = std::nullopt);

 private:
  using Binder = std::function<void(const DsuSettings&)>;

  void scheduleRebuild();
  void rebuild();
  Gtk::Widget* buildSidebar();
  Gtk::Widget* buildPane();
  Gtk::Widget* buildSection();
  Gtk::Widget* buildNetworkDsuSection(const DsuSettings& settings);
  Gtk::Widget* buildControllerAndHapticsSection(const DsuSettings& settings);
  Gtk::Widget* buildGyroscopeSection(const DsuSettings& settings);
  Gtk::Widget* buildAppearanceAndSystemSection(const DsuSettings& settings);
  Gtk::Widget* buildSoftwareUpdateSection();
  Gtk::Widget* buildSetupSection();
  Gtk::Widget* buildPermissionsAndDriversSection();
  Gtk::Widget* buildPortField(const Glib::RefPtr<Gtk::EntryBuffer>& controller, const std::string& label,
                              const char* name);
  Gtk::Widget* sectionOf(std::vector<Gtk::Widget*> groups);

  // Rows that write one record field and follow it.
  CustomGroupedListItem* switchRow(const char* field, std::string title, std::string subtitle, IconGlyph icon,
                                   bool DsuSettings::*member, void (SettingsCubit::*setter)(bool));
  CustomGroupedListItem* sliderRow(const char* field, std::string title, IconGlyph icon, const SettingsSliderRange& range,
                                   double DsuSettings::*member, void (SettingsCubit::*setter)(double),
                                   std::string (*label)(double));

  void onSettings(const DsuSettings& settings);
  void onRoomPorts(const RoomPortsView& ports);
  void showPortFeedback();
  void resetToDefaults();

  SettingsScreenDeps deps_;
  SettingsCategory category_;
  Glib::RefPtr<Gtk::EntryBuffer> relayPortController_;
  Glib::RefPtr<Gtk::EntryBuffer> roomPortController_;
  std::optional<std::string> portFeedback_;
  bool portFeedbackApplied_ = false;  // the feedback reports success (green) rather than a refusal
  RoomPortsView roomPorts_;
  AppUpdateState updateState_;
  AppTheme shownTheme_;

  std::vector<Binder> binders_;  // the shown section's controls
  Gtk::Label* feedbackLabel_ = nullptr;
  Gtk::Widget* content_ = nullptr;
  // The section's scroller and the category it shows: a rebuild of the same section keeps the
  // scrolled place, so the row just used stays in view.
  Gtk::ScrolledWindow* paneScroller_ = nullptr;
  std::optional<SettingsCategory> paneCategory_;
  sigc::connection restoreScroll_;

  StreamSubscription settingsSubscription_, roomSubscription_, updateSubscription_, permissionSubscription_,
      categorySubscription_;
  // The user asked for an update check: its end is said in a toast.
  bool updateCheckAsked_ = false;
  sigc::connection themeChanged_, pendingRebuild_;
  int localeListener_ = 0;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace kestrune
