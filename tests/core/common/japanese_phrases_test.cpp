#include "core/src/common/japanese_phrases.h"

#include <gtest/gtest.h>

#include <string>

namespace kestrune::text {
namespace {

// The text with a bar where a line may end between two characters of a phrase-less text, i.e.
// the phrases joined by bars (characters outside every phrase stand alone).
std::string marked(const std::string& text, size_t maxCharacters = 8) {
  std::string out;
  size_t at = 0;
  for (const PhraseSpan& p : japanesePhrases(text, maxCharacters)) {
    if (p.begin > at) out += text.substr(at, p.begin - at) + "|";
    out += text.substr(p.begin, p.end - p.begin) + "|";
    at = p.end;
  }
  if (at < text.size()) out += text.substr(at) + "|";
  return out;
}

TEST(JapanesePhrases, LinesEndBetweenPhrasesNotInsideWords) {
  struct Case {
    const char* name;
    std::string text, phrases;
  } cases[] = {
      {"an inflected verb stays whole", "コントローラー準備完了！ ゲームを楽しもう", "コントローラー|準備完了！| |ゲームを|楽しもう|"},
      {"particles go with their word", "スマホをコントローラーにして遊ぼう", "スマホを|コントローラーにして|遊ぼう|"},
      {"Latin words and digits stand apart", "DSUサーバーのポート26760", "DSU|サーバーの|ポート|26760|"},
      {"brackets open a phrase", "「テーマ」を選択", "「テーマ」を|選択|"},
      {"a sentence's end closes it", "保存しました。次へ", "保存しました。|次へ|"},
      {"a compound verb stays whole", "スロットを並べ替えるか、書き込み", "スロットを|並べ替えるか、|書き込み|"},
      {"a one-kana particle still ends its phrase", "本を読む", "本を|読む|"},
      {"a foreign name breaks at its dot", "クリムゾン・ホライズン", "クリムゾン・|ホライズン|"},
      {"a long katakana word stays whole", "モーションセンサー対応", "モーションセンサー|対応|"},
      {"and one without its dot", "クリムゾンホライズン", "クリムゾンホライズン|"},
      {"up to twelve characters", "コントロールステーション", "コントロールステーション|"},
      {"with its particle", "プレイヤーカードをクリック", "プレイヤーカードを|クリック|"},
      {"and its ending", "レイアウトをカスタマイズしましょう。", "レイアウトを|カスタマイズしましょう。|"},
  };
  for (const Case& c : cases) EXPECT_EQ(marked(c.text), c.phrases) << c.name;
  // A katakana loanword with its particle or ending is one span up to twelve characters (a line
  // never ends inside it); a longer one is left to the usual rules.
  for (const std::string word : {"モーションセンサー", "プレイヤーカードを", "カスタマイズしましょう。", "コントロールステーション"}) {
    EXPECT_EQ(japanesePhrases(word), (std::vector<PhraseSpan>{{0, word.size()}})) << word;
  }
  EXPECT_TRUE(japanesePhrases("コントロールステーションを").empty());
}

TEST(JapanesePhrases, LeavesOtherTextsAndOverlongPhrasesToTheUsualRules) {
  EXPECT_TRUE(japanesePhrases("准备就绪，开始游戏").empty()) << "Chinese has no kana";
  EXPECT_TRUE(japanesePhrases("Bereit zum Spielen").empty());
  EXPECT_TRUE(japanesePhrases("\xFF\xFEかな").empty()) << "not UTF-8";
  // A phrase longer than the limit may break inside; the shorter one after it stays whole.
  EXPECT_EQ(marked("ストリーミングプレビューを停止", 8), "ストリーミングプレビューを|停止|");
  EXPECT_EQ(japanesePhrases("ストリーミングプレビューを停止", 8), (std::vector<PhraseSpan>{{39, 45}}));
  // Its ending of kana stays whole ("ませ|ん" read as a broken word).
  EXPECT_EQ(marked("インストールされていません"), "インストール|されていません|");
}

// Korean separates its words by spaces; a line ends between them, never between two syllables of
// one word. Japanese texts keep their phrases, other texts have no spans.
TEST(KoreanWords, LinesEndBetweenWords) {
  auto words = [](const std::string& text) {
    std::string out;
    for (const PhraseSpan& w : unbreakableSpans(text)) out += text.substr(w.begin, w.end - w.begin) + "|";
    return out;
  };
  EXPECT_EQ(words("선택한 요소 재설정"), "선택한|요소|재설정|");
  EXPECT_EQ(words("휴대폰에 동기화 (P1)"), "휴대폰에|동기화|");
  EXPECT_EQ(words("설정을 기본값으로 재설정하시겠습니까"), "설정을|기본값으로|") << "a word over eight syllables may break";
  EXPECT_EQ(words("ゲームを楽しもう"), "ゲームを|楽しもう|");
  EXPECT_EQ(words("Bereit zum Spielen"), "");
}

}  // namespace
}  // namespace kestrune::text
