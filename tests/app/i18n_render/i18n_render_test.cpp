// Translated texts shown in real GTK labels with the fonts the system installs: no character may
// come out as the missing-glyph box.
#include <gtk/gtk.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "app/core/theme/text_language.h"
#include "core/src/localization/app_locales.h"
#include "core/src/localization/app_localization.h"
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
    return layout();
  }

  PangoLayout* layout() { return gtk_label_get_layout(GTK_LABEL(label_)); }

 private:
  OwnedWindow window_;
  GtkWidget* label_;  // owned by the window
};

std::string text(const std::map<std::string, nlohmann::json>& table, const std::string& key) {
  const auto it = table.find(key);
  return it != table.end() && it->second.is_string() ? it->second.get<std::string>() : std::string();
}

// The faces Pango chose for the parts of a laid-out text that are written in CJK characters
// (anything beyond the two-byte range of UTF-8).
std::set<std::string> cjkFaces(PangoLayout* layout) {
  std::set<std::string> faces;
  const char* text = pango_layout_get_text(layout);
  PangoLayoutIter* iter = pango_layout_get_iter(layout);
  do {
    PangoLayoutRun* run = pango_layout_iter_get_run_readonly(iter);
    if (run == nullptr) continue;
    const std::string part(text + run->item->offset, static_cast<std::size_t>(run->item->length));
    const bool cjk = std::any_of(part.begin(), part.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xF0) == 0xE0; });
    if (!cjk) continue;
    PangoFontDescription* described = pango_font_describe(run->item->analysis.font);
    faces.insert(pango_font_description_get_family(described));
    pango_font_description_free(described);
  } while (pango_layout_iter_next_run(iter));
  pango_layout_iter_free(iter);
  return faces;
}

const std::map<std::string, std::string> kFaceOfLanguage = {
    {"zh", "Noto Sans CJK SC"}, {"ja", "Noto Sans CJK JP"}, {"ko", "Noto Sans CJK KR"}};

TEST(TextLanguage, ChineseJapaneseAndKoreanTextsTakeTheirOwnFaces) {
  for (const auto& [code, face] : kFaceOfLanguage) {
    SCOPED_TRACE(code);
    setTextLanguage(code);
    EXPECT_EQ(textLanguage(), code == "zh" ? "zh-cn" : code);
    LabelStage stage;  // made after the switch: gets the language when it is put together
    const std::string shown = text(test::loadSourceTable(code), "desktop.outputDialogTitle");
    ASSERT_FALSE(shown.empty());
    EXPECT_EQ(cjkFaces(stage.show(shown)), std::set<std::string>{face});
  }
  setTextLanguage("en");
}

TEST(TextLanguage, ShownLabelsFollowASwitch) {
  setTextLanguage("en");
  LabelStage stage;  // made and filled before any of the switches below
  stage.show(text(test::loadSourceTable("zh"), "desktop.outputDialogTitle"));
  // The same Han characters, not set again: the shown label takes the forms of each language.
  for (const char* code : {"zh", "ja", "zh"}) {
    SCOPED_TRACE(code);
    setTextLanguage(code);
    EXPECT_EQ(cjkFaces(stage.layout()), std::set<std::string>{kFaceOfLanguage.at(code)});
  }
  setTextLanguage("ko");
  EXPECT_EQ(cjkFaces(stage.show(text(test::loadSourceTable("ko"), "desktop.outputDialogTitle"))),
            std::set<std::string>{"Noto Sans CJK KR"});
  setTextLanguage("en");
}

TEST(TextLanguage, FollowsTheLocalization) {
  class MemoryPreferences : public StringPreferenceStore {
   public:
    std::optional<std::string> getString(std::string_view key) const override {
      const auto it = values.find(std::string(key));
      return it == values.end() ? std::nullopt : std::optional<std::string>(it->second);
    }
    void setString(std::string_view key, std::string_view value) override { values[std::string(key)] = value; }
    std::map<std::string, std::string> values{{"locale", "zh"}};
  } preferences;
  ScopedStringCatalogue catalogue;
  AppLocalization localization(preferences, [](std::string_view) { return nlohmann::json::object(); }, catalogue.catalogue());
  localization.initialize();
  const int listener = followLocalization(localization);
  EXPECT_EQ(textLanguage(), "zh-cn");
  localization.setLocale("ko");
  EXPECT_EQ(textLanguage(), "ko");
  localization.removeListener(listener);
  setTextLanguage("en");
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
