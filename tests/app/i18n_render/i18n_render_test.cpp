// Translated texts shown in real GTK labels with the fonts the system installs: no character may
// come out as the missing-glyph box.
#include <gtk/gtk.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/src/localization/app_locales.h"
#include "tests/support/translation_tables.h"

namespace kestrune {
namespace {

struct WidgetDestroy {
  void operator()(GtkWidget* w) const { gtk_widget_destroy(w); }
};
using OwnedWindow = std::unique_ptr<GtkWidget, WidgetDestroy>;

// One label in a shown offscreen window, so it lays out with the theme's font as on screen.
class LabelStage {
 public:
  LabelStage() : window_(gtk_offscreen_window_new()), label_(gtk_label_new("")) {
    gtk_label_set_line_wrap(GTK_LABEL(label_), TRUE);
    gtk_label_set_max_width_chars(GTK_LABEL(label_), 40);
    gtk_container_add(GTK_CONTAINER(window_.get()), label_);
    gtk_widget_show_all(window_.get());
  }

  PangoLayout* show(const std::string& text) {
    gtk_label_set_text(GTK_LABEL(label_), text.c_str());
    return gtk_label_get_layout(GTK_LABEL(label_));
  }

 private:
  OwnedWindow window_;
  GtkWidget* label_;  // owned by the window
};

std::string text(const std::map<std::string, nlohmann::json>& table, const std::string& key) {
  const auto it = table.find(key);
  return it != table.end() && it->second.is_string() ? it->second.get<std::string>() : std::string();
}

TEST(TranslatedLabels, MissingGlyphIsCounted) {
  // A private-use character no installed font draws: shows that the check can fail at all.
  LabelStage stage;
  EXPECT_GT(pango_layout_get_unknown_glyphs_count(stage.show("Kestrune \xF3\xB0\x80\x80")), 0);
  EXPECT_EQ(pango_layout_get_unknown_glyphs_count(stage.show("Kestrune")), 0);
}

TEST(TranslatedLabels, LongGermanAndJapaneseTextsDrawEveryGlyph) {
  LabelStage stage;
  const std::string german = text(test::loadSourceTable("de"), "desktop.welcomeConnectedSubtitle");
  const std::string japanese = text(test::loadSourceTable("ja"), "cockpitThemes.wiiRemoteLayoutDesc");
  ASSERT_GT(german.size(), 100u);
  ASSERT_FALSE(japanese.empty());

  for (const std::string& shown : {german, japanese}) {
    SCOPED_TRACE(shown);
    PangoLayout* layout = stage.show(shown);
    EXPECT_EQ(pango_layout_get_unknown_glyphs_count(layout), 0);
    int width = 0;
    int height = 0;
    pango_layout_get_pixel_size(layout, &width, &height);
    EXPECT_GT(width, 0);
    EXPECT_GT(pango_layout_get_line_count(layout), 1);  // long enough to wrap at 40 characters
  }
}

TEST(TranslatedLabels, EveryTextOfEveryLanguageDrawsEveryGlyph) {
  LabelStage stage;
  std::vector<std::string> boxed;
  for (std::string_view code : kSupportedLocales) {
    const auto table = test::loadSourceTable(code);
    EXPECT_FALSE(table.empty()) << code;
    for (const auto& [key, value] : table) {
      if (!value.is_string()) continue;
      if (pango_layout_get_unknown_glyphs_count(stage.show(value.get<std::string>())) != 0) {
        boxed.push_back(std::string(code) + " " + key);
      }
    }
  }
  EXPECT_TRUE(boxed.empty()) << boxed.size() << " text(s) with missing glyphs, first: "
                             << (boxed.empty() ? "" : boxed.front());
}

}  // namespace
}  // namespace kestrune
