#include "app/features/telemetry_lab/telemetry_lab_tab_page.h"

#include <gio/gio.h>

#include <algorithm>

#include "app/core/services/snackbar_service.h"
#include "app/core/theme/kit_css_generator.h"
#include "app/core/theme/text_language.h"
#include "app/core/theme/theme_controller.h"
#include "app/core/views/kit_support.h"
#include "core/src/localization/app_strings.h"
#include "core/src/localization/string_catalogue.h"
#include "core/src/theme/app_icons.h"
#include "core/src/theme/app_typography.h"

namespace kestrune {
namespace {

constexpr double kMonoSize = 10;
constexpr Argb kPanelBackground{0xFF09090B};

std::string monoCss(Argb color, int weight) {
  return textStyleCss(AppTypography::telemetryMonoSm(color).withWeight(weight), kMonoSize) + " color: " +
         color.css() + ";";
}

void drawDot(Gtk::DrawingArea& area, std::function<Argb()> color) {
  area.set_size_request(8, 8);
  area.set_valign(Gtk::ALIGN_CENTER);
  area.signal_draw().connect([&area, color = std::move(color)](const Cairo::RefPtr<Cairo::Context>& cr) {
    const double w = area.get_allocated_width(), h = area.get_allocated_height();
    setSourceArgb(cr, color());
    cr->arc(w / 2, h / 2, std::min(w, h) / 2, 0, 2 * G_PI);
    cr->fill();
    return true;
  });
}

void setEnabled(HardwareTelemetryChip& chip, bool enabled) {
  chip.set_sensitive(enabled);
  chip.set_opacity(enabled ? 1.0 : 0.4);
}

}  // namespace

void TelemetryLabTabPage::openInDefaultBrowser(const std::string& url, std::function<void(bool opened)> done) {
  auto* pending = new std::function<void(bool)>(std::move(done));
  g_app_info_launch_default_for_uri_async(
      url.c_str(), nullptr, nullptr,
      [](GObject*, GAsyncResult* result, gpointer data) {
        std::unique_ptr<std::function<void(bool)>> done(static_cast<std::function<void(bool)>*>(data));
        GError* error = nullptr;
        const bool opened = g_app_info_launch_default_for_uri_finish(result, &error);
        if (error) {
          g_log("kestrune-app", G_LOG_LEVEL_MESSAGE, "No program opened the telemetry lab: %s", error->message);
          g_error_free(error);
        }
        if (*done) (*done)(opened);
      },
      pending);
}

TelemetryLabTabPage::EndpointChip::EndpointChip(const TelemetryLabTargetEndpoint& endpoint, bool selected,
                                                std::function<void()> onTap)
    : CustomHover(HoverOptions{.onTap = std::move(onTap), .borderRadius = CornerRadii::all(7)}),
      endpoint(endpoint), selected(selected) {
  const AppColors& c = ThemeController::instance().colors();
  set_name("telemetry-lab-endpoint-chip");
  drawDot(dot, [connected = endpoint.connected] {
    const AppColors& colors = ThemeController::instance().colors();
    return connected ? colors.green : colors.textSecondary;
  });
  label.set_text(telemetryLabChipText(endpoint));
  overrideWidgetCss(label, monoCss(selected ? c.textPrimary : c.textSecondary, 600));
  row.set_spacing(7);
  row.pack_start(dot, Gtk::PACK_SHRINK);
  row.pack_start(label, Gtk::PACK_SHRINK);
  overrideWidgetCss(row, "padding: 5px 10px; border-radius: 7px; background-color: " +
                             (selected ? c.surfaceRaised : c.surface).css() + "; border: 1px solid " +
                             (selected ? c.accent : c.border).css() + ";");
  add(row);
  show_all();
}

TelemetryLabTabPage::ChipScroller::ChipScroller(WrapBox& chips, int rowSpacing) : chips_(chips), rowSpacing_(rowSpacing) {
  set_name("telemetry-lab-endpoint-scroller");
  set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  set_shadow_type(Gtk::SHADOW_NONE);
  add(chips);
  if (auto* viewport = dynamic_cast<Gtk::Viewport*>(get_child())) viewport->set_shadow_type(Gtk::SHADOW_NONE);
}

Gtk::SizeRequestMode TelemetryLabTabPage::ChipScroller::get_request_mode_vfunc() const {
  return Gtk::SIZE_REQUEST_HEIGHT_FOR_WIDTH;
}

int TelemetryLabTabPage::ChipScroller::lineHeight() const {
  int tallest = 0;
  for (const Gtk::Widget* chip : chips_.get_children()) {
    if (!chip->get_visible()) continue;
    int minimum = 0, natural = 0;
    chip->get_preferred_height(minimum, natural);
    tallest = std::max(tallest, natural);
  }
  return tallest;
}

void TelemetryLabTabPage::ChipScroller::get_preferred_height_for_width_vfunc(int width, int& minimum,
                                                                             int& natural) const {
  const Gtk::Widget* child = get_child();
  int childMinimum = 0, childNatural = 0;
  if (child != nullptr && child->get_visible()) child->get_preferred_height_for_width(width, childMinimum, childNatural);
  const int line = lineHeight();
  const int bound = 2 * line + rowSpacing_ + line / 2;  // half a line shows there is more below
  natural = std::min(std::max(childMinimum, childNatural), bound);
  minimum = std::min(natural, line);
}

void TelemetryLabTabPage::ChipScroller::get_preferred_height_vfunc(int& minimum, int& natural) const {
  int minimumWidth = 0, naturalWidth = 0;
  get_preferred_width(minimumWidth, naturalWidth);
  get_preferred_height_for_width_vfunc(naturalWidth, minimum, natural);
}

TelemetryLabTabPage::TelemetryLabTabPage(std::shared_ptr<TelemetryLabCubit> cubit, UrlOpener opener)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL), cubit_(std::move(cubit)), opener_(std::move(opener)) {
  set_name("telemetry-lab-tab");
  build();
  render(cubit_->state());
  stateSubscription_ = cubit_->listen([this](const TelemetryLabState& state) { render(state); });
  themeChanged_ = ThemeController::instance().signal_changed().connect([this] {
    chipsBuilt_ = false;
    render(shown_);
  });
  languageChanged_ = signalLanguageChanged().connect([this] {
    chipsBuilt_ = false;
    render(shown_);
  });
}

TelemetryLabTabPage::~TelemetryLabTabPage() {
  stateSubscription_.cancel();
  themeChanged_.disconnect();
  languageChanged_.disconnect();
}

void TelemetryLabTabPage::openIfRunning(const std::string& url) {
  if (!shown_.isBridgeRunning) return;
  // Without a browser nothing would show that the press did anything: the toast names the address
  // to open by hand. It needs nothing of the page, which may be gone by then.
  const std::string address = "http://127.0.0.1:" + std::to_string(shown_.bridgePort) + "/";
  opener_(url, [address](bool opened) {
    if (!opened) showErrorSnackbar(AppStrings::telemetryLabBrowserOpenFailedToast(address));
  });
}

std::string TelemetryLabTabPage::languageCode() const { return StringCatalogue::active().locale(); }

void TelemetryLabTabPage::build() {
  // Header bar: status, title, reload, open in browser; the endpoint chips on lines of their own
  // below, so neither the title nor a chip is cut beside the other.
  headerBar_.get_style_context()->add_class("kit-header-bar");
  headerBar_.set_spacing(8);
  headerBar_.set_border_width(10);
  headerLine_.set_spacing(10);
  drawDot(statusDot_, [this] {
    const AppColors& c = ThemeController::instance().colors();
    return running_ ? c.green : c.yellow;
  });
  statusDot_.set_valign(Gtk::ALIGN_CENTER);
  headerLine_.pack_start(statusDot_, Gtk::PACK_SHRINK);
  // The long title (German) takes more lines in a narrow window; the buttons keep their words.
  header_.set_name("telemetry-lab-title");
  wrapInsteadOfEllipsis(header_, Gtk::JUSTIFY_LEFT);
  header_.set_lines(3);
  header_.set_ellipsize(Pango::ELLIPSIZE_END);
  header_.set_width_chars(12);
  header_.set_max_width_chars(200);
  headerLine_.pack_start(header_, Gtk::PACK_EXPAND_WIDGET);
  reload_ = Gtk::make_managed<HardwareTelemetryChip>(
      TelemetryChipOptions{.label = AppStrings::telemetryLabReloadBtn(), .onTap = [this] { cubit_->reloadLab(); }});
  openBrowser_ = Gtk::make_managed<HardwareTelemetryChip>(TelemetryChipOptions{
      .label = AppStrings::telemetryLabOpenBrowserBtn(),
      .onTap = [this] { openIfRunning(shown_.buildBrowserUrl(languageCode())); }});
  // The chips are built once: their texts follow a language switch by themselves.
  followLanguage(reload_->label(), [] { return AppStrings::telemetryLabReloadBtn(); });
  followLanguage(openBrowser_->label(), [] { return AppStrings::telemetryLabOpenBrowserBtn(); });
  for (auto* chip : {reload_, openBrowser_}) {
    chip->label().set_ellipsize(Pango::ELLIPSIZE_NONE);
    chip->set_valign(Gtk::ALIGN_CENTER);
  }
  headerLine_.pack_start(*reload_, Gtk::PACK_SHRINK);
  headerLine_.pack_start(*openBrowser_, Gtk::PACK_SHRINK);
  headerBar_.pack_start(headerLine_, Gtk::PACK_SHRINK);
  chipRow_.set_name("telemetry-lab-endpoints");
  chipScroller_ = std::make_unique<ChipScroller>(chipRow_, 6);
  headerBar_.pack_start(*chipScroller_, Gtk::PACK_SHRINK);
  pack_start(headerBar_, Gtk::PACK_SHRINK);

  // The panel in place of the page.
  panel_.set_margin_top(12);
  panel_.set_margin_bottom(12);
  panel_.set_margin_start(12);
  panel_.set_margin_end(12);
  panelColumn_.set_spacing(12);
  panelColumn_.set_halign(Gtk::ALIGN_CENTER);
  panelColumn_.set_valign(Gtk::ALIGN_CENTER);
  // The panel stays dark in both themes: its icon takes the dark palette's cyan.
  auto* flask = Gtk::make_managed<AppIcon>(AppIcons::telemetryLabTab, Len::r(40), AppColors::dark().cyan);
  flask->set_halign(Gtk::ALIGN_CENTER);
  panelColumn_.pack_start(*flask, Gtk::PACK_SHRINK);
  panelTitle_.set_justify(Gtk::JUSTIFY_CENTER);
  panelColumn_.pack_start(panelTitle_, Gtk::PACK_SHRINK);
  panelColumn_.pack_start(panelLine_, Gtk::PACK_SHRINK);
  openLab_ = Gtk::make_managed<HardwareTelemetryChip>(TelemetryChipOptions{
      .label = AppStrings::telemetryLabFallbackOpenBtn(),
      .colorRole = &AppColors::cyan,
      .onTap = [this] { openIfRunning(shown_.buildEmbeddedUrl(languageCode())); }});
  followLanguage(openLab_->label(), [] { return AppStrings::telemetryLabFallbackOpenBtn(); });
  openLab_->set_halign(Gtk::ALIGN_CENTER);
  panelColumn_.pack_start(*openLab_, Gtk::PACK_SHRINK);
  panel_.add(panelColumn_);
  pack_start(panel_, Gtk::PACK_EXPAND_WIDGET);
  show_all();
}

void TelemetryLabTabPage::render(const TelemetryLabState& state) {
  const AppColors& c = ThemeController::instance().colors();
  const bool endpointsChanged = !chipsBuilt_ || state.endpoints != shown_.endpoints ||
                                state.selectedHost != shown_.selectedHost || state.selectedPort != shown_.selectedPort ||
                                state.selectedSlot != shown_.selectedSlot ||
                                state.selectedEndpointId != shown_.selectedEndpointId;
  shown_ = state;
  running_ = state.isBridgeRunning;
  statusDot_.queue_draw();

  header_.set_text(AppStrings::telemetryLabHeader(state.bridgePort));
  overrideWidgetCss(header_, monoCss(c.textPrimary, 700));
  if (endpointsChanged) rebuildChips(state);
  // Nothing answers at the address while the server is not running (its port may well belong to
  // another program then), so there is nothing to open.
  setEnabled(*openBrowser_, state.isBridgeRunning);
  setEnabled(*openLab_, state.isBridgeRunning);

  overrideWidgetCss(panel_, "background-color: " + kPanelBackground.css() + "; border: 1px solid " +
                                c.borderSubtle.css() + "; border-radius: 14px;");
  // The lab's panel stays dark in both themes, so its texts take the dark palette's colours.
  const AppColors& onPanel = AppColors::dark();
  // "Bridge Ready" only while the bridge runs.
  panelTitle_.set_text(state.isBridgeRunning ? AppStrings::telemetryLabFallbackTitle()
                                             : AppStrings::desktopLabNotStartedNotice());
  overrideWidgetCss(panelTitle_, textStyleCss(AppTypography::bodyBase(onPanel.textPrimary).withWeight(700), 15) +
                                     " color: " + onPanel.textPrimary.css() + ";");
  panelLine_.set_text(telemetryLabPanelLine(state.selectedHost, state.selectedPort, state.selectedPlayerNumber(), state.bridgePort));
  overrideWidgetCss(panelLine_, monoCss(onPanel.textSecondary, 500));
}

void TelemetryLabTabPage::rebuildChips(const TelemetryLabState& state) {
  // After a theme or language switch every chip is built anew (its colours and text are baked in);
  // otherwise a chip whose endpoint and selection stay as they were is kept, so a player joining or
  // leaving builds one chip, not the whole row, and a focused chip keeps the focus.
  std::vector<EndpointChip*> previous;
  previous.swap(chips_);
  // The chip chosen from the keyboard is built anew as the selected one: the focus goes with it.
  std::optional<TelemetryLabTargetEndpoint> focusedEndpoint;
  if (auto* window = dynamic_cast<Gtk::Window*>(get_toplevel())) {
    Gtk::Widget* focus = window->get_focus();
    for (auto* chip : previous) {
      if (focus && (focus == chip || focus->is_ancestor(*chip))) focusedEndpoint = chip->endpoint;
    }
  }
  if (!chipsBuilt_) {
    for (auto* chip : previous) discardWidgetLater(*chip);
    previous.clear();
  }
  chipsBuilt_ = true;
  const std::optional<std::size_t> selectedIndex = state.selectedEndpointIndex();
  for (std::size_t i = 0; i < state.endpoints.size(); ++i) {
    const TelemetryLabTargetEndpoint& endpoint = state.endpoints[i];
    const bool selected = selectedIndex == i;
    auto kept = std::find_if(previous.begin(), previous.end(), [&](const EndpointChip* chip) {
      return chip->selected == selected && chip->endpoint == endpoint;
    });
    if (kept != previous.end()) {
      chips_.push_back(*kept);
      previous.erase(kept);
    } else {
      auto* chip = Gtk::make_managed<EndpointChip>(endpoint, selected,
                                                   [this, endpoint] { cubit_->selectEndpoint(endpoint); });
      chips_.push_back(chip);
      chipRow_.append(*chip);
    }
  }
  // A tap on a chip changes the selection, which comes back here: the chips go once it returns.
  for (auto* chip : previous) discardWidgetLater(*chip);
  for (std::size_t i = 0; i < chips_.size(); ++i) chipRow_.reorder(*chips_[i], i);
  chipRow_.set_visible(!chips_.empty());
  chipScroller_->set_visible(!chips_.empty());
  if (auto* window = dynamic_cast<Gtk::Window*>(get_toplevel()); window && focusedEndpoint) {
    Gtk::Widget* focus = window->get_focus();
    if (!focus || !focus->get_mapped()) {
      for (auto* chip : chips_) {
        if (chip->endpoint == *focusedEndpoint) focusFirstControl(*chip);
      }
    }
  }
}

}  // namespace kestrune
