// Phrases of a Japanese text by the script of its characters (see the header for why not ICU's).
#include "core/src/common/japanese_phrases.h"

#include <algorithm>

#include <glib.h>

namespace kestrune::text {
namespace {

enum class Kind { hiragana, katakana, kanji, open, close, stop, space, other };

Kind kindOf(gunichar c) {
  if (c == 0x30FB || c == 0xFF65) return Kind::stop;  // the middle dot between the words of a foreign name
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

// The one-kana particles (and the connective "て"): after a kanji they end a phrase even when the
// next word begins with a kanji ("本を|読む"). Any other single kana between two kanji is the
// inflection of a verb that a second verb continues ("並べ替える", "書き込み", "取り消し").
bool isOneKanaParticle(gunichar c) {
  for (gunichar p : {0x3092u /*を*/, 0x306Bu /*に*/, 0x306Fu /*は*/, 0x304Cu /*が*/, 0x3067u /*で*/, 0x3068u /*と*/,
                     0x3082u /*も*/, 0x306Eu /*の*/, 0x3078u /*へ*/, 0x3084u /*や*/, 0x304Bu /*か*/, 0x3066u /*て*/,
                     0x306Du /*ね*/, 0x3088u /*よ*/}) {
    if (c == p) return true;
  }
  return false;
}

bool isHangul(gunichar c) {
  return (c >= 0xAC00 && c <= 0xD7A3) || (c >= 0x1100 && c <= 0x11FF) || (c >= 0x3130 && c <= 0x318F);
}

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
  constexpr size_t kKatakanaWordCharacters = 12;
  std::vector<PhraseSpan> phrases;
  if (!g_utf8_validate(utf8.data(), static_cast<gssize>(utf8.size()), nullptr)) return phrases;
  struct Char {
    size_t at;
    Kind kind;
    gunichar c;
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
    chars.push_back({static_cast<size_t>(p - utf8.data()), kind, c});
  }
  if (!kana) return phrases;
  size_t start = 0;
  for (size_t i = 1; i <= chars.size(); ++i) {
    if (i < chars.size() && !phraseEnds(chars[i - 1].kind, chars[i].kind)) continue;
    // kanji, one kana of inflection, kanji: a compound verb goes on
    if (i < chars.size() && i >= 2 && chars[i - 1].kind == Kind::hiragana && chars[i].kind == Kind::kanji &&
        chars[i - 2].kind == Kind::kanji && !isOneKanaParticle(chars[i - 1].c)) {
      continue;
    }
    const size_t length = i - start;
    // A katakana word ("モーションセンサー", "コントロールステーション"), with the particle or
    // ending after it ("プレイヤーカードを", "カスタマイズしましょう。"), is one loanword: it stays whole up to a longer limit, as a reader
    // never sees it split.
    bool katakanaWord = chars[start].kind == Kind::katakana;
    for (size_t k = start; k < i; ++k) {
      const Kind kind = chars[k].kind;
      katakanaWord = katakanaWord && (isKana(kind) || kind == Kind::stop || kind == Kind::close);
    }
    const size_t limit = katakanaWord ? std::max(maxCharacters, kKatakanaWordCharacters) : maxCharacters;
    if (length > 1 && length <= limit) {
      phrases.push_back({chars[start].at, i < chars.size() ? chars[i].at : utf8.size()});
    } else if (length > limit) {
      // Too long to keep whole ("インストールされていません"): its ending of kana still is
      // ("ませ|ん" reads as a broken word).
      size_t ending = i;
      while (ending > start && chars[ending - 1].kind == Kind::hiragana) --ending;
      if (i - ending > 1 && i - ending <= maxCharacters && ending > start) {
        phrases.push_back({chars[ending].at, i < chars.size() ? chars[i].at : utf8.size()});
      }
    }
    start = i;
  }
  return phrases;
}

std::vector<PhraseSpan> koreanWords(std::string_view utf8, size_t maxCharacters) {
  std::vector<PhraseSpan> words;
  if (!g_utf8_validate(utf8.data(), static_cast<gssize>(utf8.size()), nullptr)) return words;
  const char* const begin = utf8.data();
  const char* const end = begin + utf8.size();
  const char* wordStart = nullptr;
  size_t length = 0;
  auto close = [&](const char* at) {
    if (wordStart != nullptr && length > 1 && length <= maxCharacters) {
      words.push_back({static_cast<size_t>(wordStart - begin), static_cast<size_t>(at - begin)});
    }
    wordStart = nullptr;
    length = 0;
  };
  for (const char* p = begin; p < end; p = g_utf8_next_char(p)) {
    if (!isHangul(g_utf8_get_char(p))) {
      close(p);
      continue;
    }
    if (wordStart == nullptr) wordStart = p;
    ++length;
  }
  close(end);
  return words;
}

std::vector<PhraseSpan> unbreakableSpans(std::string_view utf8, size_t maxCharacters) {
  std::vector<PhraseSpan> spans = japanesePhrases(utf8, maxCharacters);
  if (spans.empty()) spans = koreanWords(utf8, maxCharacters);
  return spans;
}

}  // namespace kestrune::text
