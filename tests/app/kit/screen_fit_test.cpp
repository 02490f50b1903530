// How the kit behaves in real windows: wrapping rows re-flow with every size, texts stay readable
// at every density, colours follow a live theme switch, and toasts stay above dialogs.
#include <gtest/gtest.h>

#include <gdk/gdkkeysyms.h>

#include <regex>

#include "app/core/services/snackbar_service.h"
#include "app/core/theme/kit_css_generator.h"
#include "app/core/views/adaptive_choice.h"
#include "app/core/views/canvas_text.h"
#include "app/core/views/drag_picture.h"
#include "app/core/views/phrase_lines.h"
#include "core/src/common/japanese_phrases.h"
#include "app/core/views/custom_buttons.h"
#include "app/core/views/custom_dialog.h"
#include "app/core/views/custom_grouped_list.h"
#include "app/core/views/custom_inputs.h"
#include "app/core/views/custom_top_snackbar_host.h"
#include "app/core/views/wrap_box.h"
#include "tests/app/helpers/toast_watch.h"
#include "tests/app/helpers/ui_waits.h"
#include "tests/app/helpers/shown_texts.h"
#include "tests/app/kit/kit_test_support.h"
#include "tests/support/main_loop.h"
#include "tests/support/widget_tree.h"

namespace kestrune {
namespace {

using namespace testing_support;

// A fixed-size child of a wrapping row.
Gtk::Widget* block(int width, int height) {
  auto* b = Gtk::make_managed<Gtk::Box>();
  b->set_size_request(width, height);
  return b;
}

// The wrapping row takes the width it is given, also from a slot that does not expand, and lays
// its children out again on every change of that width, both ways.
TEST(WrapBox, TakesTheGivenWidthAndReflowsBothWays) {
  Gtk::Box row(Gtk::ORIENTATION_HORIZONTAL);
  auto* header = Gtk::make_managed<Gtk::Label>("Layout Studio");
  row.pack_start(*header, Gtk::PACK_EXPAND_WIDGET);
  WrapBox wrap(6, 6);
  for (int i = 0; i < 6; ++i) wrap.append(*block(100, 30));
  wrap.set_valign(Gtk::ALIGN_START);
  row.pack_start(wrap, Gtk::PACK_SHRINK);
  Stage stage(row, 1500, 200);
  EXPECT_EQ(widget_tree::wrappedLines(wrap), 1) << "room for all: one line";
  EXPECT_EQ(wrap.get_allocated_height(), 30);
  EXPECT_EQ(wrap.get_allocated_width(), 6 * 100 + 5 * 6);

  // Moved to a column, it takes the column's width and lays its lines out anew at every width.
  stage.window.remove();
  row.remove(wrap);
  Gtk::Box column(Gtk::ORIENTATION_VERTICAL);
  column.pack_start(wrap, Gtk::PACK_SHRINK);
  stage.window.add(column);
  stage.window.show_all();
  struct Case {
    int width, lines;
  };
  for (Case c : {Case{360, 2}, Case{1500, 1}, Case{240, 3}, Case{700, 1}, Case{500, 2}}) {
    SCOPED_TRACE(c.width);
    stage.window.set_size_request(c.width, 100);
    stage.window.resize(c.width, 100);
    stage.layout();
    EXPECT_EQ(wrap.get_allocated_width(), c.width);
    EXPECT_EQ(widget_tree::wrappedLines(wrap), c.lines);
    EXPECT_EQ(wrap.get_allocated_height(), c.lines * 30 + (c.lines - 1) * 6);
  }
  column.remove(wrap);
}

// Of several forms of the same controls, the first one the width holds shows, else the last,
// switching both ways with the window; the other forms are not shown.
TEST(AdaptiveChoice, ShowsTheFirstFormTheWidthHolds) {
  AdaptiveChoice choice;
  const std::vector<Gtk::Widget*> forms = {block(600, 30), block(400, 30), block(200, 60)};
  for (auto* form : forms) choice.add(*form);
  Gtk::Box column(Gtk::ORIENTATION_VERTICAL);
  column.pack_start(choice, Gtk::PACK_SHRINK);
  Stage stage(column, 900, 100);
  for (auto [width, shown] : {std::pair{900, 0}, std::pair{300, 2}, std::pair{600, 0}, std::pair{599, 1},
                              std::pair{400, 1}, std::pair{399, 2}, std::pair{1000, 0}}) {
    SCOPED_TRACE(width);
    stage.window.set_size_request(width, 100);
    stage.window.resize(width, 100);
    stage.layout();
    for (int i = 0; i < 3; ++i) EXPECT_EQ(forms[i]->get_child_visible(), i == shown);
    EXPECT_EQ(forms[shown]->get_allocated_width(), width);
    EXPECT_EQ(choice.get_allocated_height(), shown == 2 ? 60 : 30) << "as tall as the form shown";
  }
  int minimum = 0, natural = 0;
  choice.get_preferred_width(minimum, natural);
  EXPECT_EQ(minimum, 200);
  EXPECT_EQ(natural, 600);
  column.remove(choice);
}

// A wrapping segmented control fills its slot: after a wide window it goes back to as many
// options on a line as fit the narrower one, never one option per line.
TEST(CustomSegmentedControl, WrappingOptionsFollowTheWindowWidth) {
  CustomSegmentedControl<int> control({{1, "Off"}, {2, "60 Hz"}, {3, "120 Hz"}, {4, "250 Hz"}, {5, "500 Hz"}}, 2,
                                      [](const int&) {}, /*wrap=*/true);
  Gtk::Box column(Gtk::ORIENTATION_VERTICAL);
  column.pack_start(control, Gtk::PACK_SHRINK);
  Stage stage(column, 900, 200);
  auto* wrap = dynamic_cast<WrapBox*>(findByName(control, "custom_segmented_wrap"));
  ASSERT_NE(wrap, nullptr);
  EXPECT_EQ(widget_tree::wrappedLines(*wrap), 1);
  EXPECT_EQ(control.get_allocated_width(), 900) << "the control takes the width it is given";
  const int top0 = segmentOption(control, 0).get_allocation().get_y();
  for (int width : {1900, 900}) {
    stage.window.set_size_request(width, 200);
    stage.window.resize(width, 200);
    stage.layout();
  }
  EXPECT_EQ(widget_tree::wrappedLines(*wrap), 1);
  EXPECT_EQ(segmentOption(control, 4).get_allocation().get_y(), top0) << "all options on one line again";
}

// No text is set below 11 pixels, whatever the density and the window's size.
TEST(KitCss, NoTextBelowElevenPixelsAtAnyDensityOrWindowSize) {
  const std::regex fontSize("font-size: ([0-9.]+)px");
  for (auto d : {AppUiDensity::compact, AppUiDensity::comfortable, AppUiDensity::handheld})
    for (WindowMetrics m : {WindowMetrics{1920, 1080, 1}, WindowMetrics{800, 520, 1}}) {
      SCOPED_TRACE(densityName(d));
      const std::string css = generateKitCss(AppTheme{false, true, d}, ResponsiveScale::of(logicalScreenSize(m), d));
      int sizes = 0;
      for (std::sregex_iterator it(css.begin(), css.end(), fontSize), end; it != end; ++it, ++sizes) {
        EXPECT_GE(std::stod((*it)[1]), 11.0) << it->str();
      }
      EXPECT_GT(sizes, 10);
    }
}

// What Pango is given for the smallest texts of the kit in compact density at the smallest window.
TEST(KitText, CompactOptionsAndButtonsReadAtElevenPixels) {
  ThemeScope scope(AppTheme{false, true, AppUiDensity::compact});
  ThemeController::instance().setWindowMetrics(WindowMetrics{800, 520, 1});
  pump();
  Gtk::Box column(Gtk::ORIENTATION_VERTICAL);
  CustomSegmentedControl<int> control({{1, "Landscape"}, {2, "Portrait (MAX)"}}, 1, [](const int&) {});
  CustomElevatedButtonTonal button(ElevatedButtonOptions{.label = "Save as Template"});
  column.pack_start(control, Gtk::PACK_SHRINK);
  column.pack_start(button, Gtk::PACK_SHRINK);
  Stage stage(column, 800, 520);
  auto pixelSize = [](Gtk::Label& label) {
    const Pango::FontDescription font = label.get_layout()->get_context()->get_font_description();
    return double(font.get_size()) / PANGO_SCALE * (font.get_size_is_absolute() ? 1.0 : 96.0 / 72.0);
  };
  std::vector<Gtk::Label*> labels;
  std::function<void(Gtk::Widget&)> collect = [&](Gtk::Widget& w) {
    if (auto* l = dynamic_cast<Gtk::Label*>(&w)) labels.push_back(l);
    if (auto* c = dynamic_cast<Gtk::Container*>(&w))
      for (auto* child : c->get_children()) collect(*child);
  };
  collect(column);
  ASSERT_GE(labels.size(), 3u);
  for (Gtk::Label* l : labels) EXPECT_GE(pixelSize(*l), 11.0 - 1e-6) << l->get_text();
  ThemeController::instance().setWindowMetrics(std::nullopt);
  pump();
}

// A colour picked from the palette follows a live switch of the theme.
TEST(OverrideWidgetCss, ThemedColoursFollowTheThemeSwitch) {
  ThemeScope scope(AppTheme{false, true, AppUiDensity::comfortable});
  Gtk::Label title("Kestrune");
  overrideWidgetCss(title, [](const AppColors& c) { return "color: " + c.textPrimary.css() + ";"; });
  Stage stage(title, 200, 60);
  EXPECT_EQ(styleColor(title), AppColors::dark().textPrimary);
  ThemeController::instance().setTheme(AppTheme{true, true, AppUiDensity::comfortable});
  pump();
  EXPECT_EQ(styleColor(title), AppColors::light().textPrimary);
}

// A title too long for its row takes a second line before it is cut.
TEST(CustomGroupedList, LongTitlesWrapToTwoLinesBeforeTheyAreCut) {
  const std::string longTitle = "Cockpit Theme Studio (.kttheme) with a title that needs more room";
  CustomGroupedList list({CustomGroupedListItem::standard({longTitle, std::string("Edit the phone's look")})});
  Stage stage(list, 300, 200);
  auto* title = dynamic_cast<Gtk::Label*>(findByName(list, "custom_grouped_list_title"));
  ASSERT_NE(title, nullptr);
  EXPECT_EQ(title->get_layout()->get_line_count(), 2);
  EXPECT_FALSE(title->get_layout()->is_ellipsized()) << "two lines hold it";
}

// A slider row's value reads at 4.5:1 on its pill in both themes (the dark palette's bright
// accent does not on the raised surface).
TEST(CustomGroupedList, SliderValuesReadInBothThemes) {
  for (bool light : {false, true}) {
    SCOPED_TRACE(light ? "light" : "dark");
    ThemeScope scope(AppTheme{light, true, AppUiDensity::comfortable});
    pump();
    CustomGroupedList list({CustomGroupedListItem::slider({std::string("Corner radius")}, "12 px", SliderOptions{.value = 0.5})});
    Stage stage(list, 320, 120);
    bool seen = false;
    for (const auto& t : test::shownTexts(stage.window)) {
      if (t.text != "12 px") continue;
      seen = true;
      EXPECT_GE(t.contrast, 4.5) << t;
    }
    EXPECT_TRUE(seen) << "the value is not shown";
  }
}

// A canvas text shrinks to fit its element down to 9 pixels, and is left out below that.
TEST(CanvasText, ShrinksToNinePixelsThenIsLeftOut) {
  struct Case {
    const char* name;
    double size, width, height, maxWidth, maxHeight, scale;
  } cases[] = {
      {"fits", 9, 30, 12, 40, 20, 1.0},
      {"unbounded", 12, 300, 16, 0, 0, 1.0},
      {"shrinks to exactly 9", 12, 40, 16, 30, 20, 0.75},
      {"too wide", 9, 40, 12, 30, 20, 0},
      {"too low", 15, 20, 18, 40, 9, 0},
      {"nothing to draw", 9, 0, 0, 40, 20, 0},
  };
  for (const Case& c : cases) {
    EXPECT_DOUBLE_EQ(canvasTextScale(c.size, c.width, c.height, c.maxWidth, c.maxHeight), c.scale) << c.name;
  }
}

// Without a compositor a drag's picture is opaque on the window's background (see-through parts
// come out black there); with one it keeps its slight transparency.
TEST(DragPicture, IsOpaqueWithoutACompositor) {
  ThemeScope scope(AppTheme{false, true, AppUiDensity::comfortable});
  Gtk::Label label("Volume Up");  // paints no background of its own
  Stage stage(label, 200, 60);
  auto alphas = [](const Cairo::RefPtr<Cairo::ImageSurface>& picture) {
    std::set<int> seen;
    for (int y = 0; y < picture->get_height(); ++y)
      for (int x = 0; x < picture->get_width(); ++x) seen.insert(picture->get_data()[y * picture->get_stride() + x * 4 + 3]);
    return seen;
  };
  EXPECT_EQ(alphas(dragPicture(label, 0.94, /*composited=*/false, 0, 0)), std::set<int>{255});
  EXPECT_TRUE(alphas(dragPicture(label, 0.94, /*composited=*/true, 0, 0)).contains(0)) << "see-through around the text";
}

// A wrapping Japanese label ends its lines between phrases at every width, never inside a word
// ("楽し|もう"), and follows a new text.
TEST(JapanesePhrases, AWrappingLabelBreaksOnlyBetweenPhrases) {
  Gtk::Label label;
  label.set_line_wrap(true);
  label.set_line_wrap_mode(Pango::WRAP_WORD_CHAR);
  label.set_max_width_chars(1);  // asks for no more than its least width: the window's width decides
  keepPhrasesWhole(label);
  Gtk::Box column(Gtk::ORIENTATION_VERTICAL);
  column.pack_start(label, Gtk::PACK_SHRINK);
  Stage stage(column, 400, 200);
  for (const std::string text : {"コントローラー準備完了！ ゲームを楽しもう", "スマホをコントローラーにして遊ぼう"}) {
    label.set_text(text);
    const auto phrases = text::japanesePhrases(text);
    ASSERT_FALSE(phrases.empty());
    int wrapped = 0;
    for (int width = 60; width <= 320; width += 10) {
      stage.window.set_size_request(width, 200);
      stage.window.resize(width, 200);
      stage.layout();
      for (GSList* l = pango_layout_get_lines_readonly(label.get_layout()->gobj()); l != nullptr; l = l->next) {
        const int start = static_cast<PangoLayoutLine*>(l->data)->start_index;
        if (start > 0) ++wrapped;
        for (const text::PhraseSpan& p : phrases) {
          EXPECT_FALSE(start > static_cast<int>(p.begin) && start < static_cast<int>(p.end))
              << width << " px: a line starts inside \"" << text.substr(p.begin, p.end - p.begin) << "\"";
        }
      }
    }
    EXPECT_GT(wrapped, 0) << "the widths make it wrap";
  }
}

// Once the program has asked for it, every label put in a container keeps its Japanese phrases and
// Korean words whole, not only the ones a view marked: body texts, tiles and cards as much as
// headings, and after their text changes.
TEST(JapanesePhrases, EveryLabelKeepsItsWordsWholeOnceAsked) {
  auto breakSpans = [](Gtk::Label& label) {
    int spans = 0;
    if (PangoAttrList* attributes = gtk_label_get_attributes(label.gobj())) {
      PangoAttrIterator* it = pango_attr_list_get_iterator(attributes);
      do {
        if (pango_attr_iterator_get(it, PANGO_ATTR_ALLOW_BREAKS)) ++spans;
      } while (pango_attr_iterator_next(it));
      pango_attr_iterator_destroy(it);
    }
    return spans;
  };
  keepPhrasesWholeInEveryLabel();
  Gtk::Box column(Gtk::ORIENTATION_VERTICAL);
  Gtk::Label body("接続したスマホをドラッグして並べ替えるか");
  body.set_line_wrap(true);
  column.pack_start(body);
  EXPECT_GT(breakSpans(body), 0) << "a Japanese body text";
  Gtk::Label korean("선택한 요소 재설정");
  korean.set_line_wrap(true);
  column.pack_start(korean);
  EXPECT_EQ(breakSpans(korean), 3) << "a Korean one";
  body.set_text("Plain English");
  EXPECT_EQ(breakSpans(body), 0) << "the spans go with the text";
  body.set_text("동기화 시작");
  EXPECT_EQ(breakSpans(body), 2) << "and come with a new one";
}

// A dialog closes on Escape and on a click on the dim layer outside its card, as its close
// button does; a click on the card does not.
TEST(CustomDialogHost, EscapeAndAClickOutsideTheCardClose) {
  Gtk::Window window;
  window.set_default_size(900, 600);
  Gtk::Overlay overlay;
  Gtk::Label page("page");
  overlay.add(page);
  window.add(overlay);
  window.show_all();
  CustomDialogHost dialogs(overlay);
  std::vector<bool> results;
  auto open = [&] {
    dialogs.show(*Gtk::make_managed<CustomDialog>(DialogOptions{.title = "PAIRING QR CODE", .cancelLabel = "CLOSE"}),
                 [&](bool result) { results.push_back(result); });
    testing::RunMainLoopUntil([&] { return findByName(overlay, "custom_dialog_scrim")->get_allocated_width() > 1; });
    pump();
  };

  open();
  GdkEvent* key = gdk_event_new(GDK_KEY_PRESS);
  key->key.window = GDK_WINDOW(g_object_ref(window.get_window()->gobj()));
  key->key.keyval = GDK_KEY_Escape;
  key->key.send_event = TRUE;
  gtk_widget_event(GTK_WIDGET(window.gobj()), key);
  gdk_event_free(key);
  EXPECT_FALSE(dialogs.isShowing());

  open();
  auto* card = findByName(overlay, "custom_dialog");
  ASSERT_NE(card, nullptr);
  auto* scrim = findByName(overlay, "custom_dialog_scrim");
  const Gtk::Allocation a = card->get_allocation();
  sendButton(*scrim, GDK_BUTTON_PRESS, a.get_x() + a.get_width() / 2, a.get_y() + a.get_height() / 2);
  EXPECT_TRUE(dialogs.isShowing()) << "a click on the card keeps it";
  sendButton(*scrim, GDK_BUTTON_PRESS, 4, 4);
  EXPECT_FALSE(dialogs.isShowing());
  EXPECT_EQ(results, (std::vector<bool>{false, false}));
  pump();
}

// A row that only scrolls sideways follows a plain wheel.
TEST(ScrollSideways, APlainWheelMovesASidewaysRow) {
  Gtk::ScrolledWindow row;
  row.set_policy(Gtk::POLICY_AUTOMATIC, Gtk::POLICY_NEVER);
  row.add(*block(2000, 50));
  scrollSidewaysWithWheel(row);
  Stage stage(row, 400, 70);
  ASSERT_GT(row.get_hadjustment()->get_upper(), 1000);
  GdkEvent* wheel = gdk_event_new(GDK_SCROLL);
  wheel->scroll.window = GDK_WINDOW(g_object_ref(row.get_window()->gobj()));
  wheel->scroll.direction = GDK_SCROLL_DOWN;
  wheel->scroll.send_event = TRUE;
  gtk_widget_event(GTK_WIDGET(row.gobj()), wheel);
  EXPECT_GT(row.get_hadjustment()->get_value(), 0);
  wheel->scroll.direction = GDK_SCROLL_UP;
  gtk_widget_event(GTK_WIDGET(row.gobj()), wheel);
  gtk_widget_event(GTK_WIDGET(row.gobj()), wheel);
  EXPECT_EQ(row.get_hadjustment()->get_value(), 0);
  gdk_event_free(wheel);
}

// The card's shadow is blurred: soft at its edge, not a flat offset shape. The blur is made once
// per card size, not on every frame that draws the card.
TEST(Toasts, CardShadowIsBlurredOncePerSize) {
  auto surface = Cairo::ImageSurface::create(Cairo::FORMAT_ARGB32, 400, 140);
  auto cr = Cairo::Context::create(surface);
  cr->translate(20, 20);
  CardShadowMasks masks;
  paintCardShadow(cr, masks, 340, 60, Argb(0xFF000000).withOpacity(0.30));
  surface->flush();
  auto alphaAt = [&](int x, int y) { return surface->get_data()[y * surface->get_stride() + x * 4 + 3]; };
  // Below the card's middle (offset 4 down): the full 30 %; at its lower edge about half; past
  // the blur nothing.
  EXPECT_NEAR(alphaAt(190, 20 + 34), 0.30 * 255, 4);
  const int edge = alphaAt(190, 20 + 60 + 4);
  EXPECT_GT(edge, 0.30 * 255 * 0.3);
  EXPECT_LT(edge, 0.30 * 255 * 0.7);
  EXPECT_GT(alphaAt(190, 20 + 60 + 4 + 4), 0) << "the shadow fades out below the card";
  EXPECT_EQ(alphaAt(190, 20 + 60 + 4 + CardShadowMasks::reach() + 1), 0);

  // The same card drawn again (every frame of a glide) blurs nothing; another height does once,
  // and both stay while they are in use.
  // (A mask made again is a new picture.)
  const auto first = masks.mask(340, 60);
  paintCardShadow(cr, masks, 340, 60, Argb(0xFF000000).withOpacity(0.08));
  EXPECT_TRUE(masks.mask(340, 60) == first) << "the same card's mask was made again";
  paintCardShadow(cr, masks, 340, 74.5, Argb(0xFF000000).withOpacity(0.30));
  const auto second = masks.mask(340, 74.5);
  EXPECT_FALSE(second == first);
  paintCardShadow(cr, masks, 340, 60, Argb(0xFF000000).withOpacity(0.30));
  paintCardShadow(cr, masks, 340, 74.5, Argb(0xFF000000).withOpacity(0.30));
  EXPECT_TRUE(masks.mask(340, 74.5) == second) << "the other height's mask was made again";
  EXPECT_TRUE(masks.mask(340, 60) == first) << "the mask in use was made again";
}

// A page that answers each new width by building itself anew a moment later (the quick deck does)
// is laid out again before the tests' wait for the screen ends: that layout waits for a later
// frame, with nothing pending meanwhile.
TEST(UiWaits, APageRebuiltForItsNewWidthIsLaidOutBeforeTheWaitEnds) {
  Gtk::Window window;
  window.set_decorated(false);
  Gtk::Box column(Gtk::ORIENTATION_VERTICAL);
  auto* part = Gtk::make_managed<Gtk::Box>();
  column.pack_start(*part, Gtk::PACK_SHRINK);
  window.add(column);
  int builtFor = 0;
  column.signal_size_allocate().connect([&](Gtk::Allocation& allocation) {
    const int width = allocation.get_width();
    if (width == builtFor) return;
    builtFor = width;
    Glib::signal_idle().connect_once([part, width] { part->set_size_request(-1, width / 10); });
  });
  window.move(0, 0);
  window.show_all();
  for (int width : {600, 900, 400, 700, 500}) {
    SCOPED_TRACE(width);
    window.resize(width, 100);
    ASSERT_TRUE(test::waitForUiToCatchUp());
    EXPECT_EQ(part->get_allocated_height(), width / 10) << "the rebuilt part is not laid out yet";
  }
  window.remove();
}

}  // namespace
}  // namespace kestrune
