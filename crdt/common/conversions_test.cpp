/*
 * Compares the texts of engine, encode and column errors after conversion with exact strings, then
 * checks the UTF-8 counting and validating functions against each other. Both tests walk a table
 * of cases, so a new case is one more row. The text test feeds the same literals to each counter,
 * and malformed ones to both validators.
 */
#include <gtest/gtest.h>

#include "crdt/columnar/wire.h"
#include "crdt/common/error.h"
#include "crdt/common/utf8.h"

namespace vorn {
namespace {

TEST(ErrorConversions, TreeEncodeAndColumnarTexts) {
  const TreeID id{1, 2};
  struct Case {
    std::string got, want;
  };
  // Rows mix `to_string` with `debug_text`, which word the same error differently. The pair {7, 3}
  // prints as 3@7, second number first. Column kinds part ways too: an overflow or rle encode
  // failure reads as a decode error, an IO error as `Unknown`.
  const Case cases[] = {
      {VornError(err::TreeError{{TreeErrorKind::TreeNodeNotExist, id}}).to_string(),
       "Movable Tree Error: TreeID TreeID { peer: 1, counter: 2 } doesn't exist"},
      {VornError(err::TreeError{{TreeErrorKind::IndexOutOfBound, {}, 2, 4}}).debug_text(),
       "TreeError(IndexOutOfBound { len: 2, index: 4 })"},
      {VornEncodeError::from_vorn_error(err::LockError{}).to_string(),
       "Export failed: Cannot get lock or the lock is poisoned"},
      {VornEncodeError::from_vorn_error(VornError::decode("bad")).to_string(), "Decode error: (bad)"},
      {VornEncodeError::from_vorn_error(err::NotFoundError{"v"}).to_string(),
       "The frontiers are not found in this doc: v"},
      {VornEncodeError::from_vorn_error(err::FrontiersNotFound{{7, 3}}).debug_text(), "FrontiersNotFound(\"3@7\")"},
      {VornEncodeError::from_vorn_error(VornError::unknown("boom")).debug_text(), "InternalError(\"boom\")"},
      {VornEncodeError{VornEncodeError::Kind::UnknownContainer, {}}.to_string(),
       "Cannot export shallow snapshot with unknown container type. Please upgrade the Vorn version."},
      {VornEncodeError{VornEncodeError::Kind::ShallowSnapshotIncompatibleWithOldFormat, {}}.debug_text(),
       "ShallowSnapshotIncompatibleWithOldFormat"},
      {VornError::from_columnar(ColumnarError::rle_encode("delta overflow 64 bits")).to_string(),
       "Decode error: (Failed to decode Columnar: `delta overflow 64 bits` during rle encoding)"},
      {VornError::from_columnar({ColumnarError::Kind::IOError, {}, "disk"}).debug_text(),
       "Unknown(\"io error: disk\")"},
      {VornError::from_columnar({ColumnarError::Kind::OverflowError, {}, {}}).to_string(),
       "Decode error: (Failed to decode Columnar: overflow error)"},
      {error_text_with_location("lost", {"crdt/x.cpp", 12, 5}), "lost at crdt/x.cpp:12:5"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(TextLengths, UnicodeAndUtf16Counts) {
  struct Case {
    const char* text;
    std::size_t unicode, utf16;
  };
  // Characters of one to four bytes; the four-byte one lies above U+FFFF and so takes two UTF-16
  // units. Its literal is split before "A" because A is a hex digit and would be absorbed into the
  // \x80 escape.
  const Case cases[] = {
      {"", 0, 0}, {"A", 1, 1}, {"\xC3\xA9", 1, 1}, {"\xE2\x82\xAC", 1, 1}, {"\xF0\x9F\x98\x80", 1, 2},
      {"\xF0\x9F\x98\x80" "A", 2, 3},
  };
  const auto bytes = [](std::string_view t) {
    return std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(t.data()), t.size());
  };
  for (const auto& c : cases) {
    EXPECT_EQ(count_unicode_len(c.text), c.unicode) << c.text;
    EXPECT_EQ(count_utf16_len(c.text), c.utf16) << c.text;
    // Holds for valid UTF-8, where each character has exactly one byte that is not a continuation
    // byte.
    EXPECT_EQ(count_lead_bytes(c.text), c.unicode) << c.text;
    const auto checked = checked_utf8_lengths(bytes(c.text));
    // Must stop the test on failure, since the next lines dereference the result.
    ASSERT_TRUE(checked.has_value()) << c.text;
    EXPECT_EQ(checked->chars, c.unicode) << c.text;
    EXPECT_EQ(checked->utf16, c.utf16) << c.text;
  }
  // Overlong, surrogate, past U+10FFFF, cut short, a stray continuation byte.
  for (const char* bad : {"\xC0\x80", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xE2\x82", "a\x80"}) {
    // For example, C0 80 would spell U+0000 in two bytes, ED A0 80 would be U+D800 and F4 90 80 80
    // would be U+110000.
    EXPECT_FALSE(is_valid_utf8(bad)) << bad;
    EXPECT_FALSE(checked_utf8_lengths(bytes(bad)).has_value()) << bad;
  }
}

}  // namespace
}  // namespace vorn
