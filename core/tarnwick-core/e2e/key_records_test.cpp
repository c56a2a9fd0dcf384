/*
 * Pins the JSON text that the key record writers give, in the compact form and in the indented
 * one. Each test builds a record in code, passes it to a writer that appends to a string, and
 * compares the outcome with literal text, so that member order, spacing, padding and the treatment
 * of empty optionals are fixed. Nothing is read back here: a change of format shows up as a
 * difference in text.
 */
#include "core/tarnwick-core/e2e/key_records.h"

#include <gtest/gtest.h>

#include <numeric>
#include <string>

namespace tw::core {
namespace {

// Byte i holds i, so the id is written as 0001 and so on up to 0f, and a byte out of place shows
// at once.
KeyId counting_key_id() {
  KeyId id{};
  std::iota(id.begin(), id.end(), uint8_t{0});
  return id;
}

template <class T>
std::string compact(void (*write)(std::string&, const T&), const T& record) {
  std::string out;
  write(out, record);
  return out;
}

// Thirty-two bytes of 0xff encode as 42 "/" and then "8=": the last byte leaves four set bits,
// which two zero bits fill up to 60, and that is "8".
DeviceWrap sample_wrap() {
  DeviceWrap wrap;
  wrap.ephemeral.fill(0xff);
  wrap.recipient.fill(0x00);
  wrap.sealed = {1, 2, 3};
  return wrap;
}

// The optionals come in two kinds: an empty words or password is written as null, an empty
// words_key or password_key not at all.
TEST(KeyRecordJson, WaysWithoutWordsOrPasswordWriteNullsAndLeaveTheKeyWaysOut) {
  WaysIn ways;
  ways.root_key_id = counting_key_id();
  EXPECT_EQ(compact(write_ways_in_json, ways),
            R"({"v":1,"rootKeyId":"000102030405060708090a0b0c0d0e0f","devices":[],"words":null,"password":null})");
}

TEST(KeyRecordJson, EveryWayInDeclarationOrderWithPaddedBase64) {
  WaysIn ways;
  ways.devices.push_back(DeviceWay{.device_id = "dev \"a\"", .wrap = sample_wrap()});
  // 0xfb 0xff splits into the six-bit values 62, 63 and 60, which gives "+/8=" in the standard
  // alphabet with its padding.
  ways.words = WordsWay{.sealed = {0xfb, 0xff}};
  ways.password = PasswordWay{.params = {65536, 3, 4}, .salt = {}, .sealed = {}};
  ways.words_key = WordsKeyWay{.public_key = {}, .wrap = sample_wrap()};
  const std::string wrap =
      R"({"v":1,"ephemeral":"//////////////////////////////////////////8=",)"
      R"("recipient":"AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=","sealed":"AQID"})";
  EXPECT_EQ(compact(write_ways_in_json, ways),
            R"({"v":1,"rootKeyId":"00000000000000000000000000000000","devices":[{"deviceId":"dev \"a\"","wrap":)" +
                wrap + R"(}],"words":{"sealed":"+/8="},"password":{"params":{"memoryKib":65536,"iterations":3,)"
                       R"("parallelism":4},"salt":"AAAAAAAAAAAAAAAAAAAAAA==","sealed":""},"wordsKey":{"public":)"
                       R"("AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=","wrap":)" +
                wrap + "}}")
      << "a words key way without a password key way writes wordsKey and leaves passwordKey out";

  ways.password_key = PasswordKeyWay{.params = {1, 2, 3}, .salt = {}, .public_key = {}, .wrap = sample_wrap()};
  const std::string text = compact(write_ways_in_json, ways);
  // The start of the member is enough here, because the layout of a wrap was compared in full
  // above. The leading comma shows that it follows another member.
  EXPECT_NE(text.find(R"(,"passwordKey":{"params":{"memoryKib":1,"iterations":2,"parallelism":3},"salt":)"),
            std::string::npos)
      << text;
  EXPECT_EQ(text.back(), '}');
}

TEST(KeyRecordJson, KeysRecordWritesEmptyListsAndTheRingByItsOwnWriter) {
  KeysRecord record;
  record.ring.epoch = 2;
  record.ring.revision = 18446744073709551615u;
  record.ring.root_key_id = counting_key_id();
  record.ring.units.push_back(SealedUnit{.kind = UnitKind::Entry, .unit = "E1", .key_id = {}, .generation = 1,
                                         .retired = false, .wrapped = {0}});
  record.ring.seal = {9, 9};
  record.ways.root_key_id = counting_key_id();
  EXPECT_EQ(compact(write_keys_record_json, record),
            R"({"v":1,"ring":{"v":1,"epoch":2,"revision":18446744073709551615,)"
            R"("rootKeyId":"000102030405060708090a0b0c0d0e0f","units":[{"kind":"entry","unit":"E1",)"
            R"("keyId":"00000000000000000000000000000000","generation":1,"retired":false,"wrapped":"AA=="}],)"
            R"("seal":"CQk="},"ways":{"v":1,"rootKeyId":"000102030405060708090a0b0c0d0e0f","devices":[],)"
            R"("words":null,"password":null},"waysRev":0,"gone":[]})");
}

// An empty list stays on its line as [], while a list with elements gets a line for each, two
// spaces deeper than its own member.
TEST(KeyRecordJson, IndentedLayoutHoldsTheSameMembersOnePerLine) {
  KeysRecord record;
  record.ways_rev = 7;
  record.gone = {"d1", "d2"};
  std::string out = "prefix:";
  write_keys_record_json_indented(out, record);
  EXPECT_EQ(out,
            "prefix:{\n"
            "  \"v\": 1,\n"
            "  \"ring\": {\n"
            "    \"v\": 1,\n"
            "    \"epoch\": 0,\n"
            "    \"revision\": 0,\n"
            "    \"rootKeyId\": \"00000000000000000000000000000000\",\n"
            "    \"units\": [],\n"
            "    \"seal\": \"\"\n"
            "  },\n"
            "  \"ways\": {\n"
            "    \"v\": 1,\n"
            "    \"rootKeyId\": \"00000000000000000000000000000000\",\n"
            "    \"devices\": [],\n"
            "    \"words\": null,\n"
            "    \"password\": null\n"
            "  },\n"
            "  \"waysRev\": 7,\n"
            "  \"gone\": [\n"
            "    \"d1\",\n"
            "    \"d2\"\n"
            "  ]\n"
            "}")
      << "appended to what the buffer held, with no line break after the last brace";
}

// root and sealed are plain strings in this record, so "ABC" keeps its case and sealed is not
// encoded.
TEST(KeyRecordJson, LockedCopyTextsAreWrittenAsHeld) {
  const LockedCopy copy{.v = 1, .device = "dev-1", .key_id = "K", .root = "ABC", .sealed = "not base64 {}"};
  EXPECT_EQ(compact(write_locked_copy_json, copy),
            R"({"v":1,"device":"dev-1","keyId":"K","root":"ABC","sealed":"not base64 {}"})");
  std::string pretty;
  write_locked_copy_json_indented(pretty, copy);
  EXPECT_EQ(pretty,
            "{\n  \"v\": 1,\n  \"device\": \"dev-1\",\n  \"keyId\": \"K\",\n  \"root\": \"ABC\",\n"
            "  \"sealed\": \"not base64 {}\"\n}");
}

}  // namespace
}  // namespace tw::core
