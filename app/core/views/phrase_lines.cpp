#include "app/core/views/phrase_lines.h"

#include <vector>

#include "core/src/common/japanese_phrases.h"

namespace kestrune {

namespace {

constexpr const char* kPhrasesKey = "kestrune-japanese-phrases";

// A label's attributes reach its layout merged into its style's (letter spacing, font features)
// by pango_attr_list_change, which joins equal attributes that touch: two phrases side by side
// would become one stretch without a break. This "no breaks" attribute is equal only to one over
// the same range, so neighbouring phrases stay apart; it is Pango's own in every other respect.
PangoAttribute* phraseAttribute(guint begin, guint end);

PangoAttribute* copyPhraseAttribute(const PangoAttribute* attribute) {
  return phraseAttribute(attribute->start_index, attribute->end_index);
}

void destroyPhraseAttribute(PangoAttribute* attribute) { g_free(attribute); }

gboolean phraseAttributesEqual(const PangoAttribute* a, const PangoAttribute* b) {
  return a->start_index == b->start_index && a->end_index == b->end_index;
}

const PangoAttrClass kPhraseAttributeClass = {PANGO_ATTR_ALLOW_BREAKS, copyPhraseAttribute, destroyPhraseAttribute,
                                              phraseAttributesEqual};

PangoAttribute* phraseAttribute(guint begin, guint end) {
  auto* attribute = g_new0(PangoAttrInt, 1);
  pango_attribute_init(&attribute->attr, &kPhraseAttributeClass);
  attribute->value = FALSE;  // breaks are not allowed inside
  attribute->attr.start_index = begin;
  attribute->attr.end_index = end;
  return &attribute->attr;
}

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
    pango_attr_list_insert(attributes, phraseAttribute(static_cast<guint>(phrase.begin), static_cast<guint>(phrase.end)));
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
