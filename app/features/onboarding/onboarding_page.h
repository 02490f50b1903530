#pragma once
// The first-run wizard at "/onboarding": a title bar with language, density and skip chips; a
// showcase card with the step track, the room's live pairing code on the last step and the player
// count; the current step beside it with the footer's buttons below.

#include <gtkmm.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/core/pairing/pairing_room_cubit.h"
#include "app/core/state/stream_subscription.h"
#include "app/core/views/custom_motion.h"
#include "app/core/views/hardware_qr_code_box.h"
#include "core/src/theme/numeric_padding_extension.h"
#include "app/core/views/window_chrome_host.h"
#include "app/features/onboarding/onboarding_cubit.h"
#include "app/features/onboarding/onboarding_presenter.h"
#include "core/src/theme/app_theme.h"

namespace kestrune {

class AppLocalization;

// What the wizard works on. Everything but the wizard's own holder may be missing; the parts
// that need it then show their fallback and do nothing when clicked.
struct OnboardingPageDeps {
  std::shared_ptr<OnboardingCubit> onboarding;       // required
  std::shared_ptr<PairingRoomCubit> room;            // none: the code of an empty text, no phones
  AppLocalization* localization = nullptr;           // none: the language choices change nothing
  std::function<bool()> lightTheme;                  // the stored colour theme is light (none: dark)
  std::function<void(bool light)> chooseTheme;       // none: the theme row changes nothing
  std::function<AppUiDensity()> density;             // none: the active density
  std::function<void(AppUiDensity)> setUiDensity;    // none: the density rows change nothing
  std::function<void()> cycleUiDensity;              // none: the density chip changes nothing
  std::function<void(const std::string&)> navigate;  // none: finishing stays on the page
  std::shared_ptr<WindowChromeHost> chrome;          // the title bar's window (none: a still bar)
};

class OnboardingPage : public Gtk::Box {
 public:
  explicit OnboardingPage(OnboardingPageDeps deps);
  ~OnboardingPage() override;

 private:
  struct RoomView {
    std::string qrText;
    std::string hostName;
    int connectedPlayers = 0;
    bool reachable = true;  // a phone can reach the room (the machine is on a network)
    std::vector<std::pair<std::string, std::string>> radarRows;  // title, subtitle
    bool operator==(const RoomView&) const = default;
  };

  void rebuild();
  void scheduleRebuild();
  void onState(const OnboardingState& state);
  RoomView roomView() const;
  AppUiDensity currentDensity() const;
  std::string currentLocale() const;
  Argb stepAccent(int step) const;

  Gtk::Widget* buildHeader();
  void fillHeader();
  void fillShowcase(const std::vector<OnboardingStepInfo>& steps);
  Gtk::Widget* buildStepTrack(const std::vector<OnboardingStepInfo>& steps);
  Gtk::Widget* buildQrShowcase();
  Gtk::Widget* buildHighlights();
  Gtk::Widget* buildStepView(int step);
  Gtk::Widget* buildLanguageStep();
  Gtk::Widget* buildDensityStep();
  Gtk::Widget* buildRoomStep();
  Gtk::Widget* buildFooter();

  OnboardingPageDeps deps_;
  OnboardingState shown_;
  int trackStep_ = 0;  // the step the step track shows
  int builtStep_ = -1;  // the step of the last rebuild
  RoomView room_;
  AppTheme look_;
  // The window scale the page's lengths were worked out at.
  ResponsiveScale builtScale_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  bool rebuildPending_ = false;

  Gtk::Label* headerTitle_ = nullptr;
  Gtk::Box* headerChips_ = nullptr;
  Gtk::ScrolledWindow scroll_;
  Gtk::Box showcaseColumn_{Gtk::ORIENTATION_VERTICAL};
  Gtk::Box stepColumn_{Gtk::ORIENTATION_VERTICAL};
  // The shown step with the other steps' views beside it, never drawn: the column is as tall as
  // the tallest step, so the card keeps one size for a window on every step.
  Gtk::Stack stepSizer_;
  Gtk::Box footerSlot_{Gtk::ORIENTATION_VERTICAL};
  Gtk::Grid columns_;
  // The scrolled step and, below it, the footer: the footer stays in the window whatever the step's
  // height, in a row of the same columns as the step's (the showcase's share left empty).
  Gtk::Box stepArea_{Gtk::ORIENTATION_VERTICAL};
  Gtk::Grid footerColumns_;
  Gtk::Box footerGap_;
  CustomAnimatedSwitcher showcaseSwitcher_{CustomSwitchTransition::fadeScale};
  CustomAnimatedSwitcher stepSwitcher_{CustomSwitchTransition::fadeSlideHorizontal};

  StreamSubscription stateSubscription_;
  StreamSubscription roomSubscription_;
  sigc::connection themeChanged_;
  int localeListener_ = 0;
};

}  // namespace kestrune
