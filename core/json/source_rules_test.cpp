// The rules in which the three inputs differ (how a double is shown, what an enumeration's
// one-entry object may hold) and the quoting of texts in messages.
#include <gtest/gtest.h>

#include <array>
#include <limits>
#include <string>
#include <string_view>
#include <variant>

#include "core/json/codec.h"
#include "core/json/message_text.h"

namespace tw::json {
namespace {

enum class Order { Asc, Desc };

struct Reading {
  int64_t count = 0;
  std::optional<Order> order;
};

struct Strict {
  std::string id;
};

// A closed enumeration that rows may carry by number, and a settings-like document that names a
// null a "unit value" in buffered content on the engine's road; a union carries the document,
// so that its variant is read as buffered content from a parsed document.
enum class Shade { Light, Dark, Dim };
struct Look {
  Shade shade = Shade::Light;
  std::string label;
};
struct Paint {
  std::string id;
  Look look;
};
struct Job : std::variant<Paint> {
  using Base = std::variant<Paint>;
  using Base::Base;
};

}  // namespace

template <>
struct Enum<Shade> {
  static constexpr bool index_when_buffered = true;
  static constexpr std::array<std::string_view, 3> names = {"light", "dark", "dim"};
};
template <>
struct Record<Look> {
  static constexpr std::string_view name = "Look";
  static constexpr bool buffered_null_is_unit = true;
  static constexpr auto fields = std::make_tuple(field<&Look::shade>("shade"), field<&Look::label>("label"));
};
template <>
struct Record<Paint> {
  static constexpr std::string_view name = "Paint";
  static constexpr std::string_view variant_of = "Job";
  static constexpr auto fields = std::make_tuple(field<&Paint::id>("id"), field<&Paint::look>("look"));
};
template <>
struct Union<Job> {
  static constexpr std::string_view name = "Job";
  static constexpr std::string_view tag = "op";
  static constexpr std::array<std::string_view, 1> tags = {"paint"};
};

template <>
struct Enum<Order> {
  static constexpr std::array<std::string_view, 2> names = {"asc", "desc"};
};
template <>
struct Record<Reading> {
  static constexpr std::string_view name = "Reading";
  static constexpr auto fields = std::make_tuple(field<&Reading::count>("count"), field<&Reading::order>("order"));
};

template <>
struct Record<Strict> {
  static constexpr std::string_view name = "Strict";
  static constexpr bool deny_unknown_fields = true;
  static constexpr auto fields = std::make_tuple(field<&Strict::id>("id"));
};

namespace {

// The message of reading `text` as T from each input: JSON text (without its position), the
// parsed document of the same text, and the text held as buffered content.
struct ThreeMessages {
  std::string text;
  std::string document;
  std::string buffered;
};

template <class T>
ThreeMessages messages_of(std::string_view text) {
  auto message = [](const auto& r) { return r ? std::string("<read>") : r.error().message; };
  auto doc = from_text<Value>(text);
  return {message(from_text<T>(text)), doc ? message(from_value<T>(*doc)) : "<bad json>",
          message(from_buffered_text<T>(text))};
}

TEST(JsonSourceRules, DoublesInMessagesTakeTheFormOfTheirInput) {
  const struct {
    std::string_view number;
    std::string_view bare;     // JSON text and buffered content
    std::string_view signed_;  // a parsed document
  } cases[] = {
      {"1e16", "1e16", "1e+16"},
      {"2.5e20", "2.5e20", "2.5e+20"},
      {"5.0", "5.0", "5.0"},
      {"1e-6", "1e-6", "1e-6"},
      {"1e-5", "0.00001", "0.00001"},
      {"-1.5e300", "-1.5e300", "-1.5e+300"},
      {"1e15", "1000000000000000.0", "1000000000000000.0"},
      {"-0", "-0.0", "-0.0"},
  };
  for (const auto& c : cases) {
    const std::string text = R"({"count":)" + std::string(c.number) + "}";
    const ThreeMessages got = messages_of<Reading>(text);
    const std::string bare = "invalid type: floating point `" + std::string(c.bare) + "`, expected i64";
    EXPECT_EQ(got.text, bare) << text;
    EXPECT_EQ(got.buffered, bare) << text;
    EXPECT_EQ(got.document, "invalid type: floating point `" + std::string(c.signed_) + "`, expected i64") << text;
  }
}

TEST(JsonSourceRules, NumberTextsOfTheThreeForms) {
  const struct {
    double d;
    std::string_view message;   // float_for_message
    std::string_view json;      // float_text
    std::string_view fraction;  // debug_fraction
  } cases[] = {
      {5, "5.0", "5.0", "5.0"},
      {0.25, "0.25", "0.25", "0.25"},
      {1e16, "1e16", "1e+16", "1e16"},
      {2.5e20, "2.5e20", "2.5e+20", "2.5e20"},
      {1e-4, "0.0001", "0.0001", "0.0001"},
      {1e-5, "0.00001", "0.00001", "1e-5"},
      {1.5e-7, "1.5e-7", "1.5e-7", "1.5e-7"},
      {1e15, "1000000000000000.0", "1000000000000000.0", "1000000000000000.0"},
      {0.0, "0.0", "0.0", "0.0"},
      {-0.0, "-0.0", "-0.0", "-0.0"},
      {-3.5, "-3.5", "-3.5", "-3.5"},
      {std::numeric_limits<double>::quiet_NaN(), "NaN", "NaN", "NaN"},
      {std::numeric_limits<double>::infinity(), "inf", "inf", "inf"},
      {-std::numeric_limits<double>::infinity(), "-inf", "-inf", "-inf"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(float_for_message(c.d), c.message) << c.json;
    EXPECT_EQ(float_text(c.d), c.json) << c.json;
    EXPECT_EQ(debug_fraction(c.d), c.fraction) << c.json;
  }
}

TEST(JsonSourceRules, AnEmptyObjectNamesNoContentOnlyInBufferedContent) {
  const struct {
    std::string_view text;
    std::string_view text_message;
    std::string_view document;
    std::string_view buffered;
  } cases[] = {
      {R"({"asc":{}})", "invalid type: map, expected unit", "invalid type: map, expected unit", "<read>"},
      {R"({"asc":null})", "<read>", "<read>", "<read>"},
      {R"({"asc":[]})", "invalid type: sequence, expected unit", "invalid type: sequence, expected unit",
       "invalid type: sequence, expected unit"},
      {R"({"asc":true})", "invalid type: boolean `true`, expected unit", "invalid type: boolean `true`, expected unit",
       "invalid type: boolean `true`, expected unit"},
      {R"({"up":{}})", "unknown variant `up`, expected `asc` or `desc`",
       "unknown variant `up`, expected `asc` or `desc`", "unknown variant `up`, expected `asc` or `desc`"},
      {R"({"asc":{"x":1}})", "invalid type: map, expected unit", "invalid type: map, expected unit",
       "invalid type: map, expected unit"},
  };
  for (const auto& c : cases) {
    const ThreeMessages got = messages_of<Order>(c.text);
    EXPECT_EQ(got.text, c.text_message) << c.text;
    EXPECT_EQ(got.document, c.document) << c.text;
    EXPECT_EQ(got.buffered, c.buffered) << c.text;
  }
  // Inside a record read from a parsed document the member's rule is the document's.
  EXPECT_EQ(messages_of<Reading>(R"({"count":1,"order":{"desc":{}}})").document, "invalid type: map, expected unit");
}

// The engine's road and the tools' road through one reader: the tools never take an enumeration
// by its number and name a null "null"; the engine's buffered readers do both the other way.
// Names, one-key objects and every other message are the same on both.
TEST(JsonSourceRules, TheToolsRoadTakesNoEnumerationNumberAndNamesNullNull) {
  const struct {
    std::string_view look;  // the "look" of a paint job given as a parsed document
    std::string_view tools;
    std::string_view engine;
  } cases[] = {
      {R"({"shade":"dim","label":"x"})", "dim x", "dim x"},
      {R"({"shade":{"dark":{}},"label":"x"})", "dark x", "dark x"},
      {R"({"shade":2,"label":"x"})", "invalid type: integer `2`, expected string or map", "dim x"},
      {R"({"shade":0,"label":"x"})", "invalid type: integer `0`, expected string or map", "light x"},
      {R"({"shade":3,"label":"x"})", "invalid type: integer `3`, expected string or map",
       "invalid value: integer `3`, expected variant index 0 <= i < 3"},
      {R"({"shade":-1,"label":"x"})", "invalid type: integer `-1`, expected string or map",
       "invalid type: integer `-1`, expected string or map"},
      {R"({"shade":"dim","label":null})", "invalid type: null, expected a string",
       "invalid type: unit value, expected a string"},
      {R"({"shade":null,"label":"x"})", "invalid type: null, expected string or map",
       "invalid type: unit value, expected string or map"},
      {R"({"shade":"Dim","label":"x"})", "unknown variant `Dim`, expected one of `light`, `dark`, `dim`",
       "unknown variant `Dim`, expected one of `light`, `dark`, `dim`"},
      {R"(null)", "invalid type: null, expected struct Look", "invalid type: unit value, expected struct Look"},
  };
  auto outcome = [](std::string_view look, Road road) {
    auto doc = from_text<Value>(R"({"op":"paint","id":"p","look":)" + std::string(look) + "}");
    if (!doc) return std::string("<bad json>");
    auto job = from_value<Job>(*doc, road);
    if (!job) return job.error().message;
    const Look& l = std::get<Paint>(*job).look;
    return std::string(Enum<Shade>::names[static_cast<size_t>(l.shade)]) + " " + l.label;
  };
  for (const auto& c : cases) {
    EXPECT_EQ(outcome(c.look, Road::Tools), c.tools) << c.look;
    EXPECT_EQ(outcome(c.look, Road::Engine), c.engine) << c.look;
  }
  // A parsed document read straight (not through a union's buffered variant) takes names only
  // on either road, and JSON text the same.
  for (Road road : {Road::Engine, Road::Tools}) {
    auto two = from_value<Shade>(Value(2), road);
    ASSERT_FALSE(two);
    EXPECT_EQ(two.error().message, "invalid type: integer `2`, expected string or map");
  }
  EXPECT_FALSE(from_text<Shade>("2"));
}

TEST(JsonMessageText, QuotingEscapesWhatExtendsAGraphemeOrIsNotPrintable) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"plain words", R"("plain words")"},
      {"it's", R"("it's")"},        // the single quote stays
      {"a\"b\\c", R"("a\"b\\c")"},  // quote and backslash
      {std::string_view("t\tr\rn\n0\0.", 9), R"("t\tr\rn\n0\0.")"},
      {"\x1b[2J\x7f", R"("\u{1b}[2J\u{7f}")"},  // C0 and DEL (Cc)
      {"c1\u0085", R"("c1\u{85}")"},            // C1 (Cc)
      {"\u00e9", "\"\u00e9\""},                 // é as one code point is printable
      {"e\u0301", R"("e\u{301}")"},             // a combining accent extends the e
      {"\u05b0", R"("\u{5b0}")"},               // a Hebrew point (Mn)
      {"\u20dd", R"("\u{20dd}")"},              // an enclosing mark (Me)
      {"\u09be", R"("\u{9be}")"},               // a spacing mark that extends a grapheme
      {"\u093e", "\"\u093e\""},                 // a spacing mark that does not
      {"no\u00a0break", R"("no\u{a0}break")"},  // Zs other than the space
      {"\u3000", R"("\u{3000}")"},
      {"\u2028\u2029", R"("\u{2028}\u{2029}")"},                            // Zl, Zp
      {"\u200b\u200d\u00ad\ufeff", R"("\u{200b}\u{200d}\u{ad}\u{feff}")"},  // Cf
      {"\ue000", R"("\u{e000}")"},                                          // private use (Co)
      {"\u0378", R"("\u{378}")"},                                           // unassigned (Cn)
      {"\U0001F44D\U0001F3FB", "\"\U0001F44D\U0001F3FB\""},                 // an emoji and its skin tone stay
      {"\u4e2d\u6587", "\"\u4e2d\u6587\""},
      {"bad\xff\xc3", R"("bad\x{ff}\x{c3}")"},  // bytes that are not UTF-8
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(debug_quoted(text), want) << want;
}

TEST(JsonMessageText, MessagesShowCallerTextWithTheSameEscapesUnquoted) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"Leaf \"quoted\" \\ back", "Leaf \"quoted\" \\ back"},
      {"e\u0301", R"(e\u{301})"},
      {"no\u00a0break\u200b", R"(no\u{a0}break\u{200b})"},
      {"\u00e9t\u00e9", "\u00e9t\u00e9"},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(shown_in_message(text), want) << want;
  // A reader's message about a string quotes it the same way.
  EXPECT_EQ(messages_of<Reading>(R"({"count":"e\u0301\u00a0"})").document,
            R"(invalid type: string "e\u{301}\u{a0}", expected i64)");
  EXPECT_EQ(messages_of<Order>(R"("e\u0301")").document, R"(unknown variant `e\u{301}`, expected `asc` or `desc`)");
}

TEST(JsonMessageText, AnUnknownKeyIsShownAsCallerText) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {R"({"unitLabel":"km"})", "unknown field `unitLabel`, expected `id`"},
      {R"({"a\u001b[2Jb":1})", R"(unknown field `a\u{1b}[2Jb`, expected `id`)"},
      {R"({"x\u0301":1})", R"(unknown field `x\u{301}`, expected `id`)"},
  };
  for (const auto& [text, want] : cases) {
    const ThreeMessages got = messages_of<Strict>(text);
    EXPECT_EQ(got.document, want) << text;
    EXPECT_EQ(got.buffered, want) << text;
  }
  const std::string long_key(300, 'k');
  EXPECT_EQ(messages_of<Strict>("{\"" + long_key + "\":1}").document,
            "unknown field `" + std::string(kMessageQuoteLimit, 'k') + "\u2026`, expected `id`");
}

}  // namespace
}  // namespace tw::json
