// Phrases of a Japanese text by the script of its characters (see the header for why not ICU's).
#include "core/src/common/japanese_phrases.h"

#include <glib.h>

namespace kestrune::text {
namespace {

enum class Kind { hiragana, katakana, kanji, open, close, stop, space, other };

Kind kindOf(gunichar c) {
  if (c >= 0x3041 && c <= 0x309F) return Kind::hiragana;
  if ((c >= 0x30A0 && c <= 0x30FF) || (c >= 0x31F0 && c <= 0x31FF) || (c >= 0xFF66 && c <= 0xFF9F)) {
    return Kind::katakana;
  }
  if ((c >= 0x4E00 && c <= 0x9FFF) || (c >= 0x3400 && c <= 0x4DBF) || c == 0x3005 || c == 0x3006 || c == 0x3007) {
    return Kind::kanji;
  }
  if (g_unichar_isspace(c)) return Kind::space;
  switch (g_unichar_type(c)) {
    case G_UNICODE_OPEN_PUNCTUATION:
    case G_UNICODE_INITIAL_PUNCTUATION: return Kind::open;
    case G_UNICODE_CLOSE_PUNCTUATION:
    case G_UNICODE_FINAL_PUNCTUATION: return Kind::close;
    case G_UNICODE_OTHER_PUNCTUATION:
    case G_UNICODE_DASH_PUNCTUATION: return Kind::stop;
    default: return Kind::other;
  }
}

bool isKana(Kind k) { return k == Kind::hiragana || k == Kind::katakana; }

// Whether a phrase may end between `a` and `b`.
bool phraseEnds(Kind a, Kind b) {
  if (a == Kind::space || b == Kind::space || b == Kind::open) return true;
  if (b == Kind::close || b == Kind::stop) return false;  // punctuation stays with what it ends
  if (a == Kind::stop) return true;
  if (a == Kind::close) return b != Kind::hiragana;  // a particle after a quote goes with it
  if (a == Kind::open) return false;
  if (a == Kind::hiragana) return b != Kind::hiragana;
  // Katakana words and kanji compounds meet without a particle in long compound nouns; a line may
  // end between them, and between them and Latin words or digits.
  if ((a == Kind::katakana && b == Kind::kanji) || (a == Kind::kanji && b == Kind::katakana)) return true;
  if (a == Kind::other) return b == Kind::kanji || b == Kind::katakana;
  if (b == Kind::other) return true;
  return false;
}

}  // namespace

std::vector<PhraseSpan> japanesePhrases(std::string_view utf8, size_t maxCharacters) {
  std::vector<PhraseSpan> phrases;
  if (!g_utf8_validate(utf8.data(), static_cast<gssize>(utf8.size()), nullptr)) return phrases;
  struct Char {
    size_t at;
    Kind kind;
  };
  std::vector<Char> chars;
  bool kana = false;
  for (const char* p = utf8.data(); p < utf8.data() + utf8.size(); p = g_utf8_next_char(p)) {
    gunichar c = g_utf8_get_char(p);
    Kind kind = kindOf(c);
    // The prolonged sound mark and the iteration marks go with the kana before them.
    if ((c == 0x30FC || c == 0x309D || c == 0x309E || c == 0x30FD || c == 0x30FE) && !chars.empty() &&
        isKana(chars.back().kind)) {
      kind = chars.back().kind;
    }
    kana = kana || isKana(kind);
    chars.push_back({static_cast<size_t>(p - utf8.data()), kind});
  }
  if (!kana) return phrases;
  size_t start = 0;
  for (size_t i = 1; i <= chars.size(); ++i) {
    if (i < chars.size() && !phraseEnds(chars[i - 1].kind, chars[i].kind)) continue;
    const size_t length = i - start;
    if (length > 1 && length <= maxCharacters) {
      phrases.push_back({chars[start].at, i < chars.size() ? chars[i].at : utf8.size()});
    }
    start = i;
  }
  return phrases;
}

}  // namespace kestrune::text
