// Once GTK has started, the C library follows the user's locale: "%f", "%g" and std::to_string of a
// double write "10,50" on a German desktop (GTK then rejects the style sheet and the window loses its
// look), strtod stops at the '.', and tolower/toupper/strcasecmp leave 'I' and 'i' alone on a Turkish
// one. Machine text goes through kestrune::ascii (core/src/common/ascii_number.h). A test run in C
// cannot see a call put back, so the rule is checked on the sources themselves.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace {
namespace locale_rules {

namespace fs = std::filesystem;

// Digits pass nameChar, so numbers come out as name tokens too: 1.5 becomes name "1", punct "."
// and name "5". That does no harm, since a name is only reported when it matches one of the lists
// below.
enum class Kind { name, punct, text };

struct Tok {
  Kind kind;
  std::string text;  // a literal's contents, without its quotes
  int line;
};

// Plain ASCII ranges, so what the lexer takes for a name does not itself depend on the locale.
bool nameChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}
// Needed only to tell a digit separator from the opening quote of a character literal; letters
// count because a separator may follow one, as in 0xFF'FF.
bool hexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Names, punctuation ("::" and "->" as one) and string literals; comments and character literals go.
std::vector<Tok> lex(const std::string& src) {
  std::vector<Tok> out;
  const std::size_t n = src.size();
  int line = 1;
  // Adds the newlines in [from, to) to the line number. The main loop counts only the newlines it
  // stands on, so a branch that jumps over a block comment or a raw string has to call this or
  // later tokens carry too low a line.
  auto count = [&](std::size_t from, std::size_t to) {
    line += static_cast<int>(std::count(src.begin() + static_cast<long>(from), src.begin() + static_cast<long>(std::min(to, n)), '\n'));
  };
  std::size_t i = 0;
  while (i < n) {
    const char c = src[i];
    if (c == '\n') {
      ++line;
      ++i;
    } else if (src.compare(i, 2, "//") == 0) {
      // Stops on the newline, not behind it, so that the next round counts it. When nothing is
      // found, find gives npos and min turns it into the end of the source; the searches below
      // rely on the same step.
      i = std::min(src.find('\n', i), n);
    } else if (src.compare(i, 2, "/*") == 0) {
      const std::size_t end = std::min(src.find("*/", i + 2), n);
      count(i, end);
      i = std::min(end + 2, n);
    } else if (src.compare(i, 2, "R\"") == 0 && (i == 0 || !nameChar(src[i - 1]))) {
      // This branch has to come before the one for names: read as a name, the R would leave an
      // ordinary literal that ends at the first quote inside the raw text.
      const std::size_t open = src.find('(', i + 2);
      if (open == std::string::npos) break;
      // The delimiter between the quote and the '(' belongs to the closing mark: R"css(a")css"
      // ends at )css" and not at the quote after the a.
      const std::string close = ")" + src.substr(i + 2, open - i - 2) + "\"";
      const std::size_t end = std::min(src.find(close, open), n);
      // Pushed before count moves the line, so the token carries the line on which the literal
      // opens.
      out.push_back({Kind::text, src.substr(open + 1, end - open - 1), line});
      count(i, end);
      i = std::min(end + close.size(), n);
    } else if (c == '"') {
      std::size_t j = i + 1;
      std::string text;
      while (j < n && src[j] != '"' && src[j] != '\n') {
        // A backslash is copied together with the character after it, so an escaped quote does not
        // end the literal. Escapes stay as written in the source.
        if (src[j] == '\\' && j + 1 < n) text += src[j++];
        text += src[j++];
      }
      out.push_back({Kind::text, text, line});
      i = j + 1;
    } else if (c == '\'' && !(i > 0 && hexDigit(src[i - 1]))) {  // (after a digit: a separator, 1'000)
      // Skipped without a token, an escape as a pair. Were it not recognised, the quote in '"'
      // would open a string literal and swallow the code behind it.
      std::size_t j = i + 1;
      while (j < n && src[j] != '\'' && src[j] != '\n') j += src[j] == '\\' ? 2 : 1;
      i = j + 1;
    } else if (nameChar(c)) {
      std::size_t j = i;
      while (j < n && nameChar(src[j])) ++j;
      out.push_back({Kind::name, src.substr(i, j - i), line});
      i = j;
    } else if (c == ' ' || c == '\t' || c == '\r') {
      ++i;
    } else if (src.compare(i, 2, "::") == 0 || src.compare(i, 2, "->") == 0) {
      // Kept as one token so that localeDependentCalls finds a qualifier or a member access by
      // looking a single token back.
      out.push_back({Kind::punct, src.substr(i, 2), line});
      i += 2;
    } else {
      out.push_back({Kind::punct, std::string(1, c), line});
      ++i;
    }
  }
  return out;
}

// The C library's functions that read the locale's decimal point or letter case.
const std::set<std::string, std::less<>>& localeFunctions() {
  static const std::set<std::string, std::less<>> names = {
      "atof",    "strtod",  "strtof",  "strtold", "stod",     "stof",     "stold",       "tolower",
      "toupper", "towlower", "towupper", "isalpha", "isdigit", "isalnum", "isspace", "isupper",
      "islower", "isxdigit", "ispunct", "isprint", "iscntrl", "isgraph", "isblank", "strcasecmp",
      "strncasecmp"};
  return names;
}

// Calls whose format string the C library formats (or scans) in the user's locale.
bool formats(std::string_view name) {
  // std::less<> lets count take the string_view as it is, without building a std::string for each
  // lookup.
  static const std::set<std::string, std::less<>> glib = {"g_log",      "g_message", "g_warning", "g_debug",
                                                          "g_info",     "g_critical", "g_error",  "g_print",
                                                          "g_printerr", "g_set_error", "g_error_new"};
  // A part of the name is enough, which covers snprintf, vfprintf, g_strdup_printf and sscanf
  // without listing them. g_ascii_formatd contains neither part and is let through.
  return name.find("printf") != std::string_view::npos || name.find("scanf") != std::string_view::npos ||
         glib.count(name) != 0;
}

// A printf conversion of a floating-point number ("%f", "%.2f", "%g", "%10.3e", "%Lf") in a format.
bool hasFloatConversion(std::string_view format) {
  // Steps over flags, width, precision and length in the order printf defines them, then looks at
  // the conversion letter. "%10.3e" passes 10, the point and 3 and stops at e: true. "%lld" passes
  // both l and stops at d: false.
  for (std::size_t i = 0; i < format.size(); ++i) {
    if (format[i] != '%') continue;
    std::size_t j = i + 1;
    if (j < format.size() && format[j] == '%') {
      // Both percent signs are consumed. Otherwise the second one in "100%% full" would start a
      // conversion with a space flag and the letter f, and plain text would be reported.
      i = j;
      continue;
    }
    while (j < format.size() && std::string_view("-+ #0'").find(format[j]) != std::string_view::npos) ++j;
    while (j < format.size() && (format[j] == '*' || (format[j] >= '0' && format[j] <= '9'))) ++j;
    if (j < format.size() && format[j] == '.') {
      ++j;
      while (j < format.size() && (format[j] == '*' || (format[j] >= '0' && format[j] <= '9'))) ++j;
    }
    while (j < format.size() && std::string_view("hlLqjzt").find(format[j]) != std::string_view::npos) ++j;
    if (j < format.size() && std::string_view("fFeEgGaA").find(format[j]) != std::string_view::npos) return true;
    i = j;
  }
  return false;
}

// The token after the ')' that closes the '(' at `open`.
std::size_t closing(const std::vector<Tok>& t, std::size_t open) {
  // t[open] has to be the '(' itself, which brings the depth to 1. The result is the index of the
  // matching ')', or t.size() when the call is never closed. Parentheses inside literals are not
  // punct and do not count.
  int depth = 0;
  for (std::size_t k = open; k < t.size(); ++k) {
    if (t[k].kind != Kind::punct) continue;
    if (t[k].text == "(") ++depth;
    if (t[k].text == ")" && --depth == 0) return k;
  }
  return t.size();
}

struct Problem {
  int line;
  std::string what;
};

// Judges each name by its neighbours: one or two tokens back tell whose function it is, the next
// one whether it is called. Tokens carry no types, so the rules rest on spelling, format strings
// and what is joined to the result.
std::vector<Problem> localeDependentCalls(const std::string& source) {
  const std::vector<Tok> t = lex(source);
  std::vector<Problem> found;
  for (std::size_t i = 0; i < t.size(); ++i) {
    if (t[i].kind != Kind::name) continue;
    const bool member = i > 0 && (t[i - 1].text == "." || t[i - 1].text == "->");
    const bool qualified = i > 0 && t[i - 1].text == "::";
    // std::f and ::f are the C library's; another qualifier names a function of its own.
    const bool libraryName = !member && (!qualified || i < 2 || t[i - 2].kind != Kind::name || t[i - 2].text == "std");
    const bool called = i + 1 < t.size() && t[i + 1].text == "(";
    const std::string& name = t[i].text;
    // A qualified name counts even without a call, because ::toupper may be handed to
    // std::transform as a function. A bare name without a '(' may be a variable and is left alone.
    if (libraryName && (called || qualified) && localeFunctions().count(name) != 0) {
      found.push_back({t[i].line, name + " follows the user's locale"});
      continue;
    }
    // From here on a foreign qualifier is no excuse: a printf-like function of another namespace
    // is still judged by its format.
    if (!called || member) continue;
    const std::size_t close = closing(t, i + 1);
    if (formats(name)) {
      // The first token visited is the call's own '(', so its arguments are at depth 1 and the
      // literals of a nested call at 2 or more.
      int depth = 0;
      std::string format;  // the literals at the call's own level, concatenated
      for (std::size_t k = i + 1; k < close; ++k) {
        if (t[k].text == "(") ++depth;
        if (t[k].text == ")") --depth;
        if (t[k].kind == Kind::text && depth == 1) format += t[k].text;
        // The separator is no flag, digit or conversion letter, so a '%' ending one argument
        // cannot join an f that begins the next. Adjacent literals have no comma between them and
        // do join: "%.1" "f" reads as "%.1f".
        if (t[k].text == "," && depth == 1) format += '\x1f';
      }
      if (hasFloatConversion(format)) {
        found.push_back({t[i].line, name + " formats a floating-point number in the user's locale"});
      }
    } else if (name == "to_string" && libraryName && close + 2 < t.size() && t[close + 1].text == "+" &&
               t[close + 2].kind == Kind::text && t[close + 2].text.rfind("px", 0) == 0) {
      // Reached only when the call is followed by + and a literal that starts with px. A font
      // weight followed by ";" stays allowed.
      found.push_back({t[i].line, "std::to_string writes a CSS length (a double in the user's locale)"});
    }
  }
  return found;
}

// Tries the check on snippets in both directions. Without the flagged rows, a check that found
// nothing at all would let the scan of the sources pass unnoticed.
TEST(LocaleFreeSources, TheCheckSeesLocaleDependentCalls) {
  struct Row {
    const char* code;
    bool flagged;
  };
  const Row rows[] = {
      {"std::snprintf(buf, sizeof buf, \"%.2fpx\", v);", true},
      {"g_strdup_printf(\"rgba(%d,%d,%d,%g)\", r, g, b, a);", true},
      {"g_log(\"kit\", G_LOG_LEVEL_DEBUG,\n  \"took %.1f ms\", ms);", true},
      {"printf(\"%-8.3Lf\", x);", true},
      {"std::sscanf(text, \"%lf\", &v);", true},
      {"double v = std::strtod(text, nullptr);", true},
      {"double v = std::stod(text);", true},
      {"double v = atof(text);", true},
      {"c = std::tolower(static_cast<unsigned char>(c));", true},
      {"std::transform(a.begin(), a.end(), a.begin(), ::toupper);", true},
      {"if (strcasecmp(name, \"Host\") == 0) {}", true},
      {"if (std::isspace(static_cast<unsigned char>(c))) {}", true},
      {"css += \"border-radius: \" + std::to_string(radius) + \"px;\";", true},
      {"std::snprintf(buf, sizeof buf, \"%lldms\", n);", false},
      {"std::snprintf(buf, sizeof buf, \"100%% full: %d\", n);", false},
      {"g_log(\"kit\", G_LOG_LEVEL_DEBUG, \"%s ms\", ascii::fixed(ms, 1).c_str());", false},
      {"g_ascii_formatd(buffer, sizeof buffer, \"%g\", v);", false},
      {"const char* tip = \"%.2f\";  // printf(\"%f\", x)", false},
      {"c = ascii::toLower(c); c = g_ascii_tolower(c); Glib::Ascii::strtod(text);", false},
      {"css += \"font-weight: \" + std::to_string(weight) + \";\";", false},
      {"out += ascii::cssPx(size) + \";\";", false},
      {"x.isdigit(); p->tolower(c);", false},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(!localeDependentCalls(row.code).empty(), row.flagged) << row.code;
  }
}

TEST(LocaleFreeSources, NoSourceFormatsParsesOrFoldsMachineTextInTheUsersLocale) {
  const char* root = std::getenv("KESTRUNE_SOURCE_DIR");
  // Has to stop the test here: building a path from a null pointer is undefined.
  ASSERT_NE(root, nullptr);
  int files = 0;
  for (const char* folder : {"app", "core", "engine", "linux", "tools"}) {
    const fs::path dir = fs::path(root) / folder;
    // A renamed or missing folder fails by name instead of making the directory iterator throw.
    ASSERT_TRUE(fs::is_directory(dir)) << dir;
    for (const auto& entry : fs::recursive_directory_iterator(dir)) {
      const std::string ext = entry.path().extension().string();
      if (!entry.is_regular_file() || (ext != ".cpp" && ext != ".h" && ext != ".cc" && ext != ".c")) continue;
      std::ifstream in(entry.path());
      std::stringstream text;
      text << in.rdbuf();
      ++files;
      for (const Problem& p : localeDependentCalls(text.str())) {
        // Does not end the test, so one run lists the findings of all the files.
        ADD_FAILURE() << fs::relative(entry.path(), root).string() << ":" << p.line << ": " << p.what
                      << "; write and read machine text with kestrune::ascii (core/src/common/ascii_number.h)";
      }
    }
  }
  // Guards against a scan that passes because it read next to nothing, for instance under a wrong
  // root.
  EXPECT_GT(files, 300);
}

}  // namespace locale_rules
}  // namespace
