// The second-screen dialog over the host's real bridge: it lists a window this test puts on the
// X display, and once that window is chosen its preview shows the window's colours.
#include <gtest/gtest.h>

#include <cairo-svg.h>
#include <gtkmm.h>

#include <algorithm>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "app/core/bridge/native_bridge_service.h"
#include "app/core/di/service_registry.h"
#include "app/core/platform/glib_timer_scheduler.h"
#include "app/core/services/snackbar_service.h"
#include "app/core/views/custom_top_snackbar_host.h"
#include "app/features/permissions/permission_cubit.h"
#include "app/features/second_screen/second_screen_config_dialog.h"
#include "app/core/views/custom_buttons.h"
#include "app/core/views/custom_dialog.h"
#include "app/core/views/custom_grouped_list.h"
#include "core/src/localization/app_strings.h"
#include "engine/engine_messenger.h"
#include "linux/runner/linux_bridge/kestrune_linux_bridge.h"
#include "linux/runner/linux_bridge/privileged_helpers.h"
#include "tests/app/helpers/desktop_drivers.h"
#include "tests/app/kit/kit_test_support.h"
#include "tests/app/helpers/toast_watch.h"
#include "tests/app/shell/window_shot.h"
#include "tests/linux/x11/x11_test_windows.h"
#include "tests/support/fake_uinput_io.h"
#include "tests/support/main_loop.h"
#include "tests/support/manual_clock.h"
#include "tests/support/manual_timer_scheduler.h"
#include "tests/support/widget_tree.h"

namespace kestrune {
namespace {

using kestrune_test::Rgb;
using kestrune_test::TestDisplay;

// The pictures `widget` paints, each one's width and height in pixels, as a vector recording of
// its drawing lists them.
std::vector<std::pair<int, int>> paintedPictureSizes(Gtk::Widget& widget) {
  // The cairo stream below appends the whole SVG document to this string through its address, so
  // the string has to outlive the surface.
  std::string svg;
  // cairo delivers the document in pieces, which is why the callback appends. The plus sign turns
  // the captureless lambda into the plain function pointer the C call takes, and the string
  // travels as the closure argument.
  cairo_surface_t* surface = cairo_svg_surface_create_for_stream(
      +[](void* out, const unsigned char* data, unsigned int length) {
        static_cast<std::string*>(out)->append(reinterpret_cast<const char*>(data), length);
        return CAIRO_STATUS_SUCCESS;
      },
      &svg, widget.get_allocated_width(), widget.get_allocated_height());
  cairo_t* cr = cairo_create(surface);
  gtk_widget_draw(GTK_WIDGET(widget.gobj()), cr);
  cairo_destroy(cr);
  // Finishing the surface flushes the rest of the document through the callback. The text is
  // complete from here on; searching it earlier could miss pictures.
  cairo_surface_finish(surface);
  cairo_surface_destroy(surface);
  std::vector<std::pair<int, int>> sizes;
  // The lazy gaps cannot cross a closing bracket, so both numbers come from the same image tag,
  // with width standing before height. A tag with width 480 and height 270 yields the pair (480,
  // 270).
  const std::regex image(R"re(<image\b[^>]*?\bwidth="(\d+)"[^>]*?\bheight="(\d+)")re");
  for (std::sregex_iterator it(svg.begin(), svg.end(), image), end; it != end; ++it) {
    sizes.emplace_back(std::stoi((*it)[1]), std::stoi((*it)[2]));
  }
  return sizes;
}

// Each test gets a host and an app-side bridge that share one messenger, and a cubit that works
// through them. Only the host's commands and its input device are fakes, so window listing and
// preview frames come from the actual X display.
class SecondScreenDialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip here leaves the pointers below null and the test body unrun, but GoogleTest still
    // calls TearDown, which therefore checks the display again.
    if (!display.valid()) GTEST_SKIP() << "no X display to test on";
    // Both seams receive the same fake runner, so a pkexec call from either part lands in one
    // record that a test can count.
    host = std::make_unique<kestrune_bridge::KestruneLinuxBridge>(
        messenger, kestrune_bridge::UinputPadBackendSeams{.io = io, .commands = commands},
        kestrune_bridge::HostSystemSeams{.commands = commands});
    // The bridge gets a raw pointer to the messenger the host was built on. The fixture's own
    // shared pointer keeps the messenger alive until after TearDown has released the bridge.
    bridge = std::make_unique<NativeBridgeService>(messenger.get());
    service = std::make_shared<SecondScreenService>(*bridge, clock, timers);
    cubit = std::make_shared<SecondScreenCubit>(service);
    window.get_style_context()->add_class("kit-window");
    window.set_default_size(1080, 680);
    // The window is asked to the screen's origin and is 1080 wide, which leaves the area from x
    // 1080 on free for a window under capture.
    window.move(0, 0);
    overlay.add(*Gtk::make_managed<Gtk::Label>("page"));
    window.add(overlay);
    window.show_all();
  }
  void TearDown() override {
    test::parkPointer();
    // After a skipped SetUp the cubit was not created, so closing it below would go through a null
    // pointer.
    if (!display.valid()) return;
    dialogs.close();
    testing::DrainMainLoop();  // the layer goes at the next idle
    // Release runs against the order of creation: cubit, service, bridge, host. Each was built on
    // the one that goes after it, so none is left working on an object that is already gone.
    cubit->close();
    cubit.reset();
    service.reset();
    bridge.reset();
    host.reset();
    testing::DrainMainLoop();
  }

  // Declared first and so destroyed last: the display connection outlasts the windows and the
  // host.
  TestDisplay display;
  // The host's commands (pkexec among them) and its /dev/uinput.
  std::shared_ptr<testing::FakeCommandRunner> commands = std::make_shared<testing::FakeCommandRunner>();
  std::shared_ptr<testing::FakeUinputIo> io = std::make_shared<testing::FakeUinputIo>();
  std::shared_ptr<engine::EngineMessenger> messenger = std::make_shared<engine::EngineMessenger>();
  std::unique_ptr<kestrune_bridge::KestruneLinuxBridge> host;
  std::unique_ptr<NativeBridgeService> bridge;
  SystemClock clock;
  GlibTimerScheduler timers;
  std::shared_ptr<SecondScreenService> service;
  std::shared_ptr<SecondScreenCubit> cubit;
  Gtk::Window window;
  Gtk::Overlay overlay;
  // Has to stand after the overlay it is built on. Members are destroyed in reverse order, so the
  // dialog host goes while its overlay still exists.
  CustomDialogHost dialogs{overlay};
};

TEST_F(SecondScreenDialogTest, ListsARealWindowAndPreviewsItsColours) {
  // The three channels lie far enough apart that a mix-up of red and blue would show: 160 in place
  // of 220 is off by 60, well past the tolerance of 24 used below.
  const Rgb magenta{220, 30, 160};
  // At x 1300 with a width of 400 the target covers 1300 to 1699, clear of the 1080-wide app
  // window at the origin, so the two do not overlap on the screen.
  const Window target = display.Create({.x = 1300, .y = 200, .width = 400, .height = 300,
                                        .net_wm_name = "Dolphin 5.0 | Test Target", .res_name = "dolphin-emu",
                                        .res_class = "dolphin-emu", .pid = 515151});
  display.Fill(target, 0, 0, 400, 300, magenta);
  // The row's widget name carries the X window id, the same number the cubit later reports as the
  // selected windowId.
  const std::string rowName = "second_screen_window_" + std::to_string(static_cast<int64_t>(target));

  showSecondScreenConfigDialog(dialogs, cubit, nullptr, /*initialTargetPlayerNumber=*/3);
  // No main loop turn lies between opening the dialog and these two checks, so the target player
  // and the open preview have to be in the state by the time the call returns.
  EXPECT_EQ(cubit->state().snapshot.targetPlayerNumbers, std::vector<int>{3}) << "aimed at the player it was opened for";
  EXPECT_TRUE(cubit->state().snapshot.isDesktopPreviewOpen);
  // The row may appear some turns of the loop later, so the condition repeats the search and
  // leaves its last result here for the steps that follow.
  Gtk::Widget* row = nullptr;
  ASSERT_TRUE(testing::RunMainLoopUntil([&] {
    row = testing_support::findByName(overlay, rowName);
    return row != nullptr;
  }, 5000)) << "the window shows in the picker";
  // Being in the widget tree is not enough for a pointer click: the row must be mapped before its
  // centre on the screen means anything.
  ASSERT_TRUE(testing::RunMainLoopUntil([&] { return row->get_mapped(); }));
  ASSERT_TRUE(test::waitForUiToCatchUp()) << "the row is on screen where the pointer goes";
  // One "Refresh Windows" (beside the list's heading), and "Close" is no primary action.
  EXPECT_EQ(testing_support::countShowing(overlay, AppStrings::secondScreenRefreshWindows()), 1);
  auto* closeButton = testing_support::findByName(overlay, "custom_dialog_confirm_button");
  ASSERT_NE(closeButton, nullptr);
  // A failed cast is the proof that the button is not the filled kind. The null check before it
  // matters, because casting a missing button would give null too and pass.
  EXPECT_EQ(dynamic_cast<CustomElevatedButtonFilled*>(closeButton), nullptr);

  ASSERT_TRUE(test::clickWithPointer(test::screenCenter(*row)));
  // The click travels through the event loop, so the selection is waited for before the optional
  // is read on the next line.
  ASSERT_TRUE(testing::RunMainLoopUntil([&] { return cubit->state().snapshot.selectedWindow.has_value(); }));
  EXPECT_EQ(cubit->state().snapshot.selectedWindow->windowId, static_cast<int64_t>(target));

  // The cast gives null both when no widget has the name and when it is of another type, so one
  // assertion covers both.
  auto* picture = dynamic_cast<SecondScreenPreviewPicture*>(testing_support::findByName(overlay, "second_screen_preview_picture"));
  ASSERT_NE(picture, nullptr);
  // The preview as drawn: the shared window's colour in its middle once a frame has come.
  auto drawnMiddle = [&] {
    // The pixel is packed with alpha in the top byte, then red, green and blue. The exact target
    // colour would be 0xFFDC1EA0, which the shifts split into 220, 30 and 160.
    const std::uint32_t argb = widget_tree::pixelAt(*picture);
    return Rgb{int((argb >> 16) & 0xFF), int((argb >> 8) & 0xFF), int(argb & 0xFF)};
  };
  auto nearMagenta = [&](const Rgb& c) {
    // Lossy frames and scaling shift colours a little, so each channel may be off by up to 24. A
    // pixel of 204, 44, 150 passes, while a red of 190 is 30 away and fails.
    return std::abs(c.r - magenta.r) <= 24 && std::abs(c.g - magenta.g) <= 24 && std::abs(c.b - magenta.b) <= 24;
  };
  ASSERT_TRUE(testing::RunMainLoopUntil([&] { return nearMagenta(drawnMiddle()); }))
      << "a preview arrives: " << drawnMiddle().r << "," << drawnMiddle().g << "," << drawnMiddle().b;
  // Decoded no larger than the box it is drawn in (the shared frames are 1280 x 720; decoded whole
  // they took the loop ten times a second).
  const auto pictures = paintedPictureSizes(*picture);
  // Asserted rather than expected, because the lines below index the first entry, which an empty
  // list does not have.
  ASSERT_EQ(pictures.size(), 1u) << "the preview paints its picture";
  // Allocations count logical pixels and the picture counts device pixels. A box 480 wide on a
  // display with scale 2 may hold a picture of up to 960.
  const int scale = picture->get_scale_factor();
  EXPECT_LE(pictures[0].first, picture->get_allocated_width() * scale);
  EXPECT_LE(pictures[0].second, picture->get_allocated_height() * scale);
  ASSERT_TRUE(test::waitForDrawnFrames());
  testing::saveWindowShot(window, "second_screen_dialog");

  // With the preview above the list the body is taller than the 680-pixel window: it scrolls, and
  // the actions stay whole in view below it without scrolling.
  for (const char* name : {"custom_dialog_confirm_button", "custom_dialog_cancel_button"}) {
    Gtk::Widget* button = testing_support::findByName(overlay, name);
    ASSERT_NE(button, nullptr) << name;
    int x = 0, y = 0;
    // Turns the button's own corner into window coordinates, so that the limits below compare
    // against the window and not against the button's parent.
    ASSERT_TRUE(button->translate_coordinates(window, 0, 0, x, y)) << name;
    EXPECT_GE(y, 0) << name;
    // The bottom edge counts, not just the corner: in a window 680 high, a button 36 high may
    // start at y 644 at the latest.
    EXPECT_LE(y + button->get_allocated_height(), window.get_allocated_height()) << name << " is below the window's edge";
  }

  // closing the dialog closes the desktop preview
  dialogs.close();
  // The dialog's layer leaves in an idle callback, so the loop runs before the state is read.
  // TearDown closes the dialogs again, which means closing with none open has to be accepted.
  testing::DrainMainLoop();
  EXPECT_FALSE(cubit->state().snapshot.isDesktopPreviewOpen);
}

// The preview decodes its frames away from the UI thread: setting a frame returns before the
// picture changes, and of frames that come faster than they decode the latest is what stays.
TEST(SecondScreenPreviewPictureTest, FramesAreDecodedOffTheUiThreadAndTheLatestStays) {
  TestDisplay display;
  if (!display.valid()) GTEST_SKIP() << "no X display to test on";
  Gtk::Window window;
  window.set_default_size(480, 300);
  // The picture is a local declared after the window, so it is destroyed first and leaves a
  // container that still exists.
  SecondScreenPreviewPicture picture;
  picture.setAspectRatio(16.0 / 9.0);
  window.add(picture);
  window.show_all();
  // Until its first layout a GTK widget reports a width of 1, so a larger value shows that there
  // is a real area to draw into and sample.
  ASSERT_TRUE(testing::RunMainLoopUntil([&] { return picture.get_allocated_width() > 1; }));

  // A 1280 x 720 frame of one colour, as the capture encodes it.
  const auto frame = [](const Rgb& colour) {
    auto pixbuf = Gdk::Pixbuf::create(Gdk::COLORSPACE_RGB, false, 8, 1280, 720);
    // The fill value has red in the top byte and alpha in the lowest, unlike the packed pixel read
    // back below. Red {220, 30, 30} becomes 0xDC1E1EFF; the pixbuf has no alpha channel, so the
    // last byte has no effect.
    pixbuf->fill((guint32(colour.r) << 24) | (guint32(colour.g) << 16) | (guint32(colour.b) << 8) | 0xFF);
    gchar* buffer = nullptr;
    gsize size = 0;
    pixbuf->save_to_buffer(buffer, size, "jpeg");
    // The encoded bytes are copied into the vector before GLib's buffer is freed. The frame is
    // then handed out as shared and constant, so its holders can read it without one changing it
    // for another.
    auto bytes = std::make_shared<std::vector<uint8_t>>(buffer, buffer + size);
    g_free(buffer);
    return std::shared_ptr<const std::vector<uint8_t>>(bytes);
  };
  const auto shows = [&](const Rgb& colour) {
    const std::uint32_t argb = widget_tree::pixelAt(picture);
    const Rgb drawn{int((argb >> 16) & 0xFF), int((argb >> 8) & 0xFF), int(argb & 0xFF)};
    return std::abs(drawn.r - colour.r) <= 24 && std::abs(drawn.g - colour.g) <= 24 &&
           std::abs(drawn.b - colour.b) <= 24;
  };
  // Each pair differs by well over 24 in some channel, for example green's 200 against blue's 60,
  // so a sampled pixel can match one of the three at most.
  const Rgb red{220, 30, 30}, green{30, 200, 60}, blue{40, 60, 220};

  picture.setFrame(frame(red));
  // The loop has not turned since setFrame, so a worker's result has had no chance to reach the
  // widget. Red here could come only from decoding inside the call.
  EXPECT_FALSE(shows(red)) << "the frame was decoded on the UI thread";
  ASSERT_TRUE(testing::RunMainLoopUntil([&] { return shows(red); })) << "the frame never showed";

  // Two frames in a row with no loop turn between them: green may still be decoding, or be
  // finished and waiting for delivery, when blue replaces it.
  picture.setFrame(frame(green));
  picture.setFrame(frame(blue));
  ASSERT_TRUE(testing::RunMainLoopUntil([&] { return shows(blue); })) << "the latest frame never showed";
  // A decode of the frame in between that ended last would put it back.
  EXPECT_FALSE(testing::RunMainLoopUntil([&] { return !shows(blue); }, 500)) << "an older frame came back";

  picture.setFrame(nullptr);  // the share ended: the waiting text, whatever was decoding
  // Checked without running the loop: clearing takes effect inside the call, whereas a new frame
  // shows up later.
  EXPECT_FALSE(shows(blue));
}

// A host that refuses what it is told to refuse and records what the user asked for.
class RefusingPermissions final : public PermissionService {
 public:
  // The answers in this class are given before the call returns, from the table below, so a caller
  // must be ready for its callback to run at once.
  void checkAllPermissions(Done<PermissionStatusMap> done) override { done(statuses); }
  void checkPermission(AppPermissionType type, Done<AppPermissionStatus> done) override { done(statuses[type]); }
  // The request is recorded, and the unchanged status is returned: asking does not turn a denial
  // into a grant here, so the warning has no reason to go.
  void requestPermission(AppPermissionType type, Done<AppPermissionStatus> done) override {
    requested.push_back(type);
    done(statuses[type]);
  }
  bool openPermissionSettings() override { return false; }
  BroadcastStream<PermissionStatusMap>& statusStream() override { return stream; }

  PermissionStatusMap statuses{{AppPermissionType::screenRecording, AppPermissionStatus::denied},
                               {AppPermissionType::accessibility, AppPermissionStatus::denied}};
  std::vector<AppPermissionType> requested;
  BroadcastStream<PermissionStatusMap> stream;
};

TEST_F(SecondScreenDialogTest, MissingPermissionsShowWithAWayToGrantThem) {
  // This local hides the fixture's member of the same name. The cubit shown in the dialog still
  // runs on the fixture's second-screen service; this one answers for permissions alone.
  auto service = std::make_shared<RefusingPermissions>();
  auto permissions = std::make_shared<PermissionCubit>(service, std::make_shared<CheckAllPermissionsUseCase>(service),
                                                       std::make_shared<RequestPermissionUseCase>(service),
                                                       std::make_shared<OpenPermissionSettingsUseCase>(service));
  bool checked = false;
  permissions->initialize([&] { checked = true; });
  // Waiting for the first check means the dialog opens with the two denials already known.
  ASSERT_TRUE(testing::RunMainLoopUntil([&] { return checked; }));
  showSecondScreenConfigDialog(dialogs, cubit, permissions);
  ASSERT_TRUE(testing::RunMainLoopUntil(
      [&] { return testing_support::findByName(overlay, "second_screen_screen_recording_warning") != nullptr; }, 5000));
  ASSERT_TRUE(test::waitForUiToCatchUp());
  EXPECT_NE(testing_support::findByName(overlay, "second_screen_accessibility_warning"), nullptr)
      << "window clicks need the input permission";
  testing::saveWindowShot(window, "second_screen_dialog_permissions");

  // The mode is changed on the cubit directly, while the dialog is open. The dialog has to follow
  // the state and drop the input warning; the screen recording card must remain, as it is clicked
  // next.
  cubit->setTouchMode(SecondScreenTouchMode::dsuTouchOnly);
  EXPECT_TRUE(testing::RunMainLoopUntil(
      [&] { return testing_support::findByName(overlay, "second_screen_accessibility_warning") == nullptr; }, 5000))
      << "touches that stay on the controller need none";
  ASSERT_TRUE(test::waitForUiToCatchUp());
  auto* card = testing_support::findByName(overlay, "second_screen_screen_recording_warning");
  ASSERT_NE(card, nullptr);
  // The search starts at the card because the grant buttons of both warnings share one name.
  // Starting from the overlay could return the button of another card.
  auto* grant = testing_support::findByName(*card, "second_screen_grant_permission");
  ASSERT_NE(grant, nullptr);
  ASSERT_TRUE(test::clickWithPointer(test::screenCenter(*grant)));
  ASSERT_TRUE(testing::RunMainLoopUntil([&] { return !service->requested.empty(); }));
  // Comparing the whole list proves two things: one click makes one request, and it is for the
  // permission of the card that was clicked.
  EXPECT_EQ(service->requested, std::vector<AppPermissionType>{AppPermissionType::screenRecording});
  permissions->close();
}

// "Grant" on the input permission asks through the host's privilege prompt (pkexec, whose exit
// status stands in here). Each outcome reaches the screen as a toast: not authorized (127: no
// authentication agent, or the password refused) with what to do, cancelled (126), done (0) with the device still unusable,
// with what to try, and granted (0), after which the warning goes.
TEST_F(SecondScreenDialogTest, GrantSaysHowThePrivilegePromptEnded) {
  // Nothing in this test advances this clock, so toasts timed by it do not run out while they are
  // being examined.
  ManualClock toastClock;
  auto toasts = std::make_shared<SnackbarService>(std::make_shared<ManualTimerScheduler>(toastClock));
  // No call below passes the snackbar service along, so the code that raises the toasts has to
  // find it in the registry.
  getIt().registerSingleton<SnackbarService>(toasts);
  {
    // The inner block ends the watch, the toast layer and the permission objects before the
    // registry is reset at the end.
    testing::ToastWatch shown(toasts);
    CustomTopSnackbarHost layer(*toasts, overlay);
    // The input device starts out unusable, which is what makes the accessibility warning appear
    // in the first round.
    io->can_read_write = false;
    // Both values are atomic because the test changes them between rounds while the fake command
    // may read them on another thread.
    std::atomic<int> exitStatus{127};
    std::atomic<bool> fixes{true};
    commands->on_run = [&](const std::vector<std::string>& argv) {
      kestrune_bridge::CommandResult run;
      run.started = true;
      // Only pkexec gets the status of the current round; other programs start and then fail with
      // 1.
      run.exit_status = argv.at(0) == "pkexec" ? exitStatus.load() : 1;
      // Status 0 alone does not make the device usable. With status 0 and fixes false, the prompt
      // reports success while access stays refused, which is the third case of the table.
      if (run.exit_status == 0 && fixes) io->can_read_write = true;
      return run;
    };
    // The fixture's unique pointer owns the bridge. The empty deleter lends it to the service as a
    // shared pointer without a second delete when that pointer goes.
    auto service = std::make_shared<AppPermissionServiceImpl>(std::shared_ptr<NativeBridgeService>(bridge.get(), [](auto*) {}));
    auto permissions = std::make_shared<PermissionCubit>(service, std::make_shared<CheckAllPermissionsUseCase>(service),
                                                         std::make_shared<RequestPermissionUseCase>(service),
                                                         std::make_shared<OpenPermissionSettingsUseCase>(service));
    bool checked = false;
    permissions->initialize([&] { checked = true; });
    ASSERT_TRUE(testing::RunMainLoopUntil([&] { return checked; }));
    showSecondScreenConfigDialog(dialogs, cubit, permissions);
    // The order matters: the first three outcomes leave the device unusable, so the warning card
    // is there for the next round. The successful one removes the card and has to come last.
    struct Case {
      int status;
      bool fixes;  // whether the device is usable afterwards
      SnackbarType type;
      std::string says;
    } cases[] = {
        // no agent, or the password refused three times
        {127, false, SnackbarType::error, "the permission was not authorized (the password was not accepted"},
        {126, false, SnackbarType::warning, "You cancelled the permission prompt: nothing was changed."},
        // the password typed, the script ran, and still no access (no active seat of ours)
        {0, false, SnackbarType::error, "still not usable. Log out and back in"},
        {0, true, SnackbarType::success, "Granted: the change is made."},
    };
    for (const Case& c : cases) {
      // Two cases share status 0, so the trace adds the word fixes to tell them apart in a failure
      // message.
      SCOPED_TRACE(std::to_string(c.status) + (c.fixes ? " fixes" : ""));
      exitStatus = c.status;
      fixes = c.fixes;
      Gtk::Widget* card = nullptr;
      // The card is looked up again in each round, so no pointer is carried over to a card that
      // may have been rebuilt after the last answer.
      ASSERT_TRUE(testing::RunMainLoopUntil([&] {
        card = testing_support::findByName(overlay, "second_screen_accessibility_warning");
        return card != nullptr;
      }, 5000));
      ASSERT_TRUE(test::waitForUiToCatchUp());
      auto* grant = testing_support::findByName(*card, "second_screen_grant_permission");
      ASSERT_NE(grant, nullptr);
      // Toasts of earlier rounds may still be listed. Waiting for the count to grow past this
      // value keeps an old one from passing as the answer to this click.
      const size_t before = shown.items().size();
      ASSERT_TRUE(test::clickWithPointer(test::screenCenter(*grant)));
      ASSERT_TRUE(testing::RunMainLoopUntil([&] { return shown.items().size() > before; }, 10000)) << "nothing on the screen";
      const auto toast = shown.items().front();
      EXPECT_EQ(toast->type, c.type) << toast->message;
      EXPECT_NE(toast->message.find(c.says), std::string::npos) << toast->message;
      if (c.status == 127) {
        EXPECT_NE(toast->message.find("pkexec " + kestrune_bridge::PrivilegedHelperDir() + "/kestrune-setup-uinput"),
                  std::string::npos)
            << "the command to run instead: " << toast->message;
        // A toast is in the list before it is on the screen. Its geometry is worth measuring once
        // it is visible and the layout has settled.
        ASSERT_TRUE(testing::RunMainLoopUntil([&] { return toast->visible; }));
        ASSERT_TRUE(test::waitForUiToCatchUp());
        testing::saveWindowShot(window, "second_screen_grant_no_agent");
        // The long error stands clear of the dialog's controls: "Refresh Windows" (it stood over
        // that button's end), the grant button and the close button read whole.
        int lx = 0, ly = 0;
        // The layer and the controls are both measured from the window's corner, since rectangles
        // from different origins could not be compared.
        ASSERT_TRUE(layer.translate_coordinates(window, 0, 0, lx, ly));
        const Gdk::Rectangle stack(lx, ly, layer.get_allocated_width(), layer.get_allocated_height());
        for (const char* name : {"second_screen_refresh_windows", "second_screen_grant_permission", "custom_dialog_close_button"}) {
          Gtk::Widget* control = testing_support::findByName(overlay, name);
          ASSERT_NE(control, nullptr) << name;
          int cx = 0, cy = 0;
          ASSERT_TRUE(control->translate_coordinates(window, 0, 0, cx, cy)) << name;
          const Gdk::Rectangle box(cx, cy, control->get_allocated_width(), control->get_allocated_height());
          bool covered = false;
          // Intersecting overwrites the rectangle it is called on, so it works on a copy and the
          // original serves the next control and the message. A stack from y 20 with height 60
          // ends at 79; a control starting at 80 merely touches it and does not count as covered.
          Gdk::Rectangle(stack).intersect(box, covered);
          EXPECT_FALSE(covered) << "the toast (" << lx << "," << ly << " " << stack.get_width() << "x" << stack.get_height()
                                << ") covers " << name << " (" << cx << "," << cy << " " << box.get_width() << "x"
                                << box.get_height() << ")";
        }
      }
    }
    EXPECT_TRUE(testing::RunMainLoopUntil(
        [&] { return testing_support::findByName(overlay, "second_screen_accessibility_warning") == nullptr; }, 5000))
        << "granted: the warning goes";
    const auto runs = commands->Runs();
    // Four cases with one click each make four prompts. Other commands the host may have run are
    // left out by the program name.
    EXPECT_EQ(std::count_if(runs.begin(), runs.end(), [](const auto& argv) { return argv.at(0) == "pkexec"; }), 4)
        << "one prompt per click";
    // The dialog goes first and its idle removal is run out, so it no longer shows the permission
    // cubit when that is closed.
    dialogs.close();
    testing::DrainMainLoop();
    permissions->close();
  }
  // The registry outlives the test, so it is emptied to keep this snackbar service from reaching
  // the next one.
  getIt().reset();
}

TEST(SecondScreenDialogRules, TargetsRowAndPreviewAspect) {
  // Zero is the row's value for all players. An empty list and a list of several both give it; a
  // single target keeps its own number.
  EXPECT_EQ(targetRowValue({}), 0);
  EXPECT_EQ(targetRowValue({4}), 4);
  EXPECT_EQ(targetRowValue({1, 3}), 0) << "several targets read as all players";
  struct Case {
    SecondScreenAspectRatioPreset preset;
    int64_t w, h;
    double ratio;
  };
  // A fixed preset ignores the window's size: 1920 by 1080 under 4:3 stays 4:3. The automatic one
  // divides width by height within limits: 3000 by 500 is 6 and becomes 2.4, 300 by 900 is about
  // 0.33 and becomes 0.8. A width of zero gives 4:3 and not the lower limit, so it is handled
  // before the limits apply.
  const std::vector<Case> cases = {
      {SecondScreenAspectRatioPreset::ratio4x3, 1920, 1080, 4.0 / 3.0},
      {SecondScreenAspectRatioPreset::ratio16x9, 640, 480, 16.0 / 9.0},
      {SecondScreenAspectRatioPreset::autoAspect, 800, 600, 800.0 / 600.0},
      {SecondScreenAspectRatioPreset::autoAspect, 3000, 500, 2.4},
      {SecondScreenAspectRatioPreset::autoAspect, 300, 900, 0.8},
      {SecondScreenAspectRatioPreset::autoAspect, 0, 900, 4.0 / 3.0},
  };
  for (const Case& c : cases) EXPECT_DOUBLE_EQ(previewAspectRatio(c.preset, c.w, c.h), c.ratio);
}

// Walks the tree depth first and takes a label's text without its markup. Visibility is not
// considered, so text in a hidden widget is found as well.
void collectTexts(Gtk::Widget& w, std::vector<std::string>& out) {
  if (auto* label = dynamic_cast<Gtk::Label*>(&w)) out.push_back(label->get_text());
  if (auto* c = dynamic_cast<Gtk::Container*>(&w))
    for (auto* child : c->get_children()) collectTexts(*child, out);
}
bool shows(Gtk::Widget& w, const std::string& text) {
  std::vector<std::string> texts;
  collectTexts(w, texts);
  // The whole label has to match, not a part of it, so the expected strings further down must
  // repeat the spacing between name, size and badge exactly.
  return std::find(texts.begin(), texts.end(), text) != texts.end();
}

TEST(SecondScreenDialogParts, WindowPickerListsWindowsAndHandsTheChosenOneOver) {
  namespace ts = testing_support;
  // nothing to list: a loading card while refreshing, else the empty text
  for (bool refreshing : {true, false}) {
    WindowPickerGroup picker({}, std::nullopt, refreshing, [](const CapturableWindowInfo&) {});
    ts::Stage stage(picker, 600, 300);
    // The same widget name stands for both states without windows; the two checks below tell them
    // apart by text, and expect exactly one of the texts each time.
    EXPECT_NE(ts::findByName(picker, "second_screen_window_picker_empty"), nullptr);
    EXPECT_EQ(shows(picker, AppStrings::byKey("common.loading")), refreshing);
    EXPECT_EQ(shows(picker, AppStrings::secondScreenNoWindowsFound()), !refreshing);
  }
  // The host's whole-desktop entry, in the user's language (phones get the host's own words).
  CapturableWindowInfo desktop;
  desktop.windowId = 1;
  desktop.windowTitle = "Linux Desktop (Full Screen)";
  desktop.ownerAppName = "Desktop";
  desktop.bundleOrExeId = "root_desktop";
  desktop.width = 1920;
  desktop.height = 1080;
  {
    WindowPickerGroup whole({desktop}, std::nullopt, false, [](const CapturableWindowInfo&) {});
    ts::Stage stage(whole, 600, 300);
    EXPECT_TRUE(shows(whole, AppStrings::secondScreenWholeDesktopTitle()));
    EXPECT_FALSE(shows(whole, "Linux Desktop (Full Screen)"));
  }
  // The title is left unset on purpose, so that the picker has to fall back to the owner's name.
  CapturableWindowInfo untitled;
  untitled.windowId = 7;
  untitled.ownerAppName = "xterm";
  untitled.width = 640;
  untitled.height = 480;
  // Copied from the untitled window, so the size of 640 by 480 carries over; that is why both
  // subtitles checked below contain it.
  CapturableWindowInfo emulator = untitled;
  emulator.windowId = 9;
  emulator.windowTitle = "Game";
  emulator.ownerAppName = "emu";
  emulator.isEmulatorCandidate = true;
  // Declared before the picker, whose callback writes to it by reference, and so destroyed after
  // it.
  std::vector<int64_t> chosen;
  WindowPickerGroup picker({untitled, emulator}, int64_t{9}, false,
                           [&](const CapturableWindowInfo& w) { chosen.push_back(w.windowId); });
  ts::Stage stage(picker, 600, 400);
  EXPECT_TRUE(shows(picker, "xterm")) << "a window without a title is listed under its owner";
  EXPECT_TRUE(shows(picker, "emu   640×480   " + AppStrings::secondScreenEmulatorBadge()));
  EXPECT_FALSE(shows(picker, "xterm   640×480   " + AppStrings::secondScreenEmulatorBadge()));
  // Window 9 is the selected one from the start and 7 is not. Clicking both shows that the picker
  // reports each click and leaves the meaning of a repeated choice to its owner.
  for (int64_t id : {int64_t{7}, int64_t{9}}) {
    auto* row = dynamic_cast<CustomGroupedListItem*>(ts::findByName(picker, "second_screen_window_" + std::to_string(id)));
    ASSERT_NE(row, nullptr);
    ASSERT_NE(row->hover(), nullptr);
    ts::click(*row->hover());
    ts::pump();
  }
  EXPECT_EQ(chosen, (std::vector<int64_t>{7, 9})) << "the selected row is handed over too (it stops sharing)";
}

}  // namespace
}  // namespace kestrune
