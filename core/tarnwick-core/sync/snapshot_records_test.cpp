// Snapshot bodies, device-list entries and file-seal records read and written back.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "core/json/write.h"
#include "core/platform/bytes.h"
#include "core/tarnwick-core/sync/device_list_records.h"
#include "core/tarnwick-core/sync/seal_records.h"
#include "core/tarnwick-core/sync/snapshot_records.h"
#include "core/tarnwick-core/sync/sync_records_json.h"

namespace tw::core::sync {
namespace {

// The span only views the characters, so the text must outlive it. Passing a span also makes the
// test go through the byte overload of read_snapshot_body.
std::span<const uint8_t> snapshot_bytes(std::string_view s) {
  return platform::as_bytes(s);
}

// Folds a read result into one string, so a table can hold successes and failures in the same
// column. A success gives the fixed marker "<read>"; the record itself is not compared.
template <class T>
std::string snapshot_outcome(const json::JsonResult<T>& r) {
  return r ? std::string("<read>") : r.error().message;
}

// Written exactly as the writer prints it, compact and in member order, because the test compares
// the text byte for byte. D2 has an empty peer list: it is still written, since D1 has peers and
// the whole member is therefore present.
constexpr std::string_view kSnapshot =
    R"({"v":1,"base":"B1","seq":42,"at":1700000000000,"device":"D1",)"
    R"("cursors":{"D1":{"n":3,"hash":"h3"},"D2":{"n":0,"hash":""}},)"
    R"("ops":[{"t":"del","table":"tag","key":"T1"}],"tombs":[{"table":"tag","key":"T1","hlc":"h"}],)"
    R"("peers":{"D1":["1","2"],"D2":[]}})";

// Covers both ways in and both ways out on one body: text to body to text, then tree to body and
// body to tree. Each step compares whole values, so a member dropped in one direction shows up as
// a difference.
TEST(SnapshotRecords, SnapshotBodiesWriteReadWriteFromBytesAndTrees) {
  auto body = read_snapshot_body(snapshot_bytes(kSnapshot));
  ASSERT_TRUE(body) << body.error().text();
  EXPECT_EQ(write_snapshot_body(*body), kSnapshot);
  // The tree is parsed without going through SnapshotBody, which makes it an independent
  // expectation for the two value functions.
  auto tree = json::from_text<json::Value>(kSnapshot);
  ASSERT_TRUE(tree);
  auto from_tree = snapshot_body_from_value(*tree);
  ASSERT_TRUE(from_tree) << from_tree.error().text();
  EXPECT_EQ(*from_tree, *body);
  EXPECT_EQ(snapshot_body_to_value(*body), *tree);
}

// Each text is read and, if that works, written back, so a case shows both what the reader accepts
// and the one form the writer gives it.
TEST(SnapshotRecords, SnapshotBodyReadingRules) {
  // The eight required members without braces, so that a case can append a further member before
  // closing the object. It is also the expected output wherever the peers are empty or an unknown
  // member was skipped.
  const std::string common = R"("v":1,"base":"B","seq":1,"at":2,"device":"D","cursors":{},"ops":[],"tombs":[])";
  struct Case {
    std::string_view rule;
    std::string text;
    std::string outcome;  // the text written back, or the error message
  };
  // In array form the members go by position. Eight elements pass because the ninth, the peers,
  // may be missing; seven stop at the tombs, and the message still counts all nine. The value
  // 4294967296 is 2^32, one more than a u32 holds. A repeated device id replaces the earlier
  // entry, so E ends with n 2 and hash "b".
  const Case cases[] = {
      {"no peers is written without them", "{" + common + "}", "{" + common + "}"},
      {"empty peers read as none", "{" + common + R"(,"peers":{}})", "{" + common + "}"},
      {"the e2e member is skipped", "{" + common + R"(,"e2e":{"keys":{},"parts":["AA=="]}})", "{" + common + "}"},
      {"eight array elements", R"([1,"B",1,2,"D",{},[],[]])", "{" + common + "}"},
      {"seven array elements", R"([1,"B",1,2,"D",{},[]])",
       "invalid length 7, expected struct SnapshotBody with 9 elements"},
      {"a device named twice among the cursors keeps the second",
       R"({"v":1,"base":"B","seq":1,"at":2,"device":"D","cursors":{"E":{"n":1,"hash":"a"},"E":{"n":2,"hash":"b"}},)"
       R"("ops":[],"tombs":[],"peers":{"E":["1"],"E":["2"]}})",
       R"({"v":1,"base":"B","seq":1,"at":2,"device":"D","cursors":{"E":{"n":2,"hash":"b"}},"ops":[],"tombs":[],)"
       R"("peers":{"E":["2"]}})"},
      {"a cursor without its hash",
       R"({"v":1,"base":"B","seq":1,"at":2,"device":"D","cursors":{"E":{"n":1}},"ops":[],"tombs":[]})",
       "missing field `hash`"},
      {"a tomb in array form", R"([1,"B",1,2,"D",{},[],[["tag","T","h"]]])",
       R"({"v":1,"base":"B","seq":1,"at":2,"device":"D","cursors":{},"ops":[],"tombs":[{"table":"tag","key":"T","hlc":"h"}]})"},
      {"a tomb one short", R"([1,"B",1,2,"D",{},[],[["tag","T"]]])",
       "invalid length 2, expected struct Tomb with 3 elements"},
      {"a tomb with an unknown key", R"([1,"B",1,2,"D",{},[],[{"table":"tag","key":"T","hlc":"h","x":1}]])",
       R"({"v":1,"base":"B","seq":1,"at":2,"device":"D","cursors":{},"ops":[],"tombs":[{"table":"tag","key":"T","hlc":"h"}]})"},
      {"v past 32 bits", R"([4294967296,"B",1,2,"D",{},[],[]])", "invalid value: integer `4294967296`, expected u32"},
      {"the base cannot hold the joiner", R"([1,"a|b",1,2,"D",{},[],[]])",
       R"(invalid value: string "a|b", expected a text without `|`)"},
      {"nor the device", R"([1,"B",1,2,"b|c",{},[],[]])", R"(invalid value: string "b|c", expected a text without `|`)"},
  };
  for (const Case& c : cases) {
    auto body = read_snapshot_body(snapshot_bytes(c.text));
    // An expected text can be either JSON or an error message; comparing strings also makes a read
    // that unexpectedly succeeds print what was read.
    EXPECT_EQ(body ? write_snapshot_body(*body) : body.error().message, c.outcome) << c.rule;
  }
}

// Only the cases built on the shared prefix use this long hash. Others use "h" and are read as
// well, so the reader sets no length for it.
constexpr std::string_view kEntryHash = "1111111111111111111111111111111111111111111111111111111111111111";

// Key, upto and uptoHash are optional: missing and null both read as absent, and the writer leaves
// them out. The other members are required, and the outcomes show the fixed order in which they
// are written whatever order they came in.
TEST(SnapshotRecords, DeviceEntriesLeaveAbsentMembersOut) {
  // Ends with a comma, so every text built on it has to go on with the op member.
  const std::string prefix = R"({"i":2,"prev":"p","hash":")" + std::string(kEntryHash) + R"(",)";
  struct Case {
    std::string_view rule;
    std::string text;
    std::string outcome;
  };
  // The array forms of five and of eight elements fail with the same length 8. Positions 5 to 7
  // are the optional key, upto and uptoHash, which may run out; the first element that must exist
  // is the signer at position 8, counted from zero. So the reported length is where reading
  // stopped, not how many elements were given.
  const Case cases[] = {
      {"an addition: key, no upto",
       prefix + R"("op":"add","device":"D2","key":"a2V5","by":"D1","at":5,"sig":"c2ln"})",
       prefix + R"("op":"add","device":"D2","key":"a2V5","by":"D1","at":5,"sig":"c2ln"})"},
      {"nulls are absent and written back without them",
       prefix + R"("op":"add","device":"D2","key":null,"upto":null,"uptoHash":null,"by":"D1","at":5,"sig":"s"})",
       prefix + R"("op":"add","device":"D2","by":"D1","at":5,"sig":"s"})"},
      {"a removal", prefix + R"("op":"remove","device":"D2","upto":7,"uptoHash":"u","by":"D1","at":-5,"sig":"s"})",
       prefix + R"("op":"remove","device":"D2","upto":7,"uptoHash":"u","by":"D1","at":-5,"sig":"s"})"},
      {"members in any order",
       R"({"sig":"s","at":5,"by":"D1","device":"D2","op":"add","hash":"h","prev":"p","i":1})",
       R"({"i":1,"prev":"p","hash":"h","op":"add","device":"D2","by":"D1","at":5,"sig":"s"})"},
      {"op as a one-member object", R"({"i":1,"prev":"p","hash":"h","op":{"add":null},"device":"D","by":"B","at":5,"sig":"s"})",
       R"({"i":1,"prev":"p","hash":"h","op":"add","device":"D","by":"B","at":5,"sig":"s"})"},
      {"op as an object holding something", R"({"i":1,"prev":"p","hash":"h","op":{"add":1},"device":"D","by":"B","at":5,"sig":"s"})",
       "invalid type: integer `1`, expected unit"},
      {"op in another case", R"({"i":1,"prev":"p","hash":"h","op":"Add","device":"D","by":"B","at":5,"sig":"s"})",
       "unknown variant `Add`, expected `add` or `remove`"},
      {"the array form with all eleven", R"([1,"p","h","remove","D",null,3,"u","B",5,"s"])",
       R"({"i":1,"prev":"p","hash":"h","op":"remove","device":"D","upto":3,"uptoHash":"u","by":"B","at":5,"sig":"s"})"},
      {"the array form of five", R"([1,"p","h","add","D"])", "invalid length 8, expected struct DeviceEntry with 11 elements"},
      {"the array form of eight", R"([1,"p","h","add","D",null,null,null])",
       "invalid length 8, expected struct DeviceEntry with 11 elements"},
      {"a signer without by", R"({"i":1,"prev":"p","hash":"h","op":"add","device":"D","at":5,"sig":"s"})",
       "missing field `by`"},
      {"a device holding the joiner", R"({"i":1,"prev":"p","hash":"h","op":"add","device":"b|c","by":"B","at":5,"sig":"s"})",
       R"(invalid value: string "b|c", expected a text without `|`)"},
      {"a key holding the joiner", R"({"i":1,"prev":"p","hash":"h","op":"add","device":"D","key":"k|","by":"B","at":5,"sig":"s"})",
       R"(invalid value: string "k|", expected a text without `|`)"},
      {"a signer holding the joiner", R"([1,"p","h","add","D",null,null,null,"B|",5,"s"])",
       R"(invalid value: string "B|", expected a text without `|`)"},
      {"the signature is last: free to hold it", R"({"i":1,"prev":"p","hash":"h","op":"add","device":"D","by":"B","at":5,"sig":"s|"})",
       R"({"i":1,"prev":"p","hash":"h","op":"add","device":"D","by":"B","at":5,"sig":"s|"})"},
  };
  for (const Case& c : cases) {
    auto entry = read_device_entry(c.text);
    EXPECT_EQ(entry ? write_device_entry(*entry) : entry.error().message, c.outcome) << c.rule;
  }
  // Picks the removal case by its index, so a new case must not be put before it. That entry has
  // upto and uptoHash set and no key, which takes both present and absent optional members through
  // the value round trip.
  auto entry = read_device_entry(cases[2].text);
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->op, DeviceOp::Remove);
  EXPECT_EQ(device_op_name(entry->op), "remove");
  auto back = device_entry_from_value(device_entry_to_value(*entry));
  ASSERT_TRUE(back) << back.error().text();
  EXPECT_EQ(*back, *entry);
}

// Uses values at the edges of their types: size is the largest unsigned 64-bit number, which a
// signed integer or a double could not hold exactly, plain_size is zero and at is negative.
// Reading it back equal shows that none of them is rounded or clipped.
SealRecord sample_seal_record() {
  SealRecord r;
  r.v = 1;
  r.key = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=";
  r.prefix = "000102030405060708090a0b0c0d0e0f";
  r.chunk = 16;
  r.sha = std::string(64, 'a');
  r.size = 18446744073709551615u;
  r.plain_sha = std::string(64, 'b');
  r.plain_size = 0;
  r.at = -1;
  r.by = "D1";
  return r;
}

// The same record has two member orders: the text writer follows the record from "v" on, while the
// printed value begins with "at", "by", "chunk", "key". Code that needs exact bytes must therefore
// keep to one of the two writers. Both readers still give back an equal record.
TEST(SnapshotRecords, SealRecordsAsTextStartWithTheVersionAndAsValuesWithTheTime) {
  const SealRecord r = sample_seal_record();
  const std::string text = write_seal_record(r);
  EXPECT_EQ(text, R"({"v":1,"key":"AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=","prefix":"000102030405060708090a0b0c0d0e0f",)"
                  R"("chunk":16,"sha":")" + std::string(64, 'a') + R"(","size":18446744073709551615,"plainSha":")" +
                      std::string(64, 'b') + R"(","plainSize":0,"at":-1,"by":"D1"})");
  const json::Value value = seal_record_value(r);
  std::string printed;
  json::write_value(printed, value);
  // Searching backwards from position 0 can match only at the very start, so this is a test for
  // the prefix and does not fix the rest of the text.
  EXPECT_EQ(printed.rfind(R"({"at":-1,"by":"D1","chunk":16,"key":)", 0), 0u) << printed;
  auto from_text = read_seal_record(text);
  auto from_value = read_seal_record_value(value);
  ASSERT_TRUE(from_text) << from_text.error().text();
  ASSERT_TRUE(from_value) << from_value.error().text();
  EXPECT_EQ(*from_text, r);
  EXPECT_EQ(*from_value, r);
}

// Number ranges and JSON types are enforced on reading, but the content of the texts is not: a
// digest that is no hex is still read.
TEST(SnapshotRecords, SealRecordReadingRules) {
  // Gives the sample's text with one member's value replaced by raw JSON. The member must exist in
  // the written text and its current value must hold no escaped quote.
  auto with = [](std::string_view key, std::string_view value) {
    const SealRecord r = sample_seal_record();
    std::string text = write_seal_record(r);
    // The opening quote is part of the search, so "sha" does not match inside "plainSha", nor
    // "size" inside "plainSize".
    const std::string member = "\"" + std::string(key) + "\":";
    const size_t at = text.find(member) + member.size();
    // Finds the comma or brace that ends the old value. For a text the search starts at its
    // closing quote, so a comma inside the quotes would not cut it short. With chunk, the position
    // after the colon is at 16 and the end is the comma behind it, so only those two digits are
    // replaced.
    const size_t end = text.find_first_of(",}", text[at] == '"' ? text.find('"', at + 1) : at);
    return text.substr(0, at) + std::string(value) + text.substr(end);
  };
  struct Case {
    std::string_view rule;
    std::string text;
    std::string_view message;
  };
  // The value 256 is one past what a u8 holds. A number written with a fraction or an exponent
  // counts as floating point even when it is whole, so 10.0 and 1e3 are refused for integer
  // members. In the short array the missing tenth element is the signer.
  const Case cases[] = {
      {"chunk 256", with("chunk", "256"), "invalid value: integer `256`, expected u8"},
      {"chunk -1", with("chunk", "-1"), "invalid value: integer `-1`, expected u8"},
      {"v 255", with("v", "255"), "<read>"},
      {"size 10.0", with("size", "10.0"), "invalid type: floating point `10.0`, expected u64"},
      {"at with an exponent", with("at", "1e3"), "invalid type: floating point `1000.0`, expected i64"},
      {"no check of digests or base64", with("sha", R"("not hex")"), "<read>"},
      {"the array form one short", R"([1,"k","p",16,"s",1,"ps",1,2])",
       "invalid length 9, expected struct SealRecord with 10 elements"},
  };
  for (const Case& c : cases) EXPECT_EQ(snapshot_outcome(read_seal_record(c.text)), c.message) << c.rule;

  // A default-constructed Value is null, which is refused rather than read as an empty record.
  const json::Value null_value;
  EXPECT_EQ(snapshot_outcome(read_seal_record_value(null_value)), "invalid type: null, expected struct SealRecord");
  // Eleven elements are one too many. The value reader reports the surplus instead of ignoring it,
  // unlike an unknown member of an object in the snapshot cases.
  auto long_array = json::from_text<json::Value>(R"([1,"k","p",16,"s",1,"ps",1,2,"by",0])");
  ASSERT_TRUE(long_array);
  EXPECT_EQ(snapshot_outcome(read_seal_record_value(*long_array)), "invalid length 11, expected fewer elements in array");
}

}  // namespace
}  // namespace tw::core::sync
