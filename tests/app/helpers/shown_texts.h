#pragma once
// What a user can read in a window: every label that is on the screen, with the colour it is drawn
// in and the colour it is drawn on, and the texts that stayed in English after a language switch.
// The background is read from the window as drawn (the most common colour of the label's box), so
// a panel painted by hand counts as much as one from the style sheet.

#include <gtkmm.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "app/core/views/kit_support.h"
#include "core/src/common/japanese_phrases.h"
#include "core/src/theme/app_colors.h"
#include "tests/support/translation_tables.h"

namespace kestrune::test {

struct ShownText {
  std::string text;
  std::string where;  // the names of the label's named ancestors, outermost first
  Argb color;         // as drawn: the text's colour over the background
  Argb background;
  double contrast = 0;
};

inline std::ostream& operator<<(std::ostream& out, const ShownText& t) {
  char colors[64];
  std::snprintf(colors, sizeof(colors), "#%06X on #%06X = %.2f:1", t.color.value & 0xFFFFFF,
                t.background.value & 0xFFFFFF, t.contrast);
  return out << "\"" << t.text << "\" " << colors << " in " << t.where;
}

namespace shown_detail {

inline std::string whereOf(Gtk::Widget& widget) {
  std::vector<std::string> names;
  for (Gtk::Widget* w = &widget; w != nullptr; w = w->get_parent()) {
    std::string name = w->get_name();
    if (!name.empty() && name.rfind("gtkmm__", 0) != 0 && name.rfind("Gtk", 0) != 0) names.push_back(name);
  }
  std::string path;
  for (auto it = names.rbegin(); it != names.rend(); ++it) path += (path.empty() ? "" : "/") + *it;
  return path.empty() ? "(unnamed)" : path;
}

// The label's first foreground colour from its markup, if it has one.
inline std::optional<Argb> markupColor(Gtk::Label& label) {
  PangoAttrList* attrs = pango_layout_get_attributes(label.get_layout()->gobj());
  if (attrs == nullptr) return std::nullopt;
  std::optional<Argb> found;
  PangoAttrIterator* it = pango_attr_list_get_iterator(attrs);
  do {
    if (auto* fg = reinterpret_cast<PangoAttrColor*>(pango_attr_iterator_get(it, PANGO_ATTR_FOREGROUND))) {
      found = Argb(0xFF000000u | (std::uint32_t(fg->color.red >> 8) << 16) | (std::uint32_t(fg->color.green >> 8) << 8) |
                   std::uint32_t(fg->color.blue >> 8));
      break;
    }
  } while (pango_attr_iterator_next(it));
  pango_attr_iterator_destroy(it);
  return found;
}

inline void collectLabels(Gtk::Widget& widget, std::vector<Gtk::Label*>& out) {
  if (!widget.get_mapped()) return;
  if (auto* label = dynamic_cast<Gtk::Label*>(&widget)) out.push_back(label);
  if (auto* container = dynamic_cast<Gtk::Container*>(&widget)) {
    // forall: also the internal children (a button's label, a dialog's parts)
    gtk_container_forall(
        container->gobj(),
        [](GtkWidget* child, gpointer data) {
          collectLabels(*Glib::wrap(child), *static_cast<std::vector<Gtk::Label*>*>(data));
        },
        &out);
  }
}

}  // namespace shown_detail

namespace shown_detail {

// A label a user can read now, with the part of the window it is seen in.
struct ReadableLabel {
  Gtk::Label* label;
  std::string text;
  int x0, y0, x1, y1;
};

// Every label of `window` a user can read now: mapped, inside the window and its ancestors' boxes,
// sensitive and not faded (a disabled control owes no contrast), with some text.
inline std::vector<ReadableLabel> readableLabels(Gtk::Window& window) {
  const int width = window.get_allocated_width(), height = window.get_allocated_height();
  std::vector<Gtk::Label*> labels;
  collectLabels(window, labels);
  std::vector<ReadableLabel> readable;
  for (Gtk::Label* label : labels) {
    std::string text = label->get_text();
    if (text.find_first_not_of(" \t\n") == std::string::npos || !label->is_sensitive()) continue;
    double opacity = 1;
    for (Gtk::Widget* w = label; w != nullptr; w = w->get_parent()) opacity *= w->get_opacity();
    if (opacity < 0.99) continue;
    // The label's box in the window, cut to every ancestor's box (scrolled parts, clipped rows).
    int x0 = 0, y0 = 0;
    if (!label->translate_coordinates(window, 0, 0, x0, y0)) continue;
    int x1 = x0 + label->get_allocated_width(), y1 = y0 + label->get_allocated_height();
    for (Gtk::Widget* w = label->get_parent(); w != nullptr && w != &window; w = w->get_parent()) {
      int ax = 0, ay = 0;
      if (!w->translate_coordinates(window, 0, 0, ax, ay)) continue;
      x0 = std::max(x0, ax);
      y0 = std::max(y0, ay);
      x1 = std::min(x1, ax + w->get_allocated_width());
      y1 = std::min(y1, ay + w->get_allocated_height());
    }
    x0 = std::max(x0, 0), y0 = std::max(y0, 0), x1 = std::min(x1, width), y1 = std::min(y1, height);
    if (x1 - x0 < 3 || y1 - y0 < 3) continue;
    readable.push_back({label, std::move(text), x0, y0, x1, y1});
  }
  return readable;
}

}  // namespace shown_detail

// Every label of `window` a user can read now (shown_detail::readableLabels), with its colours.
inline std::vector<ShownText> shownTexts(Gtk::Window& window) {
  const int width = window.get_allocated_width(), height = window.get_allocated_height();
  auto surface = Cairo::ImageSurface::create(Cairo::FORMAT_RGB24, width, height);
  {
    auto cr = Cairo::Context::create(surface);
    gtk_widget_draw(GTK_WIDGET(window.gobj()), cr->cobj());
  }
  surface->flush();
  const unsigned char* pixels = surface->get_data();
  const int stride = surface->get_stride();

  std::vector<ShownText> shown;
  for (auto& [label, text, x0, y0, x1, y1] : shown_detail::readableLabels(window)) {
    // What the label is drawn on: the most common colour of its box, counted in coarse bins (16
    // levels a channel) and then exactly within the winning bin, leaving out the bin of the text's
    // own colour unless nearly the whole box is in it. A flat panel gives its own colour; a gradient or a
    // picture behind the text (every pixel of its own colour, none as common as the text's) gives
    // its commonest shade instead of the text's colour. Counted run by run: most neighbours share
    // their colour, and a map update per pixel was most of a screen's walk under the sanitizers.
    const Argb textColor = shown_detail::markupColor(*label).value_or(styleColor(*label));
    const auto binOf = [](std::uint32_t c) { return ((c >> 20) & 0xF) << 8 | ((c >> 12) & 0xF) << 4 | ((c >> 4) & 0xF); };
    struct Bin {
      long count = 0;
      std::map<std::uint32_t, long> colours;  // its exact colours, counted
    };
    std::map<std::uint32_t, Bin> histogram;
    long total = 0;
    for (int y = y0; y < y1; ++y) {
      const auto* row = reinterpret_cast<const std::uint32_t*>(pixels + std::size_t(y) * stride);
      for (int x = x0; x < x1;) {
        const std::uint32_t colour = row[x] & 0xFFFFFF;
        int end = x + 1;
        while (end < x1 && (row[end] & 0xFFFFFF) == colour) ++end;
        Bin& bin = histogram[binOf(colour)];
        const long n = end - x;
        bin.count += n;
        bin.colours[colour] += n;
        total += n;
        x = end;
      }
    }
    const std::uint32_t textBin = binOf(textColor.value & 0xFFFFFF);
    const auto textCount = histogram.contains(textBin) ? histogram[textBin].count : 0;
    const bool skipText = total - textCount >= total / 5;
    auto most = histogram.end();
    for (auto it = histogram.begin(); it != histogram.end(); ++it) {
      if (skipText && it->first == textBin) continue;
      if (most == histogram.end() || it->second.count > most->second.count) most = it;
    }
    // Within the bin, its commonest exact colour: a flat panel's own.
    const auto& colours = most->second.colours;
    const auto exact = std::max_element(colours.begin(), colours.end(),
                                        [](const auto& a, const auto& b) { return a.second < b.second; });
    const Argb background(0xFF000000u | exact->first);
    const Argb color = compositeOver(textColor, background);
    shown.push_back({std::move(text), shown_detail::whereOf(*label), color, background, contrastRatio(color, background)});
  }
  return shown;
}

// The shown texts that read under `minimum` (4.5:1 is what body text needs).
inline std::vector<ShownText> hardToRead(Gtk::Window& window, double minimum = 4.5) {
  std::vector<ShownText> low;
  for (ShownText& t : shownTexts(window)) {
    if (t.contrast < minimum) low.push_back(std::move(t));
  }
  return low;
}

// The English texts of the catalogue that `languageCode` says differently (texts with
// placeholders left out: they never show as they stand; and the language's own name, which the
// language lists show in every language).
inline std::set<std::string> englishOnlyTexts(const std::string& languageCode) {
  const auto english = loadSourceTable("en");
  const auto other = loadSourceTable(languageCode);
  std::set<std::string> theirs;
  for (const auto& [key, value] : other) {
    if (value.is_string()) theirs.insert(value.get<std::string>());
  }
  std::set<std::string> texts;
  for (const auto& [key, value] : english) {
    if (!value.is_string()) continue;
    const std::string text = value.get<std::string>();
    const auto it = other.find(key);
    if (key == "localeName" || text.empty() || countPlaceholders(text) > 0 || it == other.end() ||
        !it->second.is_string())
      continue;
    if (it->second.get<std::string>() != text && !theirs.contains(text)) texts.insert(text);
  }
  return texts;
}

// The shown texts of `window` that are still the English ones although `languageCode` has its own.
inline std::vector<ShownText> untranslated(Gtk::Window& window, const std::string& languageCode) {
  // The catalogues stay as they are for the run: each language's texts are read once.
  static std::map<std::string, std::set<std::string>> englishOnly;
  if (!englishOnly.contains(languageCode)) englishOnly[languageCode] = englishOnlyTexts(languageCode);
  const std::set<std::string>& english = englishOnly.at(languageCode);
  // Which texts show needs no drawing; their colours (for the report) are read only when some
  // stayed in English.
  const auto readable = shown_detail::readableLabels(window);
  if (std::none_of(readable.begin(), readable.end(), [&](const auto& r) { return english.contains(r.text); })) return {};
  std::vector<ShownText> left;
  for (ShownText& t : shownTexts(window)) {
    if (english.contains(t.text)) left.push_back(std::move(t));
  }
  return left;
}

// The labels below `root` a user sees cut: mapped, with some text, and ellipsized ("…" in place of
// their end), each as "text" in its named ancestors.
inline std::string cutTexts(Gtk::Widget& root) {
  std::vector<Gtk::Label*> labels;
  shown_detail::collectLabels(root, labels);
  std::ostringstream out;
  for (Gtk::Label* label : labels) {
    if (label->get_text().empty() || !label->get_child_visible()) continue;
    if (label->get_layout()->is_ellipsized()) {
      out << "\n  \"" << label->get_text() << "\" in " << shown_detail::whereOf(*label);
    }
  }
  return out.str();
}

// The wrapped labels below `root` whose drawn lines break inside a word: a line begins within one
// of the text's phrases (Japanese) or words (Korean) that are short enough to be kept whole, each
// as "the line before|the line after" in its named ancestors.
inline std::string textsBrokenInsideWords(Gtk::Widget& root) {
  std::vector<Gtk::Label*> labels;
  shown_detail::collectLabels(root, labels);
  std::ostringstream out;
  for (Gtk::Label* label : labels) {
    if (!label->get_child_visible() || !label->get_line_wrap()) continue;
    PangoLayout* layout = label->get_layout()->gobj();
    const std::string text = pango_layout_get_text(layout);
    const auto spans = text::unbreakableSpans(text);
    if (spans.empty()) continue;
    for (GSList* l = pango_layout_get_lines_readonly(layout); l != nullptr; l = l->next) {
      const auto start = static_cast<std::size_t>(static_cast<PangoLayoutLine*>(l->data)->start_index);
      for (const text::PhraseSpan& span : spans) {
        if (start > span.begin && start < span.end) {
          out << "\n  \"" << text.substr(0, start) << "|" << text.substr(start) << "\" in "
              << shown_detail::whereOf(*label);
        }
      }
    }
  }
  return out.str();
}

inline std::string describe(const std::vector<ShownText>& texts) {
  std::ostringstream out;
  for (const ShownText& t : texts) out << "\n  " << t;
  return out.str();
}

}  // namespace kestrune::test
