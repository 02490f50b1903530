#pragma once
// Where a Japanese (or Korean) text may start a new line. Japanese has no spaces between words, and the line
// breaking of the Unicode standard (what Pango does) allows a break between any two kana or kanji,
// so a heading may end a line in the middle of a word ("楽し" | "もう"). Readers expect lines to
// end between phrases (bunsetsu): a content word with the particles and inflections that follow it.
//
// ICU's phrase breaking ("ja@lw=phrase") was tried first; its dictionary splits inflected verbs
// the same way ("楽し|もう"), so the phrases are found by the script of the characters: a phrase
// runs on through hiragana (particles and inflections attach to what comes before them) and ends
// where a hiragana run meets a kanji, katakana or Latin character, at a space, after closing
// punctuation and before opening punctuation.

#include <cstddef>
#include <string_view>
#include <vector>

namespace kestrune::text {

// A stretch of the text, in bytes, inside which a line must not break.
struct PhraseSpan {
  size_t begin = 0;
  size_t end = 0;
  bool operator==(const PhraseSpan&) const = default;
};

// The phrases of `utf8` that are longer than one character, when the text holds kana (so Chinese,
// which has none, is left to the usual rules). A phrase longer than `maxCharacters` is left out
// (long compounds): a narrow line may then break inside it, and a label's least width never grows
// past that many characters; a katakana word with its particle (one loanword) is kept up to 12.
std::vector<PhraseSpan> japanesePhrases(std::string_view utf8, size_t maxCharacters = 8);

// The words of a Korean text (runs of Hangul, which the writing separates by spaces) longer than
// one character and no longer than `maxCharacters`: the line breaking of the Unicode standard
// allows a break between any two Hangul syllables ("재|설정"), Korean readers expect lines to end
// between words.
std::vector<PhraseSpan> koreanWords(std::string_view utf8, size_t maxCharacters = 8);

// The stretches of `utf8` a line must not break inside: its Japanese phrases when it holds kana,
// else its Korean words.
std::vector<PhraseSpan> unbreakableSpans(std::string_view utf8, size_t maxCharacters = 8);

}  // namespace kestrune::text
