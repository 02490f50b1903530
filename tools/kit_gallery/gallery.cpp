/*
 * Builds a gallery of the kit's widgets from fixed sample data, with callbacks that do nothing.
 * `buildGallery` puts the components page and the long texts page into a stack, each in its own
 * scroller, below a switch that is rebuilt for each choice. The components page is a header bar
 * over three columns, which the section builders fill from top to bottom in the order they are
 * called. Widgets are managed, so whatever they are added to owns them. Theme colours and density
 * are read while the page is being built, so the samples hold the values of that moment.
 */
#include "tools/kit_gallery/gallery.h"

#include <algorithm>
#include <functional>
#include <memory>
#include <tuple>

#include "app/core/views/console_chrome.h"
#include "app/core/views/custom_buttons.h"
#include "app/core/views/custom_dialog.h"
#include "app/core/views/custom_grouped_list.h"
#include "app/core/views/custom_inputs.h"
#include "app/core/views/custom_motion.h"
#include "app/core/views/custom_navigation.h"
#include "app/core/views/custom_surfaces.h"
#include "app/core/views/small_views.h"
#include "app/core/theme/theme_controller.h"

namespace kestrune::gallery {

namespace {

// The gallery's window state: never maximised, follows the theme's density.
class GalleryChromeHost : public WindowChromeHost {
 public:
  bool isMaximized() const override { return false; }
  // Asks the theme on each call instead of keeping a copy, so a caller that asks again after a
  // density change gets the new value.
  AppUiDensity uiDensity() const override { return ThemeController::instance().theme().density; }
  // The three window actions are empty, so a sample that calls them leaves the real window as it
  // is.
  void minimize() override {}
  void toggleMaximize() override {}
  void closeWindow() override {}
  // Handed out by reference, so the signal has to live as long as the host. This class never emits
  // it: the maximised state it reports is constant.
  sigc::signal<void()>& signal_state_changed() override { return changed_; }

 private:
  sigc::signal<void()> changed_;
};

// One host for the header bar and the rail, created on the first call and kept until the program
// ends. Both widgets are given its address, so it must not become a local of the function that
// builds them.
GalleryChromeHost& chromeHost() {
  static GalleryChromeHost host;
  return host;
}

Gtk::Box* column() {
  auto* c = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 6);
  // Keeps the column at its natural height at the top; the default alignment would stretch it to
  // the height of the tallest column beside it.
  c->set_valign(Gtk::ALIGN_START);
  return c;
}

// Adds a caption and an empty box below it to `page` and returns the box for the caller to fill.
// `orientation` applies to that box alone; sections with several rows ask for a vertical one and
// add the rows with `wrapRow`.
Gtk::Box* section(Gtk::Box& page, const char* title, Gtk::Orientation orientation = Gtk::ORIENTATION_HORIZONTAL) {
  auto* caption = Gtk::make_managed<Gtk::Label>(title);
  caption->set_halign(Gtk::ALIGN_START);
  caption->get_style_context()->add_class("text-labelMd");
  caption->get_style_context()->add_class("color-textSecondary");
  caption->set_margin_top(4);
  page.pack_start(*caption, Gtk::PACK_SHRINK);
  auto* row = Gtk::make_managed<Gtk::Box>(orientation, 8);
  page.pack_start(*row, Gtk::PACK_SHRINK);
  return row;
}

// Makes a managed widget from the given constructor arguments and sets its widget name, by which
// style sheets and tree searches can find it. The result has no parent yet, so the caller has to
// pack it somewhere.
template <typename T, typename... A>
T* named(const char* name, A&&... args) {
  auto* w = Gtk::make_managed<T>(std::forward<A>(args)...);
  w->set_name(name);
  return w;
}

// The callback for samples that should look operable. The button samples that show the disabled
// state differ by leaving the callback out, so adding `noop` to them would change what they show.
void noop() {}

// Adds a plain horizontal box, which does not break its children into lines. Callers start a new
// line by calling this again; each widget added to one row widens the least width of the whole
// column.
Gtk::Box* wrapRow(Gtk::Box& parent) {
  auto* row = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 8);
  parent.pack_start(*row, Gtk::PACK_SHRINK);
  return row;
}

// Shows the button variants first, then their states, then fixed hover and press feedback, and
// last the text and icon buttons. The local row pointers only say where the next sample goes; the
// rows themselves belong to the section.
void buttons(Gtk::Box& col) {
  auto* s = section(col, "Elevated buttons", Gtk::ORIENTATION_VERTICAL);
  auto* r1 = wrapRow(*s);
  r1->pack_start(*named<CustomElevatedButtonFilled>("gallery_filled", ElevatedButtonOptions{.label = "Filled", .leadingIcon = MaterialIcons::bolt, .onPressed = noop, .raised = true}), Gtk::PACK_SHRINK);
  r1->pack_start(*named<CustomElevatedButtonTonal>("gallery_tonal", ElevatedButtonOptions{.label = "Tonal", .onPressed = noop, .raised = true}), Gtk::PACK_SHRINK);
  r1->pack_start(*named<CustomElevatedButtonOutlined>("gallery_outlined", ElevatedButtonOptions{.label = "Outlined", .trailingIcon = MaterialIcons::chevronRight, .onPressed = noop}), Gtk::PACK_SHRINK);
  r1->pack_start(*named<CustomElevatedButtonDestructive>("gallery_destructive", ElevatedButtonOptions{.label = "Destructive", .onPressed = noop}), Gtk::PACK_SHRINK);
  r1->pack_start(*named<CustomElevatedButtonContrast>("gallery_contrast", ElevatedButtonOptions{.label = "Contrast", .onPressed = noop}), Gtk::PACK_SHRINK);
  auto* r2 = wrapRow(*s);
  r2->pack_start(*named<CustomElevatedButtonFilled>("gallery_filled_highlighted", ElevatedButtonOptions{.label = "Highlighted", .onPressed = noop, .highlighted = true, .raised = true}), Gtk::PACK_SHRINK);
  // Disabled and loading are reached in different ways: this sample has no `onPressed`, while the
  // loading one below keeps its callback and sets `isLoading`.
  r2->pack_start(*named<CustomElevatedButtonFilled>("gallery_filled_disabled", ElevatedButtonOptions{.label = "Disabled", .raised = true}), Gtk::PACK_SHRINK);
  r2->pack_start(*named<CustomElevatedButtonFilled>("gallery_filled_loading", ElevatedButtonOptions{.label = "Loading", .onPressed = noop, .isLoading = true, .raised = true}), Gtk::PACK_SHRINK);
  r2->pack_start(*named<CustomElevatedButtonFilled>("gallery_filled_custom", ElevatedButtonOptions{.label = "Custom", .onPressed = noop}, Argb(0xFF00838F), Argb(0xFFFFFFFF)), Gtk::PACK_SHRINK);
  // The same raised button at rest, hovered and pressed: the edge grows, then vanishes.
  auto* r3 = wrapRow(*s);
  // The pressed sample is also hovered, since a pointer that presses a button is over it. Each
  // tuple holds the widget name, the label and the two feedback flags.
  for (auto [name, label, hovered, pressed] : {std::tuple{"gallery_state_rest", "Rest", false, false},
                                               std::tuple{"gallery_state_hover", "Hover", true, false},
                                               std::tuple{"gallery_state_pressed", "Pressed", true, true}}) {
    auto* b = named<CustomElevatedButtonFilled>(name, ElevatedButtonOptions{.label = label, .onPressed = noop, .raised = true});
    // Applied when the button is mapped, not while it is being built. The stack unmaps a page it
    // hides, so the handler runs again each time the page comes back and restores the fixed look.
    // The flags are copied under their own names because C++17 does not let a lambda capture
    // structured bindings directly. The raw `b` is valid because the signal belongs to the same
    // button.
    b->signal_map().connect([b, hovered = hovered, pressed = pressed] { b->showFeedback(hovered, pressed); });
    // Centred, so the button keeps its own height; by default it would be stretched to the tallest
    // widget in the row.
    b->set_valign(Gtk::ALIGN_CENTER);
    r3->pack_start(*b, Gtk::PACK_SHRINK);
  }
  auto* hovered = named<CustomTextButtonStandard>("gallery_text_hover", TextButtonOptions{.label = "Hover 1.02", .onPressed = noop});
  hovered->signal_map().connect([hovered] { hovered->showFeedback(true, false); });
  hovered->set_valign(Gtk::ALIGN_CENTER);
  r3->pack_start(*hovered, Gtk::PACK_SHRINK);
  auto* spinner = named<CustomLoadingIndicator>("gallery_loading", Len::px(24), Len::px(24));
  spinner->set_valign(Gtk::ALIGN_CENTER);
  r3->pack_start(*spinner, Gtk::PACK_SHRINK);

  auto* both = section(col, "Text and icon buttons", Gtk::ORIENTATION_VERTICAL);
  auto* t = wrapRow(*both);
  t->pack_start(*named<CustomTextButtonStandard>("gallery_text_standard", TextButtonOptions{.icon = MaterialIcons::add, .label = "Standard", .onPressed = noop}), Gtk::PACK_SHRINK);
  t->pack_start(*named<CustomTextButtonMuted>("gallery_text_muted", TextButtonOptions{.label = "Muted", .onPressed = noop}), Gtk::PACK_SHRINK);
  t->pack_start(*named<CustomTextButtonDestructive>("gallery_text_destructive", TextButtonOptions{.label = "Delete", .onPressed = noop}), Gtk::PACK_SHRINK);
  t->pack_start(*named<CustomTextButtonStandard>("gallery_text_disabled", TextButtonOptions{.label = "Disabled"}), Gtk::PACK_SHRINK);
  // Points `t` at a second row; the first one stays in the section with its four text buttons.
  t = wrapRow(*both);
  t->pack_start(*named<CustomIconButtonGhost>("gallery_icon_ghost", IconButtonOptions{.icon = MaterialIcons::close, .onPressed = noop}), Gtk::PACK_SHRINK);
  t->pack_start(*named<CustomIconButtonTonal>("gallery_icon_tonal", IconButtonOptions{.icon = MaterialIcons::settings, .onPressed = noop, .raised = true}), Gtk::PACK_SHRINK);
  t->pack_start(*named<CustomIconButtonTonal>("gallery_icon_disabled", IconButtonOptions{.icon = MaterialIcons::tune}), Gtk::PACK_SHRINK);
  t->pack_start(*named<CustomIconButtonGhost>("gallery_icon_palette", IconButtonOptions{.icon = AppIcons::palette, .onPressed = noop}), Gtk::PACK_SHRINK);
}

// Shows status lines, language flags and status dots, each group inside a surface card. The cards
// are packed in another order than their contents are built: status lines, flags, dots.
void surfaces(Gtk::Box& col) {
  const auto& c = ThemeController::instance().colors();
  auto* s = section(col, "Surfaces");
  auto* inner = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 4);
  inner->pack_start(*Gtk::make_managed<CustomStatusLine>("Bridge ready", c.statusGreen), Gtk::PACK_SHRINK);
  inner->pack_start(*Gtk::make_managed<CustomStatusLine>("Driver missing", c.statusRed), Gtk::PACK_SHRINK);
  // The only status line given a second colour; the two above leave that argument at its default.
  inner->pack_start(*Gtk::make_managed<CustomStatusLine>("Waiting for phones", c.statusYellow, c.textPrimary), Gtk::PACK_SHRINK);
  s->pack_start(*named<CustomSurfaceCard>("gallery_surface_card", *inner), Gtk::PACK_SHRINK);
  auto* dots = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 6);
  for (Argb a : {c.statusAccent, c.statusGreen, c.statusCyan, c.statusYellow, c.statusRed})
    dots->pack_start(*Gtk::make_managed<HardwareStatusDot>(a), Gtk::PACK_SHRINK);
  auto* flags = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 4);
  for (const char* row : {"en de es", "fr pt tr", "zh ja ko"}) {
    auto* line = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 4);
    std::string codes = row;
    // Each row is a string of two-letter codes with one space between them, so a step of 3 lands
    // on the next code. For "en de es" (8 characters) `at` is 0, 3 and 6, giving "en", "de" and
    // "es", and the loop ends at 9. A longer code or a second space would shift every code after
    // it.
    for (std::size_t at = 0; at < codes.size(); at += 3)
      line->pack_start(*Gtk::make_managed<LanguageFlag>(codes.substr(at, 2), 27, 18), Gtk::PACK_SHRINK);
    flags->pack_start(*line, Gtk::PACK_SHRINK);
  }
  s->pack_start(*named<CustomSurfaceCard>("gallery_flags", *flags), Gtk::PACK_SHRINK);
  s->pack_start(*named<CustomSurfaceCard>("gallery_surface_card_custom", *dots, SurfaceCardOptions{.color = c.surfaceSunken, .borderColor = c.accent}), Gtk::PACK_SHRINK);
}

// Shows one card each for an empty, an active and a selected slot. The empty one has no `onTap`;
// the selected one is active as well, and is the only one with a banner and an action label.
void slotCards(Gtk::Box& col) {
  const auto& c = ThemeController::instance().colors();
  auto* slots = section(col, "Slot cards", Gtk::ORIENTATION_VERTICAL);
  slots->pack_start(*named<CustomSlotCard>("gallery_slot_empty", SlotCardOptions{.badge = "P2", .title = "Empty slot", .subtitle = "Scan the code to join", .accentColor = c.cyan}), Gtk::PACK_SHRINK);
  slots->pack_start(*named<CustomSlotCard>("gallery_slot_active", SlotCardOptions{.badge = "P1", .title = "Mika", .subtitle = "Asymmetric · UDP 26760", .isActive = true, .avatar = "preset:crown", .meta = "12 ms · 88%", .accentColor = c.accent, .trailingIcon = MaterialIcons::chevronRight, .onTap = noop}), Gtk::PACK_SHRINK);
  slots->pack_start(*named<CustomSlotCard>("gallery_slot_selected", SlotCardOptions{.badge = "P3", .title = "Pixel 8", .subtitle = "127.0.0.1", .isActive = true, .isSelected = true, .bannerUrl = "gallery:banner", .accentColor = c.green, .actionLabel = "Invite", .onTap = noop}), Gtk::PACK_SHRINK);
}

void tiles(Gtk::Box& col) {
  auto* both = section(col, "Quick action tiles", Gtk::ORIENTATION_VERTICAL);
  auto* tiles = wrapRow(*both);
  tiles->pack_start(*named<CustomQuickActionTile>("gallery_tile", QuickActionTileOptions{.icon = MaterialIcons::playArrow, .title = "Play / pause", .subtitle = "Media idle", .shortcutBadge = "F8", .spanLabel = "1x1", .onTap = noop, .onSpanTap = noop, .onTrigger = noop}), Gtk::PACK_SHRINK);
  tiles->pack_start(*named<CustomQuickActionTile>("gallery_tile_drop", QuickActionTileOptions{.icon = MaterialIcons::speed, .title = "Drop here", .subtitle = "", .shortcutBadge = "", .spanLabel = "1x1", .isDropTarget = true, .onTap = noop}), Gtk::PACK_SHRINK);
  // The wide tile gets a row of its own, so the least width of the column is not the sum of all
  // three tiles.
  wrapRow(*both)->pack_start(*named<CustomQuickActionTile>("gallery_tile_selected", QuickActionTileOptions{.icon = MaterialIcons::bolt, .title = "Boost", .subtitle = "Ready", .shortcutBadge = "Ctrl+B", .spanLabel = "2x1", .isWide = true, .isSelected = true, .onTap = noop, .onSpanTap = noop}), Gtk::PACK_SHRINK);
}

void headerBar(Gtk::Box& col) {
  const auto& c = ThemeController::instance().colors();
  auto* h = section(col, "Header bar", Gtk::ORIENTATION_VERTICAL);
  // The chips are collected as plain pointers and handed to the header bar together. The density
  // chip's label is made here once, so it names the density in force at build time. The last chip
  // sets neither colour nor `onTap` and so shows the defaults.
  std::vector<Gtk::Widget*> chips{
      Gtk::make_managed<HardwareTelemetryChip>(TelemetryChipOptions{.label = "EN", .flag = Gtk::make_managed<LanguageFlag>("en", 16, 11), .onTap = noop}),
      Gtk::make_managed<HardwareTelemetryChip>(TelemetryChipOptions{.label = "TR", .flag = Gtk::make_managed<LanguageFlag>("tr", 16, 11), .onTap = noop}),
      Gtk::make_managed<HardwareTelemetryChip>(TelemetryChipOptions{.label = densityLabel(ThemeController::instance().theme().density), .icon = MaterialIcons::tune, .color = c.cyan, .onTap = noop}),
      Gtk::make_managed<HardwareTelemetryChip>(TelemetryChipOptions{.label = "CPU 12%", .icon = MaterialIcons::speed})};
  h->pack_start(*Gtk::make_managed<HardwareHeaderBar>(chips, &chromeHost()), Gtk::PACK_SHRINK);
}

void inputs(Gtk::Box& col) {
  auto* inputs = section(col, "Inputs", Gtk::ORIENTATION_VERTICAL);
  auto* fields = wrapRow(*inputs);
  auto* name = Gtk::make_managed<CustomTextField>(TextFieldOptions{.label = "Display name", .hint = "Your name", .prefixIcon = MaterialIcons::person});
  // Gives both text fields the same width, whatever their labels and hints ask for.
  fields->set_homogeneous(true);
  fields->pack_start(*name, Gtk::PACK_EXPAND_WIDGET);
  // Starts with a filled buffer, so the obscured field has characters to mask; an empty one would
  // show nothing of that state.
  auto* password = Gtk::make_managed<CustomTextField>(TextFieldOptions{.controller = Gtk::EntryBuffer::create("secret"), .label = "Password", .hint = "", .obscureText = true});
  fields->pack_start(*password, Gtk::PACK_EXPAND_WIDGET);
  inputs->pack_start(*Gtk::make_managed<CustomSegmentedControl<AppUiDensity>>(
                         std::vector<CustomSegmentOption<AppUiDensity>>{{AppUiDensity::compact, "Compact"},
                                                                         {AppUiDensity::comfortable, "Comfort"},
                                                                         {AppUiDensity::handheld, "Handheld", nullptr, MaterialIcons::sportsEsports}},
                         ThemeController::instance().theme().density, [](const AppUiDensity&) {}),
                     Gtk::PACK_SHRINK);
  auto* expand = Gtk::make_managed<CustomSegmentedControl<int>>(
      std::vector<CustomSegmentOption<int>>{{30, "30 Hz"}, {60, "60 Hz"}, {120, "120 Hz"}}, 60, [](const int&) {}, false, true);
  inputs->pack_start(*expand, Gtk::PACK_SHRINK);
  auto* slider = Gtk::make_managed<CustomSlider>(SliderOptions{.value = 0.4, .min = 0, .max = 1, .divisions = 10, .highlightValue = 0.7});
  // -1 leaves the width to the layout; 22 is the least height, not a fixed one.
  slider->set_size_request(-1, 22);
  inputs->pack_start(*slider, Gtk::PACK_SHRINK);
}

void groupedList(Gtk::Box& col) {
  auto* g = section(col, "Grouped list", Gtk::ORIENTATION_VERTICAL);
  // One row of each kind. The two radio rows carry the values 1 and 2 and share the chosen value
  // 1, so only the dark theme row matches. The slider row's "70%" is plain text written to fit its
  // value of 0.7, so the two have to be changed together.
  std::vector<Gtk::Widget*> rows{
      CustomGroupedListItem::standard({"Launchpad", std::string("Selected row"), RowLeading{MaterialIcons::home}}, true, nullptr, noop),
      CustomGroupedListItem::switchRow({"Reduce motion", std::nullopt, RowLeading{MaterialIcons::tune}}, true, [](bool) {}),
      CustomGroupedListItem::radio<int>({"Dark theme", std::nullopt, RowLeading{MaterialIcons::darkMode}}, 1, 1, [](const int&) {}),
      CustomGroupedListItem::radio<int>({"Light theme", std::nullopt, {}}, 2, 1, [](const int&) {}),
      CustomGroupedListItem::slider({"Volume", std::string("Master output"), {}}, "70%", SliderOptions{.value = 0.7, .min = 0, .max = 1, .divisions = 10}),
      CustomGroupedListItem::segmented<int>({"Rate", std::nullopt, {}}, {{1, "Low"}, {2, "Mid"}, {3, "High"}}, 2, [](const int&) {}),
  };
  g->pack_start(*named<CustomGroupedList>("gallery_grouped_list", rows,
                                          GroupedListOptions{.title = std::string("Settings"), .icon = MaterialIcons::settings, .bordered = true}),
                Gtk::PACK_SHRINK);
}

void railAndDialog(Gtk::Box& col) {
  // Side by side where the column is wide enough, else the dialog goes below the rail.
  auto* n = Gtk::make_managed<Gtk::FlowBox>();
  // A flow box selects its children on click by default, which would draw a highlight around the
  // rail or the dialog.
  n->set_selection_mode(Gtk::SELECTION_NONE);
  n->set_max_children_per_line(2);
  n->set_column_spacing(8);
  n->set_row_spacing(8);
  n->set_homogeneous(false);
  n->set_valign(Gtk::ALIGN_START);
  // Expanding gives the flow box the full width of the column, and from that width it decides
  // whether the two samples fit on one line.
  section(col, "Navigation rail and dialog")->pack_start(*n, Gtk::PACK_EXPAND_WIDGET);
  std::vector<Gtk::Widget*> items{
      Gtk::make_managed<CustomNavigationItem>(AppIcons::launchpadTab, "Launchpad", true, noop),
      Gtk::make_managed<CustomNavigationItem>(AppIcons::layoutStudioTab, "Layout studio", false, noop),
      Gtk::make_managed<CustomNavigationItem>(AppIcons::quickActionsTab, "Quick actions", false, noop),
      Gtk::make_managed<CustomNavigationItem>(AppIcons::telemetryLabTab, "Telemetry lab", false, noop)};
  auto* rail = Gtk::make_managed<CustomNavigationRail>(items, Gtk::make_managed<CustomSidebarItem>(AppIcons::settings, "Settings", false, noop),
                                                       navigationRailWidth(ThemeController::instance().theme().density), &chromeHost());
  // The width repeats the one passed to the constructor. A size request is a lower bound, so the
  // rail can still grow taller than 250 if its items need it.
  rail->set_size_request(navigationRailWidth(ThemeController::instance().theme().density), 250);
  rail->set_halign(Gtk::ALIGN_START);
  n->add(*rail);
  // The dialog is added like any other child, so it is drawn as part of the page and opens no
  // window of its own.
  auto* dialog = named<CustomDialog>("gallery_dialog", DialogOptions{.title = "Remove layout?", .subtitle = std::string("Asymmetric"),
                                                                     .message = std::string("The layout is removed from every phone."),
                                                                     .icon = MaterialIcons::deleteForever, .confirmLabel = std::string("Remove"),
                                                                     .cancelLabel = std::string("Cancel"), .isDestructive = true, .width = 260});
  dialog->set_valign(Gtk::ALIGN_START);
  dialog->set_halign(Gtk::ALIGN_START);
  n->add(*dialog);
}

}  // namespace

// Takes the width the box would ask for and adjusts it by `cap_`. A natural width below the
// minimum would be an invalid answer to GTK, so the cap never pushes it under the minimum.
void CappedBox::get_preferred_width_vfunc(int& minimum, int& natural) const {
  Gtk::Box::get_preferred_width_vfunc(minimum, natural);
  // With a minimum of 200 and a natural width of 500: a cap of -1 gives 500 and 500, so the box
  // cannot be squeezed; 0 gives 200 and 200; 300 gives 200 and 300; 100 gives 200 and 200, as the
  // minimum wins.
  if (cap_ < 0) minimum = natural;
  else natural = std::max(minimum, cap_ > 0 ? std::min(natural, cap_) : minimum);
}

// Answers with the same widths whatever the height. Without this override, a request for the width
// at a given height would go to the plain box and bypass the cap.
void CappedBox::get_preferred_width_for_height_vfunc(int, int& minimum, int& natural) const {
  get_preferred_width_vfunc(minimum, natural);
}

// Builds the header bar across the full width and the three columns below it. The returned page
// has no parent yet, so the caller has to add it to a container.
Gtk::Widget* buildComponentsPage() {
  auto* page = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 6);
  headerBar(*page);
  auto* columns = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 20);
  // The buttons take what their rows need; the two other columns share the rest equally.
  auto* shared = Gtk::make_managed<CappedBox>(0, Gtk::ORIENTATION_HORIZONTAL, 20);
  // Homogeneous makes the two columns equally wide. With a cap of 0 the pair asks for no more than
  // its minimum, and wider columns come only from space left over in the window.
  shared->set_homogeneous(true);
  auto* left = Gtk::make_managed<CappedBox>(-1, Gtk::ORIENTATION_VERTICAL, 6);
  left->set_valign(Gtk::ALIGN_START);
  buttons(*left);
  surfaces(*left);
  tiles(*left);
  auto* middle = column();
  slotCards(*middle);
  groupedList(*middle);
  auto* right = column();
  inputs(*right);
  railAndDialog(*right);
  // Packed without expanding, so spare width goes past the buttons to the shared pair, the only
  // expanding child of `columns`.
  columns->pack_start(*left, Gtk::PACK_SHRINK);
  shared->pack_start(*middle, Gtk::PACK_EXPAND_WIDGET);
  shared->pack_start(*right, Gtk::PACK_EXPAND_WIDGET);
  columns->pack_start(*shared, Gtk::PACK_EXPAND_WIDGET);
  page->pack_start(*columns, Gtk::PACK_SHRINK);
  return page;
}

// Builds both pages at once, so a later switch only changes which one the stack shows. The
// returned root has no parent yet; the caller adds it to the window.
Gtk::Widget* buildGallery(GalleryPage first) {
  auto* root = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL);
  auto* bar = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL);
  bar->set_margin_start(14);
  bar->set_margin_top(10);
  bar->set_margin_bottom(8);
  root->pack_start(*bar, Gtk::PACK_SHRINK);
  auto* stack = Gtk::make_managed<Gtk::Stack>();
  // The names given here are the stack's keys and must equal the ones the switch passes to
  // `set_visible_child`.
  for (auto [page, name] : {std::pair{buildComponentsPage(), "components"}, std::pair{buildLongTextsPage(), "long_texts"}}) {
    // Each page scrolls inside the window, so the window keeps the size it was asked for.
    auto* scroll = Gtk::make_managed<Gtk::ScrolledWindow>();
    // Scroll bars appear only in a direction in which the page is larger than the window.
    scroll->set_policy(Gtk::POLICY_AUTOMATIC, Gtk::POLICY_AUTOMATIC);
    page->set_margin_start(14);
    page->set_margin_end(14);
    page->set_margin_bottom(14);
    // Across, the page gets the window's width (its columns share it); down, the height its
    // content asks for, so no view is squeezed below its natural height.
    auto* viewport = Gtk::make_managed<Gtk::Viewport>(scroll->get_hadjustment(), scroll->get_vadjustment());
    viewport->set_shadow_type(Gtk::SHADOW_NONE);
    viewport->set_vscroll_policy(Gtk::SCROLL_NATURAL);
    viewport->add(*page);
    // A viewport can scroll by itself, so the scrolled window takes it as it is. Adding the page
    // directly would put a default viewport around it, without the settings made above.
    scroll->add(*viewport);
    stack->add(*scroll, name);
  }
  root->pack_start(*stack, Gtk::PACK_EXPAND_WIDGET);
  // The page switch is the kit's own segmented control, built again for each choice.
  auto show = std::make_shared<std::function<void(GalleryPage)>>();
  *show = [bar, stack, weak = std::weak_ptr(show)](GalleryPage page) {
    // Empties the bar so that it holds one switch at a time. `get_children` returns a separate
    // list, so removing while looping is fine. The old control is managed and goes away once
    // removed, so it must not be running its own callback at this point.
    for (auto* child : bar->get_children()) bar->remove(*child);
    auto* pages = Gtk::make_managed<CustomSegmentedControl<GalleryPage>>(
        std::vector<CustomSegmentOption<GalleryPage>>{{GalleryPage::components, "Components", nullptr, MaterialIcons::tune},
                                                      {GalleryPage::longTexts, "Long texts", nullptr, MaterialIcons::translate}},
        page, [weak](const GalleryPage& chosen) {
          // Rebuild from idle: the tap comes from inside the control that is replaced.
          Glib::signal_idle().connect_once([weak, chosen] {
            // The function holds only a weak pointer to itself; a strong one would be a cycle that
            // is never freed. If the gallery is gone before the idle call runs, the lock fails and
            // the stale `bar` and `stack` pointers stay untouched.
            if (auto again = weak.lock()) (*again)(chosen);
          });
        });
    // Set on each rebuild, since every choice creates a new control without a name.
    pages->set_name("gallery_page_switch");
    bar->pack_start(*pages, Gtk::PACK_SHRINK);
    // New widgets start hidden in GTK 3, and the `show_all` on the root runs only once, before the
    // first switch exists.
    pages->show_all();
    stack->set_visible_child(page == GalleryPage::components ? "components" : "long_texts");
  };
  // Kept alive by the bar for as long as the gallery exists.
  bar->set_data("gallery-show", new std::shared_ptr<std::function<void(GalleryPage)>>(show),
                [](void* p) { delete static_cast<std::shared_ptr<std::function<void(GalleryPage)>>*>(p); });
  // Has to come before the first `show` call: a stack does not switch to a child that is itself
  // hidden, so asking for the long texts page earlier would have no effect.
  root->show_all();
  (*show)(first);
  return root;
}

}  // namespace kestrune::gallery
