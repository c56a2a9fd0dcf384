// Tests of the statement layer over in-memory SQLite: preparing and the statement cache,
// binding by position, typed column reads with their exact error texts, the read forms
// (one row, optional row, lists into vector / set / map, runs for effect) and UTF-8 checking.
#include "core/tarnwick-core/storage/sqlite.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/platform/utf8.h"
#include "core/testing/temp_dir.h"

namespace tw::core {
namespace {

// Checks the statement layer by turning outcomes into strings and comparing them whole, so a
// change in an error's kind, position or wording shows up. Column reads go through read_as, which
// renders a value with show or an error with describe; whole queries go through error_of. The
// fixture gives a test its own in-memory connection, and tests needing two connections or an
// attached database use files in a temporary directory. Statement reuse is proved by comparing raw
// statement pointers, and release by walking SQLite's own list of live statements. Tests that step
// by hand must reset or drop the statement themselves.
std::string kind_name(SqliteErrorKind kind) {
  // There is no default label, so a compiler that warns about unhandled enumerators points here
  // when a kind is added. The names returned become the prefix of the expected strings in the
  // tests below.
  switch (kind) {
    case SqliteErrorKind::ParameterCount:
      return "ParameterCount";
    case SqliteErrorKind::NoRows:
      return "NoRows";
    case SqliteErrorKind::ColumnIndex:
      return "ColumnIndex";
    case SqliteErrorKind::WrongType:
      return "WrongType";
    case SqliteErrorKind::OutOfRange:
      return "OutOfRange";
    case SqliteErrorKind::Utf8:
      return "Utf8";
    case SqliteErrorKind::ReturnedRow:
      return "ReturnedRow";
    case SqliteErrorKind::SeveralStatements:
      return "SeveralStatements";
    case SqliteErrorKind::Conversion:
      return "Conversion";
    case SqliteErrorKind::Sqlite:
      return "Sqlite";
  }
  // Reached only when the value matches none of the enumerators; it keeps the function returning
  // on that path too.
  return "?";
}

// "Kind: text", so that one comparison checks both.
std::string describe(const SqliteError& e) { return kind_name(e.kind) + ": " + e.text; }

// A success gives the fixed text "no error", so a table of cases can keep successes and failures
// in one expected column. The value itself is not looked at, so a test that cares about it must
// compare it separately.
template <class T>
std::string error_of(const SqlResult<T>& r) {
  return r ? std::string("no error") : describe(r.error());
}

// Two upper-case digits per byte with nothing between them: {0x01, 0xFF} gives "01FF", and an
// empty blob gives an empty string.
std::string hex(const Blob& b) {
  std::string out;
  for (uint8_t c : b) out += fmt::format("{:02X}", c);
  return out;
}

// The show overloads let read_as print whatever type it was asked for, picked by overload
// resolution. Text is returned bare, so an empty text shows as nothing at all; tests that care put
// brackets around it.
std::string show(const std::string& v) { return v; }
std::string show(int64_t v) { return fmt::format("{}", v); }
std::string show(uint32_t v) { return fmt::format("{}", v); }
// One decimal is kept so that an integer column read as a double shows as "3.0" and cannot be
// mistaken for the "3" of an integer read.
std::string show(double v) { return fmt::format("{:.1f}", v); }
std::string show(bool v) { return v ? "true" : "false"; }
std::string show(const Blob& v) { return hex(v); }
// The class name comes first, so that integer 3 and text "3" look different. The case numbers
// follow the order of alternatives in SqlValue; if that order changes, std::get here throws for
// the class that moved.
std::string show(const SqlValue& v) {
  switch (v.index()) {
    case 0:
      return "null";
    case 1:
      return "integer " + show(std::get<int64_t>(v));
    case 2:
      return "real " + show(std::get<double>(v));
    case 3:
      return "text " + std::get<std::string>(v);
    default:
      return "blob " + hex(std::get<Blob>(v));
  }
}
// An absent value shows as "absent", while a present empty text shows as an empty string, so the
// two stay apart. The overloads this calls have to be declared above it: for built-in types such
// as int64_t, a template finds only the functions visible where it is defined.
template <class T>
std::string show(const std::optional<T>& v) {
  return v ? show(*v) : "absent";
}

// Reads column `position` as T: its value shown, or its error described.
template <class T>
std::string read_as(const Row& row, int position) {
  // Failures are turned into text rather than returned, so one mapper can collect good and failing
  // reads of the same row without ending the query.
  auto v = row.get<T>(position);
  return v ? show(*v) : describe(v.error());
}

// Builds the whole expected error, kind included, so a comparison also pins the zero-based
// position and the column name.
std::string wrong(std::string_view cls, int position, std::string_view name) {
  return fmt::format("WrongType: Invalid column type {} at index: {}, name: {}", cls, position, name);
}

// The SQL texts of every statement still alive on the connection, cached or in use.
std::vector<std::string> live_statements(const Connection& conn) {
  // sqlite3_next_stmt starts from the first statement when given null and returns null after the
  // last one. It lists what has been prepared and not yet finalized, which is how the tests notice
  // a statement that was dropped from the cache's count but not released.
  std::vector<std::string> out;
  for (sqlite3_stmt* s = sqlite3_next_stmt(conn.handle(), nullptr); s != nullptr;
       s = sqlite3_next_stmt(conn.handle(), s)) {
    // The text belongs to the statement, so it is copied; the result stays usable after the
    // statement is finalized.
    out.emplace_back(sqlite3_sql(s));
  }
  // Sorted so that the comparisons do not depend on the order in which SQLite walks its list.
  std::sort(out.begin(), out.end());
  return out;
}

// SQLite calls a statement busy once it has been stepped and has neither run to its end nor been
// reset. An empty Statement has no handle and counts as not mid-step.
bool mid_step(const Statement& st) { return st.raw() != nullptr && sqlite3_stmt_busy(st.raw()) != 0; }

// GoogleTest builds a new fixture object for each test, and ":memory:" is private to its
// connection, so tables, limits and cache contents do not carry over between tests. The aliases
// below only give the suites separate names; they all share this class.
class SqliteTest : public ::testing::Test {
 protected:
  // A fatal failure in SetUp makes GoogleTest skip the test body, so the tests can use the
  // connection without checking it again.
  void SetUp() override {
    auto c = Connection::open_read_write(":memory:");
    // The streamed text is evaluated only when the assertion fails, so error() is not touched on a
    // result that holds a value. The same pattern is used throughout.
    ASSERT_TRUE(c) << c.error().text;
    conn = std::move(*c);
  }

  // ASSERT_TRUE returns from this helper, not from the test calling it. A failing batch marks the
  // test as failed, but its remaining lines still run.
  void exec(std::string_view sql) {
    auto r = conn.execute_batch(sql);
    ASSERT_TRUE(r) << r.error().text;
  }

  // Uses EXPECT because the fatal ASSERT macros need a function returning void. After a failure
  // the caller gets an empty Statement, whose raw handle is null.
  Statement prepare(std::string_view sql) {
    auto st = prepare_sql(conn, sql);
    EXPECT_TRUE(st) << sql << ": " << st.error().text;
    return st ? std::move(*st) : Statement();
  }

  // The table name is pasted into the SQL because a parameter can stand for a value but not for a
  // name.
  int64_t count(std::string_view table) {
    auto st = prepare(fmt::format("SELECT count(*) FROM {}", table));
    auto n = query_row(st, {}, column<int64_t>(0));
    EXPECT_TRUE(n) << n.error().text;
    // No count can be -1, so a failed query cannot pass for a matching number.
    return n.value_or(-1);
  }

  // Statements held as locals of a test body are destroyed before the fixture, and so before this
  // connection.
  Connection conn;
};

// ---- typed column reads ----

using SqliteColumnTest = SqliteTest;

// Runs every declared type against every storage class. An integer is accepted as integer,
// unsigned, real or boolean; a real only as real; text and blob only as themselves; the any-value
// type takes them all. Making a type optional changes just the NULL cell, from a wrong-type error
// to "absent".
TEST_F(SqliteColumnTest, DeclaredTypesTakeOnlyTheirAcceptedClasses) {
  // Positions 0..4 hold one value of each class; position 5 is past the row.
  auto st = prepare("SELECT NULL AS n, 3 AS i, 2.5 AS r, 'txt' AS t, x'0102' AS b");
  // The optional types expect this error too: a position past the row is a mistake in the call,
  // not an absent value.
  const std::string index5 = "ColumnIndex: Invalid column index: 5";
  const std::string n = wrong("Null", 0, "n"), i = wrong("Integer", 1, "i"), r = wrong("Real", 2, "r"),
                    t = wrong("Text", 3, "t"), b = wrong("Blob", 4, "b");
  struct Case {
    const char* type;
    // std::function hides the type read, so instances of read_as for different types fit in one
    // table.
    std::function<std::string(const Row&, int)> read;
    // Indexed by column position: NULL, integer, real, text, blob, and last the position past the
    // row.
    std::array<std::string, 6> expected;
  };
  const std::vector<Case> cases = {
      {"text", read_as<std::string>, {n, i, r, "txt", b, index5}},
      {"integer", read_as<int64_t>, {n, "3", r, t, b, index5}},
      {"unsigned 32-bit", read_as<uint32_t>, {n, "3", r, t, b, index5}},
      {"real", read_as<double>, {n, "3.0", "2.5", t, b, index5}},
      {"boolean", read_as<bool>, {n, "true", r, t, b, index5}},
      {"blob", read_as<Blob>, {n, i, r, t, "0102", index5}},
      {"any value", read_as<SqlValue>, {"null", "integer 3", "real 2.5", "text txt", "blob 0102", index5}},
      {"optional text", read_as<std::optional<std::string>>, {"absent", i, r, "txt", b, index5}},
      {"optional integer", read_as<std::optional<int64_t>>, {"absent", "3", r, t, b, index5}},
      {"optional unsigned 32-bit", read_as<std::optional<uint32_t>>, {"absent", "3", r, t, b, index5}},
      {"optional real", read_as<std::optional<double>>, {"absent", "3.0", "2.5", t, b, index5}},
      {"optional boolean", read_as<std::optional<bool>>, {"absent", "true", r, t, b, index5}},
      {"optional blob", read_as<std::optional<Blob>>, {"absent", i, r, t, "0102", index5}},
  };
  for (const auto& c : cases) {
    // The return type is spelled out because the read forms take their own result type from the
    // mapper, which must give a SqlResult; left to deduction, the lambda would return a plain
    // vector. One statement serves all the cases, which relies on query_row resetting it.
    auto got = query_row(st, {}, [&](const Row& row) -> SqlResult<std::vector<std::string>> {
      std::vector<std::string> out;
      for (int pos = 0; pos < 6; ++pos) out.push_back(c.read(row, pos));
      return out;
    });
    ASSERT_TRUE(got) << c.type << ": " << got.error().text;
    EXPECT_EQ(*got, std::vector<std::string>(c.expected.begin(), c.expected.end())) << c.type;
  }
}

// SQLite hands out a null pointer for a blob of length zero, so the pointer alone cannot tell it
// from NULL; the column's class has to decide. The brackets make an empty value visible, and the
// any-value reads show a class name with nothing after it.
TEST_F(SqliteColumnTest, EmptyTextAndEmptyBlobAreValuesNotNull) {
  auto st = prepare("SELECT '' AS t, x'' AS b");
  auto got = query_row(st, {}, [](const Row& row) -> SqlResult<std::vector<std::string>> {
    return std::vector<std::string>{"[" + read_as<std::string>(row, 0) + "]",
                                    "[" + read_as<std::optional<std::string>>(row, 0) + "]",
                                    "[" + read_as<Blob>(row, 1) + "]",
                                    "[" + read_as<std::optional<Blob>>(row, 1) + "]",
                                    read_as<SqlValue>(row, 0),
                                    read_as<SqlValue>(row, 1)};
  });
  ASSERT_TRUE(got) << got.error().text;
  EXPECT_EQ(*got, (std::vector<std::string>{"[]", "[]", "[]", "[]", "text ", "blob "}));
}

// Takes both ends of the 32-bit range and the first value outside each. The check has to come
// before narrowing: 4294967296 cut to 32 bits would be 0, a valid-looking value. The error shows
// the full 64-bit number.
TEST_F(SqliteColumnTest, UnsignedThirtyTwoBitRange) {
  auto st = prepare("SELECT ?1");
  struct Case {
    int64_t value;
    std::string expected;
  };
  const Case cases[] = {
      {0, "0"},
      {4294967295, "4294967295"},
      {-1, "OutOfRange: Integer -1 out of range at index 0"},
      {4294967296, "OutOfRange: Integer 4294967296 out of range at index 0"},
      {std::numeric_limits<int64_t>::min(), "OutOfRange: Integer -9223372036854775808 out of range at index 0"},
  };
  for (const auto& c : cases) {
    auto got = query_row(st, {c.value}, [](const Row& row) -> SqlResult<std::vector<std::string>> {
      return std::vector<std::string>{read_as<uint32_t>(row, 0), read_as<std::optional<uint32_t>>(row, 0)};
    });
    ASSERT_TRUE(got) << got.error().text;
    // Both reads give the same text: an integer that does not fit is an error for the optional
    // type as well, not an absent value.
    EXPECT_EQ(*got, (std::vector<std::string>{c.expected, c.expected})) << c.value;
  }
}

TEST_F(SqliteColumnTest, BooleanIsFalseOnlyForZero) {
  auto st = prepare("SELECT ?1 AS flag");
  // The smallest 64-bit integer has its low 32 bits all zero, so reading it through a 32-bit
  // integer would make it false. It is here to hold the read to the full width.
  const std::pair<int64_t, std::string> cases[] = {
      {0, "false"}, {1, "true"}, {2, "true"}, {-1, "true"}, {std::numeric_limits<int64_t>::min(), "true"}};
  for (const auto& [value, expected] : cases) {
    auto got = query_row(st, {value}, [](const Row& row) -> SqlResult<std::string> { return read_as<bool>(row, 0); });
    ASSERT_TRUE(got) << got.error().text;
    EXPECT_EQ(*got, expected) << value;
  }
  // NULL is not a quiet false: without an optional type it is refused like any other wrong class.
  auto null = query_row(st, {nullptr}, column<bool>(0));
  EXPECT_EQ(error_of(null), wrong("Null", 0, "flag"));
}

// The problem a text's bytes have, if any, is the one the sequence-by-sequence walk finds first,
// wherever plain ASCII bytes stand around it.
TEST(Utf8Problem, NamesTheFirstBadSequenceAfterAnyRunOfPlainBytes) {
  // One literal is split before "d" because a hex escape takes all the hex digits that follow, and
  // "d" is one. In that case "abc" fills 0 to 2, the two-byte character 3 and 4, and "d" 5, so the
  // stray byte is at 6. The case with 26 plain bytes puts the problem well past the start of a
  // long ASCII run.
  const struct {
    std::string bytes;
    std::optional<std::string> problem;
  } cases[] = {
      {"", std::nullopt},
      {"plain ascii only", std::nullopt},
      {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80 end", std::nullopt},
      {"\xFF", "invalid utf-8 sequence of 1 bytes from index 0"},
      {"abc\xFF", "invalid utf-8 sequence of 1 bytes from index 3"},
      {"abc\xC3\xA9" "d\x80", "invalid utf-8 sequence of 1 bytes from index 6"},
      {"a\xE2\x28\xA1", "invalid utf-8 sequence of 1 bytes from index 1"},
      {"ab\xE2\x82", "incomplete utf-8 byte sequence from index 2"},
      {"0123456789abcdef0123456789\xC0\xAF", "invalid utf-8 sequence of 1 bytes from index 26"},
      {"x\xED\xA0\x80y", "invalid utf-8 sequence of 1 bytes from index 1"},
      {"ok\x7F\xF4\x90\x80\x80", "invalid utf-8 sequence of 1 bytes from index 3"},
  };
  for (const auto& c : cases) {
    // The walk over every sequence, plain bytes included, as the oracle.
    std::optional<std::string> walked;
    // Viewed as unsigned char so that bytes from 0x80 up are not negative where plain char is
    // signed.
    const auto* b = reinterpret_cast<const unsigned char*>(c.bytes.data());
    // The loop moves on at its end by the width of the sequence just accepted. Empty input never
    // enters it and leaves no problem.
    for (size_t i = 0; i < c.bytes.size();) {
      // The length given is what remains from i, which lets the checker tell a sequence cut off by
      // the end from one broken by a wrong byte.
      const platform::Utf8Sequence seq = platform::check_utf8_sequence(b + i, c.bytes.size() - i);
      if (seq.incomplete) {
        walked = fmt::format("incomplete utf-8 byte sequence from index {}", i);
        break;
      }
      // A width of zero marks an invalid sequence. The loop must stop here, since adding zero to i
      // would repeat the same position for ever.
      if (seq.width == 0) {
        walked = fmt::format("invalid utf-8 sequence of {} bytes from index {}", seq.bad_length, i);
        break;
      }
      i += seq.width;
    }
    // Two comparisons on purpose: the table pins the exact wording and index, and the walk pins
    // agreement with the platform's checker, so a mistake common to both implementations still
    // meets the table.
    EXPECT_EQ(utf8_problem(c.bytes), c.problem) << c.bytes;
    EXPECT_EQ(utf8_problem(c.bytes), walked) << c.bytes;
  }
}

TEST_F(SqliteColumnTest, TextThatIsNotUtf8FailsWithItsPosition) {
  // The cast takes the blob's bytes as text without checking them, which gives a stored text that
  // is not UTF-8. The two leading columns make the positions differ: in the expected message the
  // first index is the byte within the text, the second the column.
  auto st = prepare("SELECT 1, 2, CAST(x'FF' AS TEXT) AS t");
  const std::string expected = "Utf8: invalid utf-8 sequence of 1 bytes from index 0 at index 2";
  EXPECT_EQ(error_of(query_row(st, {}, column<std::string>(2))), expected);
  EXPECT_EQ(error_of(query_row(st, {}, column<std::optional<std::string>>(2))), expected);
  EXPECT_EQ(error_of(query_row(st, {}, column<SqlValue>(2))), expected);
  // Read as a blob, a Text is still a Text, not bytes.
  auto bytes = query_row(st, {}, [](const Row& row) { return row.get<Blob>(2); });
  EXPECT_EQ(error_of(bytes), wrong("Text", 2, "t"));

  // Bytes bound as text are not checked on the way in, only when read back.
  auto echo = prepare("SELECT ?1 AS v");
  // The byte 0xE2 opens a three-byte sequence and only two of the three are there, so the text is
  // incomplete from index 2, where that sequence starts, rather than invalid.
  const std::string bad = "ok\xE2\x82";
  EXPECT_EQ(error_of(query_row(echo, {bad}, column<std::string>(0))),
            "Utf8: incomplete utf-8 byte sequence from index 2 at index 0");
}

TEST_F(SqliteColumnTest, WrongTypeNamesTheColumnAsSqliteDoes) {
  exec("CREATE TABLE log(seq INTEGER PRIMARY KEY, v TEXT)");
  // With no AS, SQLite names the column after the expression, which is why the error further down
  // carries "max(seq)" as the name.
  auto st = prepare("SELECT max(seq) FROM log");
  // An aggregate over nothing yields one row holding NULL: no no-rows error.
  auto absent = query_row(st, {}, column<std::optional<int64_t>>(0));
  ASSERT_TRUE(absent) << absent.error().text;
  EXPECT_EQ(*absent, std::nullopt);
  auto optional_row = query_row_optional(st, {}, column<std::optional<int64_t>>(0));
  ASSERT_TRUE(optional_row) << optional_row.error().text;
  // Two layers of absence meet here. The outer optional says whether a row came, the inner one
  // whether its column was NULL; this row exists and holds NULL, so the outer is present and the
  // inner empty.
  ASSERT_TRUE(optional_row->has_value());
  EXPECT_EQ(**optional_row, std::nullopt);
  // The same row read without the inner optional is a wrong-type error, not a no-rows error.
  EXPECT_EQ(error_of(query_row(st, {}, column<int64_t>(0))), wrong("Null", 0, "max(seq)"));

  auto text = prepare("SELECT NULL AS value");
  EXPECT_EQ(error_of(query_row(text, {}, column<std::string>(0))),
            "WrongType: Invalid column type Null at index: 0, name: value");
  auto column_index = prepare("SELECT 1 AS a, 2 AS b");
  EXPECT_EQ(error_of(query_row(column_index, {}, column<int64_t>(3))), "ColumnIndex: Invalid column index: 3");
  // With two columns, position 2 is the first one past the row, so this covers the exact boundary.
  EXPECT_EQ(error_of(query_row(column_index, {}, column<SqlValue>(2))), "ColumnIndex: Invalid column index: 2");
}

// ---- UTF-8 checking ----

TEST(SqliteUtf8Test, FirstProblemIsReported) {
  struct Case {
    std::string bytes;
    std::optional<std::string> problem;
  };
  // The byte count reported is the length of the part that was still a good beginning. E2 82
  // followed by "A" gives 2 and F0 9F 98 followed by "A" gives 3, while a lead byte refused at
  // once gives 1.
  const std::string invalid = "invalid utf-8 sequence of ";
  // E0 80 is invalid although the input ends there, because 80 may never follow E0; E0 A0 could
  // still be completed and is therefore incomplete. The literals are split before "A" because it
  // is a hex digit and the escape would take it in.
  const Case cases[] = {
      {"", std::nullopt},
      {"plain ascii", std::nullopt},
      {"\xC3\xA9t\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", std::nullopt},  // 2, 3 and 4 bytes
      {"\xF4\x8F\xBF\xBF", std::nullopt},                                 // U+10FFFF, the last one
      {"\xED\x9F\xBF", std::nullopt},                                     // U+D7FF, just below surrogates
      {"\xFF", invalid + "1 bytes from index 0"},
      {"ab\x80", invalid + "1 bytes from index 2"},            // a lone continuation byte
      {"\xC3\xA9\xFF", invalid + "1 bytes from index 2"},      // after a valid sequence
      {"\xC0\x80", invalid + "1 bytes from index 0"},          // overlong NUL
      {"\xC1\xBF", invalid + "1 bytes from index 0"},          // overlong
      {"\xE0\x80\x80", invalid + "1 bytes from index 0"},      // overlong 3 bytes
      {"\xF0\x80\x80\x80", invalid + "1 bytes from index 0"},  // overlong 4 bytes
      {"a\xED\xA0\x80", invalid + "1 bytes from index 1"},     // surrogate U+D800
      {"\xF4\x90\x80\x80", invalid + "1 bytes from index 0"},  // U+110000
      {"\xF5\x80\x80\x80", invalid + "1 bytes from index 0"},  // no such lead byte
      {"\xC3"
       "A",
       invalid + "1 bytes from index 0"},
      {"\xE2\x82"
       "A",
       invalid + "2 bytes from index 0"},
      {"x\xF0\x9F\x98"
       "A",
       invalid + "3 bytes from index 1"},
      {"\xE0\x80", invalid + "1 bytes from index 0"},  // broken before the end
      {"\xC3", "incomplete utf-8 byte sequence from index 0"},
      {"a\xE2\x82", "incomplete utf-8 byte sequence from index 1"},
      {"\xE0\xA0", "incomplete utf-8 byte sequence from index 0"},
      {"\xF0\x9F\x98", "incomplete utf-8 byte sequence from index 0"},
  };
  for (const auto& c : cases) {
    std::string shown;
    // The failure message shows the bytes in hex, since broken sequences would not print legibly.
    for (unsigned char ch : c.bytes) shown += fmt::format("{:02X} ", ch);
    EXPECT_EQ(utf8_problem(c.bytes), c.problem) << shown;
  }
}

// ---- binding ----

using SqliteBindTest = SqliteTest;

// Both columns use ?1, so one bound value feeds them. typeof gives the class SQLite stored and
// quote the value as an SQL literal, which separates NULL from '' and X''.
TEST_F(SqliteBindTest, ValuesBindByPositionWithTheirClass) {
  auto st = prepare("SELECT typeof(?1), quote(?1)");
  // Param keeps views of texts and bytes, not copies, so the values in the table need named
  // sources that live until the last query has bound them.
  const std::string empty;
  // This view has a null data pointer. SQLite binds NULL when given a null text pointer, so the
  // layer must handle the case for the result to be an empty text.
  const std::string_view null_view;
  const std::optional<std::string> no_text, empty_text = std::string();
  const std::optional<std::string_view> no_view;
  // An empty vector may also have a null data pointer; the expected class is still blob, not null.
  const Blob no_bytes, bytes = {0x01, 0xFF};
  const SqlValue any_null, any_int = int64_t{7}, any_real = 1.5, any_text = std::string("a'b"), any_blob = Blob{0xAB};
  struct Case {
    const char* name;
    Param value;
    std::string type, quoted;
  };
  const Case cases[] = {
      {"empty string", empty, "text", "''"},
      {"null string_view", null_view, "text", "''"},
      {"empty literal", "", "text", "''"},
      {"present empty optional", empty_text, "text", "''"},
      {"absent optional text", no_text, "null", "NULL"},
      {"absent optional view", no_view, "null", "NULL"},
      {"nullopt", std::nullopt, "null", "NULL"},
      {"nullptr", nullptr, "null", "NULL"},
      {"integer", int64_t{42}, "integer", "42"},
      {"smallest integer", std::numeric_limits<int64_t>::min(), "integer", "-9223372036854775808"},
      {"bool", true, "integer", "1"},
      {"real", 2.5, "real", "2.5"},
      {"empty blob", no_bytes, "blob", "X''"},
      {"blob", bytes, "blob", "X'01FF'"},
      {"any null", any_null, "null", "NULL"},
      {"any integer", any_int, "integer", "7"},
      {"any real", any_real, "real", "1.5"},
      {"any text", any_text, "text", "'a''b'"},
      {"any blob", any_blob, "blob", "X'AB'"},
  };
  for (const auto& c : cases) {
    // Errors of the two reads are passed on, so a failed read ends as the query's error instead of
    // an access to a missing value.
    auto got = query_row(st, {c.value}, [](const Row& row) -> SqlResult<std::pair<std::string, std::string>> {
      auto type = row.get<std::string>(0);
      auto quoted = row.get<std::string>(1);
      if (!type) return std::unexpected(type.error());
      if (!quoted) return std::unexpected(quoted.error());
      return std::pair(*type, *quoted);
    });
    ASSERT_TRUE(got) << c.name << ": " << got.error().text;
    EXPECT_EQ(got->first, c.type) << c.name;
    EXPECT_EQ(got->second, c.quoted) << c.name;
  }
}

TEST_F(SqliteBindTest, EmptyTextIsNotNullButAbsentTextIs) {
  auto st = prepare("SELECT ?1 IS NULL");
  const std::optional<std::string> absent;
  // Comparing the result directly with a bool holds only when it contains a value and that value
  // matches, so a failed query fails the check too.
  EXPECT_EQ(query_row(st, {""}, column<bool>(0)), false);
  // The temporary string lives until the end of the whole expression, so the view inside Param is
  // valid for the entire call.
  EXPECT_EQ(query_row(st, {std::string()}, column<bool>(0)), false);
  EXPECT_EQ(query_row(st, {absent}, column<bool>(0)), true);
}

TEST_F(SqliteBindTest, TextIsCopiedAtBindingAndKeepsEmbeddedNul) {
  auto st = prepare("SELECT ?1");
  // The length is given because construction from the literal alone would stop at the NUL after
  // "be".
  std::string text("be\0re", 5);
  const Param params[] = {text};
  // Bound and stepped by hand because the read forms do both in one call, leaving no moment to
  // change the source text in between.
  ASSERT_TRUE(bind_params(st, params));
  text.assign("AFTER");  // same length: the old buffer is overwritten in place
  auto step = sqlite_rows_next(st);
  ASSERT_TRUE(step && *step);
  auto got = Row(st.raw()).get<std::string>(0);
  ASSERT_TRUE(got) << got.error().text;
  EXPECT_EQ(*got, std::string("be\0re", 5));
  // Having stepped by hand, the test must also reset by hand; nothing else here would take the
  // statement off its row.
  ASSERT_TRUE(reset_statement(st));
}

TEST_F(SqliteBindTest, ParameterCountMustMatch) {
  auto st = prepare("SELECT ?1, ?2");
  const std::string got = "ParameterCount: Wrong number of parameters passed to query. Got ";
  struct Case {
    std::vector<Param> values;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {{}, got + "0, needed 2"},
      {{"a"}, got + "1, needed 2"},
      {{"a", "b"}, "no error"},
      {{"a", "b", "c"}, got + "3, needed 2"},
      {{"a", "b", "c", "d", "e"}, got + "3, needed 2"},  // counted only to one past the parameters
  };
  for (const auto& c : cases) {
    // Reads the second column, so the one case with the right count also shows that both values
    // were accepted.
    auto r = query_row(st, Params(c.values), column<std::string>(1));
    EXPECT_EQ(error_of(r), c.expected) << c.values.size() << " values";
    // A refused count goes through the same reset as other failures, so the statement is ready for
    // the next case.
    EXPECT_FALSE(mid_step(st));
  }
  auto none = prepare("SELECT 1");
  EXPECT_EQ(error_of(query_row(none, {1}, column<int64_t>(0))), got + "1, needed 0");
}

TEST_F(SqliteBindTest, WrongCountFailsBeforeAnyStep) {
  exec("CREATE TABLE t(x, y)");
  // SQLite performs the insert during the first step, before it gives out the RETURNING row. A
  // single step would therefore leave a row in the table and be caught by the final count.
  auto ins = prepare("INSERT INTO t VALUES (?1, ?2) RETURNING x");
  EXPECT_EQ(error_of(query_row(ins, {1}, column<int64_t>(0))),
            "ParameterCount: Wrong number of parameters passed to query. Got 1, needed 2");
  // Four values are given and the message says three: counting stops at one more than the two
  // parameters.
  auto rows = query_rows(ins, {1, 2, 3, 4}, column<int64_t>(0));
  EXPECT_EQ(error_of(rows), "ParameterCount: Wrong number of parameters passed to query. Got 3, needed 2");
  auto run = prepare("INSERT INTO t VALUES (?1, ?2)");
  EXPECT_EQ(error_of(run_prepared_statement(run)),
            "ParameterCount: Wrong number of parameters passed to query. Got 0, needed 2");
  EXPECT_EQ(count("t"), 0);
}

TEST_F(SqliteBindTest, RefusedBindingIsTheSqliteFailure) {
  auto st = prepare("SELECT ?1");
  sqlite3_limit(conn.handle(), SQLITE_LIMIT_LENGTH, 30);  // SQLite's smallest length limit
  // A limit of -1 changes nothing and returns the current value, so this confirms that the lower
  // limit is in force before the test relies on it.
  ASSERT_EQ(sqlite3_limit(conn.handle(), SQLITE_LIMIT_LENGTH, -1), 30);
  // One character over the limit, so the failure comes from SQLite's binding call and not from the
  // parameter count.
  auto r = query_row(st, {std::string(31, 'x')}, column<std::string>(0));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, SqliteErrorKind::Sqlite);
  EXPECT_EQ(r.error().code, SQLITE_TOOBIG);
  EXPECT_EQ(r.error().text, sqlite3_errstr(SQLITE_TOOBIG));
  EXPECT_FALSE(mid_step(st));
  // A text of exactly the limit is accepted, and the same statement works after the refused
  // binding.
  EXPECT_EQ(query_row(st, {std::string(30, 'x')}, column<std::string>(0)), std::string(30, 'x'));
}

// ---- preparing ----

using SqlitePrepareTest = SqliteTest;

TEST_F(SqlitePrepareTest, OnlyOneStatementMayBeGiven) {
  struct Case {
    const char* sql;
    std::string expected;  // "" when it prepares
  };
  // After the first statement, blanks, comments and lone semicolons are allowed. A second
  // statement is refused, and when the text after the first does not even compile, SQLite's syntax
  // error is the one reported.
  const Case cases[] = {
      {"SELECT 7", ""},
      {"SELECT 7;", ""},
      {"SELECT 7;  \n\t", ""},
      {"SELECT 7; -- the rest is a comment", ""},
      {"SELECT 7; /* a block comment */ ", ""},
      {"SELECT 7 /* inside */ ; ;;", ""},
      {"SELECT 7; SELECT 8", "SeveralStatements: Multiple statements provided"},
      {"SELECT 7;\n-- comment\nSELECT 8;", "SeveralStatements: Multiple statements provided"},
      {"SELECT 7; ; SELECT 8", "SeveralStatements: Multiple statements provided"},
      {"SELECT 7; SELEC 8", "Sqlite: near \"SELEC\": syntax error"},
      {"SELEC 7", "Sqlite: near \"SELEC\": syntax error"},
  };
  for (const auto& c : cases) {
    // Both ways of preparing must accept and refuse the same texts with the same errors.
    for (bool cached : {false, true}) {
      auto st = cached ? prepare_sql_cached(conn, c.sql) : prepare_sql(conn, c.sql);
      if (c.expected.empty()) {
        ASSERT_TRUE(st) << c.sql << ": " << st.error().text;
        EXPECT_EQ(query_row(*st, {}, column<int64_t>(0)), 7) << c.sql;
      } else {
        EXPECT_EQ(error_of(st), c.expected) << c.sql << (cached ? " (cached)" : "");
      }
    }
  }
  // A failed preparation leaves nothing behind: the only statements alive are the cached ones.
  EXPECT_EQ(conn.cached_statement_count(), 5u);  // two of the texts trim to the same key
  EXPECT_EQ(live_statements(conn).size(), conn.cached_statement_count());
}

// Covers a failure at preparation and one while running, then shows that the statement can be run
// again after the second.
TEST_F(SqlitePrepareTest, SqliteFailureCarriesItsCodeAndMessage) {
  auto st = prepare_sql(conn, "SELECT * FROM missing");
  ASSERT_FALSE(st);
  EXPECT_EQ(describe(st.error()), "Sqlite: no such table: missing");
  EXPECT_EQ(st.error().code, SQLITE_ERROR);
  EXPECT_FALSE(st.error().is_busy());

  exec("CREATE TABLE u(x UNIQUE); INSERT INTO u VALUES (1)");
  auto ins = prepare("INSERT INTO u VALUES (?1)");
  auto dup = run_prepared_statement(ins, {1});
  ASSERT_FALSE(dup);
  EXPECT_EQ(describe(dup.error()), "Sqlite: UNIQUE constraint failed: u.x");
  // This is the extended code. The primary constraint code alone would not say which kind of
  // constraint was broken.
  EXPECT_EQ(dup.error().code, SQLITE_CONSTRAINT_UNIQUE);
  // The failed run left the statement reset and usable.
  EXPECT_FALSE(mid_step(ins));
  EXPECT_EQ(run_prepared_statement(ins, {2}), 1);
}

// ---- errors ----

TEST(SqliteErrorTest, CodeWithoutMessageUsesSqlitesDescription) {
  // With no connection there is nowhere to take a message from, so the text is built from the
  // number and SQLite's standard description.
  auto e = SqliteError::from_code(nullptr, SQLITE_BUSY);
  EXPECT_EQ(e.kind, SqliteErrorKind::Sqlite);
  EXPECT_EQ(e.code, SQLITE_BUSY);
  EXPECT_EQ(e.text, fmt::format("Error code 5: {}", sqlite3_errstr(SQLITE_BUSY)));

  // A connection whose last failure is another one has no message for this code.
  auto conn = Connection::open_read_write(":memory:");
  ASSERT_TRUE(conn);
  auto other = SqliteError::from_code(conn->handle(), SQLITE_CONSTRAINT_UNIQUE);
  // 2067 is 8 * 256 + 19: the low byte is the primary constraint code and the rest tells that it
  // was a unique one.
  EXPECT_EQ(other.text, fmt::format("Error code 2067: {}", sqlite3_errstr(SQLITE_CONSTRAINT_UNIQUE)));
}

TEST(SqliteErrorTest, BusyMeansPrimaryCodeBusyOrLocked) {
  struct Case {
    SqliteErrorKind kind;
    int code;
    bool busy;
  };
  // The primary code is the low byte of the extended one. BUSY_SNAPSHOT is 517 = 2 * 256 + 5 and
  // counts as busy; IOERR_LOCK is 15 * 256 + 10 and does not, whatever its name suggests. The last
  // case has a busy code under another kind, so the kind must be checked as well.
  const Case cases[] = {
      {SqliteErrorKind::Sqlite, SQLITE_BUSY, true},
      {SqliteErrorKind::Sqlite, SQLITE_LOCKED, true},
      {SqliteErrorKind::Sqlite, SQLITE_BUSY_SNAPSHOT, true},
      {SqliteErrorKind::Sqlite, SQLITE_BUSY_TIMEOUT, true},
      {SqliteErrorKind::Sqlite, SQLITE_LOCKED_SHAREDCACHE, true},
      {SqliteErrorKind::Sqlite, SQLITE_ERROR, false},
      {SqliteErrorKind::Sqlite, SQLITE_CONSTRAINT_UNIQUE, false},
      {SqliteErrorKind::Sqlite, SQLITE_IOERR_LOCK, false},  // 3850: low byte is IOERR
      {SqliteErrorKind::NoRows, SQLITE_BUSY, false},
  };
  for (const auto& c : cases) {
    SqliteError e{c.kind, c.code, "x"};
    EXPECT_EQ(e.is_busy(), c.busy) << c.code;
  }
}

TEST(SqliteErrorTest, WriterHeldByAnotherConnectionIsBusy) {
  // A file is needed because two plain ":memory:" connections would each have their own database.
  // The directory is declared first and so destroyed last, after both connections are gone.
  tw::testing::TempDir dir;
  const std::string path = (dir / "busy.sqlite").string();
  auto a = Connection::open_read_write(path);
  auto b = Connection::open_read_write(path);
  ASSERT_TRUE(a && b);
  // The table is created before the transaction begins, so it is committed and the other
  // connection can prepare against it. BEGIN IMMEDIATE takes the write lock at once rather than at
  // the first write.
  ASSERT_TRUE(a->execute_batch("CREATE TABLE t(x); BEGIN IMMEDIATE; INSERT INTO t VALUES (1)"));
  EXPECT_TRUE(a->in_transaction());
  // With a timeout of zero the second writer fails straight away instead of waiting for a lock
  // this test releases only later.
  ASSERT_TRUE(b->set_busy_timeout(0));
  auto st = prepare_sql(*b, "INSERT INTO t VALUES (2)");
  ASSERT_TRUE(st) << st.error().text;
  auto r = run_prepared_statement(*st);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, SqliteErrorKind::Sqlite);
  EXPECT_TRUE(r.error().is_busy()) << r.error().code << " " << r.error().text;
  ASSERT_TRUE(a->execute_batch("COMMIT"));
  // The same statement succeeds once the lock is gone, so the busy failure left it reset and ready
  // for a retry.
  EXPECT_EQ(run_prepared_statement(*st), 1);
}

// ---- read forms ----

using SqliteQueryTest = SqliteTest;

TEST_F(SqliteQueryTest, NoRowIsAnErrorOrAbsent) {
  exec("CREATE TABLE t(x TEXT); INSERT INTO t VALUES ('a')");
  auto st = prepare("SELECT x FROM t WHERE x = ?1");
  auto missing = query_row(st, {"zz"}, column<std::string>(0));
  EXPECT_EQ(error_of(missing), "NoRows: Query returned no rows");
  auto absent = query_row_optional(st, {"zz"}, column<std::string>(0));
  ASSERT_TRUE(absent) << absent.error().text;
  EXPECT_EQ(*absent, std::nullopt);
  auto present = query_row_optional(st, {"a"}, column<std::string>(0));
  ASSERT_TRUE(present) << present.error().text;
  EXPECT_EQ(*present, std::optional<std::string>("a"));

  // Every error other than the missing row stays an error.
  EXPECT_EQ(error_of(query_row_optional(st, {"a"}, column<int64_t>(0))), wrong("Text", 0, "x"));
  EXPECT_EQ(error_of(query_row_optional(st, {}, column<std::string>(0))),
            "ParameterCount: Wrong number of parameters passed to query. Got 0, needed 1");
  // The smallest 64-bit integer has no positive counterpart, so abs fails with an overflow. The
  // statement prepares and the failure comes when it is stepped.
  auto broken = prepare("SELECT abs(-9223372036854775808)");
  EXPECT_EQ(error_of(query_row_optional(broken, {}, column<int64_t>(0))), "Sqlite: integer overflow");
}

TEST_F(SqliteQueryTest, OneRowReadsOnlyTheFirstRowAndResets) {
  exec("CREATE TABLE t(x INTEGER); INSERT INTO t VALUES (3), (1), (2)");
  auto st = prepare("SELECT x FROM t ORDER BY x");
  // Repeated because one read would not show a missing reset: a statement left on its first row
  // would go on to 2 in the next round.
  for (int round = 0; round < 3; ++round) {
    EXPECT_EQ(query_row(st, {}, column<int64_t>(0)), 1);
    EXPECT_FALSE(mid_step(st));
  }
  // The second row would fail; it is never stepped onto.
  auto second_fails = prepare("SELECT 1 UNION ALL SELECT abs(-9223372036854775808)");
  EXPECT_EQ(query_row(second_fails, {}, column<int64_t>(0)), 1);
  auto first = query_row_optional(second_fails, {}, column<int64_t>(0));
  ASSERT_TRUE(first) << first.error().text;
  EXPECT_EQ(*first, std::optional<int64_t>(1));
  // The list form has to step to the end, so it meets the failing second row and returns that
  // error without the first value.
  EXPECT_EQ(error_of(query_rows(second_fails, {}, column<int64_t>(0))), "Sqlite: integer overflow");
  EXPECT_FALSE(mid_step(second_fails));

  // A mapper error is the result, and the statement is reset all the same.
  EXPECT_EQ(error_of(query_row(st, {}, column<std::string>(0))), wrong("Integer", 0, "x"));
  EXPECT_FALSE(mid_step(st));
}

// The rows go in while the table still allows NULL. The stored declaration is then rewritten, and
// RESET makes SQLite reload the schema, so the check judges the existing rows by the new
// declaration.
TEST_F(SqliteQueryTest, QuickCheckWithSeveralProblemsGivesTheFirst) {
  // Declare NOT NULL after the fact, so that the check finds rows breaking it in two columns.
  exec(
      "CREATE TABLE t(x, y);"
      "INSERT INTO t VALUES (NULL, 1), (1, NULL);"
      "PRAGMA writable_schema = ON;"
      "UPDATE sqlite_schema SET sql = 'CREATE TABLE t(x NOT NULL, y NOT NULL)' WHERE name = 't';"
      "PRAGMA writable_schema = RESET;");
  std::vector<std::string> all;
  {
    auto st = prepare("PRAGMA quick_check");
    auto rows = query_rows(st, {}, column<std::string>(0));
    ASSERT_TRUE(rows) << rows.error().text;
    all = *rows;
  }
  // These two preconditions give the last comparison its meaning: with one problem, or two equal
  // ones, it could not tell the first row from another.
  ASSERT_GE(all.size(), 2u);
  ASSERT_NE(all[0], all[1]);
  auto st = prepare("PRAGMA quick_check");
  EXPECT_EQ(query_row(st, {}, column<std::string>(0)), all[0]);
  EXPECT_FALSE(mid_step(st));
}

TEST_F(SqliteQueryTest, MapperReadsColumnsInAnyOrderAndAddsCallerValues) {
  struct Item {
    std::string name;
    int64_t n;
    std::string note;
  };
  exec("CREATE TABLE t(skip, n, name); INSERT INTO t VALUES (x'00', 4, 'four'), (x'00', 5, 'five')");
  auto st = prepare("SELECT skip, n, name FROM t ORDER BY n");
  const std::string note = "given";
  // The mapper may hold note by reference because query_rows calls it before returning and does
  // not keep it.
  auto items = query_rows(st, {}, [&](const Row& row) -> SqlResult<Item> {
    // The last column is read before the middle one and the blob column not at all; a column that
    // is not read cannot cause a type error.
    auto name = row.get<std::string>(2);
    if (!name) return std::unexpected(name.error());
    auto n = row.get<int64_t>(1);
    if (!n) return std::unexpected(n.error());
    return Item{*name, *n, note};
  });
  ASSERT_TRUE(items) << items.error().text;
  ASSERT_EQ(items->size(), 2u);
  EXPECT_EQ((*items)[0].name, "four");
  EXPECT_EQ((*items)[1].n, 5);
  EXPECT_EQ((*items)[1].note, "given");
}

TEST_F(SqliteQueryTest, ListReadsKeepOrderSetsAndLaterMapValues) {
  auto st = prepare("SELECT column1, column2 FROM (VALUES ('b', 1), ('a', 2), ('b', 3), ('c', 4))");
  auto list = query_rows(st, {}, column<std::string>(0));
  ASSERT_TRUE(list) << list.error().text;
  EXPECT_EQ(*list, (std::vector<std::string>{"b", "a", "b", "c"}));
  EXPECT_FALSE(mid_step(st));

  // A set has neither push_back nor insert_or_assign, so values go in with insert and the second
  // "b" is dropped: four rows give three elements.
  auto set = query_rows_into<std::set<std::string>>(st, {}, column<std::string>(0));
  ASSERT_TRUE(set) << set.error().text;
  EXPECT_EQ(*set, (std::set<std::string>{"a", "b", "c"}));

  auto pairs = prepare("SELECT column1, column2 FROM (VALUES ('a', 1), ('b', 2), ('a', 3))");
  // Pairs go into a map by insert_or_assign, so for key "a" the 1 of the first row is replaced by
  // the 3 of the last. A plain insert would have kept the 1.
  auto map = query_rows_into<std::map<std::string, int64_t>>(
      pairs, {}, [](const Row& row) -> SqlResult<std::pair<std::string, int64_t>> {
        auto k = row.get<std::string>(0);
        if (!k) return std::unexpected(k.error());
        auto v = row.get<int64_t>(1);
        if (!v) return std::unexpected(v.error());
        return std::pair(*k, *v);
      });
  ASSERT_TRUE(map) << map.error().text;
  EXPECT_EQ(*map, (std::map<std::string, int64_t>{{"a", 3}, {"b", 2}}));
  EXPECT_FALSE(mid_step(pairs));

  // Values bound to a list read, through a span.
  auto filtered = prepare("SELECT column1 FROM (VALUES ('x'), ('y'), ('x')) WHERE column1 = ?1");
  // query_rows_into has no overload for a braced list of values, so they are held in a named array
  // that converts to a span.
  const Param want[] = {"x"};
  auto xs = query_rows_into<std::set<std::string>>(filtered, want, column<std::string>(0));
  ASSERT_TRUE(xs) << xs.error().text;
  EXPECT_EQ(*xs, (std::set<std::string>{"x"}));
}

TEST_F(SqliteQueryTest, ListReadWithoutRowsIsEmpty) {
  // The condition is false for any row, so the statement has columns but yields nothing.
  auto st = prepare("SELECT 'k', 1 WHERE 0");
  auto list = query_rows(st, {}, column<std::string>(0));
  ASSERT_TRUE(list) << list.error().text;
  EXPECT_TRUE(list->empty());
  auto set = query_rows_into<std::set<std::string>>(st, {}, column<std::string>(0));
  ASSERT_TRUE(set) << set.error().text;
  EXPECT_TRUE(set->empty());
  // With no rows the mapper is never called; it is here to give the element type. An empty
  // container is a success, unlike the no-rows error of query_row.
  auto map = query_rows_into<std::map<std::string, int64_t>>(
      st, {}, [](const Row&) -> SqlResult<std::pair<std::string, int64_t>> { return std::pair(std::string(), 0); });
  ASSERT_TRUE(map) << map.error().text;
  EXPECT_TRUE(map->empty());
}

TEST_F(SqliteQueryTest, ListReadStopsAtTheFirstMapperErrorAndReturnsNoRows) {
  auto st = prepare("SELECT column1 AS v FROM (VALUES ('a'), ('b'), (NULL), ('d'))");
  int calls = 0;
  auto rows = query_rows(st, {}, [&](const Row& row) {
    ++calls;
    return row.get<std::string>(0);
  });
  EXPECT_EQ(error_of(rows), wrong("Null", 0, "v"));
  // Two good rows, then the NULL: the third call fails and the fourth row is never mapped. The two
  // values already collected are thrown away with the container.
  EXPECT_EQ(calls, 3);
  EXPECT_FALSE(mid_step(st));

  calls = 0;
  auto map = query_rows_into<std::map<std::string, int64_t>>(
      st, {}, [&](const Row& row) -> SqlResult<std::pair<std::string, int64_t>> {
        ++calls;
        auto k = row.get<std::string>(0);
        if (!k) return std::unexpected(k.error());
        // The value is only the running call number; the point is that the map form gives up its
        // partial contents in the same way.
        return std::pair(*k, int64_t{calls});
      });
  EXPECT_EQ(error_of(map), wrong("Null", 0, "v"));
  EXPECT_EQ(calls, 3);
}

TEST_F(SqliteQueryTest, RunForEffectCountsChangedRowsAndRefusesRows) {
  exec("CREATE TABLE t(x); INSERT INTO t VALUES (1), (2), (3)");
  auto del = prepare("DELETE FROM t WHERE x >= ?1");
  EXPECT_EQ(run_prepared_statement(del, {2}), 2);
  // The second run matches nothing and must give 0, not the 2 of the run before.
  EXPECT_EQ(run_prepared_statement(del, {2}), 0);
  EXPECT_FALSE(mid_step(del));
  auto ins = prepare("INSERT INTO t VALUES (?1)");
  EXPECT_EQ(run_prepared_statement(ins, {SqlValue(std::string("s"))}), 1);

  auto select = prepare("SELECT x FROM t");
  EXPECT_EQ(error_of(run_prepared_statement(select)),
            "ReturnedRow: Execute returned results - did you mean to call query?");
  EXPECT_FALSE(mid_step(select));
  // Rows must be left for this to test anything, since a delete without matches would return none.
  // At this point the table holds 1 and "s".
  auto returning = prepare("DELETE FROM t RETURNING x");
  EXPECT_EQ(error_of(run_prepared_statement(returning)),
            "ReturnedRow: Execute returned results - did you mean to call query?");
  EXPECT_FALSE(mid_step(returning));
}

// ---- the statement cache ----

using SqliteCacheTest = SqliteTest;

TEST_F(SqliteCacheTest, SameTrimmedTextReusesTheStatement) {
  sqlite3_stmt* first = nullptr;
  {
    auto st = prepare_sql_cached(conn, "SELECT ?1 + 1");
    ASSERT_TRUE(st) << st.error().text;
    // The handle is kept to recognise the statement later. It stays alive in the cache, so its
    // address cannot be given to a new one in the meantime.
    first = st->raw();
    EXPECT_EQ(query_row(*st, {1}, column<int64_t>(0)), 2);
    EXPECT_EQ(conn.cached_statement_count(), 0u);  // in use, not in the cache
  }
  EXPECT_EQ(conn.cached_statement_count(), 1u);
  // All three texts are the same once the outer blanks are cut, so each must come back as the
  // first statement, reset and ready for a new value.
  for (const char* sql : {"SELECT ?1 + 1", "  SELECT ?1 + 1\n", "\t\nSELECT ?1 + 1  "}) {
    auto st = prepare_sql_cached(conn, sql);
    ASSERT_TRUE(st) << st.error().text;
    EXPECT_EQ(st->raw(), first) << sql;
    EXPECT_FALSE(mid_step(*st));
    EXPECT_EQ(query_row(*st, {41}, column<int64_t>(0)), 42);
  }
  {
    auto other = prepare_sql_cached(conn, "SELECT ?1  + 1");  // inner blanks make another text
    ASSERT_TRUE(other);
    EXPECT_NE(other->raw(), first);
  }
  EXPECT_EQ(conn.cached_statement_count(), 2u);
  EXPECT_EQ(live_statements(conn).size(), 2u);
}

TEST_F(SqliteCacheTest, StatementDroppedMidStepComesBackReset) {
  const char* sql = "SELECT column1 FROM (VALUES (1), (2), (3))";
  {
    auto st = prepare_sql_cached(conn, sql);
    ASSERT_TRUE(st);
    // Stepped by hand to the first of three rows and then dropped there, which the read forms
    // never do.
    ASSERT_TRUE(bind_params(*st, {}));
    auto step = sqlite_rows_next(*st);
    ASSERT_TRUE(step && *step);
    ASSERT_TRUE(mid_step(*st));
  }
  auto again = prepare_sql_cached(conn, sql);
  ASSERT_TRUE(again);
  EXPECT_FALSE(mid_step(*again));
  auto all = query_rows(*again, {}, column<int64_t>(0));
  // If the statement had come back on its first row, the list would start at 2.
  EXPECT_EQ(all, (std::vector<int64_t>{1, 2, 3}));
}

// A cached statement carries its cache key through moves: wherever it is dropped, the next
// preparation of its text finds it, and each text is cached once.
TEST_F(SqliteCacheTest, MovedStatementsComeBackUnderTheirTexts) {
  sqlite3_stmt* one = nullptr;
  sqlite3_stmt* two = nullptr;
  {
    auto first = prepare_sql_cached(conn, "SELECT 1");
    auto second = prepare_sql_cached(conn, "SELECT 2");
    ASSERT_TRUE(first && second);
    one = first->raw();
    two = second->raw();
    // Goes through both the move constructor and move assignment, since the handle, the cache key
    // and the link to the connection must travel together in each.
    Statement moved(std::move(*first));
    Statement target = std::move(*second);
    target = std::move(moved);  // gives "SELECT 2" back and takes "SELECT 1"
    EXPECT_EQ(target.raw(), one);
    // Only "SELECT 2" has come back so far; target still holds "SELECT 1". The moved-from objects
    // own nothing and must add no entry when they are destroyed.
    EXPECT_EQ(conn.cached_statement_count(), 1u);
  }
  EXPECT_EQ(conn.cached_statement_count(), 2u);
  // The second round takes statements that the first round gave back, so the keys must also
  // survive an ordinary return to the cache.
  for (int round = 0; round < 2; ++round) {
    auto again_one = prepare_sql_cached(conn, "SELECT 1");
    auto again_two = prepare_sql_cached(conn, "SELECT 2");
    ASSERT_TRUE(again_one && again_two);
    EXPECT_EQ(again_one->raw(), one);
    EXPECT_EQ(again_two->raw(), two);
    EXPECT_EQ(query_row(*again_one, {}, column<int64_t>(0)), 1);
  }
  EXPECT_EQ(conn.cached_statement_count(), 2u);
  EXPECT_EQ(live_statements(conn).size(), 2u);
}

TEST_F(SqliteCacheTest, LeastRecentlyUsedGivesWayAtCapacity) {
  conn.set_statement_cache_capacity(2);
  // The statement is dropped when the lambda ends, so each call is one complete take, run and
  // return.
  auto use = [&](const char* sql) {
    auto st = prepare_sql_cached(conn, sql);
    ASSERT_TRUE(st) << st.error().text;
    EXPECT_TRUE(query_row(*st, {}, column<int64_t>(0)));
  };
  use("SELECT 1");
  use("SELECT 2");
  // Using "SELECT 1" again makes it the more recent of the two, leaving "SELECT 2" as the one to
  // go when a third text arrives.
  use("SELECT 1");
  use("SELECT 3");  // SELECT 2 is the least recently used
  EXPECT_EQ(conn.cached_statement_count(), 2u);
  // The list of live statements shows that the evicted one was finalized, not merely forgotten by
  // the cache.
  EXPECT_EQ(live_statements(conn), (std::vector<std::string>{"SELECT 1", "SELECT 3"}));

  // Lowering the capacity takes effect at once, without waiting for the next statement to be
  // returned.
  conn.set_statement_cache_capacity(1);
  EXPECT_EQ(live_statements(conn), (std::vector<std::string>{"SELECT 3"}));

  // At capacity zero, statements can still be prepared and run; they are finalized on being
  // dropped.
  conn.set_statement_cache_capacity(0);
  use("SELECT 4");
  EXPECT_EQ(conn.cached_statement_count(), 0u);
  EXPECT_TRUE(live_statements(conn).empty());
}

TEST_F(SqliteCacheTest, SameTextTakenTwiceAtOnce) {
  exec("CREATE TABLE t(x INTEGER); INSERT INTO t VALUES (1), (2), (3)");
  const char* sql = "SELECT x FROM t ORDER BY x";
  {
    auto outer = prepare_sql_cached(conn, sql);
    ASSERT_TRUE(outer);
    ASSERT_TRUE(bind_params(*outer, {}));
    ASSERT_EQ(sqlite_rows_next(*outer), true);
    EXPECT_EQ(Row(outer->raw()).get<int64_t>(0), 1);
    {
      // The first statement is out of the cache while in use, so the same text has to be compiled
      // again. Sharing one handle would reset the outer walk under its reader.
      auto inner = prepare_sql_cached(conn, sql);
      ASSERT_TRUE(inner);
      EXPECT_NE(inner->raw(), outer->raw());
      EXPECT_EQ(query_rows(*inner, {}, column<int64_t>(0)), (std::vector<int64_t>{1, 2, 3}));
      EXPECT_EQ(query_row(*inner, {}, column<int64_t>(0)), 1);
    }
    // The outer walk goes on where it was.
    ASSERT_EQ(sqlite_rows_next(*outer), true);
    EXPECT_EQ(Row(outer->raw()).get<int64_t>(0), 2);
  }
  // Two statements come back under one key and one entry remains; the live count shows that the
  // other was finalized.
  EXPECT_EQ(conn.cached_statement_count(), 1u);
  EXPECT_EQ(live_statements(conn).size(), 1u);
  auto later = prepare_sql_cached(conn, sql);
  ASSERT_TRUE(later);
  EXPECT_EQ(query_rows(*later, {}, column<int64_t>(0)), (std::vector<int64_t>{1, 2, 3}));
}

TEST_F(SqliteCacheTest, StatementsGivenBackOutOfOrderStayWithTheirTexts) {
  conn.set_statement_cache_capacity(3);
  const std::vector<std::string> texts = {"SELECT 1", "SELECT 2", "SELECT 3", "SELECT 4"};
  std::map<std::string, sqlite3_stmt*> previous;  // the statements of the round before
  // Each round takes three consecutive texts starting one further on: 1 2 3, then 2 3 4, then 3 4
  // 1, then 4 1 2. Two are therefore reused and one is compiled afresh in each round after the
  // first.
  for (size_t round = 0; round < 4; ++round) {
    std::map<std::string, sqlite3_stmt*> now;
    // Holds the round's statements so that all three are out at the same time and can be given
    // back in a chosen order.
    std::vector<Statement> out;
    for (size_t k = 0; k < 3; ++k) {
      const std::string& sql = texts[(round + k) % texts.size()];
      auto st = prepare_sql_cached(conn, sql);
      ASSERT_TRUE(st) << st.error().text;
      // Asks SQLite for the compiled text, so a statement filed under the wrong key is noticed
      // even when its handle looks plausible.
      EXPECT_EQ(std::string(sqlite3_sql(st->raw())), sql) << "round " << round;
      if (auto it = previous.find(sql); it != previous.end()) {
        EXPECT_EQ(st->raw(), it->second) << sql;
      }
      // "SELECT " is seven characters long, so what is left is the number the statement must
      // return.
      EXPECT_EQ(query_row(*st, {}, column<int64_t>(0)), std::stoll(sql.substr(7)));
      now[sql] = st->raw();
      out.push_back(std::move(*st));
    }
    // Only the text the round before took first and this round did not is still in the cache.
    EXPECT_EQ(conn.cached_statement_count(), round == 0 ? 0u : 1u);
    // Given back middle, last, first.
    for (size_t k : {size_t{1}, size_t{2}, size_t{0}}) out[k] = Statement();
    EXPECT_EQ(conn.cached_statement_count(), 3u);
    previous = std::move(now);
  }
  // Each round's text that the next round did not take was the one to give way.
  EXPECT_EQ(live_statements(conn), (std::vector<std::string>{"SELECT 1", "SELECT 2", "SELECT 4"}));
}

TEST_F(SqliteCacheTest, FailedPreparationCachesNothing) {
  // Covers a text whose first statement compiles but is refused for the second, and one that does
  // not compile at all; neither may leave an entry or a live statement.
  EXPECT_EQ(error_of(prepare_sql_cached(conn, "SELECT 1; SELECT 2")),
            "SeveralStatements: Multiple statements provided");
  EXPECT_FALSE(prepare_sql_cached(conn, "SELECT nope FROM nowhere"));
  EXPECT_EQ(conn.cached_statement_count(), 0u);
  EXPECT_TRUE(live_statements(conn).empty());
}

TEST(SqliteCacheLifetimeTest, StatementsMayOutliveTheirConnection) {
  // Held in an optional so that the connection can be destroyed in the middle of the test while
  // the statements are still in scope.
  std::optional<Connection> conn;
  {
    auto c = Connection::open_read_write(":memory:");
    ASSERT_TRUE(c);
    conn = std::move(*c);
  }
  auto cached = prepare_sql_cached(*conn, "SELECT 1");
  auto plain = prepare_sql(*conn, "SELECT 2");
  // This one is left on a row, so the connection goes away with a cached, a plain and a half-read
  // statement outstanding.
  auto walking = prepare_sql_cached(*conn, "SELECT column1 FROM (VALUES (1), (2))");
  ASSERT_TRUE(cached && plain && walking);
  ASSERT_EQ(sqlite_rows_next(*walking), true);
  {
    auto in_cache = prepare_sql_cached(*conn, "SELECT 3");
    ASSERT_TRUE(in_cache);
  }
  // Confirms that one statement is sitting in the cache itself, so destroying the connection also
  // has to deal with that one.
  ASSERT_EQ(conn->cached_statement_count(), 1u);
  conn.reset();
  // Dropping them now finalizes each one; none goes back to a cache that is gone.
  *cached = Statement();
  *plain = Statement();
  *walking = Statement();
}

TEST(SqliteCacheLifetimeTest, CachedStatementFollowsAMovedConnection) {
  auto c = Connection::open_read_write(":memory:");
  ASSERT_TRUE(c);
  Connection first = std::move(*c);
  auto st = prepare_sql_cached(first, "SELECT 1");
  ASSERT_TRUE(st);
  // A cached statement refers weakly to the shared state, not to the Connection object. Moving the
  // connection carries that state along, so the statement dropped afterwards still finds its
  // cache, now under the new owner.
  Connection second = std::move(first);
  *st = Statement();
  EXPECT_EQ(second.cached_statement_count(), 1u);
}

}  // namespace
}  // namespace tw::core

namespace tw::core {
namespace {

// SQLite's change counter is set by INSERT, UPDATE and DELETE and left alone by other statements.
// After the three-row insert it would still read 3 following CREATE TABLE, so the layer has to
// recognise that nothing was written.
TEST(SqliteRunPrepared, StatementThatWritesNothingChangedNoRows) {
  auto conn = Connection::open_read_write(":memory:");
  ASSERT_TRUE(conn);
  ASSERT_TRUE(conn->execute_batch("CREATE TABLE t (x); INSERT INTO t VALUES (1), (2), (3);"));
  auto create = prepare_sql(*conn, "CREATE TABLE u (y)");
  ASSERT_TRUE(create);
  EXPECT_EQ(run_prepared_statement(*create).value(), 0) << "not the insert's 3 rows";
  auto none = prepare_sql(*conn, "DELETE FROM t WHERE x > 10");
  ASSERT_TRUE(none);
  EXPECT_EQ(run_prepared_statement(*none).value(), 0);
}

TEST(SqliteCache, EmptyConnectionIsAnErrorNotACrash) {
  // A default-constructed connection has no open database behind it. Preparing on it must give an
  // error value, and setting the capacity must simply return.
  Connection empty;
  auto st = prepare_sql_cached(empty, "SELECT 1");
  EXPECT_FALSE(st);
  empty.set_statement_cache_capacity(4);
}

TEST(SqliteConnectionTest, HasSchemaFollowsAttachAndDetach) {
  tw::testing::TempDir dir;
  auto c = Connection::open_read_write((dir / "main.sqlite").string());
  ASSERT_TRUE(c);
  EXPECT_TRUE(c->has_schema("main"));
  EXPECT_FALSE(c->has_schema("locked"));
  // The name follows the AS, not the file. Asking for "lock" further down checks that the whole
  // name is compared and not just a beginning.
  const std::string attach = fmt::format("ATTACH DATABASE '{}' AS locked", (dir / "locked.sqlite").string());
  ASSERT_TRUE(c->execute_batch(attach));
  EXPECT_TRUE(c->has_schema("locked"));
  EXPECT_FALSE(c->has_schema("lock"));
  ASSERT_TRUE(c->execute_batch("DETACH DATABASE locked"));
  EXPECT_FALSE(c->has_schema("locked"));
}

}  // namespace
}  // namespace tw::core
