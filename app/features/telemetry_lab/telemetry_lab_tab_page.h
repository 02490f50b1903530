#pragma once
// The telemetry lab tab: the lab server's state and port, a chip per DSU endpoint the lab page can
// watch, reload, and buttons that open the lab page in the user's browser. The page itself is not
// embedded; a panel stands in its place. While the lab server is not running there is nothing to
// open, so the open buttons are disabled.

#include <gtkmm.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/core/state/stream_subscription.h"
#include "app/core/views/app_icon.h"
#include "app/core/views/console_chrome.h"
#include "app/core/views/custom_hover.h"
#include "app/core/views/wrap_box.h"
#include "app/features/telemetry_lab/telemetry_lab_cubit.h"

namespace kestrune {

class TelemetryLabTabPage : public Gtk::Box {
 public:
  // Opens an address in the user's browser and says, later, whether a program took it.
  using UrlOpener = std::function<void(const std::string& url, std::function<void(bool opened)> done)>;
  static void openInDefaultBrowser(const std::string& url, std::function<void(bool opened)> done);

  explicit TelemetryLabTabPage(std::shared_ptr<TelemetryLabCubit> cubit, UrlOpener opener = openInDefaultBrowser);
  ~TelemetryLabTabPage() override;

  // Shows `state` (the page follows its state holder by itself; tests may show any state).
  void render(const TelemetryLabState& state);

  // One endpoint's chip in the bar (named "telemetry-lab-endpoint-chip").
  struct EndpointChip;
  // The chips' area: as tall as its lines up to two and a half of them, scrolling beyond; it asks
  // for no more than one line, so no number of endpoints makes the window taller.
  class ChipScroller;

 private:
  void build();
  void rebuildChips(const TelemetryLabState& state);
  std::string languageCode() const;
  void openIfRunning(const std::string& url);

  std::shared_ptr<TelemetryLabCubit> cubit_;
  UrlOpener opener_;
  StreamSubscription stateSubscription_;
  sigc::connection themeChanged_, languageChanged_;
  TelemetryLabState shown_;
  bool running_ = false;
  bool chipsBuilt_ = false;

  // The bar: the status, the title and the two buttons on its first line, the endpoint chips
  // below them (wrapping into more lines, each chip whole).
  Gtk::Box headerBar_{Gtk::ORIENTATION_VERTICAL};
  Gtk::Box headerLine_{Gtk::ORIENTATION_HORIZONTAL};
  Gtk::DrawingArea statusDot_;
  Gtk::Label header_;
  WrapBox chipRow_{6, 6};
  std::unique_ptr<ChipScroller> chipScroller_;
  std::vector<EndpointChip*> chips_;
  HardwareTelemetryChip* reload_ = nullptr;
  HardwareTelemetryChip* openBrowser_ = nullptr;

  Gtk::EventBox panel_;
  Gtk::Box panelColumn_{Gtk::ORIENTATION_VERTICAL};
  Gtk::Label panelTitle_;
  Gtk::Label panelLine_;
  HardwareTelemetryChip* openLab_ = nullptr;
};

class TelemetryLabTabPage::ChipScroller : public Gtk::ScrolledWindow {
 public:
  explicit ChipScroller(WrapBox& chips, int rowSpacing);

 protected:
  Gtk::SizeRequestMode get_request_mode_vfunc() const override;
  void get_preferred_height_for_width_vfunc(int width, int& minimum, int& natural) const override;
  void get_preferred_height_vfunc(int& minimum, int& natural) const override;

 private:
  int lineHeight() const;  // the tallest chip's
  WrapBox& chips_;
  int rowSpacing_;
};

// One DSU endpoint: a status dot and the label; selected when it is the selection's endpoint
// (TelemetryLabState::selectedEndpointIndex). A tap selects it.
struct TelemetryLabTabPage::EndpointChip : public CustomHover {
  EndpointChip(const TelemetryLabTargetEndpoint& endpoint, bool selected, std::function<void()> onTap);
  TelemetryLabTargetEndpoint endpoint;
  bool selected;
  Gtk::Box row{Gtk::ORIENTATION_HORIZONTAL};
  Gtk::DrawingArea dot;
  Gtk::Label label;
};

}  // namespace kestrune
