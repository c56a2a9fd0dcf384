// Every front matter the writer makes is read by a standard YAML reader (the library's own node
// loader, which resolves nothing for us) as the same texts, by a YAML 1.1 reader (PyYAML, which
// resolves "yes", "1_000" and timestamps its own way) as the same values, by our reader as the
// same values, and holds only characters YAML allows in a file.
#include <gtest/gtest.h>
#include <yaml-cpp/yaml.h>

#include <random>
#include <string>

#include "core/folder/format/front_matter.h"
#include "core/folder/format/front_matter_pyyaml_test_support.h"
#include "core/folder/format/yaml_scalars.h"
#include "core/platform/utf8.h"
#include "core/schema/unicode_text.h"

namespace tw::folder {
namespace {

// Pieces the generated texts are made of: what makes a text need quotes or escapes.
const std::vector<std::string>& awkward_yaml_pieces() {
  // Built once, on the first call, so the reference handed out stays good for the whole run. The
  // generator draws by index from this list, so adding, removing or moving a piece changes which
  // texts the fixed seed makes.
  static const std::vector<std::string> pieces = [] {
    // The last three pieces are malformed UTF-8. What comes back for them is the repaired text,
    // which is why the tests pass texts and keys through `valid_utf8_text` before comparing.
    std::vector<std::string> p = {": ", " #", "#", ":", " ", "  ", "\n", "\r\n", "\t", "\\", "\"", "'",
                                  ",", "[", "]", "{", "}", "... ", "--- ", "? ", "- ", "\xC2\x85", "\xE2\x80\xA8",
                                  "\xEF\xBB\xBF", "\xC2\xA0", "\xE3\x80\x80", "\x7F", "\xC2\x9F", "\xEF\xBF\xBE",
                                  "\xEF\xBF\xBF", "\xFF", "\xC3", "\xED\xA0\x80"};
    // Standing alone, "yes", "1:20" and "0755" are not texts to a YAML 1.1 reader, nor is "0o17"
    // to a 1.2 one, so they need quotes. Others, such as "0x" and "1.2.3", only look like numbers.
    // An "x" added in the second test moves a word across that border.
    for (const char* word : {"true", "False", "NULL", "null", "~", "yes", "no", "on", "007", "-1", "+1", "1.5",
                             "1e5", "1e400", ".inf", "-.INF", ".nan", "0x1F", "0o17", "0x", "1_000", "12345678901234567",
                             "1.", ".5", "<<", "=", "!!str", "&a", "*a", "%YAML", "@x", "`x`", "|", ">", "Yes", "OFF",
                             "y", "N", "1:20", "0b101", "0755", "+inf", "2024-01-02", "2024-01-02 10:00:00",
                             "2024-1-2T10:00:00Z", "1.2.3", "1,000"}) {
      p.emplace_back(word);
    }
    // Some of these are in the list already; the repeats only make them likelier to be drawn.
    for (char c : std::string_view("-?:,[]{}#&*!|>'\"%@`")) p.emplace_back(1, c);
    return p;
  }();
  return pieces;
}

// Makes random texts and nested values from one engine, which every method advances, so a value
// depends on the seed and on all draws before it. `value` calls itself for lists and maps and
// `text` for keys and texts. The standard leaves the distribution's algorithm to the library, so
// the same seed can give other texts on another platform.
class YamlTextMaker {
 public:
  explicit YamlTextMaker(uint64_t seed) : rng_(seed) {}

  // The distribution includes both ends: below(6) gives 0 to 5. `n` must be at least 1, since 0 -
  // 1 wraps round to the largest size_t.
  size_t below(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng_); }

  // Cases 4 and 5 share the default, so a third of the draws come from U+0800 to U+FFFF. The top
  // of case 3 is 0x10000 + 0xFFFFF = U+10FFFF, the last code point.
  char32_t any_code_point() {
    switch (below(6)) {
      case 0: return static_cast<char32_t>(below(0x80));                  // ASCII, controls included
      case 1: return static_cast<char32_t>(0x80 + below(0x780));          // two-byte forms, C1 included
      case 2: return static_cast<char32_t>(0xFFF0 + below(0x10));         // specials, U+FFFE and U+FFFF
      case 3: return static_cast<char32_t>(0x10000 + below(0x100000));    // the other planes
      default: {
        char32_t c = static_cast<char32_t>(0x800 + below(0xF800));
        // Surrogates are not characters UTF-8 can encode, so they are swapped for the byte order
        // mark, which is valid but awkward.
        return c >= 0xD800 && c < 0xE000 ? U'\uFEFF' : c;
      }
    }
  }

  // Joins zero to five parts with nothing between them, so one text in six is empty and neighbours
  // can form new trouble: " " followed by "#" makes a comment start.
  std::string text() {
    std::string out;
    const size_t parts = below(6);
    for (size_t i = 0; i < parts; ++i) {
      switch (below(3)) {
        case 0: out += awkward_yaml_pieces()[below(awkward_yaml_pieces().size())]; break;
        case 1: platform::append_utf8(out, any_code_point()); break;
        default: out += "word"; break;
      }
    }
    return out;
  }

  // `depth` counts the lists and maps around the value. At 0 and 1 all eight cases can come; from
  // 2 on only the first five can, which are scalars, so the recursion ends with at most two
  // collections inside one another.
  json::Value value(int depth) {
    switch (below(depth > 1 ? 5 : 8)) {
      case 0: return nullptr;
      case 1: return below(2) == 0;
      case 2: {
        // 999999999999999 and 1e15 stand on either side of the point where `number_text` turns
        // from integers to the float form; 5e-324 is the smallest positive double.
        static constexpr double kNumbers[] = {0, 3, -12, 2.5, 1e15, 1e16, 1e20, 999999999999999, 0.001234, 1.5e-7,
                                              -1e300, 5e-324, 12345678901234568.0, 0.1};
        return kNumbers[below(std::size(kNumbers))];
      }
      case 3:
      case 4: return text();
      case 5:
      case 6: {
        json::Array items;
        // The count is drawn once, before the loop, and may be 0, so empty lists are tested too.
        for (size_t n = below(4); n > 0; --n) items.push_back(value(depth + 1));
        return json::Value(std::move(items));
      }
      default: {
        json::Object members;
        for (size_t n = below(4); n > 0; --n) {
          std::string key = text();
          bool taken = false;
          // Keys are compared as repaired, because two different malformed keys can become the
          // same text once written, and the map read back would then have fewer members than
          // expected.
          for (const auto& m : members) taken = taken || valid_utf8_text(m.first) == valid_utf8_text(key);
          if (!taken) members.emplace_back(std::move(key), value(depth + 1));
        }
        return json::Value(std::move(members));
      }
    }
  }

 private:
  std::mt19937_64 rng_;
};

// What our reader gives for a written value: texts repaired, numbers as floats, null for a
// number that is not finite.
json::Value expected_front_value(const json::Value& v) {
  if (v.is_string()) return json::Value(valid_utf8_text(v.as_string()));
  if (v.is_number()) return std::isfinite(v.as_number()) ? json::Value(v.as_number()) : json::Value();
  if (v.is_array()) {
    json::Array items;
    for (const auto& item : v.as_array()) items.push_back(expected_front_value(item));
    return json::Value(std::move(items));
  }
  if (v.is_object()) {
    json::Object members;
    // Keys are repaired before the map is built, since repair changes their bytes and so can
    // change their order.
    for (const auto& [key, member] : v.as_object()) members.emplace_back(valid_utf8_text(key), expected_front_value(member));
    return json::Value(std::move(members));
  }
  return v;
}

// The same value as the library's node loader sees it, checked text by text.
void expect_yaml_node_matches(const YAML::Node& node, const json::Value& v, const std::string& where) {
  // An ASSERT that fails leaves only this call, so the caller goes on to the next element. It
  // stands before each access that needs the node to be of that kind.
  switch (v.kind()) {
    case json::Value::Kind::Null:
      EXPECT_TRUE(node.IsNull()) << where;
      break;
    case json::Value::Kind::Bool:
      ASSERT_TRUE(node.IsScalar()) << where;
      EXPECT_EQ(node.Scalar(), v.as_bool() ? "true" : "false") << where;
      break;
    case json::Value::Kind::String:
      ASSERT_TRUE(node.IsScalar()) << where;
      // The node shows spelling only: the text "true" and the boolean true look alike here. The
      // comparisons with `parse_front_matter` and PyYAML tell them apart.
      EXPECT_EQ(node.Scalar(), v.as_string()) << where;
      break;
    case json::Value::Kind::Array: {
      ASSERT_TRUE(node.IsSequence()) << where;
      ASSERT_EQ(node.size(), v.as_array().size()) << where;
      for (size_t i = 0; i < node.size(); ++i) expect_yaml_node_matches(node[i], v.as_array()[i], where + "[]");
      break;
    }
    case json::Value::Kind::Object: {
      // The node keeps the written order; ours is the byte order of the repaired keys.
      ASSERT_TRUE(node.IsMap()) << where;
      // With equal sizes and unique keys, finding each written key in `v` is enough to show that
      // neither side has a member the other lacks.
      ASSERT_EQ(node.size(), v.as_object().size()) << where;
      for (const auto& entry : node) {
        const json::Value* member = v.find(entry.first.Scalar());
        ASSERT_NE(member, nullptr) << where << ": " << entry.first.Scalar();
        expect_yaml_node_matches(entry.second, *member, where + "{}");
      }
      break;
    }
    // Numbers are compared by their spelling, so 1e15 must stand in the file as
    // "1000000000000000.0".
    default:
      ASSERT_TRUE(node.IsScalar()) << where;
      EXPECT_EQ(node.Scalar(), number_text(v.as_number())) << where;
      break;
  }
}

// c-printable: tab, line feed, carriage return, U+0020 to U+007E, U+0085, U+00A0 to U+D7FF,
// U+E000 to U+FFFD and U+10000 up.
bool yaml_printable(char32_t c) {
  // U+FFFE and U+FFFF fall in the gap between the last two ranges, as surrogates do between the
  // two before, so the writer has to escape them.
  return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0x7E) || c == 0x85 || (c >= 0xA0 && c <= 0xD7FF) ||
         (c >= 0xE000 && c <= 0xFFFD) || c >= 0x10000;
}

void expect_only_yaml_printable(std::string_view written) {
  std::string_view rest = written;
  // The loop ends because `decode_utf8` takes the bytes it has read off the front of `rest`; a
  // malformed sequence stops it at the assert.
  while (!rest.empty()) {
    const auto c = schema::decode_utf8(rest);
    ASSERT_TRUE(c.has_value()) << "malformed UTF-8 written";
    EXPECT_TRUE(yaml_printable(*c)) << "U+" << std::hex << static_cast<uint32_t>(*c);
  }
}

// The pairs as one map, the form a YAML reader gives the whole front matter.
json::Value front_matter_as_map(const FrontMatter& pairs) {
  json::Object members;
  for (const FrontPair& pair : pairs) members.emplace_back(pair.key, pair.value);
  return json::Value(std::move(members));
}

// Each round writes random pairs, then checks the characters, the library's node loader and our
// reader in turn. PyYAML is a separate process, so the texts are gathered and it is started once,
// after the loop.
TEST(FrontMatterRoundTrip, StandardReaderAndOursReadWhatWasWritten) {
  YamlTextMaker maker(0x5eed54);
  std::vector<std::string> all_written;
  std::vector<json::Value> all_expected;
  for (int round = 0; round < 1500; ++round) {
    FrontMatter pairs;
    // Draws one to five keys. The first can never be a repeat, so at least one pair is written and
    // the result must load as a map.
    for (size_t n = 1 + maker.below(5); n > 0; --n) {
      std::string key = maker.text();
      bool taken = false;
      // Two keys that repair to the same text would make `parse_front_matter` refuse the whole
      // front matter as having a repeated key.
      for (const auto& p : pairs) taken = taken || valid_utf8_text(p.key) == valid_utf8_text(key);
      if (taken) continue;
      pairs.push_back({std::move(key), maker.value(0)});
    }
    const std::string written = write_front_matter(pairs);
    SCOPED_TRACE(written);
    expect_only_yaml_printable(written);

    FrontMatter expected;
    for (const auto& p : pairs) expected.push_back({valid_utf8_text(p.key), expected_front_value(p.value)});
    // Both lists grow together, before anything can skip the rest of the round, so index i means
    // the same front matter in each. A text the library refuses is still shown to PyYAML.
    all_written.push_back(written);
    all_expected.push_back(front_matter_as_map(expected));

    YAML::Node loaded;
    try {
      loaded = YAML::Load(written);
    } catch (const YAML::Exception& e) {
      ADD_FAILURE() << "the standard reader refused it: " << e.what();
      continue;
    }
    ASSERT_TRUE(loaded.IsMap());
    ASSERT_EQ(loaded.size(), expected.size());
    size_t i = 0;
    for (const auto& entry : loaded) {
      EXPECT_EQ(entry.first.Scalar(), expected[i].key);
      expect_yaml_node_matches(entry.second, expected[i].value, expected[i].key);
      ++i;
    }

    const auto read = parse_front_matter(written);
    ASSERT_TRUE(read.has_value()) << read.error();
    // This compares the order of the pairs as well as their contents.
    EXPECT_EQ(*read, expected);
  }
  const std::vector<json::Value> theirs = test_support::read_with_pyyaml(all_written);
  // Bounded by PyYAML's results, which are empty when it could not be run; that failure is already
  // recorded.
  for (size_t i = 0; i < theirs.size(); ++i) {
    // No pair here is marked as a date, so a text such as "2024-01-02" that PyYAML took for a
    // timestamp fails.
    EXPECT_TRUE(test_support::pyyaml_reads_same(theirs[i], all_expected[i]))
        << all_written[i] << "PyYAML read " << json::to_text(theirs[i]);
  }
}

// Each piece alone, first, last and inside, as a pair's value, a key and a list element.
TEST(FrontMatterRoundTrip, EveryAwkwardPieceInEveryPlace) {
  std::vector<std::string> all_written;
  std::vector<json::Value> all_expected;
  for (const std::string& piece : awkward_yaml_pieces()) {
    for (const std::string& text : {piece, piece + "x", "x" + piece, "x" + piece + "y"}) {
      FrontMatter pairs;
      pairs.push_back({"k", text});
      // The text serves at once as a top-level key, a list element, and the key and value of a map
      // inside the list. It is never "k", so the two pairs cannot clash.
      pairs.push_back({text, json::Value(json::Array{text, json::Value(json::Object{{text, text}})})});
      const std::string written = write_front_matter(pairs);
      SCOPED_TRACE(written);
      expect_only_yaml_printable(written);
      const std::string repaired = valid_utf8_text(text);
      all_written.push_back(written);
      FrontMatter expected;
      expected.push_back({"k", repaired});
      expected.push_back(
          {repaired, json::Value(json::Array{repaired, json::Value(json::Object{{repaired, repaired}})})});
      all_expected.push_back(front_matter_as_map(expected));
      YAML::Node loaded;
      ASSERT_NO_THROW(loaded = YAML::Load(written));
      EXPECT_EQ(loaded["k"].Scalar(), repaired);
      // A key the loader read differently would not be found, and the node given for a missing key
      // is not a sequence, so this checks the key too.
      ASSERT_TRUE(loaded[repaired].IsSequence());
      EXPECT_EQ(loaded[repaired][0].Scalar(), repaired);
      const auto read = parse_front_matter(written);
      ASSERT_TRUE(read.has_value()) << read.error();
      ASSERT_EQ(read->size(), 2u);
      EXPECT_EQ((*read)[0].value, json::Value(repaired));
      EXPECT_EQ((*read)[1].key, repaired);
    }
  }
  const std::vector<json::Value> theirs = test_support::read_with_pyyaml(all_written);
  // The expected maps hold the whole structure, so this pass also covers the map nested in the
  // list.
  for (size_t i = 0; i < theirs.size(); ++i) {
    EXPECT_TRUE(test_support::pyyaml_reads_same(theirs[i], all_expected[i]))
        << all_written[i] << "PyYAML read " << json::to_text(theirs[i]);
  }
}

}  // namespace
}  // namespace tw::folder
