// The gallery page of the views that show the longest texts of the translations: text fields, toast
// cards and dialogs in German and Japanese, as the screens will show them.
#include <glib.h>

#include <algorithm>
#include <map>
#include <string>

#include "app/core/theme/font_registry.h"
#include "app/core/theme/text_language.h"
#include "app/core/theme/theme_controller.h"
#include "app/core/views/custom_dialog.h"
#include "app/core/views/custom_inputs.h"
#include "app/core/views/custom_surfaces.h"
#include "core/src/localization/kestrune_core_asset_loader.h"
#include "core/src/localization/string_catalogue.h"
#include "tools/kit_gallery/gallery.h"

namespace kestrune::gallery {

namespace {

// The longest texts of one language's table, each among the keys that end as given.
struct LongTexts {
  // longestTexts fills these by position, so the order must match its return statement. All are
  // strings, so a swap would still compile and merely show texts in the wrong places.
  std::string title, subtitle, message, label, hint, body, cancel, close;
};

// Flattens one language's table and scans it once for each wanted suffix. The match is
// case-sensitive, which keeps the groups apart: a key ending in "Subtitle" ends in "title" with a
// small t and so never counts for "Title". When no key qualifies the text is empty, and toastCard
// then builds its card without a title.
LongTexts longestTexts(std::string_view language) {
  const auto table = flattenTranslationTable(KestruneCoreAssetLoader(bundleUiAssetsDir()).load(language));
  auto longest = [&](std::string_view suffix) {
    std::string best;
    long bestLength = -1;
    for (const auto& [key, value] : table) {
      // The size test comes first because the subtraction after it is unsigned and would wrap for
      // a key shorter than the suffix. An empty suffix matches every key.
      if (!value.is_string() || key.size() < suffix.size() || key.compare(key.size() - suffix.size(), suffix.size(), suffix) != 0)
        continue;
      const auto& text = value.get_ref<const std::string&>();
      if (text.find("{}") != std::string::npos) continue;  // shown filled in, never as it stands
      // Counts characters, not bytes: 設定 takes six bytes in UTF-8 but counts as 2. Bytes would
      // favour strings with more kana and kanji over longer ones written in Latin letters.
      const long length = g_utf8_strlen(text.c_str(), -1);
      // Strictly longer, so among texts of equal length the first one met in the table stays.
      if (length > bestLength) {
        best = text;
        bestLength = length;
      }
    }
    return best;
  };
  // Looks up one full key. A key that is absent or not a string comes back itself, so the button
  // would read "common.cancel".
  auto exact = [&](const std::string& key) {
    const auto it = table.find(key);
    return it != table.end() && it->second.is_string() ? it->second.get<std::string>() : key;
  };
  // The empty suffix makes the message the longest string of the whole table, whatever its key, as
  // long as it has no placeholder.
  return {longest("Title"), longest("Subtitle"), longest(""),  longest("Label"),
          longest("Hint"),  longest("Body"),     exact("common.cancel"), exact("common.close")};
}

// Makes a left-aligned label on a single line with one style class for the font and one for the
// colour. It neither wraps nor shortens, so callers with long texts set that themselves. The label
// is managed: the container it is packed into owns it.
Gtk::Label* text(const std::string& shown, const char* styleClass, const char* colorClass) {
  auto* label = Gtk::make_managed<Gtk::Label>(shown);
  label->set_xalign(0.0);
  label->get_style_context()->add_class(styleClass);
  label->get_style_context()->add_class(colorClass);
  return label;
}

// The countdown strip under a toast: a track in the kind's colour and the remaining part.
class ToastStrip : public Gtk::DrawingArea {
 public:
  // The clamp keeps the remaining part within the track. A width request of -1 leaves the width to
  // the parent, while the 3 px of height hold the 2.5 px drawn.
  ToastStrip(Argb color, double remaining) : color_(color), remaining_(std::clamp(remaining, 0.0, 1.0)) {
    set_size_request(-1, 3);
  }

 protected:
  // Paints the faint track over the full width, then the stronger part on top from the left. At
  // 300 px and 0.62 remaining, that part is 186 px wide.
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override {
    const double w = get_allocated_width();
    setSourceArgb(cr, color_, 0.10);
    cr->rectangle(0, 0, w, 2.5);
    cr->fill();
    setSourceArgb(cr, color_, 0.85);
    cr->rectangle(0, 0, w * remaining_, 2.5);
    cr->fill();
    return true;
  }

 private:
  Argb color_;
  double remaining_;
};

// A toast's card made of kit pieces: kind tile, title and message (two lines at most), close glyph
// and the countdown strip.
Gtk::Widget* toastCard(const char* name, const std::string& title, const std::string& message, Argb kind, IconGlyph glyph,
                       double remaining) {
  const auto& c = ThemeController::instance().colors();
  // 240 to 340 wide: long texts wrap and end in an ellipsis instead of widening the card.
  auto* content = Gtk::make_managed<CappedBox>(340 - 2, Gtk::ORIENTATION_VERTICAL);
  auto* row = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 10);
  row->set_margin_start(12);
  row->set_margin_top(10);
  row->set_margin_end(10);
  row->set_margin_bottom(9);
  auto* tile = Gtk::make_managed<Gtk::Box>();
  tile->set_size_request(24, 24);
  tile->set_valign(Gtk::ALIGN_CENTER);
  overrideWidgetCss(*tile, "background-color: " + kind.withOpacity(0.12).css() + "; border-radius: 6px;");
  auto* icon = Gtk::make_managed<AppIcon>(glyph, Len::px(14), kind);
  icon->set_halign(Gtk::ALIGN_CENTER);
  icon->set_valign(Gtk::ALIGN_CENTER);
  // Expanding hands the icon the whole tile, in which its centre alignment can take effect: 14 px
  // in 24 leaves 5 on each side.
  tile->pack_start(*icon, Gtk::PACK_EXPAND_WIDGET);
  row->pack_start(*tile, Gtk::PACK_SHRINK);

  auto* texts = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 2);
  texts->set_valign(Gtk::ALIGN_CENTER);
  // Without a title no head is packed, so the column spends no spacing on it, and the message
  // below takes over the primary colour and a heavier weight.
  if (!title.empty()) {
    auto* head = text(title, "text-labelMd", "color-textPrimary");
    overrideWidgetCss(*head, "font-size: 12px; letter-spacing: -0.1px;");
    // Ellipsizing also shrinks the label's minimum width, so a long title cannot push the card
    // wider.
    head->set_ellipsize(Pango::ELLIPSIZE_END);
    texts->pack_start(*head, Gtk::PACK_SHRINK);
  }
  auto* body = text(message, "text-bodyBase", title.empty() ? "color-textPrimary" : "color-textSecondary");
  if (title.empty()) overrideWidgetCss(*body, "font-size: 12px; font-weight: 500;");
  body->set_line_wrap(true);
  // Breaks inside a word when the word alone is wider than the line, as a long German compound can
  // be.
  body->set_line_wrap_mode(Pango::WRAP_WORD_CHAR);
  // The limit of two lines works only together with wrapping and ellipsizing, both set here;
  // dropping either one lets it lapse.
  body->set_lines(2);
  body->set_ellipsize(Pango::ELLIPSIZE_END);
  texts->pack_start(*body, Gtk::PACK_SHRINK);
  row->pack_start(*texts, Gtk::PACK_EXPAND_WIDGET);
  auto* close = Gtk::make_managed<AppIcon>(MaterialIcons::close, Len::px(14), c.textMuted);
  close->set_valign(Gtk::ALIGN_CENTER);
  close->set_margin_start(4);
  row->pack_start(*close, Gtk::PACK_SHRINK);
  content->pack_start(*row, Gtk::PACK_SHRINK);
  // Inset from the card's rounded corners, which GTK does not clip to.
  auto* strip = Gtk::make_managed<ToastStrip>(kind, remaining);
  strip->set_margin_start(8);
  strip->set_margin_end(8);
  content->pack_start(*strip, Gtk::PACK_SHRINK);

  auto* card = Gtk::make_managed<CustomSurfaceCard>(*content, SurfaceCardOptions{.padding = Insets{}});
  // The name identifies the card in the layout file, where the gallery's main lists mapped widgets
  // by name and leaves out names starting with "Gtk", "gtkmm" or "Kestrune".
  card->set_name(name);
  card->set_size_request(240, -1);
  // A vertical box would otherwise stretch the card over the full column width. Aligned to the
  // start, it keeps its own width, from 240 up to the cap of its content.
  card->set_halign(Gtk::ALIGN_START);
  return card;
}

// A caption above a part of the page.
Gtk::Label* heading(const std::string& shown) {
  auto* label = text(shown, "text-labelMd", "color-textSecondary");
  label->set_margin_top(6);
  return label;
}

// Builds one language's column from top to bottom: fields, toast cards, then dialogs, all fed from
// the same LongTexts. Widget names start with the language, as in "gallery_de_field_empty", so the
// two columns never share a name.
Gtk::Widget* languageColumn(std::string_view language, const char* title, bool focusFirstField) {
  const LongTexts t = longestTexts(language);
  const std::string prefix = "gallery_" + std::string(language) + "_";
  auto* column = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 8);
  column->set_name(prefix + "column");
  auto* caption = text(title, "text-titleSm", "color-textPrimary");
  column->pack_start(*caption, Gtk::PACK_SHRINK);

  column->pack_start(*heading("Text fields"), Gtk::PACK_SHRINK);
  auto* fields = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 10);
  // Equal widths for both fields: a row of 400 px gives each (400 - 10) / 2 = 195, however long
  // their labels are.
  fields->set_homogeneous(true);
  // Shows label and hint with no content. A window has one keyboard focus, so the caller should
  // ask for autofocus in a single column.
  auto* empty = Gtk::make_managed<CustomTextField>(
      TextFieldOptions{.label = t.label, .hint = t.hint, .prefixIcon = MaterialIcons::person, .autofocus = focusFirstField});
  empty->set_name(prefix + "field_empty");
  fields->pack_start(*empty, Gtk::PACK_EXPAND_WIDGET);
  auto* filled = Gtk::make_managed<CustomTextField>(
      TextFieldOptions{.controller = Gtk::EntryBuffer::create(t.subtitle), .label = t.title, .hint = t.hint});
  filled->set_name(prefix + "field_filled");
  fields->pack_start(*filled, Gtk::PACK_EXPAND_WIDGET);
  column->pack_start(*fields, Gtk::PACK_SHRINK);

  const auto& c = ThemeController::instance().colors();
  column->pack_start(*heading("Toast cards"), Gtk::PACK_SHRINK);
  // The temporary string behind c_str() lives until this statement ends, which covers the set_name
  // call inside toastCard.
  column->pack_start(*toastCard((prefix + "toast_titled").c_str(), t.title, t.message, c.cyan, MaterialIcons::info, 0.62),
                     Gtk::PACK_SHRINK);
  column->pack_start(*toastCard((prefix + "toast_plain").c_str(), "", t.body, c.yellow, MaterialIcons::warning, 0.3),
                     Gtk::PACK_SHRINK);

  column->pack_start(*heading("Dialog, and the same dialog in a low window"), Gtk::PACK_SHRINK);
  auto* dialogs = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 12);
  // A lambda, so that each dialog receives its own freshly built options and both still show the
  // same texts.
  auto options = [&] {
    return DialogOptions{.title = t.title, .subtitle = t.subtitle, .message = t.message, .icon = MaterialIcons::tune,
                         .confirmLabel = t.close, .cancelLabel = t.cancel, .width = 300};
  };
  auto* dialog = Gtk::make_managed<CustomDialog>(options());
  dialog->set_name(prefix + "dialog");
  dialog->set_valign(Gtk::ALIGN_START);
  dialogs->pack_start(*dialog, Gtk::PACK_SHRINK);
  // A window too low for the dialog: its body scrolls, the buttons stay.
  auto* low = Gtk::make_managed<Gtk::Overlay>();
  low->set_name(prefix + "low_window");
  low->set_size_request(300, 250);
  // The row gives each child its full height. Without this alignment the taller dialog beside it
  // would stretch the overlay past 250 px, and it would no longer be a low window.
  low->set_valign(Gtk::ALIGN_START);
  auto* scrim = Gtk::make_managed<Gtk::Box>();
  scrim->get_style_context()->add_class("kit-dialog-scrim");
  low->add(*scrim);
  auto* lowDialog = Gtk::make_managed<CustomDialog>(options());
  lowDialog->set_name(prefix + "dialog_low");
  // With 12 px above and below, 250 - 24 = 226 px of height are left for the dialog.
  lowDialog->set_margin_top(12);
  lowDialog->set_margin_bottom(12);
  low->add_overlay(*lowDialog);
  dialogs->pack_start(*low, Gtk::PACK_SHRINK);
  column->pack_start(*dialogs, Gtk::PACK_SHRINK);
  // The program sets one text language for the whole gallery from --locale, while this page shows
  // two side by side, so each column is given its own.
  applyTextLanguage(*column, language);
  return column;
}

}  // namespace

Gtk::Widget* buildLongTextsPage() {
  auto* page = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 28);
  // Both languages get the same width, so the one with longer texts cannot take room from the
  // other.
  page->set_homogeneous(true);
  page->pack_start(*languageColumn("de", "German", true), Gtk::PACK_EXPAND_WIDGET);
  page->pack_start(*languageColumn("ja", "Japanese", false), Gtk::PACK_EXPAND_WIDGET);
  return page;
}

}  // namespace kestrune::gallery
