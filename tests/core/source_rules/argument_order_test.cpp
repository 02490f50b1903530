// The order in which a call's arguments are evaluated is unspecified: `f(p->x, p.release())` reads
// `x` before the release under clang and after it (through null) under gcc. A test run under one
// compiler cannot see that, so the rule is checked on the sources themselves: no argument list may
// hand a name over (`.release()`, `std::move`) while another argument of the same call reads it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace {

namespace fs = std::filesystem;

struct Token {
  std::string_view text;  // into the text given to `tokens`, which must outlive them
  int line;
};

// Comments, string and character literals become blanks (line breaks stay, for line numbers).
std::string withoutCommentsAndLiterals(const std::string& src) {
  std::string out = src;
  const std::size_t n = src.size();
  auto blank = [&](std::size_t from, std::size_t to) {
    for (std::size_t k = from; k < to && k < n; ++k)
      if (out[k] != '\n') out[k] = ' ';
  };
  std::size_t i = 0;
  while (i < n) {
    if (src.compare(i, 2, "//") == 0) {
      std::size_t j = src.find('\n', i);
      if (j == std::string::npos) j = n;
      blank(i, j);
      i = j;
    } else if (src.compare(i, 2, "/*") == 0) {
      std::size_t j = src.find("*/", i + 2);
      j = j == std::string::npos ? n : j + 2;
      blank(i, j);
      i = j;
    } else if (src.compare(i, 2, "R\"") == 0 && (i == 0 || !(std::isalnum(static_cast<unsigned char>(src[i - 1])) || src[i - 1] == '_'))) {
      const std::size_t open = src.find('(', i + 2);
      if (open == std::string::npos) break;
      const std::string close = ")" + src.substr(i + 2, open - i - 2) + "\"";
      std::size_t j = src.find(close, open);
      j = j == std::string::npos ? n : j + close.size();
      blank(i, j);
      i = j;
    } else if (src[i] == '"' || (src[i] == '\'' && !(i > 0 && std::isxdigit(static_cast<unsigned char>(src[i - 1]))))) {
      // (a quote right after a digit is a digit separator, as in 1'000)
      const char quote = src[i];
      std::size_t j = i + 1;
      while (j < n && src[j] != quote && src[j] != '\n') j += src[j] == '\\' ? 2 : 1;
      blank(i, j + 1);
      i = j + 1;
    } else {
      ++i;
    }
  }
  return out;
}

std::vector<Token> tokens(std::string_view code) {
  std::vector<Token> out;
  int line = 1;
  for (std::size_t i = 0; i < code.size();) {
    const unsigned char c = static_cast<unsigned char>(code[i]);
    if (c == '\n') {
      ++line;
      ++i;
    } else if (std::isspace(c)) {
      ++i;
    } else if (std::isalnum(c) || c == '_') {
      std::size_t j = i;
      while (j < code.size() && (std::isalnum(static_cast<unsigned char>(code[j])) || code[j] == '_')) ++j;
      out.push_back({code.substr(i, j - i), line});
      i = j;
    } else if (code.compare(i, 2, "::") == 0 || code.compare(i, 2, "->") == 0) {
      out.push_back({code.substr(i, 2), line});
      i += 2;
    } else {
      out.push_back({code.substr(i, 1), line});
      ++i;
    }
  }
  return out;
}

bool isName(std::string_view t) {
  return !t.empty() && (std::isalpha(static_cast<unsigned char>(t[0])) || t[0] == '_');
}

using Chain = std::vector<std::string_view>;  // "a", "->", "b", ...

// The names handed over inside tokens [from, to): `std::move(chain)` and `chain.release()`.
std::vector<Chain> handedOver(const std::vector<Token>& t, std::size_t from, std::size_t to) {
  std::vector<Chain> out;
  for (std::size_t i = from; i < to; ++i) {
    if (i + 4 < to && t[i].text == "std" && t[i + 1].text == "::" && t[i + 2].text == "move" && t[i + 3].text == "(") {
      Chain chain;
      std::size_t j = i + 4;
      while (j < to && isName(t[j].text)) {
        chain.push_back(t[j].text);
        if (j + 1 < to && (t[j + 1].text == "." || t[j + 1].text == "->")) {
          chain.push_back(t[j + 1].text);
          j += 2;
        } else {
          ++j;
          break;
        }
      }
      if (!chain.empty() && j < to && t[j].text == ")") out.push_back(chain);
    }
    if (i + 3 < to && t[i + 1].text == "." && t[i + 2].text == "release" && t[i + 3].text == "(" && isName(t[i].text)) {
      // Walk back over the chain that ends at t[i].
      std::size_t start = i;
      while (start >= from + 2 && (t[start - 1].text == "." || t[start - 1].text == "->") && isName(t[start - 2].text)) start -= 2;
      if (start > from && (t[start - 1].text == "::")) continue;
      Chain chain;
      for (std::size_t k = start; k <= i; ++k) chain.push_back(t[k].text);
      out.push_back(chain);
    }
  }
  return out;
}

bool reads(const std::vector<Token>& t, std::size_t from, std::size_t to, const Chain& chain) {
  for (std::size_t i = from; i + chain.size() <= to; ++i) {
    if (i > from && (t[i - 1].text == "." || t[i - 1].text == "->" || t[i - 1].text == "::")) continue;
    bool same = true;
    for (std::size_t k = 0; k < chain.size() && same; ++k) same = t[i + k].text == chain[k];
    if (same) return true;
  }
  return false;
}

// Lines (1-based) of calls that hand a name over in one argument and read it in another.
std::vector<int> unsequencedHandOvers(const std::string& source) {
  const std::string code = withoutCommentsAndLiterals(source);
  const std::vector<Token> t = tokens(code);
  std::vector<int> found;
  // Only calls that contain a hand-over are worth splitting into arguments.
  std::vector<std::size_t> handOvers;
  for (std::size_t i = 0; i + 1 < t.size(); ++i) {
    if (t[i].text == "release" || (t[i].text == "move" && i > 0 && t[i - 1].text == "::")) handOvers.push_back(i);
  }
  if (handOvers.empty()) return found;
  std::vector<std::size_t> open;
  for (std::size_t i = 0; i < t.size(); ++i) {
    const std::string_view s = t[i].text;
    if (s == "(" || s == "[" || s == "{") {
      open.push_back(i);
      continue;
    }
    if (s != ")" && s != "]" && s != "}") continue;
    if (open.empty()) continue;
    const std::size_t start = open.back();
    open.pop_back();
    if (s != ")" || t[start].text != "(") continue;
    const auto next = std::lower_bound(handOvers.begin(), handOvers.end(), start);
    if (next == handOvers.end() || *next >= i) continue;
    // The top-level arguments, each as spans of tokens outside brace blocks (lambda bodies run
    // later, not while the arguments are evaluated).
    std::vector<std::vector<std::pair<std::size_t, std::size_t>>> args(1);
    int depth = 0, braces = 0;
    std::size_t spanStart = start + 1;
    auto closeSpan = [&](std::size_t end) {
      if (end > spanStart) args.back().push_back({spanStart, end});
    };
    for (std::size_t k = start + 1; k < i; ++k) {
      const std::string_view x = t[k].text;
      if (x == "{") {
        if (braces == 0) closeSpan(k);
        ++braces;
      } else if (x == "}") {
        --braces;
        if (braces == 0) spanStart = k + 1;
      }
      if (braces > 0) continue;
      if (x == "(" || x == "[") ++depth;
      if (x == ")" || x == "]") --depth;
      if (x == "," && depth == 0) {
        closeSpan(k);
        args.emplace_back();
        spanStart = k + 1;
      }
    }
    closeSpan(i);
    if (args.size() < 2) continue;
    bool bad = false;
    for (std::size_t a = 0; a < args.size() && !bad; ++a) {
      for (const auto& [from, to] : args[a]) {
        for (const Chain& chain : handedOver(t, from, to)) {
          for (std::size_t b = 0; b < args.size() && !bad; ++b) {
            if (b == a) continue;
            for (const auto& [f2, t2] : args[b]) bad = bad || reads(t, f2, t2, chain);
          }
        }
      }
    }
    if (bad) found.push_back(t[start].line);
  }
  return found;
}

TEST(ArgumentOrder, TheCheckSeesHandOversBesideReads) {
  struct Row {
    const char* code;
    bool flagged;
  };
  const Row rows[] = {
      {"read_async(fetch->stream, 1, fetch.release());", true},
      {"send(std::move(job), job.size());", true},
      {"f(g(a.b->c.release()), a.b->c->x);", true},
      {"call(p.get(), [q = std::move(p)] {});", true},
      {"GInputStream* s = fetch->stream;\nread_async(s, 1, fetch.release());", false},
      {"f(std::move(a), b);", false},
      {"f(a.release(), [this] { a->x(); });", false},
      {"p->finish(std::move(p));", false},  // the callee is evaluated before every argument
      {"f(other.a, std::move(a));", false},
      {"f(\"x.release()\", x); // f(x, x.release())", false},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(!unsequencedHandOvers(row.code).empty(), row.flagged) << row.code;
  }
}

TEST(ArgumentOrder, NoCallHandsANameOverWhileAnotherArgumentReadsIt) {
  const char* root = std::getenv("KESTRUNE_SOURCE_DIR");
  ASSERT_NE(root, nullptr);
  std::vector<std::string> problems;
  int files = 0;
  for (const char* folder : {"app", "core", "engine", "linux", "tools", "bench", "tests"}) {
    const fs::path dir = fs::path(root) / folder;
    if (!fs::is_directory(dir)) continue;
    for (const auto& entry : fs::recursive_directory_iterator(dir)) {
      const std::string ext = entry.path().extension().string();
      if (!entry.is_regular_file() || (ext != ".cpp" && ext != ".h" && ext != ".cc")) continue;
      if (entry.path().filename() == "argument_order_test.cpp") continue;  // its table holds bad examples
      std::ifstream in(entry.path());
      std::stringstream text;
      text << in.rdbuf();
      ++files;
      const std::string source = text.str();
      if (source.find("release") == std::string::npos && source.find("move") == std::string::npos) continue;
      for (int line : unsequencedHandOvers(source)) {
        problems.push_back(fs::relative(entry.path(), root).string() + ":" + std::to_string(line));
      }
    }
  }
  EXPECT_GT(files, 100);
  for (const auto& p : problems) ADD_FAILURE() << p << ": take what the other arguments need into a local first";
}

}  // namespace
