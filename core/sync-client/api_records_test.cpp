/*
 * Pins the wire form of the sync records in both directions. Answers are parsed from JSON text and
 * handed to the readers, which must accept or refuse the whole record; request bodies are built
 * from typed values and compared as exact text, which fixes key order, omitted members and number
 * form. The limits of 64-bit integers, null members and the positional array form get cases of
 * their own, because a reader that is a little too lenient would go unnoticed with ordinary
 * values.
 */
#include "core/sync-client/api_records.h"

#include <gtest/gtest.h>

#include "core/json/codec.h"
#include "core/json/write.h"

namespace tw::sync_client {
namespace {

// Parses a test literal. A literal that does not parse marks the test as failed but still returns
// null, so the remaining cases run.
json::Value records_json(std::string_view text) {
  auto v = json::from_text<json::Value>(text);
  EXPECT_TRUE(v.has_value()) << text;
  return v ? std::move(*v) : json::Value();
}

// A complete line with all six members, its body being JSON text inside a string and not a nested
// object.
constexpr std::string_view kRecordsLineText = R"({"device":"dA","n":3,"prev":"p2","hash":"h3","sig":"s3","body":"{}"})";
// An entry without a key member and with a negative time, so that both an absent optional and a
// signed number are covered.
constexpr std::string_view kRecordsEntryText =
    R"({"i":1,"prev":"p0","hash":"h1","op":"add","device":"dA","by":"dA","at":-1,"sig":"s1"})";

TEST(ApiRecords, BareOkAnswersTakeTheirDefaults) {
  auto pull = read_pull_response(records_json(R"({"ok": true})"));
  ASSERT_TRUE(pull.has_value());
  // The expected record is default-built with only ok set, so the comparison also proves that the
  // absent members kept their defaults.
  PullResponse bare;
  bare.ok = true;
  EXPECT_EQ(*pull, bare);
  auto push = read_push_response(records_json(R"({"ok": true})"));
  ASSERT_TRUE(push.has_value());
  PushResponse bare_push;
  bare_push.ok = true;
  EXPECT_EQ(*push, bare_push);
}

TEST(ApiRecords, AnswerReadersRefuseWhatIsNotTheRecord) {
  struct Case {
    std::string_view text;
    bool pull_reads;
    bool push_reads;
  };
  // Each text goes to both readers, and the differing results show which members belong to which
  // record. A null "more" refuses a pull answer but is an unknown key to a push answer, which
  // skips it; "acked" works the other way round. An empty object fails both because ok is
  // required, and 1 does not pass for true.
  const Case cases[] = {
      {R"({})", false, false},
      {R"({"ok": 1})", false, false},
      {R"(null)", false, false},
      {R"("ok")", false, false},
      {R"({"ok": true, "more": null})", false, true},
      {R"({"ok": true, "lines": null})", false, true},
      {R"({"ok": true, "acked": null})", true, false},
      {R"({"ok": true, "acked": -1})", true, false},
      {R"({"ok": true, "next": 1.0})", false, true},
      {R"({"ok": false, "error": null, "base": null, "root": null})", true, true},
      {R"([true, 7])", false, true},  // a pull answer's second element is its lines
      {R"([true, 7, 0, null, null, null, null, null, 1])", false, false},
      {R"([])", false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(read_pull_response(records_json(c.text)).has_value(), c.pull_reads) << c.text;
    EXPECT_EQ(read_push_response(records_json(c.text)).has_value(), c.push_reads) << c.text;
  }
}

TEST(ApiRecords, PushAnswerOfAGapKeepsHaveAndSkipsUnknownKeys) {
  // The number 12 has to survive beside an unknown "extra" key, since have is what this refusal
  // carries back.
  auto push = read_push_response(records_json(R"({"ok": false, "error": "gap", "have": 12, "extra": [1, 2]})"));
  ASSERT_TRUE(push.has_value());
  EXPECT_FALSE(push->ok);
  EXPECT_EQ(push->error, std::optional<std::string>("gap"));
  EXPECT_EQ(push->have, std::optional<uint64_t>(12));
  // By position the first element is ok and the second is acked, so 7 lands there without any key.
  auto array_form = read_push_response(records_json("[true, 7]"));
  ASSERT_TRUE(array_form.has_value());
  EXPECT_TRUE(array_form->ok);
  EXPECT_EQ(array_form->acked, 7u);
  // Null is accepted for these three members because they are optional and read as none, unlike
  // null for a member that merely has a default.
  auto nones = read_push_response(records_json(R"({"ok": false, "error": null, "base": null, "root": null})"));
  ASSERT_TRUE(nones.has_value());
  EXPECT_EQ(nones->error, std::nullopt);
  EXPECT_EQ(nones->base, std::nullopt);
  EXPECT_EQ(nones->root, std::nullopt);
}

TEST(ApiRecords, LineNumbersMustBePlainUnsignedIntegers) {
  // The second and third cases sit on either side of the unsigned 64-bit limit,
  // 18446744073709551615 being the largest that fits. 2e3 is refused although its value is whole,
  // because the form counts. A body given as an object is refused too, as it must be a string, and
  // the five-element array lacks its body.
  const std::vector<std::pair<std::string_view, bool>> cases = {
      {R"({"device":"dA","n":0,"prev":"p","hash":"h","sig":"s","body":"{}"})", true},
      {R"({"device":"dA","n":18446744073709551615,"prev":"p","hash":"h","sig":"s","body":"{}"})", true},
      {R"({"device":"dA","n":18446744073709551616,"prev":"p","hash":"h","sig":"s","body":"{}"})", false},
      {R"({"device":"dA","n":-1,"prev":"p","hash":"h","sig":"s","body":"{}"})", false},
      {R"({"device":"dA","n":1.5,"prev":"p","hash":"h","sig":"s","body":"{}"})", false},
      {R"({"device":"dA","n":2e3,"prev":"p","hash":"h","sig":"s","body":"{}"})", false},
      {R"({"device":"dA","n":1,"prev":"p","hash":"h","sig":"s","body":{}})", false},
      {R"({"device":"dA","n":1,"prev":"p","hash":"h","body":"{}"})", false},
      {R"(["dA", 1, "p", "h", "s", "{}"])", true},
      {R"(["dA", 1, "p", "h", "s"])", false},
  };
  for (const auto& [text, reads] : cases) EXPECT_EQ(read_line(records_json(text)).has_value(), reads) << text;
  // This picks the largest-number case by its index, so the second place in the table must keep
  // it.
  auto largest = read_line(records_json(cases[1].first));
  ASSERT_TRUE(largest.has_value());
  EXPECT_EQ(largest->n, UINT64_MAX);
  // Writing the line back must keep the number exact; a trip through a double would round it up to
  // 18446744073709551616.
  EXPECT_EQ(line_to_value(*largest).find("n")->as_uint(), UINT64_MAX);
}

TEST(ApiRecords, ASeqLineWithoutASignatureRefusesThePullAnswer) {
  // The numbered line wraps the plain one, so seq 9 is the outer number and n 3 the inner one.
  const std::string good = std::string(R"({"seq":9,"line":)") + std::string(kRecordsLineText) + "}";
  auto seq = read_seq_line(records_json(good));
  ASSERT_TRUE(seq.has_value());
  EXPECT_EQ(seq->seq, 9u);
  EXPECT_EQ(seq->line.n, 3u);
  // The same shape as the good line but without sig. It has to fail alone, and it has to take the
  // whole pull answer down with it below.
  const std::string unsigned_line = R"({"seq":9,"line":{"device":"dA","n":3,"prev":"p","hash":"h","body":"{}"}})";
  EXPECT_FALSE(read_seq_line(records_json(unsigned_line)).has_value());
  EXPECT_FALSE(read_pull_response(records_json(R"({"ok":true,"lines":[)" + unsigned_line + "]}")).has_value());
  auto pull = read_pull_response(records_json(R"({"ok":true,"more":true,"next":10,"lines":[)" + good + "]}"));
  ASSERT_TRUE(pull.has_value());
  ASSERT_EQ(pull->lines.size(), 1u);
  EXPECT_TRUE(pull->more);
}

TEST(ApiRecords, DeviceOpsAndEntriesReadByTheirRules) {
  // An operation reads either as its bare name or as an object with that name as its one member
  // and null as the value. Two members, a value other than null, an unknown name or a different
  // letter case give none.
  const std::vector<std::pair<std::string_view, std::optional<DeviceOp>>> ops = {
      {R"("add")", DeviceOp::Add},
      {R"("remove")", DeviceOp::Remove},
      {R"({"add": null})", DeviceOp::Add},
      {R"({"remove": null})", DeviceOp::Remove},
      {R"("Add")", std::nullopt},
      {R"({})", std::nullopt},
      {R"({"add": null, "remove": null})", std::nullopt},
      {R"({"add": 1})", std::nullopt},
      {R"({"move": null})", std::nullopt},
      {R"(0)", std::nullopt},
      {R"(null)", std::nullopt},
  };
  for (const auto& [text, op] : ops) {
    auto got = read_device_op(records_json(text));
    // A failed read is turned into none, so accepted and refused cases share one comparison.
    EXPECT_EQ(got.has_value() ? std::optional<DeviceOp>(*got) : std::nullopt, op) << text;
  }

  auto entry = device_entry_from_value(records_json(kRecordsEntryText));
  ASSERT_TRUE(entry.has_value());
  EXPECT_EQ(entry->at, -1);
  EXPECT_EQ(entry->key, std::nullopt);
  // Takes the plain entry and swaps in the object form of the operation plus an explicit null key,
  // which must read the same as an absent key.
  json::Value nested_op = records_json(kRecordsEntryText);
  nested_op.set("op", records_json(R"({"remove": null})"));
  nested_op.set("key", json::Value());
  auto removal = device_entry_from_value(nested_op);
  ASSERT_TRUE(removal.has_value());
  EXPECT_EQ(removal->op, DeviceOp::Remove);
  EXPECT_EQ(removal->key, std::nullopt);

  // The object form holds inside answers too, where the push answer goes through its text.
  json::Value refusal = records_json(R"({"ok":false,"error":"noCommonBase","base":"b2"})");
  // The entry is nested as root, so the object form of its operation has to survive being written
  // to text and parsed again by the push reader.
  refusal.set("root", nested_op);
  auto push = read_push_response(refusal);
  ASSERT_TRUE(push.has_value());
  ASSERT_TRUE(push->root.has_value());
  EXPECT_EQ(push->root->op, DeviceOp::Remove);
  json::Value pull = records_json(R"({"ok":true})");
  // The pull reader takes the value directly, so the same entry is checked here without the text
  // step.
  pull.set("devices", json::Value(json::Array{nested_op}));
  auto pulled = read_pull_response(pull);
  ASSERT_TRUE(pulled.has_value());
  ASSERT_EQ(pulled->devices.size(), 1u);
  EXPECT_EQ(pulled->devices[0].op, DeviceOp::Remove);
}

TEST(ApiRecords, TheDeviceListAnswerGivesEntriesOrNothing) {
  const std::string one = std::string(R"({"entries":[)") + std::string(kRecordsEntryText) + "]}";
  EXPECT_EQ(device_list_answer(records_json(one)).size(), 1u);
  // An object in place of the array, a bad element, a missing member and a null answer all end as
  // an empty list, with no error.
  EXPECT_TRUE(device_list_answer(records_json(R"({"entries":{}})")).empty());
  EXPECT_TRUE(device_list_answer(records_json(R"({"entries":[1]})")).empty());
  EXPECT_TRUE(device_list_answer(records_json(R"({})")).empty());
  EXPECT_TRUE(device_list_answer(json::Value()).empty());
  // The strict reader wants the bare array: the wrapping object that device_list_answer unpacks is
  // refused here, and an empty array is a valid list.
  EXPECT_FALSE(read_device_entries(records_json(R"({"entries":[]})")).has_value());
  EXPECT_TRUE(read_device_entries(records_json("[]")).has_value());
}

TEST(ApiRecords, WritersLeaveOutWhatIsNone) {
  // Only three members are set. The expected text shows the difference between defaults, which are
  // written as 0 or {}, and the unset devsHash and want, which do not appear.
  PullRequest lone;
  lone.base = "b1";
  lone.device = "dA";
  lone.limit = 500;
  json::Value body = pull_request_to_value(lone);
  EXPECT_EQ(json::to_text(body), R"({"base":"b1","device":"dA","devs":0,"have":{},"limit":500,"since":0})");
  lone.devsHash = "h9";
  lone.want = {{"dB", 4}};
  // The largest unsigned value must come out digit for digit, although the body passes through
  // text and a parse on its way.
  lone.have = {{"dB", UINT64_MAX}};
  EXPECT_EQ(json::to_text(pull_request_to_value(lone)),
            R"({"base":"b1","device":"dA","devs":0,"devsHash":"h9","have":{"dB":18446744073709551615},)"
            R"("limit":500,"since":0,"want":{"dB":4}})");

  // The removal leaves key unset, so the written entry has no key member at all. The same text
  // must then appear unchanged inside the entries array of the change body.
  DeviceEntry removal;
  removal.i = 4;
  removal.prev = "p3";
  removal.hash = "h4";
  removal.op = DeviceOp::Remove;
  removal.device = "dB";
  removal.by = "dA";
  removal.at = 7;
  removal.sig = "s4";
  EXPECT_EQ(json::to_text(device_entry_to_value(removal)),
            R"({"at":7,"by":"dA","device":"dB","hash":"h4","i":4,"op":"remove","prev":"p3","sig":"s4"})");
  EXPECT_EQ(json::to_text(devices_change_body("b1", removal)),
            R"({"base":"b1","entries":[{"at":7,"by":"dA","device":"dB","hash":"h4","i":4,"op":"remove",)"
            R"("prev":"p3","sig":"s4"}]})");
}

TEST(ApiRecords, RequestBodiesHoldTheirKeysInByteOrder) {
  auto line = read_line(records_json(kRecordsLineText));
  ASSERT_TRUE(line.has_value());
  // The initialiser follows the struct's order of base, device and lines; the line inside comes
  // out sorted as well, with body first although it was read last.
  EXPECT_EQ(json::to_text(push_request_to_value(PushRequest{"b1", "dA", {*line}})),
            R"({"base":"b1","device":"dA","lines":[{"body":"{}","device":"dA","hash":"h3","n":3,"prev":"p2",)"
            R"("sig":"s3"}]})");
  // Values are given by position, so "h" is the hash, "s" the signature and the last one seq; in
  // the text seq moves ahead of sig and snapshot.
  EXPECT_EQ(json::to_text(snapshot_upload_to_value(SnapshotUpload{"b1", "dA", "{}", "h", "s", UINT64_MAX})),
            R"({"base":"b1","device":"dA","hash":"h","seq":18446744073709551615,"sig":"s","snapshot":"{}"})");
  // A negative time must be written with its sign while upto stays unsigned.
  EXPECT_EQ(json::to_text(purge_request_to_value(PurgeRequest{"b1", "dA", 5, -2, "s"})),
            R"({"at":-2,"base":"b1","device":"dA","sig":"s","upto":5})");
  // The sorting holds at both levels: reveal before to, and device, key, nonce inside it.
  EXPECT_EQ(json::to_text(pair_reveal_body("dA", PairReveal{"dB", "k", "n"})),
            R"({"reveal":{"device":"dB","key":"k","nonce":"n"},"to":"dA"})");
  EXPECT_EQ(json::to_text(pair_request_body("dB", "c0")), R"({"base":null,"commit":"c0","device":"dB"})");
  EXPECT_EQ(json::to_text(pair_pending_body("dB")), R"({"base":null,"device":"dB"})");
  EXPECT_EQ(json::to_text(snapshot_ask_body("b1", "dB")), R"({"base":"b1","device":"dB"})");
  EXPECT_EQ(json::to_text(devices_get_body("b1")), R"({"base":"b1"})");
  // The two registrations differ only in the proof, which is missing from the first text and
  // nested as the last member in the second.
  EXPECT_EQ(json::to_text(device_registration_to_value(DeviceRegistration{"dB", "Lab PC", std::nullopt})),
            R"({"id":"dB","kind":"desktop","name":"Lab PC"})");
  EXPECT_EQ(json::to_text(device_registration_to_value(DeviceRegistration{"dB", "Lab PC", DeviceProof{"c", "s"}})),
            R"({"id":"dB","kind":"desktop","name":"Lab PC","proof":{"challenge":"c","sig":"s"}})");
}

TEST(ApiRecords, PairingListReadsTheFirstHelloOnly) {
  constexpr std::string_view hello =
      R"({"base":"b1","anchor":"a","head":2,"headHash":"hh","device":"dA","key":"k","nonce":"n"})";
  // The second hello is malformed on purpose: the result must not depend on anything after the
  // first.
  PairPending got = pair_pending_answer(records_json(std::string(R"({"asking":true,"hellos":[)") + std::string(hello) +
                                               R"(,{"bad":1}]})"));
  EXPECT_TRUE(got.asking);
  ASSERT_TRUE(got.hello.has_value());
  EXPECT_EQ(*got.hello, (PairHello{"b1", "a", 2, "hh", "dA", "k", "n"}));
  // The array form follows the field order of the record. The object after it lacks only its
  // nonce, and that is enough to refuse it.
  EXPECT_TRUE(read_pair_hello(records_json(R"(["b1","a",2,"hh","dA","k","n"])")).has_value());
  EXPECT_FALSE(read_pair_hello(records_json(R"({"base":"b1","anchor":"a","head":2,"headHash":"hh","device":"dA","key":"k"})"))
                   .has_value());
  // A bad first hello leaves asking true. The number 1 does not count as true, a null hellos is
  // treated as no list, and an answer that is an array gives the defaults.
  const std::vector<std::pair<std::string_view, PairPending>> lists = {
      {R"({"asking":true,"hellos":[{"base":"b1"}]})", PairPending{true, std::nullopt}},
      {R"({"asking":1,"hellos":[]})", PairPending{false, std::nullopt}},
      {R"({"hellos":null})", PairPending{false, std::nullopt}},
      {R"([])", PairPending{false, std::nullopt}},
  };
  for (const auto& [text, want] : lists) EXPECT_EQ(pair_pending_answer(records_json(text)), want) << text;
}

TEST(ApiRecords, SmallAnswersCountAMemberOnlyWithItsType) {
  // One member for each JSON type in question, so that a reader can be tried on its own type and
  // on a neighbouring one.
  json::Value a = records_json(R"({"t":"x","u":5,"neg":-3,"f":1.0,"b":true,"n":null})");
  EXPECT_EQ(text_member(a, "t"), std::optional<std::string>("x"));
  EXPECT_EQ(text_member(a, "u"), std::nullopt);
  EXPECT_EQ(uint_member(a, "u"), std::optional<uint64_t>(5));
  EXPECT_EQ(uint_member(a, "neg"), std::nullopt);
  EXPECT_EQ(uint_member(a, "f"), std::nullopt);
  EXPECT_EQ(int_member(a, "neg"), std::optional<int64_t>(-3));
  // A non-negative number serves both integer readers, while 1.0 serves neither, even though its
  // value is whole.
  EXPECT_EQ(int_member(a, "u"), std::optional<int64_t>(5));
  EXPECT_EQ(int_member(a, "f"), std::nullopt);
  EXPECT_EQ(bool_member(a, "b"), std::optional<bool>(true));
  EXPECT_EQ(bool_member(a, "n"), std::nullopt);
  // An answer that is not an object gives none, the same as a missing member.
  EXPECT_EQ(text_member(json::Value(json::Array{}), "t"), std::nullopt);
}

}  // namespace
}  // namespace tw::sync_client
