/*
 * Checks that the JSON readers for key records undo what the writers produce, and pins the
 * outcome, error wording included, for input at the edge of what they take. Records go out through
 * written() and come back straight from text, from a parsed tree by way of through_tree(), or from
 * raw bytes. The edge-case tests run tables of ReadRow, in which by_text() and by_tree() choose
 * the route and outcome_of() turns a result into one string to compare. The fragments those tables
 * join are constants partly built from one another, so their order matters.
 */
#include <gtest/gtest.h>

#include <functional>
#include <numeric>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/codec.h"
#include "core/platform/bytes.h"
#include "core/tarnwick-core/e2e/key_records.h"

namespace tw::core::key_records_read_test {
namespace {

// What a reader gave: "ok" or the error's message without its position.
template <class T>
std::string outcome_of(const json::JsonResult<T>& r) {
  return r ? std::string("ok") : r.error().message;
}

// The text parsed into a document first, as a snapshot's tree reaches the readers.
template <class T>
json::JsonResult<T> through_tree(std::string_view text, json::JsonResult<T> (*read)(const json::Value&)) {
  auto value = json::from_text<json::Value>(text);
  // Text that is not JSON stops here with the parser's error, so read never runs and the caller
  // gets one result type for both kinds of failure.
  if (!value) return std::unexpected(value.error());
  return read(*value);
}

std::span<const uint8_t> as_bytes(std::string_view text) {
  return platform::as_bytes(text);
}

// T is deduced from the writer and from the record, so the two must name the same type. The
// writers append, hence the fresh string.
template <class T>
std::string written(void (*write)(std::string&, const T&), const T& record) {
  std::string out;
  write(out, record);
  return out;
}

// Each byte is one more than the one before, so swapped or dropped bytes give a different id. From
// 0xf0 the sixteen bytes end exactly at 0xff without wrapping round; counting_id(0) is the id that
// kRootId spells.
KeyId counting_id(uint8_t from) {
  KeyId id{};
  std::iota(id.begin(), id.end(), from);
  return id;
}

// The two arrays get different fill bytes, so mixing them up breaks equality, and recipient also
// tells one wrap from another. Five sealed bytes leave two over after a group of three, so their
// base64 ends in one "=".
DeviceWrap wrap_to(uint8_t recipient) {
  DeviceWrap wrap;
  wrap.ephemeral.fill(0xfe);
  wrap.recipient.fill(recipient);
  wrap.sealed = {1, 2, 3, 4, 5};
  return wrap;
}

// A key record in which every member holds something, every way included.
KeysRecord full_record() {
  KeysRecord record;
  // The largest u32 and, below it, the largest u64. A reader that took revision through a double
  // would get 18446744073709551616 and fail the comparison.
  record.ring.epoch = 4294967295u;
  record.ring.revision = 18446744073709551615u;
  record.ring.root_key_id = counting_id(0xf0);
  // The byte lists cover the three padding cases of base64: one byte gives "==", 92 bytes (30
  // groups of three and two over) give one "=", and the three bytes of seal give none. The quotes
  // in the second unit's name make the writer escape and the reader unescape.
  record.ring.units = {
      SealedUnit{.kind = UnitKind::Collection, .unit = "C1", .key_id = counting_id(1), .generation = 1,
                 .retired = true, .wrapped = {7}},
      SealedUnit{.kind = UnitKind::Chat, .unit = "ch \"2\"", .key_id = counting_id(2), .generation = 2,
                 .retired = false, .wrapped = std::vector<uint8_t>(92, 0xab)},
  };
  record.ring.seal = {0xfb, 0xff, 0xbf};
  record.ways.root_key_id = counting_id(0xf0);
  record.ways.devices = {DeviceWay{.device_id = "dev-1", .wrap = wrap_to(1)},
                         DeviceWay{.device_id = "dev-2", .wrap = wrap_to(2)}};
  record.ways.words = WordsWay{.sealed = {9, 9}};
  record.ways.password =
      PasswordWay{.params = {65536, 3, 1}, .salt = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}, .sealed = {}};
  record.ways.words_key = WordsKeyWay{.public_key = wrap_to(3).recipient, .wrap = wrap_to(3)};
  record.ways.password_key = PasswordKeyWay{.params = {0, 4294967295u, 8}, .salt = {}, .public_key = wrap_to(4).recipient,
                                            .wrap = wrap_to(4)};
  record.ways_rev = 12;
  record.gone = {"old-1", "old-2"};
  return record;
}

// Each record written, then read from its text, from a tree of that text and from its bytes,
// gives the record again and writes the same text; the recovery file's indented text reads
// back to the same record.
template <class T>
void expect_round_trip(const T& record, void (*write)(std::string&, const T&),
                       void (*write_indented)(std::string&, const T&),
                       json::JsonResult<T> (*from_text)(std::string_view),
                       json::JsonResult<T> (*from_value)(const json::Value&), std::string_view label) {
  SCOPED_TRACE(label);
  const std::string text = written(write, record);
  const auto by_text = from_text(text);
  // In this void helper a failed ASSERT leaves only the helper: the other checks on this record
  // are skipped, since there is no value to dereference, and the calling test goes on to its next
  // record.
  ASSERT_TRUE(by_text) << by_text.error().text();
  EXPECT_EQ(*by_text, record);
  EXPECT_EQ(written(write, *by_text), text);
  const auto by_tree = through_tree(text, from_value);
  ASSERT_TRUE(by_tree) << by_tree.error().text();
  EXPECT_EQ(written(write, *by_tree), text);
  const auto by_indented = from_text(written(write_indented, record));
  ASSERT_TRUE(by_indented) << by_indented.error().text();
  EXPECT_EQ(*by_indented, record);
}

TEST(KeyRecordRead, EveryRecordWrittenReadsBackAndWritesTheSameText) {
  const KeysRecord full = full_record();
  expect_round_trip(full, write_keys_record_json, write_keys_record_json_indented, parse_keys_record_json,
                    keys_record_from_json_value, "full KeysRecord");
  expect_round_trip(KeysRecord{}, write_keys_record_json, write_keys_record_json_indented, parse_keys_record_json,
                    keys_record_from_json_value, "empty KeysRecord");
  expect_round_trip(full.ways, write_ways_in_json, write_ways_in_json_indented, ways_in_from_json,
                    ways_in_from_json_value, "WaysIn");
  expect_round_trip(*full.ways.words, write_words_way_json, write_words_way_json_indented, words_way_from_json,
                    words_way_from_json_value, "WordsWay");
  expect_round_trip(*full.ways.password, write_password_way_json, write_password_way_json_indented,
                    password_way_from_json, password_way_from_json_value, "PasswordWay");
  expect_round_trip(*full.ways.words_key, write_words_key_way_json, write_words_key_way_json_indented,
                    words_key_way_from_json, words_key_way_from_json_value, "WordsKeyWay");
  expect_round_trip(*full.ways.password_key, write_password_key_way_json, write_password_key_way_json_indented,
                    password_key_way_from_json, password_key_way_from_json_value, "PasswordKeyWay");
  expect_round_trip(full.ways.devices[0], write_device_way_json, write_device_way_json_indented,
                    device_way_from_json, device_way_from_json_value, "DeviceWay");
  expect_round_trip(full.ways.devices[0].wrap, write_device_wrap_json, write_device_wrap_json_indented,
                    device_wrap_from_json, device_wrap_from_value, "DeviceWrap");
  expect_round_trip(full.ways.password->params, write_password_params_json, write_password_params_json_indented,
                    password_params_from_json, password_params_from_value, "PasswordParams");
  // LockedCopy holds sealed as plain text, so the readers must hand this one over undecoded, where
  // a WordsWay would fail with "not base64".
  const LockedCopy copy{.v = 1, .device = "dev-1", .key_id = "K1", .root = "00ff", .sealed = "not base64 {}"};
  expect_round_trip(copy, write_locked_copy_json, write_locked_copy_json_indented, parse_locked_copy_json,
                    locked_copy_from_json_value, "LockedCopy");

  const std::string text = written(write_keys_record_json, full);
  const auto by_bytes = keys_record_from_json_bytes(as_bytes(text));
  ASSERT_TRUE(by_bytes) << by_bytes.error().text();
  EXPECT_EQ(*by_bytes, full);
  const std::string copy_text = written(write_locked_copy_json, copy);
  // Comparing a result with a plain record is true only if the result holds a value and that value
  // is equal, so a read error fails here too without an ASSERT of its own.
  EXPECT_EQ(locked_copy_from_json_bytes(as_bytes(copy_text)), copy);

  const auto ring = through_tree(written(write_sealed_key_ring_json, full.ring), sealed_key_ring_from_json_value);
  EXPECT_EQ(ring, full.ring);
  const auto unit = through_tree(written(write_sealed_unit_json, full.ring.units[1]), sealed_unit_from_json_value);
  EXPECT_EQ(unit, full.ring.units[1]);
}

// The minimal texts that the edge cases below change one thing of.
constexpr std::string_view kRootId = "000102030405060708090a0b0c0d0e0f";
// The quotes are part of the constant, so it can be joined in as a whole JSON value. Eleven groups
// of four characters less one "=" give 11 * 3 - 1 = 32 bytes, the length that ephemeral, recipient
// and public must have.
const std::string kB32 = R"("AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=")";  // 32 zero bytes
// Built at start-up from kB32. Such variables in one source file are initialised in the order of
// their definitions, so kB32 must stay above this line; otherwise a string not yet constructed
// would be read.
const std::string kWrap = R"({"v":1,"ephemeral":)" + kB32 + R"(,"recipient":)" + kB32 + R"(,"sealed":"AQID"})";
const std::string kRing =
    R"({"v":1,"epoch":1,"revision":1,"rootKeyId":"000102030405060708090a0b0c0d0e0f","units":[],"seal":""})";
const std::string kWays = R"({"v":1,"rootKeyId":"000102030405060708090a0b0c0d0e0f","devices":[]})";

// The text goes in after a comma, so it must hold at least one member: an empty string would leave
// ",}", which is not JSON.
std::string ways_with(std::string_view members) {
  return R"({"v":1,"rootKeyId":"000102030405060708090a0b0c0d0e0f","devices":[],)" + std::string(members) + "}";
}
// The salt is raw JSON, quotes included, so a row can pass a number as easily as a string: 7 gives
// "salt":7.
std::string password_way_with_salt(std::string_view salt) {
  return R"({"params":{"memoryKib":1,"iterations":1,"parallelism":1},"salt":)" + std::string(salt) +
         R"(,"sealed":""})";
}
// kind and retired are left to the caller, since the rows vary those two. A row about generation
// has to spell out its whole text, because that member is already here and a second one would be a
// duplicate.
std::string unit_with(std::string_view members) {
  return R"({"unit":"U","keyId":"000102030405060708090a0b0c0d0e0f","generation":1,"wrapped":"",)" +
         std::string(members) + "}";
}

struct ReadRow {
  std::string what;
  std::function<std::string(std::string_view)> read;
  std::string input;
  std::string expected;  // "ok" or the message
};

template <class T>
std::function<std::string(std::string_view)> by_text(json::JsonResult<T> (*read)(std::string_view)) {
  return [read](std::string_view text) { return outcome_of(read(text)); };
}
template <class T>
std::function<std::string(std::string_view)> by_tree(json::JsonResult<T> (*read)(const json::Value&)) {
  return [read](std::string_view text) { return outcome_of(through_tree(text, read)); };
}

// A record may come as an object or as an array of its members in declaration order. In an array
// the last two of the seven members of WaysIn may be missing, so five elements read and four fail.
// Missing members are reported in declaration order as well: with v and rootKeyId both absent, the
// error names v.
TEST(KeyRecordRead, EdgeCasesOfTheWayInRecords) {
  // Left without its closing bracket, so that a row can close it at five elements or add more:
  // with ",null,null]" it has seven, the most that WaysIn takes.
  const std::string ways5 = R"([1,"000102030405060708090a0b0c0d0e0f",[],null,null)";
  // The wording is compared in full, so changing a reader's message means changing its row. Text
  // and tree differ on two points here: text refuses a second deviceId, while a tree has already
  // merged the two, and four params give "trailing characters" in text but a length error in a
  // tree. v must be a whole number that fits a u8 and nothing more, so 2 reads and 256 does not.
  // Twenty base64 characters make 15 salt bytes and are refused; 22 and "==" make 16 and pass.
  const std::vector<ReadRow> rows = {
      {"only v, rootKeyId and devices", by_text(ways_in_from_json), kWays, "ok"},
      {"array of five", by_text(ways_in_from_json), ways5 + "]", "ok"},
      {"array of seven ending in nulls", by_text(ways_in_from_json), ways5 + ",null,null]", "ok"},
      {"array of seven from a tree", by_tree(ways_in_from_json_value), ways5 + ",null,null]", "ok"},
      {"array of four", by_text(ways_in_from_json), R"([1,"000102030405060708090a0b0c0d0e0f",[],null])",
       "invalid length 4, expected struct WaysIn with 7 elements"},
      {"array of four from a tree", by_tree(ways_in_from_json_value),
       R"([1,"000102030405060708090a0b0c0d0e0f",[],null])", "invalid length 4, expected struct WaysIn with 7 elements"},
      {"array of eight from a tree", by_tree(ways_in_from_json_value), ways5 + ",null,null,null]",
       "invalid length 8, expected fewer elements in array"},
      {"no devices", by_text(ways_in_from_json), R"({"v":1,"rootKeyId":"000102030405060708090a0b0c0d0e0f"})",
       "missing field `devices`"},
      {"neither v nor rootKeyId", by_text(ways_in_from_json), R"({"devices":[]})", "missing field `v`"},
      {"rootKeyId in another case is unknown", by_text(ways_in_from_json),
       R"({"v":1,"RootKeyId":"000102030405060708090a0b0c0d0e0f","devices":[]})", "missing field `rootKeyId`"},
      {"rootKeyId upper case", by_text(ways_in_from_json),
       R"({"v":1,"rootKeyId":"000102030405060708090A0B0C0D0E0F","devices":[]})", "ok"},
      {"rootKeyId between ideographic and no-break spaces", by_tree(ways_in_from_json_value),
       "{\"v\":1,\"rootKeyId\":\"\u3000000102030405060708090a0b0c0d0e0f\u00a0\",\"devices\":[]}", "ok"},
      {"rootKeyId with a full-width digit", by_text(ways_in_from_json),
       "{\"v\":1,\"rootKeyId\":\"\uff10\uff10\uff10102030405060708090a0b0c0d0e0f\",\"devices\":[]}",
       "a key id is 32 hex digits"},
      {"rootKeyId of 31 digits", by_text(ways_in_from_json),
       R"({"v":1,"rootKeyId":"000102030405060708090a0b0c0d0e0","devices":[]})", "a key id is 32 hex digits"},
      {"rootKeyId of 34 digits", by_text(ways_in_from_json),
       R"({"v":1,"rootKeyId":"000102030405060708090a0b0c0d0e0f00","devices":[]})", "a key id is 32 hex digits"},
      {"rootKeyId with a g", by_tree(ways_in_from_json_value),
       R"({"v":1,"rootKeyId":"000102030405060708090a0b0c0d0e0g","devices":[]})", "a key id is 32 hex digits"},
      {"rootKeyId a number", by_text(ways_in_from_json), R"({"v":1,"rootKeyId":5,"devices":[]})",
       "invalid type: integer `5`, expected a string"},
      {"words given as a string", by_text(ways_in_from_json), ways_with(R"("words":"x")"),
       "invalid type: string \"x\", expected struct WordsWay"},
      {"passwordKey given as a number", by_tree(ways_in_from_json_value), ways_with(R"("passwordKey":3)"),
       "invalid type: integer `3`, expected struct PasswordKeyWay"},
      {"v 256", by_text(ways_in_from_json), R"({"v":256,"rootKeyId":"000102030405060708090a0b0c0d0e0f","devices":[]})",
       "invalid value: integer `256`, expected u8"},
      {"v -1", by_text(ways_in_from_json), R"({"v":-1,"rootKeyId":"000102030405060708090a0b0c0d0e0f","devices":[]})",
       "invalid value: integer `-1`, expected u8"},
      {"v 1.0", by_text(ways_in_from_json), R"({"v":1.0,"rootKeyId":"000102030405060708090a0b0c0d0e0f","devices":[]})",
       "invalid type: floating point `1.0`, expected u8"},
      {"v 2 reads", by_text(ways_in_from_json), R"({"v":2,"rootKeyId":"000102030405060708090a0b0c0d0e0f","devices":[]})",
       "ok"},
      {"salt of 15 bytes", by_text(password_way_from_json), password_way_with_salt(R"("AAAAAAAAAAAAAAAAAAAA")"),
       "wrong length"},
      {"salt of 16 bytes", by_text(password_way_from_json), password_way_with_salt(R"("AAAAAAAAAAAAAAAAAAAAAA==")"),
       "ok"},
      {"salt with a star", by_text(password_way_from_json), password_way_with_salt(R"("AAAA*AAA")"), "not base64"},
      {"salt a number", by_text(password_way_from_json), password_way_with_salt("7"),
       "invalid type: integer `7`, expected a string"},
      {"ephemeral of 31 bytes", by_text(device_wrap_from_json),
       R"({"v":1,"ephemeral":"AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA==","recipient":)" + kB32 + R"(,"sealed":""})",
       "wrong length"},
      {"recipient of 33 bytes", by_tree(device_wrap_from_value),
       R"({"v":1,"ephemeral":)" + kB32 + R"(,"recipient":"AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA","sealed":""})",
       "wrong length"},
      {"public of 31 bytes", by_text(words_key_way_from_json),
       R"({"public":"AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA==","wrap":)" + kWrap + "}", "wrong length"},
      {"empty sealed reads", by_text(words_way_from_json), R"({"sealed":""})", "ok"},
      {"wrap array of three", by_text(device_wrap_from_json), "[1," + kB32 + "," + kB32 + "]",
       "invalid length 3, expected struct DeviceWrap with 4 elements"},
      {"words way array of none", by_text(words_way_from_json), "[]",
       "invalid length 0, expected struct WordsWay with 1 element"},
      {"extra key in a wrap, any value", by_text(device_wrap_from_json),
       R"({"x":{"y":[1,{"z":null}]},"v":1,"ephemeral":)" + kB32 + R"(,"recipient":)" + kB32 + R"(,"sealed":""})", "ok"},
      {"deviceId twice in text", by_text(device_way_from_json),
       R"({"deviceId":"a","deviceId":"b","wrap":)" + kWrap + "}", "duplicate field `deviceId`"},
      {"deviceId twice in a tree keeps the last", by_tree(device_way_from_json_value),
       R"({"deviceId":"a","deviceId":"b","wrap":)" + kWrap + "}", "ok"},
      {"deviceId null", by_text(device_way_from_json), R"({"deviceId":null,"wrap":)" + kWrap + "}",
       "invalid type: null, expected a string"},
      {"params array of four in text", by_text(password_params_from_json), "[1,2,3,4]", "trailing characters"},
      {"params array of four in a tree", by_tree(password_params_from_value), "[1,2,3,4]",
       "invalid length 4, expected fewer elements in array"},
      {"memoryKib past u32", by_text(password_params_from_json),
       R"({"memoryKib":4294967296,"iterations":0,"parallelism":0})", "invalid value: integer `4294967296`, expected u32"},
      {"memoryKib the largest u32", by_text(password_params_from_json),
       R"({"memoryKib":4294967295,"iterations":0,"parallelism":0})", "ok"},
      {"params given as a string", by_tree(password_params_from_value), R"("p")",
       "invalid type: string \"p\", expected struct PasswordParams"},
      {"a device way given as a number", by_tree(device_way_from_json_value), "1",
       "invalid type: integer `1`, expected struct DeviceWay"},
      {"an escaped key is the key it spells", by_text(words_way_from_json), R"({"\u0073ealed":""})", "ok"},
      {"a number past 64 bits is a floating point one", by_text(password_params_from_json),
       R"({"memoryKib":18446744073709551616,"iterations":0,"parallelism":0})",
       "invalid type: floating point `1.8446744073709552e19`, expected u32"},
      {"a comma before the closing bracket", by_text(password_params_from_json), "[1,2,3,]", "trailing comma"},
      {"a second value after the first", by_text(password_params_from_json), "[1,2,3] [1,2,3]",
       "trailing characters"},
  };
  // EXPECT_EQ lets the loop go on after a mismatch, so one run shows every failing row with its
  // name and input.
  for (const ReadRow& row : rows) EXPECT_EQ(row.read(row.input), row.expected) << row.what << ": " << row.input;
}

TEST(KeyRecordRead, WaysAbsentOrNullAreNoneAndWriteBackAsTheWriterDoes) {
  const auto bare = ways_in_from_json(kWays);
  ASSERT_TRUE(bare) << bare.error().text();
  // Empty words and password are written as null, but empty wordsKey and passwordKey are left out,
  // so the text that comes back is longer than kWays and not equal to it.
  EXPECT_EQ(written(write_ways_in_json, *bare),
            R"({"v":1,"rootKeyId":"000102030405060708090a0b0c0d0e0f","devices":[],"words":null,"password":null})");
  const auto nulls = ways_in_from_json(ways_with(R"("words":null,"password":null,"wordsKey":null,"passwordKey":null)"));
  EXPECT_EQ(nulls, bare);
  const auto array = ways_in_from_json(R"([1,"000102030405060708090a0b0c0d0e0f",[],null,null])");
  EXPECT_EQ(array, bare);

  // In a raw literal the backslash and n stay two characters, a JSON escape that the reader turns
  // into a line break. The id text is then a space, 32 digits and a line break, and the white
  // space must go before the digits are counted.
  const auto upper = ways_in_from_json(R"({"v":1,"rootKeyId":" 000102030405060708090A0B0C0D0E0F\n","devices":[]})");
  ASSERT_TRUE(upper) << upper.error().text();
  EXPECT_EQ(upper->root_key_id, counting_id(0)) << "white space around the id and upper case read alike";
  EXPECT_NE(written(write_ways_in_json, *upper).find(std::string(kRootId)), std::string::npos);
}

// Each character carries six bits: 0xfb 0xff 0xbf splits into 62, 63, 62, 63, the two values for
// which the alphabets differ, so these bytes tell them apart. White space inside the text is
// skipped, and more "=" than needed is let through.
TEST(KeyRecordRead, BytesReadInEitherAlphabetWithOrWithoutPaddingAndOverLines) {
  // 0xfb 0xff 0xbf: "+/+/" in the standard alphabet, "-_-_" in the URL-safe one.
  for (std::string_view text : {R"({"sealed":"+/+/"})", R"({"sealed":"-_-_"})", R"({"sealed":"+/\n+/"})",
                                R"({"sealed":" + / + / "})", R"({"sealed":"+/+/===="})"}) {
    const auto way = words_way_from_json(text);
    ASSERT_TRUE(way) << text << ": " << way.error().text();
    EXPECT_EQ(way->sealed, (std::vector<uint8_t>{0xfb, 0xff, 0xbf})) << text;
  }
  // Two bytes without their "=": the bits left over are dropped.
  EXPECT_EQ(words_way_from_json(R"({"sealed":"AQI"})")->sealed, (std::vector<uint8_t>{1, 2}));
}

// KeysRecord needs v, ring and ways. waysRev and gone may be absent but not null, unlike the
// optional ways of WaysIn, where null means none.
TEST(KeyRecordRead, EdgeCasesOfTheKeyRingKeysAndLockedCopyRecords) {
  const std::string keys_head = R"({"v":1,"ring":)" + kRing + R"(,"ways":)" + kWays;
  // An error deep inside, such as the rootKeyId "xyz" within ways, comes out with the inner
  // reader's message unchanged. kind may be a name or an object with that name as its one key, so
  // {"entry":null} reads and {"entry":null,"chat":null} does not; the case of the name counts.
  // revision takes the largest u64, while generation stops at 4294967295. A locked copy reads with
  // "***" as sealed because that text is not decoded.
  const std::vector<ReadRow> rows = {
      {"array of v, ring and ways", by_text(parse_keys_record_json), "[1," + kRing + "," + kWays + "]", "ok"},
      {"array of four", by_tree(keys_record_from_json_value), "[1," + kRing + "," + kWays + ",3]", "ok"},
      {"array of two", by_text(parse_keys_record_json), "[1," + kRing + "]",
       "invalid length 2, expected struct KeysRecord with 5 elements"},
      {"array of six from a tree", by_tree(keys_record_from_json_value), "[1," + kRing + "," + kWays + ",3,[],1]",
       "invalid length 6, expected fewer elements in array"},
      {"without v and ways", by_text(parse_keys_record_json), R"({"ring":)" + kRing + "}", "missing field `v`"},
      {"waysRev null", by_text(parse_keys_record_json), keys_head + R"(,"waysRev":null})",
       "invalid type: null, expected u64"},
      {"gone null", by_tree(keys_record_from_json_value), keys_head + R"(,"gone":null})",
       "invalid type: null, expected a sequence"},
      {"an unknown member", by_text(parse_keys_record_json), keys_head + R"(,"note":{"a":[1]}})", "ok"},
      {"v twice", by_text(parse_keys_record_json), keys_head + R"(,"v":1})", "duplicate field `v`"},
      {"v 256", by_text(parse_keys_record_json), R"({"v":256,"ring":)" + kRing + R"(,"ways":)" + kWays + "}",
       "invalid value: integer `256`, expected u8"},
      {"a bad key id deep inside", by_text(parse_keys_record_json),
       R"({"v":1,"ring":)" + kRing + R"(,"ways":{"v":1,"rootKeyId":"xyz","devices":[]}})",
       "a key id is 32 hex digits"},
      {"a string", by_tree(keys_record_from_json_value), R"("k")", "invalid type: string \"k\", expected struct KeysRecord"},
      {"ring v 2 reads", by_tree(sealed_key_ring_from_json_value),
       R"({"v":2,"epoch":1,"revision":1,"rootKeyId":"000102030405060708090a0b0c0d0e0f","units":[],"seal":""})", "ok"},
      {"ring v 256", by_tree(sealed_key_ring_from_json_value),
       R"({"v":256,"epoch":1,"revision":1,"rootKeyId":"000102030405060708090a0b0c0d0e0f","units":[],"seal":""})",
       "invalid value: integer `256`, expected u8"},
      {"revision the largest u64", by_tree(sealed_key_ring_from_json_value),
       R"({"v":1,"epoch":1,"revision":18446744073709551615,"rootKeyId":"000102030405060708090a0b0c0d0e0f","units":[],"seal":""})",
       "ok"},
      {"ring array of five", by_tree(sealed_key_ring_from_json_value), R"([1,1,1,"000102030405060708090a0b0c0d0e0f",[]])",
       "invalid length 5, expected struct SealedKeyRing with 6 elements"},
      {"unit without retired", by_tree(sealed_unit_from_json_value), unit_with(R"("kind":"entry")"),
       "missing field `retired`"},
      {"unit retired 0", by_tree(sealed_unit_from_json_value), unit_with(R"("kind":"entry","retired":0)"),
       "invalid type: integer `0`, expected a boolean"},
      {"kind as a name", by_tree(sealed_unit_from_json_value), unit_with(R"("kind":"entry","retired":false)"), "ok"},
      {"kind as an object in a tree", by_tree(sealed_unit_from_json_value),
       unit_with(R"("kind":{"entry":null},"retired":false)"), "ok"},
      {"kind with two members in a tree", by_tree(sealed_unit_from_json_value),
       unit_with(R"("kind":{"entry":null,"chat":null},"retired":false)"),
       "invalid value: map, expected map with a single key"},
      {"kind a number in a tree", by_tree(sealed_unit_from_json_value), unit_with(R"("kind":2,"retired":false)"),
       "invalid type: integer `2`, expected string or map"},
      {"kind in another case", by_tree(sealed_unit_from_json_value), unit_with(R"("kind":"Entry","retired":false)"),
       "unknown variant `Entry`, expected one of `collection`, `entry`, `chat`"},
      {"generation past u32", by_tree(sealed_unit_from_json_value),
       R"({"kind":"chat","unit":"U","keyId":"000102030405060708090a0b0c0d0e0f","generation":4294967296,"retired":false,"wrapped":""})",
       "invalid value: integer `4294967296`, expected u32"},
      {"unit array of five", by_tree(sealed_unit_from_json_value),
       R"(["chat","U","000102030405060708090a0b0c0d0e0f",1,false])",
       "invalid length 5, expected struct SealedUnit with 6 elements"},
      {"locked copy with sealed not base64", by_text(parse_locked_copy_json),
       R"({"v":1,"device":"d","keyId":"k","root":"r","sealed":"***"})", "ok"},
      {"locked copy array of four", by_text(parse_locked_copy_json), R"([1,"d","k","r"])",
       "invalid length 4, expected struct LockedCopy with 5 elements"},
      {"locked copy without root", by_tree(locked_copy_from_json_value), R"({"v":1,"device":"d","keyId":"k","sealed":""})",
       "missing field `root`"},
  };
  for (const ReadRow& row : rows) EXPECT_EQ(row.read(row.input), row.expected) << row.what << ": " << row.input;
}

// Absent members take their defaults on reading and the writer then puts them out in full, so the
// text grows: no waysRev goes in and "waysRev":0 comes out.
TEST(KeyRecordRead, KeysRecordWithoutWaysRevAndGoneWritesThemBack) {
  const std::string text = R"({"v":1,"ring":)" + kRing + R"(,"ways":)" + kWays + "}";
  for (const auto& record : {parse_keys_record_json(text), through_tree(text, keys_record_from_json_value),
                             keys_record_from_json_bytes(as_bytes(text))}) {
    ASSERT_TRUE(record) << record.error().text();
    EXPECT_EQ(record->ways_rev, 0u);
    EXPECT_TRUE(record->gone.empty());
    const std::string back = written(write_keys_record_json, *record);
    EXPECT_NE(back.find(R"("password":null},"waysRev":0,"gone":[]})"), std::string::npos) << back;
  }
}

// The extension's members sit among those of a larger object, so names it does not know, such as
// n, op and by, must be skipped, objects among their values included.
TEST(KeyRecordRead, LineExtensionTakesItsMembersAndSkipsTheBodys) {
  const std::string keys = R"({"v":1,"ring":)" + kRing + R"(,"ways":)" + kWays + "}";
  // Nothing in the extension is required: an empty object, an empty array and nulls in either form
  // give a default LineExt.
  for (std::string_view empty : {"{}", "[]", R"({"keys":null,"sealed":null})", "[null,null,null,null]"}) {
    const auto ext = parse_keys_envelope_json(empty);
    ASSERT_TRUE(ext) << empty << ": " << ext.error().text();
    EXPECT_EQ(*ext, LineExt{}) << empty;
  }
  // sealed comes at two depths, "AAAA" in the body and "s" inside locked; the checks below show
  // that the inner one does not replace the outer.
  const std::string body = R"({"n":4,"op":{"t":"put"},"by":"d","sealed":"AAAA","keys":)" + keys +
                           R"(,"recv":"BBBB","locked":{"v":1,"device":"d","keyId":"k","root":"r","sealed":"s"}})";
  const auto ext = parse_keys_envelope_json(body);
  ASSERT_TRUE(ext) << ext.error().text();
  EXPECT_EQ(ext->sealed, "AAAA");
  EXPECT_EQ(ext->recv, "BBBB");
  ASSERT_TRUE(ext->keys && ext->locked);
  EXPECT_EQ(*ext->keys, *parse_keys_record_json(keys));
  EXPECT_EQ(ext->locked->device, "d");

  // A repeated member is refused even when both are null, so a reader has to track which names it
  // has seen and not just whether a value is set.
  EXPECT_EQ(outcome_of(parse_keys_envelope_json(R"({"keys":null,"keys":null})")), "duplicate field `keys`");
  EXPECT_EQ(outcome_of(parse_keys_envelope_json(R"({"sealed":"AAAA","keys":{"v":1}})")), "missing field `ring`")
      << "a bad key record fails the whole extension, its seal with it";
  // Four elements fill the extension, so in text the fifth is met where the closing bracket should
  // be.
  EXPECT_EQ(outcome_of(parse_keys_envelope_json(R"([null,null,null,null,null])")), "trailing characters");
}

// parts may be an empty list but not absent, and it may come before or after keys.
TEST(KeyRecordRead, SnapshotSectionFromATree) {
  const std::string keys = R"({"v":1,"ring":)" + kRing + R"(,"ways":)" + kWays + "}";
  const auto section = through_tree(R"({"keys":)" + keys + R"(,"parts":[]})", parse_snapshot_e2e);
  ASSERT_TRUE(section) << section.error().text();
  EXPECT_TRUE(section->parts.empty());
  const auto two = through_tree(R"({"parts":["AA","BB"],"keys":)" + keys + "}", parse_snapshot_e2e);
  ASSERT_TRUE(two) << two.error().text();
  EXPECT_EQ(two->parts, (std::vector<std::string>{"AA", "BB"}));
  EXPECT_EQ(outcome_of(through_tree(R"({"keys":)" + keys + "}", parse_snapshot_e2e)), "missing field `parts`");
  EXPECT_EQ(outcome_of(through_tree(R"("e2e")", parse_snapshot_e2e)),
            "invalid type: string \"e2e\", expected struct SnapshotE2e");
}

// Raw bytes carry no promise of being UTF-8, so a bad sequence must be found in a value, in a key
// and in a member that is skipped.
TEST(KeyRecordRead, BytesMustBeUtf8AndOneValue) {
  const std::string good = R"({"v":1,"ring":)" + kRing + R"(,"ways":)" + kWays + "}";
  ASSERT_TRUE(keys_record_from_json_bytes(as_bytes(good)));

  std::string bad_text = good;
  // size() - 1 is the place of the closing brace, so the text goes in as the last member. The byte
  // 0xff occurs nowhere in UTF-8.
  bad_text.insert(bad_text.size() - 1, ",\"gone\":[\"a\xff\"]");
  std::string bad_key = good;
  // 0xc3 opens a two-byte sequence, but a quote follows in place of the second byte.
  bad_key.insert(bad_key.size() - 1, ",\"n\xc3\":1");
  std::string bad_skipped = good;
  // The reader does not know the name note, so this shows that a skipped value is checked too.
  bad_skipped.insert(bad_skipped.size() - 1, ",\"note\":\"\xed\xa0\x80\"");  // an encoded surrogate
  std::string non_ascii_id = good;
  // Only the id in ways is followed by "devices", so the one in ring stays whole. Two digits give
  // way to the two bytes of one valid non-ASCII letter: the id is still 32 bytes long, so a check
  // of the length alone would pass it.
  non_ascii_id.replace(non_ascii_id.find("0f\",\"devices"), 2, "\xc3\xa9");
  const std::vector<std::pair<std::string, std::string>> rows = {
      {bad_text, "invalid unicode code point"},
      {bad_key, "invalid unicode code point"},
      {bad_skipped, "invalid unicode code point"},
      {non_ascii_id, "a key id is 32 hex digits"},
      {good + " 1", "trailing characters"},
      {good + " \n\t", "ok"},
      {"", "EOF while parsing a value"},
  };
  for (const auto& [bytes, expected] : rows) {
    EXPECT_EQ(outcome_of(keys_record_from_json_bytes(as_bytes(bytes))), expected) << bytes;
  }
  // 0x80 cannot start a character. The record also lacks keyId, root and sealed, but the bad byte
  // is what gets reported.
  EXPECT_EQ(outcome_of(locked_copy_from_json_bytes(as_bytes("{\"v\":1,\"device\":\"\x80\"}"))),
            "invalid unicode code point");
}

// The limit counts the arrays and objects open at once, and it holds even inside a member that is
// merely skipped, as note is here.
TEST(KeyRecordRead, NestingInsideARecordStopsAt127) {
  const std::string head = R"({"v":1,"ring":)" + kRing + R"(,"ways":)" + kWays + R"(,"note":)";
  // The record's own object is the first level: 126 arrays inside it make 127.
  const std::string deepest = head + std::string(126, '[') + std::string(126, ']') + "}";
  // One object and 127 arrays make 128 levels, one more than allowed.
  const std::string too_deep = head + std::string(127, '[') + std::string(127, ']') + "}";
  EXPECT_EQ(outcome_of(parse_keys_record_json(deepest)), "ok");
  EXPECT_EQ(outcome_of(parse_keys_record_json(too_deep)), "recursion limit exceeded");
  EXPECT_EQ(outcome_of(keys_record_from_json_bytes(as_bytes(too_deep))), "recursion limit exceeded");
}

}  // namespace
}  // namespace tw::core::key_records_read_test
