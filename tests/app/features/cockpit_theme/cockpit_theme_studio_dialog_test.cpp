// The theme studio on screen (offscreen under Xvfb) with its real state holder, files in a
// temporary folder, the stand-in backend and a real room with a phone on loopback.
#include "app/features/cockpit_theme/cockpit_theme_studio_dialog.h"

#include <gdk/gdkkeysyms.h>
#include <gtest/gtest.h>

#include <fstream>

#include "app/core/di/service_registry.h"
#include "tests/app/helpers/toast_watch.h"
#include "tests/support/manual_timer_scheduler.h"
#include "app/core/services/snackbar_service.h"
#include "app/core/views/custom_buttons.h"
#include "app/core/views/custom_top_snackbar_host.h"
#include "app/core/views/custom_grouped_list.h"
#include "app/core/views/small_views.h"
#include "core/src/localization/app_strings.h"
#include "core/src/localization/string_catalogue.h"
#include "core/src/theme/numeric_padding_extension.h"
#include "tests/app/kit/kit_test_support.h"
#include "tests/app/helpers/shown_texts.h"
#include "tests/app/pairing/room_test_support.h"
#include "tests/support/fake_hosted_backend.h"
#include "tests/support/main_loop.h"
#include "tests/support/network_traps.h"
#include "tests/support/picture_workers.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_pictures.h"
#include "tests/support/widget_tree.h"

namespace kestrune {
namespace {

namespace fs = std::filesystem;
namespace ti = theme_inspector;
namespace wt = widget_tree;
using testing_support::click;

// Whether every widget from `widget`'s parent up to `root` is given its place: the top bar's form
// in use is, the other forms are not.
bool inShownForm(Gtk::Widget& widget, Gtk::Widget& root) {
  for (Gtk::Widget* w = widget.get_parent(); w != nullptr && w != &root; w = w->get_parent()) {
    if (!w->get_child_visible()) return false;
  }
  return true;
}

// The studio's parts as a person finds them: by the names the studio gives them for styling.
struct StudioView {
  CockpitThemeStudioDialog& dialog;
  template <class T = Gtk::Widget>
  T* named(const std::string& name) const {
    return wt::named<T>(dialog, name);
  }
  // A top-bar button of the form the bar shows.
  CustomElevatedButton* topBarButton(const std::string& name) const {
    for (auto* button : wt::allNamed<CustomElevatedButton>(dialog, name)) {
      if (inShownForm(*button, dialog)) return button;
    }
    return nullptr;
  }
  CustomElevatedButton* importButton() const { return topBarButton("theme_import_button"); }
  CustomElevatedButton* exportButton() const { return topBarButton("theme_export_button"); }
  CustomElevatedButton* publishButton() const { return topBarButton("theme_publish_button"); }
  CustomElevatedButton* pushButton() const { return topBarButton("theme_push_button"); }
  // Which form the top bar shows: 0 all on one line, 1 the actions on lines below the title.
  int topBarForm() const {
    auto forms = named<Gtk::Container>("theme_studio_top_bar")->get_children();
    for (std::size_t i = 0; i < forms.size(); ++i) {
      if (forms[i]->get_child_visible()) return static_cast<int>(i);
    }
    return -1;
  }
  // The push button says the target player's phone is there: it is drawn in the status green (else
  // in the accent), as its fill beside its icon shows.
  bool pushLooksConnected() const {
    auto& push = *pushButton();
    const std::uint32_t fill = wt::pixelAt(push, 6, push.get_allocated_height() / 2);
    return fill == ThemeController::instance().colors().statusGreen.value;
  }
  // The catalogue's rows, in its order.
  std::vector<CustomGroupedListItem*> catalogRows() const {
    return wt::all<CustomGroupedListItem>(dialog, [](CustomGroupedListItem& row) {
      return std::string(row.get_name()).rfind("theme_catalog_row_", 0) == 0;
    });
  }
  Gtk::TextView* importPromptField() const { return named<Gtk::TextView>("theme_import_field"); }
  bool importPromptShown() const {
    auto* prompt = named("theme_import_prompt");
    return prompt != nullptr && prompt->get_mapped();
  }
  // The question whether to keep or discard edits, when it shows.
  Gtk::Widget* unkeptPrompt() const {
    auto* prompt = named("theme_unkept_prompt");
    return prompt != nullptr && prompt->get_mapped() ? prompt : nullptr;
  }
  // The top bar's close button of the form the bar shows.
  Gtk::Widget* closeButton() const {
    for (auto* button : wt::allNamed(dialog, "theme_close_button")) {
      if (inShownForm(*button, dialog)) return button;
    }
    return nullptr;
  }
  CockpitThemePreviewCanvas& canvas() const { return *named<CockpitThemePreviewCanvas>("theme_preview_canvas"); }
  // The inspector's radius slider of a field and the value it shows beside it.
  Gtk::Widget& sliderRow(ti::RadiusField field) const {
    return *named("theme_slider_row_" + std::to_string(static_cast<int>(field)));
  }
  CustomSlider& slider(ti::RadiusField field) const { return *testing_support::rowSlider(sliderRow(field)); }
  std::string sliderLabel(ti::RadiusField field) const {
    return testing_support::rowValueLabel(sliderRow(field))->get_text();
  }
  CustomTextField& nameField() const { return *named<CustomTextField>("theme_name_field"); }
  ColorSwatchDot* swatch(const std::string& hex) const { return named<ColorSwatchDot>("theme_swatch_" + hex); }
};

// A window whose root is an overlay with a dialog layer, as the application's root view has.
struct StudioStage {
  explicit StudioStage(std::shared_ptr<PairingRoomCubit> room = nullptr, int player = 1,
                       std::optional<CockpitLayoutConfig> layout = std::nullopt, int width = 1400, int height = 880) {
    const char* bundle = g_getenv("KESTRUNE_BUNDLE_DIR");
    CockpitLayoutConfig::preloadPresets(fs::path(bundle ? bundle : "bundle") / "data/ui_assets");
    environment.localThemesFolder = dir.path() / "themes";
    environment.downloadsFolder = [this]() -> std::optional<fs::path> { return dir.path(); };
    environment.backend = backend;
    // Lengths follow the window's size, as the application's first window reports it.
    NumericPaddingExtension::setWindowSource([width, height] { return WindowMetrics{double(width), double(height), 1}; });
    overlay.add(base);
    window.set_size_request(width, height);
    window.add(overlay);
    window.show_all();
    open(player, std::move(layout), std::move(room));
  }
  // Opens the studio and waits until it has read its catalogue (the read runs off the loop), so
  // its buttons take clicks.
  void open(int player = 1, std::optional<CockpitLayoutConfig> layout = std::nullopt,
            std::shared_ptr<PairingRoomCubit> room = nullptr) {
    // As the studio's opener does it, keeping the state holder to read and drive.
    cubit = std::make_shared<CockpitThemeStudioCubit>(player, environment);
    dialog = Gtk::make_managed<CockpitThemeStudioDialog>(cubit, std::move(room), std::move(layout), [this] { host.close(); });
    host.showContent(*dialog);
    cubit->loadCatalog();
    settle();
    EXPECT_TRUE(kestrune::testing::RunMainLoopUntil([this] { return !state().isBusy; }))
        << "the studio never finished reading its catalogue";
    settle();
  }
  ~StudioStage() {
    host.close();
    settle();
    NumericPaddingExtension::setWindowSource(nullptr);
  }
  void settle() {
    kestrune::testing::DrainMainLoop();
    testing_support::pump();
    window.check_resize();
    testing_support::pump();
  }
  // The window as it looks now, saved into the build folder for a person to look at.
  Cairo::RefPtr<Cairo::ImageSurface> screenshot(const std::string& name) {
    settle();
    auto surface = Cairo::ImageSurface::create(Cairo::FORMAT_ARGB32, window.get_allocated_width(),
                                               window.get_allocated_height());
    gtk_widget_draw(GTK_WIDGET(window.gobj()), Cairo::Context::create(surface)->cobj());
    const char* buildDir = g_getenv("KESTRUNE_BUILD_DIR");
    surface->write_to_png(std::string(buildDir ? buildDir : ".") + "/" + name);
    return surface;
  }
  // The preview canvas painted on its own.
  std::vector<std::uint8_t> canvasPixels() {
    settle();
    auto& canvas = view().canvas();
    auto surface = Cairo::ImageSurface::create(Cairo::FORMAT_ARGB32, canvas.get_allocated_width(),
                                               canvas.get_allocated_height());
    gtk_widget_draw(GTK_WIDGET(canvas.gobj()), Cairo::Context::create(surface)->cobj());
    surface->flush();
    const auto* data = surface->get_data();
    return {data, data + surface->get_stride() * surface->get_height()};
  }
  void key(guint keyval) {
    GdkEvent* event = gdk_event_new(GDK_KEY_PRESS);
    event->key.window = GDK_WINDOW(g_object_ref(window.get_window()->gobj()));
    event->key.keyval = keyval;
    event->key.send_event = TRUE;
    gtk_widget_event(GTK_WIDGET(window.gobj()), event);
    gdk_event_free(event);
    settle();
  }
  CockpitThemeStudioState state() { return cubit->state(); }
  StudioView view() { return StudioView{*dialog}; }

  kestrune::testing::TempDir dir;
  std::shared_ptr<kestrune::testing::FakeHostedBackend> backend = std::make_shared<kestrune::testing::FakeHostedBackend>();
  CockpitThemeStudioEnvironment environment;
  Gtk::OffscreenWindow window;
  Gtk::Overlay overlay;
  Gtk::Box base;
  CustomDialogHost host{overlay};
  std::shared_ptr<CockpitThemeStudioCubit> cubit;
  CockpitThemeStudioDialog* dialog = nullptr;
};

TEST(ThemeStudioDialog, SliderMovesThePreviewAndEscapeCloses) {
  StudioStage stage;
  ASSERT_TRUE(stage.host.isShowing());
  const auto before = stage.canvasPixels();
  stage.screenshot("theme_studio_before.png");

  // What the scale reports while the user drags its knob to the track's left end.
  auto& slider = stage.view().slider(ti::RadiusField::touchpad);
  gboolean handled = FALSE;
  for (double v : {14.0, 9.0, 4.0}) {
    g_signal_emit_by_name(slider.gobj(), "change-value", GTK_SCROLL_JUMP, v, &handled);
  }
  const auto after = stage.canvasPixels();
  EXPECT_EQ(stage.state().editingTheme.touchpadRadius, 4);
  EXPECT_EQ(stage.view().sliderLabel(ti::RadiusField::touchpad), "4 px");
  EXPECT_NE(before, after) << "the touchpad's corners changed on the canvas";
  stage.screenshot("theme_studio_touchpad_radius_4.png");

  // The accent swatch and the frame switch reach the preview too.
  ASSERT_NE(stage.view().swatch("#06B6D4"), nullptr);
  stage.view().swatch("#06B6D4")->tap();
  stage.cubit->toggleHandheldScreenBezel(true);
  stage.settle();
  EXPECT_EQ(stage.state().editingTheme.primaryAccentColorHex, "#06B6D4");
  EXPECT_NE(stage.canvasPixels(), after);
  stage.screenshot("theme_studio_framed_cyan.png");

  // The edits are saved nowhere: Escape asks first, and Escape again goes back to them.
  stage.key(GDK_KEY_Escape);
  ASSERT_TRUE(stage.host.isShowing()) << "the studio closed: the edits vanished without a word";
  ASSERT_NE(stage.view().unkeptPrompt(), nullptr);
  stage.key(GDK_KEY_Escape);
  EXPECT_EQ(stage.view().unkeptPrompt(), nullptr);
  EXPECT_TRUE(stage.host.isShowing()) << "Escape closes the question first";
  EXPECT_EQ(stage.state().editingTheme.primaryAccentColorHex, "#06B6D4") << "the edits stay";

  // Discarding closes the studio and keeps nothing.
  stage.key(GDK_KEY_Escape);
  ASSERT_NE(stage.view().unkeptPrompt(), nullptr);
  click(*wt::named(*stage.view().unkeptPrompt(), "custom_dialog_cancel_button"));
  stage.settle();
  EXPECT_FALSE(stage.host.isShowing());
  EXPECT_FALSE(fs::exists(stage.environment.localThemesFolder / "default_telemetry_custom"));
}

// The close button of a studio without edits closes it at once. With edits, it asks whether to
// keep or discard them, on a prompt the keyboard is in (its Keep button, what Enter does): keeping
// stores the theme as the user's own in the catalogue on this computer, where the next opening
// lists it; the close button of the question goes back to the studio, focus on its close button.
TEST(ThemeStudioDialog, ClosingWithEditsAsksAndKeepingListsTheTheme) {
  StudioStage stage;
  click(*stage.view().closeButton());
  stage.settle();
  EXPECT_FALSE(stage.host.isShowing()) << "nothing to keep: no question";

  stage.open();
  stage.view().swatch("#06B6D4")->tap();
  stage.settle();
  stage.view().closeButton()->grab_focus();
  click(*stage.view().closeButton());
  stage.settle();
  ASSERT_TRUE(stage.host.isShowing()) << "the studio closed: the edits vanished without a word";
  Gtk::Widget* prompt = stage.view().unkeptPrompt();
  ASSERT_NE(prompt, nullptr);
  Gtk::Widget* focus = stage.window.get_focus();
  ASSERT_NE(focus, nullptr);
  EXPECT_TRUE(focus->is_ancestor(*prompt)) << "the keyboard is not in the question: " << focus->get_name();
  Gtk::Widget* keep = wt::named(*prompt, "custom_dialog_confirm_button");
  ASSERT_NE(keep, nullptr);
  EXPECT_TRUE(focus == keep || focus->is_ancestor(*keep)) << "it opens on Keep, not on " << focus->get_name();
  stage.screenshot("theme_studio_unkept_prompt.png");

  click(*wt::named(*prompt, "custom_dialog_close_button"));
  stage.settle();
  EXPECT_EQ(stage.view().unkeptPrompt(), nullptr);
  ASSERT_TRUE(stage.host.isShowing());
  focus = stage.window.get_focus();
  ASSERT_NE(focus, nullptr);
  EXPECT_TRUE(focus == stage.view().closeButton() || focus->is_ancestor(*stage.view().closeButton()))
      << "the focus goes back to the close button, not to " << focus->get_name();

  click(*stage.view().closeButton());
  stage.settle();
  ASSERT_NE(stage.view().unkeptPrompt(), nullptr);
  stage.key(GDK_KEY_Return);
  stage.settle();
  EXPECT_FALSE(stage.host.isShowing());
  const fs::path kept = stage.environment.localThemesFolder / "default_telemetry_custom" / "theme.json";
  ASSERT_TRUE(fs::is_regular_file(kept)) << "Enter keeps the theme";

  stage.open();
  const auto rows = stage.view().catalogRows();
  EXPECT_TRUE(std::any_of(rows.begin(), rows.end(), [](CustomGroupedListItem* row) {
    return row->get_name() == "theme_catalog_row_default_telemetry_custom";
  })) << "the kept theme is listed";
  const auto& catalog = stage.state().catalogThemes;
  const auto found = std::find_if(catalog.begin(), catalog.end(),
                                  [](const CockpitThemeModel& t) { return t.slug == "default_telemetry_custom"; });
  ASSERT_NE(found, catalog.end());
  EXPECT_EQ(found->primaryAccentColorHex, "#06B6D4");
  EXPECT_FALSE(found->isOfficial);
}

TEST(ThemeStudioDialog, CircleKeepsItsRadiusWhileTheSliderShowsTheRangesEnd) {
  StudioStage stage;
  ASSERT_EQ(stage.state().editingTheme.faceButtonShape, CockpitButtonShape::circle);
  EXPECT_EQ(stage.state().editingTheme.faceButtonRadius, 999);
  EXPECT_EQ(stage.view().slider(ti::RadiusField::faceButton).get_value(), 48);
  EXPECT_EQ(stage.view().sliderLabel(ti::RadiusField::faceButton), "48 px");
  EXPECT_EQ(stage.state().editingTheme.faceButtonRadius, 999) << "showing the clamped value is not an edit";
}

TEST(ThemeStudioDialog, ImportPromptTakesTheClipboardAndEscapeClosesOnlyIt) {
  StudioStage stage;
  const auto json = R"({"slug": "pasted", "title": "Pasted Theme", "primaryAccentColorHex": "#FACC15"})";
  Gtk::Clipboard::get()->set_text(std::string("  ") + json + "\n");
  stage.dialog->openImportPrompt();
  ASSERT_TRUE(kestrune::testing::RunMainLoopUntil([&] { return stage.view().importPromptShown(); }));
  ASSERT_NE(stage.view().importPromptField(), nullptr);
  EXPECT_EQ(stage.view().importPromptField()->get_buffer()->get_text(), json);
  // Read by its prompt, in a field's frame (the frame lit while it has the focus, as the kit's
  // text fields are), and the studio under it is the titled, modal dialog a screen reader names.
  Gtk::TextView& field = *stage.view().importPromptField();
  EXPECT_EQ(field.get_accessible()->get_name(), AppStrings::themeStudioImportDialogPrompt());
  Gtk::Widget* frame = field.get_parent();
  while (frame && !frame->get_style_context()->has_class("kit-text-field")) frame = frame->get_parent();
  ASSERT_NE(frame, nullptr) << "the field has no frame";
  EXPECT_EQ(frame->get_style_context()->has_class("focused"), field.has_focus());
  EXPECT_EQ(stage.dialog->get_accessible()->get_name(), AppStrings::desktopThemeStudioTitle());
  {
    AtkStateSet* states = atk_object_ref_state_set(gtk_widget_get_accessible(GTK_WIDGET(stage.dialog->gobj())));
    EXPECT_TRUE(atk_state_set_contains_state(states, ATK_STATE_MODAL)) << "the studio is not told modal";
    g_object_unref(states);
  }
  stage.screenshot("theme_studio_import_prompt.png");

  stage.key(GDK_KEY_Escape);
  EXPECT_FALSE(stage.view().importPromptShown());
  EXPECT_TRUE(stage.host.isShowing()) << "Escape closes the prompt first";

  // An empty clipboard keeps the earlier text; confirming imports it.
  Gtk::Clipboard::get()->set_text("   ");
  stage.dialog->openImportPrompt();
  ASSERT_TRUE(kestrune::testing::RunMainLoopUntil([&] { return stage.view().importPromptShown(); }));
  EXPECT_EQ(stage.view().importPromptField()->get_buffer()->get_text(), json);
  stage.dialog->confirmImportPrompt();
  ASSERT_TRUE(kestrune::testing::RunMainLoopUntil([&] { return stage.state().editingTheme.slug == "pasted"; }));
  stage.settle();
  EXPECT_FALSE(stage.state().statusMessage) << "the toast was shown and the message cleared";
  EXPECT_EQ(stage.view().nameField().entry().get_text(), "Pasted Theme");
}

TEST(ThemeStudioDialog, BusyGreysOutImportExportAndPublishButNotPush) {
  StudioStage stage;
  stage.backend->deferred = true;
  click(*stage.view().publishButton());
  stage.settle();
  ASSERT_TRUE(stage.state().isBusy);
  EXPECT_FALSE(stage.view().importButton()->isEnabled());
  EXPECT_FALSE(stage.view().exportButton()->isEnabled());
  EXPECT_FALSE(stage.view().publishButton()->isEnabled());
  EXPECT_TRUE(stage.view().pushButton()->isEnabled());
  stage.backend->deferred = false;
  while (stage.backend->runPending() > 0) {}
  stage.settle();
  EXPECT_FALSE(stage.state().isBusy);
  EXPECT_TRUE(stage.view().exportButton()->isEnabled());
}

TEST(ThemeStudioDialog, CatalogueRowsSelectAndMarkFramedThemes) {
  StudioStage stage;
  auto rows = stage.view().catalogRows();
  ASSERT_EQ(rows.size(), stage.state().catalogThemes.size());
  EXPECT_TRUE(rows[0]->isSelected());
  const auto& themes = stage.state().catalogThemes;
  std::size_t framed = themes.size();
  for (std::size_t i = 0; i < themes.size(); ++i) {
    if (themes[i].background.shellScreenFrame) framed = i;
  }
  ASSERT_LT(framed, themes.size()) << "a built-in theme has a screen frame";
  click(*rows[framed]->hover());
  stage.settle();
  EXPECT_EQ(stage.state().editingTheme.id, themes[framed].id);
  rows = stage.view().catalogRows();
  EXPECT_TRUE(rows[framed]->isSelected());
  EXPECT_NE(testing_support::findByName(*rows[framed], "theme_framed_chip"), nullptr);
  EXPECT_EQ(testing_support::findByName(*rows[0], "theme_framed_chip"), nullptr);
}

// A theme exported from an edited built-in and imported again is listed at once, and only its row
// carries the check: also a package an older version wrote, which kept the built-in's id.
TEST(ThemeStudioDialog, AnImportedEditOfABuiltInIsListedAtOnceWithTheOnlyCheck) {
  StudioStage stage;
  const CockpitThemeModel carbon = stage.state().catalogThemes.front();
  CockpitThemeModel older = carbon.copyWith({.primaryAccentColorHex = "#10B981", .slug = "older_ride", .title = "Older Ride"});
  const fs::path olderPackage = stage.dir.path() / "older.kttheme";
  const KtBytes olderBytes = KtThemeArchiveCodec::encodePackage(std::nullopt, older);
  std::ofstream(olderPackage, std::ios::binary).write(reinterpret_cast<const char*>(olderBytes.data()),
                                                      static_cast<std::streamsize>(olderBytes.size()));
  // This studio's own export of the same edit.
  stage.cubit->selectPreset(carbon.copyWith({.primaryAccentColorHex = "#10B981", .slug = "night_ride", .title = "Night Ride"}));
  click(*stage.view().exportButton());
  stage.settle();
  ASSERT_TRUE(stage.state().editingTheme.slug == "night_ride") << stage.state().errorMessage.value_or("");
  const fs::path ownPackage = stage.dir.path() / "night_ride.kttheme";
  ASSERT_TRUE(fs::is_regular_file(ownPackage));

  for (const auto& [package, slug] : {std::pair{olderPackage, std::string("older_ride")}, std::pair{ownPackage, std::string("night_ride")}}) {
    SCOPED_TRACE(slug);
    const std::size_t before = stage.view().catalogRows().size();
    stage.cubit->importFromPathOrJson(package.string());
    stage.settle();
    ASSERT_FALSE(stage.state().errorMessage) << *stage.state().errorMessage;
    const auto rows = stage.view().catalogRows();
    EXPECT_EQ(rows.size(), before + 1) << "the imported theme shows without a refresh";
    std::vector<std::string> checked;
    for (auto* row : rows) {
      if (row->isSelected()) checked.push_back(row->get_name());
    }
    EXPECT_EQ(checked, std::vector<std::string>{"theme_catalog_row_" + slug});
  }
  // The built-in, chosen again, is the one checked row.
  click(*stage.view().catalogRows().front()->hover());
  stage.settle();
  std::size_t checked = 0;
  for (auto* row : stage.view().catalogRows()) checked += row->isSelected();
  EXPECT_EQ(stage.state().editingTheme, carbon) << "choosing a theme is no edit of it";
  EXPECT_FALSE(stage.cubit->hasUnkeptEdits());
  EXPECT_EQ(checked, 1u);
  EXPECT_TRUE(stage.view().catalogRows().front()->isSelected());
  stage.screenshot("theme_studio_imported_edit.png");
}

// Another account's theme rows in the catalogue: one named like a built-in (a zero-width space in
// its slug) is not listed and the built-in keeps its place and title; another is listed with
// "Shared by another account" under its title, which the built-ins and the user's own rows do not
// carry.
TEST(ThemeStudioDialog, AnotherAccountsThemeSaysItIsSharedAndTakesNoBuiltInsPlace) {
  StudioStage stage;
  const std::size_t builtIns = stage.state().catalogThemes.size();
  const auto row = [](const std::string& slug, const std::string& title) {
    return nlohmann::ordered_json{{"id", slug + "-row"}, {"slug", slug},           {"title", title},
                                  {"is_public", true},   {"is_official", true},    {"theme_data", nlohmann::ordered_json::object()}};
  };
  stage.backend->tables["cockpit_themes"] = {row("default\u200B_telemetry", "Look-alike"), row("sunset", "Sunset")};
  stage.cubit->loadCatalog();
  ASSERT_TRUE(kestrune::testing::RunMainLoopUntil(
      [&] { return !stage.state().isBusy && stage.state().catalogThemes.size() == builtIns + 1; }));
  stage.settle();
  const auto rows = stage.view().catalogRows();
  ASSERT_EQ(rows.size(), builtIns + 1);
  const std::string shared = AppStrings::layoutStudioCommunityTemplateSubtitle();
  const auto says = [](Gtk::Widget& where, const std::string& text) {
    return !wt::all<Gtk::Label>(where, [&](Gtk::Label& label) { return label.get_text() == text; }).empty();
  };
  EXPECT_EQ(rows[0]->get_name(), "theme_catalog_row_default_telemetry");
  EXPECT_TRUE(says(*rows[0], stage.state().catalogThemes[0].localizedTitle()));
  EXPECT_FALSE(says(*rows[0], "Look-alike"));
  for (std::size_t i = 0; i < builtIns; ++i) EXPECT_FALSE(says(*rows[i], shared)) << rows[i]->get_name();
  EXPECT_EQ(rows.back()->get_name(), "theme_catalog_row_sunset");
  EXPECT_TRUE(says(*rows.back(), shared));
}

// Another account's theme whose background picture is on this machine: selecting it draws its
// preview and makes no connection there (plain http or TLS, IPv4 written as IPv6).
TEST(ThemeStudioDialog, AnotherAccountsThemePictureOnThisMachineDrawsNoConnection) {
  StudioStage stage;
  kestrune::testing::TrapListener trap;
  const std::vector<std::string> addresses = {"http://127.0.0.1:" + trap.port() + "/t.png",
                                              "https://127.0.0.1:" + trap.port() + "/t.png",
                                              "http://[::ffff:127.0.0.1]:" + trap.port() + "/t.png"};
  std::vector<nlohmann::ordered_json> rows;
  for (std::size_t i = 0; i < addresses.size(); ++i) {
    rows.push_back({{"id", "probe-" + std::to_string(i)},
                    {"slug", "probe-" + std::to_string(i)},
                    {"title", "Probe " + std::to_string(i)},
                    {"is_public", true},
                    {"theme_data", {{"background", {{"type", "image"}, {"imageUrl", addresses[i]}}}}}});
  }
  stage.backend->tables["cockpit_themes"] = rows;
  stage.cubit->loadCatalog();
  ASSERT_TRUE(kestrune::testing::RunMainLoopUntil([&] {
    return !stage.state().isBusy && stage.state().catalogThemes.size() >= addresses.size() &&
           stage.state().catalogThemes.back().slug == "probe-" + std::to_string(addresses.size() - 1);
  }));
  const auto themes = stage.state().catalogThemes;
  std::size_t over = 0;
  PictureRequest stranger;
  stranger.announcedBy = std::string();
  for (const auto& theme : themes) {
    if (!theme.sharedByAnotherAccount) continue;
    stage.cubit->selectPreset(theme);
    stage.settle();
    stage.canvasPixels();  // the preview draws its background
    ImageCache::instance().load(*theme.background.imageUrl, [&over](Glib::RefPtr<Gdk::Pixbuf>) { ++over; }, stranger);
  }
  ASSERT_TRUE(kestrune::testing::RunMainLoopUntil([&] { return over == addresses.size(); }, 60'000));
  stage.settle();
  EXPECT_EQ(trap.accepted, 0) << "connections made for another account's theme picture";
}

// The studio keeps one width for a window whatever its actions change. Its top bar never cuts a
// button: where the labels fit, they show (below the title when not beside it); where they do not
// (the smallest window in German or Japanese) the file actions become icons whose tooltips say what
// they do, beside the title, and they still act.
// The studio keeps one width per window, and no text of it is cut: in the smallest window the
// actions keep their labels on lines below the title, the narrow columns' names, switches and the
// preview's header take more lines; in a large window the preview's header is whole too.
TEST(ThemeStudioDialog, OneWidthPerWindowAndNoTextCut) {
  struct Case {
    const char* language;
    int width, height;
    int form;
  };
  for (const Case& c : {Case{"en", 1920, 1080, 1}, Case{"en", 1400, 880, 1}, Case{"de", 800, 520, 1},
                        Case{"ja", 800, 520, 1}}) {
    SCOPED_TRACE(std::string(c.language) + " " + std::to_string(c.width));
    ScopedStringCatalogue language;
    std::ifstream table(std::string(g_getenv("KESTRUNE_SOURCE_DIR")) + "/assets/translations/" + c.language + ".json");
    language.catalogue().replace(c.language, TranslationTable(nlohmann::json::parse(table)));
    StudioStage stage(nullptr, 1, std::nullopt, c.width, c.height);
    const int shown = stage.dialog->get_allocated_width();
    EXPECT_LE(shown, c.width - 48);
    stage.cubit->setTargetPlayerNumber(3);
    stage.settle();
    EXPECT_EQ(stage.dialog->get_allocated_width(), shown);
    stage.cubit->selectPreset(
        stage.state().editingTheme.copyWith({.title = "A theme whose title is longer than any column is wide"}));
    stage.settle();
    EXPECT_EQ(stage.dialog->get_allocated_width(), shown);

    EXPECT_EQ(test::cutTexts(*stage.dialog), "");
    EXPECT_EQ(stage.view().topBarForm(), c.form) << "0: all on one line, 1: the labelled actions below the title";
    auto* bar = testing_support::findByName(*stage.dialog, "theme_studio_top_bar");
    ASSERT_NE(bar, nullptr);
    const auto barBox = bar->get_allocation();
    int right = 0, y = 0;
    bar->translate_coordinates(*stage.dialog, barBox.get_width(), 0, right, y);
    EXPECT_LE(right, stage.dialog->get_allocated_width()) << "the top bar lies inside the dialog";
    // Each column's card fits its share of the width: nothing at its right edge is cut (a framed
    // theme's chip gives way to a mark).
    const auto rows = stage.view().catalogRows();
    ASSERT_FALSE(rows.empty());
    Gtk::ScrolledWindow* share = nullptr;
    int scrolled = 0;
    for (Gtk::Widget* w = rows[0]; w && !share; w = w->get_parent()) {
      if (auto* sw = dynamic_cast<Gtk::ScrolledWindow*>(w); sw && ++scrolled == 2) share = sw;
    }
    ASSERT_NE(share, nullptr);
    auto* card = dynamic_cast<Gtk::Bin*>(share->get_child())->get_child();
    EXPECT_LE(card->get_allocated_width(), share->get_allocated_width());
    stage.screenshot(std::string("theme_studio_") + c.language + "_" + std::to_string(c.width) + ".png");
    if (c.width > 800) continue;
    // The labelled export button of the shown form exports.
    ASSERT_NE(stage.view().exportButton(), nullptr);
    EXPECT_TRUE(stage.view().exportButton()->get_child_visible());
    click(*stage.view().exportButton());
    auto exported = [&] {
      for (const auto& entry : fs::directory_iterator(stage.dir.path())) {
        if (entry.path().extension() == ".kttheme") return true;
      }
      return false;
    };
    EXPECT_TRUE(kestrune::testing::RunMainLoopUntil(exported)) << "the export button did not export";
  }
}

TEST(ThemeStudioDialog, PushReachesThePhoneOfTheTargetPlayer) {
  room_test::RoomHarness room;
  auto cubit = std::make_shared<PairingRoomCubit>(
      std::shared_ptr<PairingRoomService>(room.room.get(), [](PairingRoomService*) {}));
  room_test::PhoneSimulator phone(0x7AB00001);
  room.pair(phone, 0);
  ASSERT_TRUE(kestrune::testing::RunMainLoopUntil([&] {
    for (const auto& slot : cubit->state().players) {
      if (slot.playerNumber == 1 && slot.isConnected) return true;
    }
    return false;
  }));
  const auto layout = CockpitLayoutConfig::fromPreset(ControllerStickLayoutPreset::symmetricTop);
  {
    StudioStage stage(cubit, 9, layout);
    EXPECT_EQ(stage.state().targetPlayerNumber, 8);
    stage.cubit->setTargetPlayerNumber(1);
    stage.settle();
    EXPECT_TRUE(stage.view().pushLooksConnected());
    stage.cubit->selectPreset(stage.state().editingTheme.copyWith({.title = "Pushed Title"}));
    stage.settle();
    click(*stage.view().pushButton());
    const auto pushes = phone.waitFor(1, room_test::jsonType("theme_push"));
    ASSERT_EQ(pushes.size(), 1u);
    const auto message = *room_test::jsonOf(pushes[0]);
    EXPECT_EQ(message["p"], 1);
    EXPECT_EQ(message["th"]["title"], "Pushed Title");
    EXPECT_EQ(message["el"], true);
    EXPECT_TRUE(message["th"].contains("embeddedLayout")) << "the studio layout goes with the theme";

    stage.cubit->setTargetPlayerNumber(3);
    stage.settle();
    EXPECT_FALSE(stage.view().pushLooksConnected());
    stage.screenshot("theme_studio_p3.png");
  }
  cubit->close();
}

TEST(ThemeStudioDialog, TheExportNoticeOpensTheFolderAboveTheOpenStudio) {
  // Toasts leave on their own after a few seconds; here they wait for the test, however slow the
  // machine is.
  ManualClock clock;
  auto toasts = std::make_shared<SnackbarService>(std::make_shared<ManualTimerScheduler>(clock));
  getIt().registerSingleton<SnackbarService>(toasts);
  std::vector<fs::path> opened;
  {
    kestrune::testing::ToastWatch shown(toasts);
    StudioStage stage;
    // What the studio was given to open folders with; a second studio takes it over.
    stage.host.close();
    stage.environment.openFolder = [&](const fs::path& folder) { opened.push_back(folder); };
    stage.open();
    CustomTopSnackbarHost layer(*toasts, stage.overlay);
    stage.settle();
    click(*stage.view().exportButton());
    // The studio hears of the finished export through its state stream, which may come a turn later.
    ASSERT_TRUE(kestrune::testing::RunMainLoopUntil([&] { return !shown.items().empty(); }));
    const auto toast = shown.items().front();
    ASSERT_TRUE(toast->action.has_value());
    EXPECT_EQ(toast->action->label, "Open Folder");
    ASSERT_TRUE(kestrune::testing::RunMainLoopUntil([&] { return toast->visible; }));
    stage.settle();
    const auto area = layer.actionArea(toast->id);
    ASSERT_TRUE(area.has_value());
    stage.screenshot("theme_studio_export_toast.png");

    // The studio is still open and holds the grab: the toast takes the click all the same.
    ASSERT_TRUE(stage.host.isShowing());
    testing_support::clickThroughDisplay(layer, (*area)[0] + (*area)[2] / 2, (*area)[1] + (*area)[3] / 2);
    stage.settle();
    EXPECT_EQ(opened, std::vector<fs::path>{stage.dir.path()});
    EXPECT_TRUE(toast->dismissing || toast->disposed) << "the toast leaves once its action ran";
    EXPECT_TRUE(stage.host.isShowing()) << "the click did not reach the dim layer";
  }
  getIt().reset();
}

TEST(ThemePreview, LocalPicturesAreDecodedOncePerFileVersionOffTheLoop) {
  kestrune::testing::TempDir dir;
  const fs::path picture = dir.path() / "bg.png";
  GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, 8, 8);
  gdk_pixbuf_fill(pixbuf, 0x336699ff);
  ASSERT_TRUE(gdk_pixbuf_save(pixbuf, picture.c_str(), "png", nullptr, nullptr));
  g_object_unref(pixbuf);
  std::ofstream(dir.path() / "not_a_picture.png") << "hello";
  // An imported theme may carry a background that claims 60000 x 60000 pixels in a few bytes.
  const auto bomb = kestrune::testing::pngClaiming(60000, 60000);
  std::ofstream(dir.path() / "bomb.png", std::ios::binary).write(reinterpret_cast<const char*>(bomb.data()),
                                                                 static_cast<std::streamsize>(bomb.size()));

  auto& cache = DecodedImageCache::instance();
  int arrivals = 0;
  EXPECT_FALSE(cache.load(picture.string(), [&] { ++arrivals; })) << "decoded on a worker, not at once";
  ASSERT_TRUE(kestrune::testing::RunMainLoopUntil([&] { return arrivals == 1; }));
  // Known now: handed back at once, and no decode is started (one would call back when it ends).
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(cache.load(picture.string(), [&] { ++arrivals; }));

  ASSERT_TRUE(kestrune::testing::resetPeakMemory());
  const long peakBefore = kestrune::testing::peakMemoryKb();
  for (const char* name : {"not_a_picture.png", "bomb.png"}) {
    SCOPED_TRACE(name);
    const std::string path = (dir.path() / name).string();
    int arrived = 0;
    EXPECT_FALSE(cache.load(path, [&] { ++arrived; }));
    ASSERT_TRUE(kestrune::testing::RunMainLoopUntil([&] { return arrived == 1; }));
    // Remembered as no picture: not read and decoded again.
    for (int i = 0; i < 3; ++i) EXPECT_FALSE(cache.load(path, [&] { ++arrived; }));
    ASSERT_TRUE(kestrune::testing::DrainPictureWorkers());
    EXPECT_EQ(arrived, 1) << "decoded again";
  }
  ASSERT_TRUE(kestrune::testing::DrainPictureWorkers());
  EXPECT_EQ(arrivals, 1) << "the picture was decoded again";
  EXPECT_LT(kestrune::testing::peakMemoryKb() - peakBefore, 64 * 1024);
  EXPECT_FALSE(cache.load(dir.path().string())) << "a folder is no picture";
}

}  // namespace
}  // namespace kestrune
