/*
 * Pins the exact results of the separator guess, the record parser and the cell conversion, mostly
 * with tables of literal inputs that one loop per test runs through. The parser rows go through
 * the separator guess too, so a change to its tie order can break them as well: the row that
 * starts with an empty line relies on the comma winning at zero to zero. The tests share no
 * fixture or state and read no files, so they can run in any order.
 */
#include "core/folder/inbox/csv.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tw::folder {
namespace {

using schema::PropertyKind;

struct SeparatorCase {
  const char* name;
  std::string text;
  char separator;
};

TEST(CsvSeparator, CountsTheFirstLineOutsideQuotes) {
  // The first row also guards the limit to one line: counting the comma of "1,2" would make it
  // three to three, and the tie would go to the comma. In the third row tabs and semicolons stand
  // at two each against one comma, which leaves the choice to the second tie rule.
  const SeparatorCase cases[] = {
      {"three semicolons beat two commas", "a;b,c;d,e;f\n1,2", ';'},
      {"a comma inside quotes is not counted", "\"x,y\";a;b\n", ';'},
      {"tabs tied with semicolons above commas", "a\tb;c\td;e,f", '\t'},
      {"commas tied with semicolons", "a,b;c,d;e", ','},
      {"commas tied with tabs", "a,b\tc", ','},
      {"empty first line", "\na;b;c", ','},
      {"no separator at all", "title", ','},
      {"only the first line counts", "a;b\nc,d,e,f,g", ';'},
      {"a carriage return before the line feed", "a\tb\r\n", '\t'},
  };
  for (const auto& c : cases) EXPECT_EQ(csv_separator(c.text), c.separator) << c.name;
}

struct CsvParseCase {
  const char* name;
  std::string text;
  std::vector<CsvRecord> records;
};

TEST(ParseCsv, ReadsTheDialectOfSpreadsheets) {
  // The byte-order mark is a literal of its own because a hex escape takes in every hex digit that
  // follows, so the "a" of "a;b" would otherwise become part of it. The row "1," ends with an
  // empty cell but a record already begun, which is why the last record still gets its empty
  // second cell.
  const CsvParseCase cases[] = {
      {"plain records", "a,b\n1,2", {{"a", "b"}, {"1", "2"}}},
      {"a final line feed adds no record", "a,b\n1,2\n", {{"a", "b"}, {"1", "2"}}},
      {"blank records anywhere are dropped", "\n \n a,b\n\n , \t\n1,2\n,\n", {{" a", "b"}, {"1", "2"}}},
      {"cells are not trimmed", " a , b ", {{" a ", " b "}}},
      {"doubled quotes inside a quoted cell", "\"\"\"hi\"\"\",x", {{"\"hi\"", "x"}}},
      {"a quote inside an unquoted cell stays", "a\"b,c", {{"a\"b", "c"}}},
      {"a quoted cell holds separators", "\"a,b\",c", {{"a,b", "c"}}},
      {"a quoted line break keeps the line feed, not the carriage return",
       "\"one\r\ntwo\",x\r\ny,z\r\n",
       {{"one\ntwo", "x"}, {"y", "z"}}},
      {"text after the closing quote joins the cell", "\"ab\"cd,e", {{"abcd", "e"}}},
      {"a quote at the very end closes the cell", "x,\"ab\"", {{"x", "ab"}}},
      {"an empty quoted cell", "\"\",b", {{"", "b"}}},
      {"a byte-order mark is skipped before the separator is chosen", "\xEF\xBB\xBF" "a;b\n1;2", {{"a", "b"}, {"1", "2"}}},
      {"a missing last cell after a separator", "a,b\n1,", {{"a", "b"}, {"1", ""}}},
      {"semicolon files keep commas in cells", "a;b\n1,5;2", {{"a", "b"}, {"1,5", "2"}}},
      {"tab files", "a\tb\n1\t2", {{"a", "b"}, {"1", "2"}}},
      {"empty text", "", {}},
      {"only line ends and separators", "\n\n,,,\n\r\n", {}},
  };
  for (const auto& c : cases) {
    auto records = parse_csv(c.text);
    // The message after the assertion is evaluated only on failure, so error() is never called on
    // a result that holds records. A failure here ends the test, as the next line dereferences the
    // result.
    ASSERT_TRUE(records.has_value()) << c.name << ": " << records.error();
    EXPECT_EQ(*records, c.records) << c.name;
  }
}

TEST(ParseCsv, AnUnclosedQuoteNamesTheLastLine) {
  struct UnclosedCase {
    std::string text;
    // One plus the line feeds of the whole text, not the line where the quote opens.
    int line;
  };
  const UnclosedCase cases[] = {
      // Opened on line 2 of five lines: the count runs to the end of the text.
      {"a\n\"b\nc\nd\ne", 5},
      {"a\n\"b\nc\nd\ne\n", 6},
      {"\"", 1},
      {"x,\"never", 1},
      {"\"a\"\"", 1},  // a doubled quote does not close the cell
  };
  for (const auto& c : cases) {
    auto records = parse_csv(c.text);
    ASSERT_FALSE(records.has_value()) << c.text;
    EXPECT_EQ(records.error(), "A quoted cell is never closed (it starts before line " + std::to_string(c.line) + ").")
        << c.text;
  }
}

TEST(ParseCsv, BinaryBytesNeverFail) {
  std::string bytes;
  // 131 is odd, so each run of 256 steps yields every byte value once; 4096 steps make 16 rounds,
  // and erasing the quotes leaves 4080 bytes.
  for (int i = 0; i < 4096; ++i) bytes.push_back(static_cast<char>((i * 131 + 7) % 256));
  // Without a quote the text cannot fail, whatever else it holds.
  std::erase(bytes, '"');
  auto records = parse_csv(bytes);
  ASSERT_TRUE(records.has_value());
  EXPECT_FALSE(records->empty());
}

TEST(CellToValue, ConvertsByThePropertyKind) {
  struct CellCase {
    const char* name;
    std::optional<PropertyKind> kind;
    std::string cell;
    json::Value value;
  };
  // With no items this gives an empty list rather than an empty text, which is what a blank cell
  // or "[]" must become for a list kind.
  const auto texts = [](std::initializer_list<const char*> items) {
    json::Array list;
    for (const char* item : items) list.emplace_back(item);
    return json::Value(std::move(list));
  };
  const CellCase cases[] = {
      {"a bracketed list", PropertyKind::Tags, " [a, b] ", texts({"a", "b"})},
      {"a semicolon wins over commas", PropertyKind::Tags, "a;b,c", texts({"a", "b,c"})},
      {"a link in double brackets stays one item", PropertyKind::Relation, "[[Books/Dune]]", texts({"[[Books/Dune]]"})},
      {"two links", PropertyKind::Relation, "[[A]], [[B]]", texts({"[[A]]", "[[B]]"})},
      {"empty brackets", PropertyKind::Media, "[]", texts({})},
      {"empty items are dropped", PropertyKind::Tags, " x , , y ,", texts({"x", "y"})},
      {"an empty cell", PropertyKind::Tags, "  ", texts({})},
      {"one bracket is not a pair", PropertyKind::Tags, "[a, b", texts({"[a", "b"})},
      {"valid JSON, numbers as floats", PropertyKind::Json, " {\"a\": 1, \"b\": [2]} ",
       json::Value(json::Object{{"a", json::Value(1.0)}, {"b", json::Value(json::Array{json::Value(2.0)})}})},
      {"a stopwatch number", PropertyKind::Stopwatch, "12", json::Value(12.0)},
      {"JSON that is not valid stays text", PropertyKind::Json, " [1, 2 ", json::Value("[1, 2")},
      {"a scaler word", PropertyKind::Scaler, "loud", json::Value("loud")},
      {"other kinds are trimmed text", PropertyKind::Number, " 5.2 ", json::Value("5.2")},
      {"checkbox text", PropertyKind::Checkbox, "true", json::Value("true")},
      {"no property", std::nullopt, "\t[a, b]\n", json::Value("[a, b]")},
  };
  for (const auto& c : cases) EXPECT_EQ(cell_to_value(c.kind, c.cell), c.value) << c.name;
}

}  // namespace
}  // namespace tw::folder
