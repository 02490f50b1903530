#include "app/core/views/phrase_lines.h"

#include <vector>

#include "core/src/common/japanese_phrases.h"

namespace kestrune {

namespace {

constexpr const char* kPhrasesKey = "kestrune-japanese-phrases";

void applyJapanesePhrases(GtkLabel* label) {
  const std::vector<text::PhraseSpan> phrases = text::japanesePhrases(gtk_label_get_text(label));
  PangoAttrList* current = gtk_label_get_attributes(label);
  if (phrases.empty() && current == nullptr) return;
  PangoAttrList* attributes = current ? pango_attr_list_copy(current) : pango_attr_list_new();
  // The spans of the text before: dropped.
  if (PangoAttrList* old = pango_attr_list_filter(
          attributes, [](PangoAttribute* a, gpointer) -> gboolean { return a->klass->type == PANGO_ATTR_ALLOW_BREAKS; },
          nullptr)) {
    pango_attr_list_unref(old);
  }
  for (const text::PhraseSpan& phrase : phrases) {
    PangoAttribute* keep = pango_attr_allow_breaks_new(FALSE);
    keep->start_index = static_cast<guint>(phrase.begin);
    keep->end_index = static_cast<guint>(phrase.end);
    pango_attr_list_insert(attributes, keep);
  }
  gtk_label_set_attributes(label, attributes);
  pango_attr_list_unref(attributes);
}

}  // namespace

void keepJapanesePhrasesWhole(Gtk::Label& label) {
  applyJapanesePhrases(label.gobj());
  if (g_object_get_data(G_OBJECT(label.gobj()), kPhrasesKey)) return;
  g_object_set_data(G_OBJECT(label.gobj()), kPhrasesKey, GINT_TO_POINTER(1));
  g_signal_connect(label.gobj(), "notify::label",
                   G_CALLBACK(+[](GObject* object, GParamSpec*, gpointer) { applyJapanesePhrases(GTK_LABEL(object)); }),
                   nullptr);
}

}  // namespace kestrune
