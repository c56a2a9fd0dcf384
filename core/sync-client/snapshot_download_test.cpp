/*
 * Tests the pure layout rules first, then the whole download against a ScriptedApi. A download
 * test queues box answers in api.calls and part data in api.fetches, runs download_snapshot for
 * base "b1" and device "dB", and checks the result and often the recorded paths or bodies. The
 * recurring layout is 10 bytes in parts of 4, which makes parts of 4, 4 and 2 bytes and so covers
 * the short last part.
 */
#include "core/sync-client/snapshot_download.h"

#include <gtest/gtest.h>

#include "core/sync-client/scripted_api_test_support.h"

namespace tw::sync_client {
namespace {

// An argument without a value leaves its member out altogether, so a case can tell an absent
// member from one that is 0.
json::Value snapshot_description(std::optional<uint64_t> bytes, std::optional<uint64_t> part, std::optional<uint64_t> parts,
                      std::optional<uint64_t> call_parts = std::nullopt) {
  json::Object o;
  if (bytes) o.emplace_back("bytes", json::Value(*bytes));
  if (part) o.emplace_back("part", json::Value(*part));
  if (parts) o.emplace_back("parts", json::Value(*parts));
  if (call_parts) o.emplace_back("callParts", json::Value(*call_parts));
  return json::Value(std::move(o));
}

TEST(SnapshotLayout, AcceptsAndRefusesDescriptions) {
  using E = LayoutError;
  struct Case {
    json::Value answer;
    std::optional<E> error;  // none: accepted
    // Compared only for accepted descriptions. The default 1 is also what an absent, zero or
    // mistyped callParts must become.
    uint64_t call_parts = 1;
  };
  // Several rows sit on either side of a limit: 256,000,000 bytes pass, and one more is TooBig
  // although its 17 parts would be the right count. For 10 bytes in parts of 4 only 3 parts pass,
  // not 2 or 4. The values -10, 10.0 and "10" do not count as integers of the right kind, so bytes
  // is treated as absent.
  const std::vector<Case> cases = {
      {snapshot_description(256'000'000, 16'000'000, 16), std::nullopt},
      {snapshot_description(256'000'001, 16'000'000, 17), E::TooBig},
      {snapshot_description(0, 4, 0), E::TooBig},
      {snapshot_description(std::nullopt, 4, 3), E::TooBig},
      {scripted_object({{"bytes", json::Value(int64_t{-10})}, {"part", json::Value(4)}, {"parts", json::Value(3)}}), E::TooBig},
      {scripted_object({{"bytes", json::Value(10.0)}, {"part", json::Value(4)}, {"parts", json::Value(3)}}), E::TooBig},
      {scripted_object({{"bytes", json::Value("10")}, {"part", json::Value(4)}, {"parts", json::Value(3)}}), E::TooBig},
      {json::Value(), E::TooBig},
      {snapshot_description(10, 4, 3), std::nullopt},
      {snapshot_description(10, 4, 2), E::BadParts},
      {snapshot_description(10, 4, 4), E::BadParts},
      {snapshot_description(8, 4, 2), std::nullopt},
      {snapshot_description(10, 4, std::nullopt), E::BadParts},
      {snapshot_description(10, std::nullopt, 3), E::BadParts},
      {snapshot_description(10, 0, 3), E::BadParts},
      {snapshot_description(16'000'001, 16'000'001, 1), E::BadParts},
      {snapshot_description(16'000'000, 16'000'000, 1), std::nullopt},
      {snapshot_description(10, 4, 3, 0), std::nullopt, 1},
      {snapshot_description(10, 4, 3, 64), std::nullopt, 64},
      {snapshot_description(10, 4, 3, 65), E::BadParts},
      {scripted_object({{"bytes", json::Value(10)}, {"part", json::Value(4)}, {"parts", json::Value(3)},
                {"callParts", json::Value("2")}}),
       std::nullopt, 1},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    // The rows have no names, so the index tells which one failed.
    SCOPED_TRACE(i);
    auto got = snapshot_layout(cases[i].answer);
    if (cases[i].error) {
      // ASSERT rather than EXPECT, because reading error() from a result that holds a value is
      // undefined; the test must stop first.
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error(), *cases[i].error);
    } else {
      ASSERT_TRUE(got.has_value());
      EXPECT_EQ(got->call_parts, cases[i].call_parts);
    }
  }
}

// The gen member never decides whether a layout is accepted: without it the result has none, and 7
// comes through as 7.
TEST(SnapshotLayout, GenIsTakenUnchangedOrNone) {
  EXPECT_EQ(snapshot_layout(snapshot_description(10, 4, 3))->gen, std::nullopt);
  json::Value with_gen = snapshot_description(10, 4, 3);
  with_gen.set("gen", json::Value(7));
  EXPECT_EQ(snapshot_layout(with_gen)->gen, std::optional<uint64_t>(7));
}

TEST(SnapshotParts, NextRunFollowsWhatArrived) {
  // The values are bytes, part, parts, call_parts and gen, in the order SnapshotInfo declares
  // them.
  const SnapshotInfo one_per_call{10, 4, 3, 1, std::nullopt};
  using K = NextParts::Kind;
  EXPECT_EQ(next_snapshot_parts(one_per_call, 0), (NextParts{K::Next, 0, 1}));
  EXPECT_EQ(next_snapshot_parts(one_per_call, 4), (NextParts{K::Next, 1, 1}));
  EXPECT_EQ(next_snapshot_parts(one_per_call, 8), (NextParts{K::Next, 2, 1}));
  EXPECT_EQ(next_snapshot_parts(one_per_call, 10).kind, K::Done);
  // 6 is no multiple of 4, so it falls inside part 1, and 11 is past the end; neither is a place
  // where a run can start.
  EXPECT_EQ(next_snapshot_parts(one_per_call, 6).kind, K::Bad);
  EXPECT_EQ(next_snapshot_parts(one_per_call, 11).kind, K::Bad);
  // Five parts are allowed per call but only three exist, so the run is cut to min(3 - 0, 5) = 3.
  const SnapshotInfo five_per_call{10, 4, 3, 5, std::nullopt};
  EXPECT_EQ(next_snapshot_parts(five_per_call, 0), (NextParts{K::Next, 0, 3}));
}

TEST(SnapshotParts, AppendTakesOnlyTheExactRun) {
  const SnapshotInfo info{10, 4, 3, 5, std::nullopt};
  std::string buffer = snapshot_buffer(info);
  EXPECT_GE(buffer.capacity(), 4u);
  // Three full parts would be 12 bytes, but the last part holds only 2, so the run must be exactly
  // 10; 12 is too long and 9 too short.
  EXPECT_FALSE(append_snapshot_parts(info, buffer, 0, 3, std::string(12, 'a')));
  EXPECT_FALSE(append_snapshot_parts(info, buffer, 0, 3, std::string(9, 'a')));
  EXPECT_FALSE(append_snapshot_parts(info, buffer, 0, 3, ""));
  // The refused runs must leave nothing behind, or the next append would no longer start at the
  // buffer's end.
  EXPECT_TRUE(buffer.empty());
  EXPECT_TRUE(append_snapshot_parts(info, buffer, 0, 3, std::string(10, 'a')));
  EXPECT_EQ(buffer.size(), 10u);
  // Nothing more is expected, and still an empty run is refused.
  EXPECT_FALSE(append_snapshot_parts(info, buffer, 3, 0, ""));

  const SnapshotInfo two_per_call{10, 4, 3, 2, std::nullopt};
  std::string partial;
  EXPECT_FALSE(append_snapshot_parts(two_per_call, partial, 2, 1, "ab"));  // does not start where it ends
  // Parts 0 and 1 are both full, so this run is 8 bytes, and part 2 must then start at 8.
  EXPECT_TRUE(append_snapshot_parts(two_per_call, partial, 0, 2, "abcdefgh"));
  // Only 2 bytes remain between 8 and 10, so 3 are refused and the buffer keeps what it had.
  EXPECT_FALSE(append_snapshot_parts(two_per_call, partial, 2, 1, "abc"));
  EXPECT_EQ(partial, "abcdefgh");
}

// A description with the cover beside it. Its device "dA" differs from the asking device "dB", so
// a test can see which of the two ends up in the copy.
json::Value snapshot_info_answer(uint64_t bytes, uint64_t part, uint64_t parts, uint64_t call_parts) {
  json::Value a = snapshot_description(bytes, part, parts, call_parts);
  a.set("gen", json::Value(5));
  a.set("device", json::Value("dA"));
  a.set("hash", json::Value("h1"));
  a.set("sig", json::Value("s1"));
  a.set("seq", json::Value(42));
  return a;
}

// The body a part call must send. Its gen of 5 is the one snapshot_info_answer gives, so comparing
// bodies also proves that gen is handed back.
json::Value snapshot_part_ask(uint64_t part, uint64_t count) {
  return scripted_object({{"base", json::Value("b1")},
                  {"count", json::Value(count)},
                  {"device", json::Value("dB")},
                  {"gen", json::Value(5)},
                  {"part", json::Value(part)}});
}

TEST(SnapshotDownload, FetchesTheRunsInOrderAndKeepsTheCover) {
  ScriptedApi api;
  api.calls.push_back(ScriptedApi::answer(200, snapshot_info_answer(10, 4, 3, 2)));
  api.fetches.push_back(ScriptedApi::bytes("{\"a\":\"x\""));  // parts 0 and 1: 8 bytes
  // Part 2 alone, the last 2 of the 10 bytes.
  api.fetches.push_back(ScriptedApi::bytes("}\n"));
  auto got = download_snapshot(api, "b1", "dB");
  ASSERT_TRUE(got.has_value());
  ASSERT_TRUE(got->has_value());
  const SnapshotCopy& copy = **got;
  EXPECT_EQ(copy.base, "b1");
  EXPECT_EQ(copy.device, "dA");
  EXPECT_EQ(copy.snapshot, "{\"a\":\"x\"}\n");
  EXPECT_EQ(copy.hash, "h1");
  EXPECT_EQ(copy.sig, "s1");
  EXPECT_EQ(copy.seq, 42u);
  // The order matters here: the description comes first, and no call follows the run that
  // completes the snapshot.
  ASSERT_EQ(api.paths(),
            (std::vector<std::string>{"call /snapshot/info", "fetch /snapshot/part/get", "fetch /snapshot/part/get"}));
  EXPECT_EQ(api.sent[0].body, scripted_object({{"base", json::Value("b1")}, {"device", json::Value("dB")}}));
  EXPECT_EQ(api.sent[1].body, snapshot_part_ask(0, 2));
  // Two parts are allowed per call, but only part 2 is left, so the count drops to 1.
  EXPECT_EQ(api.sent[2].body, snapshot_part_ask(2, 1));
}

TEST(SnapshotDownload, RunsOfFullPartsEndWithAShorterLastOne) {
  // Four-million-byte parts, two per call: the second call must bring the short last part.
  ScriptedApi api;
  // 10,000,001 bytes in parts of 4,000,000 give 2 full parts and a rest, so 3 parts: a first run
  // of 8,000,000 bytes and a last one of 2,000,001.
  api.calls.push_back(ScriptedApi::answer(200, snapshot_info_answer(10'000'001, 4'000'000, 3, 2)));
  api.fetches.push_back(ScriptedApi::bytes(std::string(8'000'000, 'a')));
  api.fetches.push_back(ScriptedApi::bytes(std::string(2'000'001, 'b')));
  auto got = download_snapshot(api, "b1", "dB");
  ASSERT_TRUE(got.has_value() && got->has_value());
  EXPECT_EQ((*got)->snapshot.size(), 10'000'001u);
  // Looks at the seam between the runs: the last byte of the first at 7,999,999 and the first byte
  // of the second right after it.
  EXPECT_EQ((*got)->snapshot.substr(7'999'999, 2), "ab");
  ASSERT_EQ(api.sent.size(), 3u);
  EXPECT_EQ(api.sent[1].body, snapshot_part_ask(0, 2));
  EXPECT_EQ(api.sent[2].body, snapshot_part_ask(2, 1));
}

TEST(SnapshotDownload, ARunOfTheWrongLengthIsABadPart) {
  // After 8 bytes the second run must bring exactly 2, so 1, 3 and 0 bytes are all refused.
  for (const std::string& second : {std::string("x"), std::string("xyz"), std::string()}) {
    ScriptedApi api;
    api.calls.push_back(ScriptedApi::answer(200, snapshot_info_answer(10, 4, 3, 2)));
    api.fetches.push_back(ScriptedApi::bytes("abcdefgh"));
    api.fetches.push_back(ScriptedApi::bytes(second));
    auto got = download_snapshot(api, "b1", "dB");
    ASSERT_FALSE(got.has_value()) << second;
    EXPECT_EQ(got.error(), CloudError::refused("badSnapshotPart"));
  }
}

// Each description arrives with status 200, so its layout is judged and the whole-snapshot call is
// not tried instead.
TEST(SnapshotDownload, ALayoutRefusalComesBeforeAnyPartCall) {
  const std::vector<std::pair<json::Value, std::string>> cases = {
      {snapshot_info_answer(10, 4, 2, 2), "badSnapshotParts"},
      {snapshot_info_answer(10, 4, 4, 2), "badSnapshotParts"},
      {snapshot_info_answer(256'000'001, 16'000'000, 17, 2), "snapshotTooBig"},
      {snapshot_info_answer(0, 4, 0, 2), "snapshotTooBig"},
      {scripted_object({{"part", json::Value(4)}, {"parts", json::Value(3)}}), "snapshotTooBig"},
  };
  for (const auto& [info, code] : cases) {
    ScriptedApi api;
    api.calls.push_back(ScriptedApi::answer(200, info));
    auto got = download_snapshot(api, "b1", "dB");
    ASSERT_FALSE(got.has_value()) << code;
    EXPECT_EQ(got.error(), CloudError::refused(code));
    // The description is the only call recorded, which shows that the refusal came before any part
    // was asked for.
    EXPECT_EQ(api.paths(), (std::vector<std::string>{"call /snapshot/info"}));
  }
}

TEST(SnapshotDownload, BytesThatAreNotUtf8AreDamaged) {
  ScriptedApi api;
  // One part of 4 bytes; the callParts of 0 is read as 1.
  api.calls.push_back(ScriptedApi::answer(200, snapshot_info_answer(4, 4, 1, 0)));
  // 0xC3 opens a two-byte character and "(" cannot continue it. The data is 4 bytes long as
  // described, so it passes the length check and reaches the UTF-8 check.
  api.fetches.push_back(ScriptedApi::bytes("ab\xC3("));
  auto got = download_snapshot(api, "b1", "dB");
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error(), CloudError::refused("damagedSnapshot"));
}

TEST(SnapshotDownload, NoSnapshotEndsWithNoneAndNothingMore) {
  ScriptedApi api;
  api.calls.push_back(ScriptedApi::answer(404, scripted_object({{"error", json::Value("noSnapshot")}})));
  auto got = download_snapshot(api, "b1", "dB");
  ASSERT_TRUE(got.has_value());
  EXPECT_FALSE(got->has_value());
  // Unlike a 404 with another code, "noSnapshot" must not lead to a "/snapshot/get" call.
  EXPECT_EQ(api.paths(), (std::vector<std::string>{"call /snapshot/info"}));
}

TEST(SnapshotDownload, APartCallTurnedDownEndsWithNoneAfterEarlierRuns) {
  ScriptedApi api;
  api.calls.push_back(ScriptedApi::answer(200, snapshot_info_answer(10, 4, 3, 2)));
  api.fetches.push_back(ScriptedApi::bytes("abcdefgh"));
  // The box answered this call but turned it down, so the result is none rather than an error, and
  // the 8 bytes already received are dropped.
  api.fetches.push_back(ScriptedApi::refused_fetch(410, scripted_object({{"error", json::Value("gone")}})));
  auto got = download_snapshot(api, "b1", "dB");
  ASSERT_TRUE(got.has_value());
  EXPECT_FALSE(got->has_value());
  // The description and two part calls: nothing is asked again after the refusal.
  EXPECT_EQ(api.sent.size(), 3u);
}

TEST(SnapshotDownload, APartCallThatFailsGivesItsCloudError) {
  ScriptedApi api;
  api.calls.push_back(ScriptedApi::answer(200, snapshot_info_answer(10, 4, 3, 2)));
  // Here the call itself fails, unlike a part call that the box turns down, so an error must come
  // back instead of none.
  api.fetches.push_back(call_fail(CallError::failed("the answer was too big")));
  auto got = download_snapshot(api, "b1", "dB");
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error(), CloudError::offline("the answer was too big"));
}

TEST(SnapshotDownload, AnyOtherDescriptionAnswerAsksForTheWholeSnapshot) {
  struct Case {
    Answer info;
    Answer whole;
    std::optional<SnapshotCopy> copy;
  };
  const json::Value whole_bare = scripted_object({{"snapshot", json::Value("{}")}});
  // The first row shows that a 404 alone does not mean "no snapshot" and that the cover is taken
  // from the whole answer. The second gives empty texts and 0 for a cover that is absent. The rest
  // end with none: an empty text, no text, and a text under a status other than 200.
  const std::vector<Case> cases = {
      {{404, scripted_object({{"error", json::Value("other")}})},
       {200, scripted_object({{"snapshot", json::Value("{}")}, {"device", json::Value("dA")}, {"hash", json::Value("h")},
                      {"sig", json::Value("s")}, {"seq", json::Value(3)}})},
       SnapshotCopy{"b1", "dA", "{}", "h", "s", 3}},
      {{405, json::Value()}, {200, whole_bare}, SnapshotCopy{"b1", "", "{}", "", "", 0}},
      {{405, json::Value()}, {200, scripted_object({{"snapshot", json::Value("")}})}, std::nullopt},
      {{405, json::Value()}, {200, scripted_object({{"device", json::Value("dA")}})}, std::nullopt},
      {{405, json::Value()}, {404, whole_bare}, std::nullopt},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    ScriptedApi api;
    api.calls.push_back(cases[i].info);
    api.calls.push_back(cases[i].whole);
    auto got = download_snapshot(api, "b1", "dB");
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(*got, cases[i].copy);
    EXPECT_EQ(api.paths(), (std::vector<std::string>{"call /snapshot/info", "call /snapshot/get"}));
    // The second call sends the same base and device as the first.
    EXPECT_EQ(api.sent[1].body, scripted_object({{"base", json::Value("b1")}, {"device", json::Value("dB")}}));
  }
}

// No second answer is queued: a description call that fails ends the download and does not fall
// back to the whole snapshot.
TEST(SnapshotDownload, ADescriptionCallThatFailsGivesItsCloudError) {
  ScriptedApi api;
  api.calls.push_back(call_fail(CallError::unauthorized()));
  auto got = download_snapshot(api, "b1", "dB");
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error(), CloudError::signed_out());
}

TEST(SnapshotDownload, OnePartSnapshotIsOneCallOfCountOne) {
  ScriptedApi api;
  // The 3 bytes are fewer than one part of 4, so the only part is also the short last one. 64
  // parts are allowed per call, yet the count asked for must be min(1 - 0, 64) = 1.
  api.calls.push_back(ScriptedApi::answer(200, snapshot_info_answer(3, 4, 1, 64)));
  api.fetches.push_back(ScriptedApi::bytes("abc"));
  auto got = download_snapshot(api, "b1", "dB");
  ASSERT_TRUE(got.has_value() && got->has_value());
  ASSERT_EQ(api.sent.size(), 2u);
  EXPECT_EQ(api.sent[1].body, snapshot_part_ask(0, 1));
}

}  // namespace
}  // namespace tw::sync_client
