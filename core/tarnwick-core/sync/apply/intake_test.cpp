// The gate of pulled lines: who may send them, that they verify, that each is new to this
// device's copy of the sender's chain, and that sound ones wait in the inbox exactly once.
#include "core/tarnwick-core/sync/apply/intake.h"

#include <gtest/gtest.h>

#include <limits>

#include "core/tarnwick-core/engine_shared.h"
#include "core/tarnwick-core/sync/apply/intake_test_support.h"
#include "core/tarnwick-core/write/writer.h"

namespace tw::core::sync {
namespace {

using sync_test::kIntakeBase;
using sync_test::kIntakeSelf;

// Runs the gate as a pull would, inside one write transaction with a real Writer, and keeps the
// report beside the result. The tests then compare the returned flag, the report's problems and
// counts, and the rows left in the inbox.
class TakeInPulledLinesTest : public sync_test::PulledLinesTest {
 protected:
  // Takes the lines in on a pull writer in one transaction; the report stays for the checks.
  Result<bool> take_in(std::vector<Line> lines) {
    // Table tests call this once per case, so a report carried over would add the earlier case's
    // problems and counts to the next.
    report_ = PullReport{};
    return engine().write([&](Connection& c) -> Result<bool> {
      auto writer = Writer::open(c, Actor::user(std::string(kIntakeSelf)), std::string("sync"),
                                 std::string(kIntakeSelf), 1);
      if (!writer) return fail(std::move(writer.error()));
      PullApplyContext context;
      // The context only points at the writer and the report, so the writer must live until the
      // call returns; report_ outlives the transaction and can be read afterwards.
      context.writer = &*writer;
      context.report = &report_;
      context.device_id = std::string(kIntakeSelf);
      context.base = std::string(kIntakeBase);
      return take_in_pulled_lines(context, engine().shared()->e2e, std::move(lines));
    });
  }
  bool taken_in(std::vector<Line> lines) {
    auto r = take_in(std::move(lines));
    EXPECT_TRUE(r) << r.error().text();
    return r.value_or(false);
  }
  PullReport report_;
};

// The signature of `line` with Ed25519's group order added to its S half: the same signature
// to a lax checker, a forgery to a strict one.
std::string signature_plus_order(std::string_view sig) {
  auto bytes = base64_decode_lenient(sig);
  EXPECT_TRUE(bytes && bytes->size() == 64);
  if (!bytes || bytes->size() != 64) return std::string(sig);
  static constexpr uint8_t kOrder[32] = {0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58, 0xd6, 0x9c, 0xf7,
                                         0xa2, 0xde, 0xf9, 0xde, 0x14, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                                         0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10};
  // S is the second half of the signature, least significant byte first, so the carry runs
  // upwards: 0x20 + 0xed = 0x10d stores 0x0d and carries 1. A valid S is below the order, so the
  // sum stays below 2^254 and no carry is left after the last byte.
  unsigned carry = 0;
  for (size_t i = 0; i < 32; ++i) {
    const unsigned sum = (*bytes)[32 + i] + kOrder[i] + carry;
    (*bytes)[32 + i] = static_cast<uint8_t>(sum & 0xff);
    carry = sum >> 8;
  }
  return base64_encode(*bytes);
}

TEST_F(TakeInPulledLinesTest, EachCheckOfALineOfAnotherDevice) {
  fresh_account();
  // The signing keys are made once per test in SetUp and outlast fresh_account, so lines built
  // here stay valid for every case below.
  const std::vector<Line> b = chain_of("dev-b", 6);
  auto changed_byte = [](Line line) {
    // A plain body ends in "[]}", so this turns the "[" into "Z". The line's hash and signature
    // stay as they were, so the body no longer matches the hash.
    line.body[line.body.size() - 3] ^= 1;
    return line;
  };
  auto re_encoded = [](Line line) {
    line.sig = signature_plus_order(line.sig);
    return line;
  };
  Line signed_by_c = line_of("dev-b", 1, plain_body("dev-b", 1), std::nullopt, "dev-c");
  // A signature that holds over a hash that is not the line's own.
  Line wrong_hash = b[0];
  wrong_hash.hash = b[1].hash;
  wrong_hash.sig = b[1].sig;
  // Number and predecessor are those of b[3] but the body differs, and hash and signature are
  // right, so only a comparison with what is held or waiting can refuse it.
  Line other_four = line_of("dev-b", 4, plain_body("dev-b", 40), b[2].hash);

  struct Case {
    const char* name;
    std::optional<std::pair<int64_t, std::string>> peer;  // dev-b's last line taken in
    std::vector<std::pair<uint64_t, std::string>> waiting_before;
    std::vector<Line> pulled;
    std::vector<PullProblem> problems;
    uint64_t already_had;
    std::vector<std::string> waiting_after;
  };
  const Case cases[] = {
      {"a sound first line", std::nullopt, {}, {b[0]}, {}, 0, {"dev-b:1"}},
      {"one changed byte of the body", std::nullopt, {}, {changed_byte(b[0])}, {{"dev-b", "badHash", 1}}, 0, {}},
      {"a signature re-encoded with its order added", std::nullopt, {}, {re_encoded(b[0])},
       {{"dev-b", "badSignature", 1}}, 0, {}},
      {"signed by another device's key", std::nullopt, {}, {signed_by_c}, {{"dev-b", "badSignature", 1}}, 0, {}},
      {"a good signature over a wrong hash", std::nullopt, {}, {wrong_hash}, {{"dev-b", "badHash", 1}}, 0, {}},
      {"below what is held", std::pair<int64_t, std::string>{3, b[2].hash}, {}, {b[1]}, {}, 1, {}},
      {"the last line held again", std::pair<int64_t, std::string>{3, b[2].hash}, {}, {b[2]}, {}, 1, {}},
      {"another line at the number held", std::pair<int64_t, std::string>{4, b[3].hash}, {}, {other_four},
       {{"dev-b", "fork", 4}}, 0, {}},
      {"the same line pulled twice", std::nullopt, {}, {b[0], b[0]}, {}, 1, {"dev-b:1"}},
      {"the copy of a waiting line", std::nullopt, {{4, write_line_json(b[3])}}, {b[3]}, {}, 1, {"dev-b:4"}},
      {"another line where one waits", std::pair<int64_t, std::string>{3, b[2].hash}, {{4, write_line_json(b[3])}},
       {other_four}, {{"dev-b", "fork", 4}}, 0, {"dev-b:4"}},
      {"an unreadable line where one waits", std::nullopt, {{4, "not a line"}}, {b[3]}, {{"dev-b", "fork", 4}}, 0,
       {"dev-b:4"}},
      {"later lines before the one they follow", std::pair<int64_t, std::string>{3, b[2].hash}, {}, {b[4], b[5], b[3]},
       {}, 0, {"dev-b:4", "dev-b:5", "dev-b:6"}},
      {"a problem of one line leaves the next", std::nullopt, {}, {changed_byte(b[0]), b[1]},
       {{"dev-b", "badHash", 1}}, 0, {"dev-b:2"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fresh_account();
    if (c.peer) set_peer("dev-b", c.peer->first, c.peer->second);
    for (const auto& [n, text] : c.waiting_before) put_waiting("dev-b", n, text);
    EXPECT_FALSE(taken_in(c.pulled));
    EXPECT_EQ(report_.problems, c.problems);
    EXPECT_EQ(report_.already_had, c.already_had);
    EXPECT_EQ(waiting(), c.waiting_after);
  }
}

// A page long enough that its checks are spread over threads: each verdict still belongs to its
// own line, whichever slice checked it, and lines of a device the list does not know are not
// checked at all.
TEST_F(TakeInPulledLinesTest, ALongPageKeepsEachLinesVerdict) {
  fresh_account();
  std::vector<Line> b = chain_of("dev-b", 300);
  std::vector<Line> c = chain_of("dev-c", 100);
  const std::vector<size_t> bad_b = {0, 149, 150, 299};
  for (size_t k : bad_b) b[k].body[b[k].body.size() - 3] ^= 1;
  c[50].sig = b[50].sig;
  std::vector<Line> pulled;
  for (size_t k = 0; k < b.size(); ++k) {
    pulled.push_back(b[k]);
    if (k < c.size()) pulled.push_back(c[k]);
    // dev-x has no signer in the fixture, so dev-b's key signs for it; the missing list entry is
    // what must be reported, not the signature.
    if (k == 120) pulled.push_back(line_of("dev-x", 1, plain_body("dev-x", 1), std::nullopt, "dev-b"));
  }
  EXPECT_TRUE(taken_in(pulled));
  std::vector<PullProblem> expected = {{"dev-b", "badHash", 1}, {"dev-c", "badSignature", 51},
                                       {"dev-x", "unknownDevice", 1}, {"dev-b", "badHash", 150},
                                       {"dev-b", "badHash", 151}, {"dev-b", "badHash", 300}};
  EXPECT_EQ(report_.problems, expected);
  // 300 + 100 - 4 bad hashes - 1 bad signature = 395 rows; dev-x's line is in neither chain, so it
  // needs no subtraction.
  EXPECT_EQ(waiting().size(), b.size() + c.size() - bad_b.size() - 1);
}

TEST_F(TakeInPulledLinesTest, NumbersPastWhatTheInboxHoldsAreRefused) {
  fresh_account();
  // This is 2^63, the first number a signed 64-bit column cannot hold. The cast comes before the
  // addition because adding 1 to the signed maximum would overflow.
  const uint64_t past = static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) + 1;
  const std::vector<Line> b = chain_of("dev-b", 1);
  EXPECT_FALSE(taken_in({line_of("dev-b", past, plain_body("dev-b", 1), b[0].hash),
                         line_of("dev-b", past + 1, plain_body("dev-b", 2), b[0].hash), b[0]}));
  EXPECT_EQ(report_.problems, (std::vector<PullProblem>{{"dev-b", "fork", past}, {"dev-b", "fork", past + 1}}));
  EXPECT_EQ(waiting(), (std::vector<std::string>{"dev-b:1"}));
}

TEST_F(TakeInPulledLinesTest, TheStoredLineIsTheLineAsPulled) {
  fresh_account();
  const Line line = chain_of("dev-b", 1)[0];
  EXPECT_FALSE(taken_in({line}));
  auto stored = engine().read([](Connection& c) -> Result<std::optional<std::string>> {
    auto st = prepare_cached(c, "SELECT line FROM locked.sync_inbox WHERE device = 'dev-b' AND n = 1");
    if (!st) return fail(std::move(st.error()));
    return mapped(query_row_optional(*st, {}, column<std::string>(0)));
  });
  ASSERT_TRUE(stored) << stored.error().text();
  ASSERT_TRUE(*stored);
  auto read = parse_line_json(**stored);
  ASSERT_TRUE(read);
  EXPECT_EQ(*read, line);
}

TEST_F(TakeInPulledLinesTest, WhoMaySendLines) {
  using Listed = sync_test::PulledLinesTest::Listed;
  struct Case {
    const char* name;
    // An empty list here is still a given list, so fresh_account stores no device at all rather
    // than its default three.
    std::vector<Listed> list;
    std::vector<std::string> from;  // one first line of each
    // True only for a device absent from the list; a listed device whose key does not read gives
    // badSignature and does not hold the cursor back.
    bool unknown_seen;
    std::vector<PullProblem> problems;
    std::vector<std::string> waiting_after;
  };
  const Case cases[] = {
      {"an empty list", {}, {"dev-b"}, true, {{"dev-b", "unknownDevice", 1}}, {}},
      {"an unlisted device beside listed ones", {{"dev-a"}, {"dev-b"}}, {"dev-c", "dev-b"}, true,
       {{"dev-c", "unknownDevice", 1}}, {"dev-b:1"}},
      {"a key that is not base64", {{"dev-a"}, {"dev-b", "not*base64"}}, {"dev-b"}, false,
       {{"dev-b", "badSignature", 1}}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fresh_account(c.list);
    std::vector<Line> lines;
    for (const std::string& d : c.from) lines.push_back(chain_of(d, 1)[0]);
    EXPECT_EQ(taken_in(lines), c.unknown_seen);
    EXPECT_EQ(report_.problems, c.problems);
    EXPECT_EQ(waiting(), c.waiting_after);
  }
}

TEST_F(TakeInPulledLinesTest, ARemovedDevicesLinesCountUpToItsRemoval) {
  fresh_account(std::vector<Listed>{{"dev-a"}, {"dev-b", std::nullopt, 10}});
  std::vector<Line> b = chain_of("dev-b", 11);
  EXPECT_FALSE(taken_in({b[9], b[10]}));
  EXPECT_EQ(report_.problems, (std::vector<PullProblem>{{"dev-b", "removedDevice", 11}}));
  EXPECT_EQ(waiting(), (std::vector<std::string>{"dev-b:10"}));
}

TEST_F(TakeInPulledLinesTest, LinesOfThisDeviceItself) {
  const std::vector<Line> own = chain_of(kIntakeSelf, 5);
  Line own_signed_by_b = line_of(kIntakeSelf, 5, plain_body(kIntakeSelf, 5), own[3].hash, "dev-b");
  struct Case {
    const char* name;
    std::vector<Listed> list;
    Line pulled;
    std::vector<PullProblem> problems;
    std::optional<std::string> halted;
  };
  // When the list lacks this device there is no listed key to check its own line against, so the
  // line is a badSignature rather than an unknownDevice, and "halted" stays unset.
  const Case cases[] = {
      {"its own echo", {{"dev-a"}, {"dev-b"}}, own[3], {}, std::nullopt},
      {"beyond the last line made, correctly signed", {{"dev-a"}, {"dev-b"}}, own[4], {{"dev-a", "ownAhead", 5}},
       "ownAhead"},
      {"beyond it, signed by another key", {{"dev-a"}, {"dev-b"}}, own_signed_by_b, {{"dev-a", "badSignature", 5}},
       std::nullopt},
      {"beyond it, while the list does not hold this device", {{"dev-b"}}, own[4], {{"dev-a", "badSignature", 5}},
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fresh_account(c.list);
    set_peer(kIntakeSelf, 4, own[3].hash);
    EXPECT_FALSE(taken_in({c.pulled}));
    EXPECT_EQ(report_.problems, c.problems);
    EXPECT_EQ(state(SyncStateKey::kHalted), c.halted);
    // The echo of an own line is not counted as already had, unlike a repeated line of another
    // device.
    EXPECT_EQ(report_.already_had, 0u);
    EXPECT_TRUE(waiting().empty());
  }
}

TEST_F(TakeInPulledLinesTest, AnEmptyPullChangesNothing) {
  fresh_account();
  const std::string before = schema_text();
  EXPECT_FALSE(taken_in({}));
  EXPECT_EQ(report_, PullReport{});
  EXPECT_EQ(schema_text(), before);
  EXPECT_TRUE(waiting().empty());
}

TEST_F(TakeInPulledLinesTest, TheMainSideHoldsTheLinesWithoutTheLockedFile) {
  fresh_account(std::nullopt, false);
  EXPECT_FALSE(taken_in(chain_of("dev-b", 2)));
  // Without the locked file the inbox is on the main side, so the side must be named; waiting()
  // alone would ask the locked one.
  EXPECT_EQ(waiting(kSideMain), (std::vector<std::string>{"dev-b:1", "dev-b:2"}));
}

TEST_F(TakeInPulledLinesTest, NewLinesHandTheirKeyNewsOn) {
  fresh_account();
  const std::string recv = base64_encode(std::vector<uint8_t>(32, 7));
  const std::vector<Line> b = chain_of("dev-b", 1);
  const Line with_recv =
      line_of("dev-b", 2, fmt::format(R"({{"v":1,"id":"b2","ops":[],"recv":"{}"}})", recv), b[0].hash);
  set_peer("dev-b", 1, b[0].hash);
  EXPECT_FALSE(taken_in({b[0], with_recv}));
  EXPECT_EQ(count("SELECT count(*) FROM main.sync_e2e_recv WHERE device = 'dev-b' AND n = 2"), 1);
  EXPECT_EQ(report_.already_had, 1u);
}

TEST_F(TakeInPulledLinesTest, AStorageErrorEndsTheStep) {
  fresh_account();
  exec("DROP TABLE locked.sync_inbox");
  // Calls take_in directly because taken_in would fail the test on the very error expected here.
  auto r = take_in(chain_of("dev-b", 1));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, ErrorCode::Storage);
}

std::string answer_body(std::string_view about, AnswerChoice choice) {
  Body body;
  body.id = "answer";
  body.ops.push_back(SyncAnswer{std::string(about), 1, 60, choice});
  return write_body_json(body);
}

TEST_F(TakeInPulledLinesTest, AnswersOfOtherDevicesReachTheirPauses) {
  struct Case {
    const char* name;
    std::vector<Listed> list;
    std::string body;
    std::vector<std::string> pauses_after;
  };
  const std::vector<Listed> all = {"dev-a", "dev-b", "dev-c"};
  const Case cases[] = {
      {"an answer about another device ends its pause", all, answer_body("dev-c", AnswerChoice::Keep), {"dev-b"}},
      {"a delete answer ends it too", all, answer_body("dev-c", AnswerChoice::Delete), {"dev-b"}},
      {"an answer about the sender itself is passed over", all, answer_body("dev-b", AnswerChoice::Keep),
       {"dev-b", "dev-c"}},
      {"a removed sender's answer is passed over", {"dev-a", {"dev-b", std::nullopt, 5}, "dev-c"},
       answer_body("dev-c", AnswerChoice::Keep), {"dev-b", "dev-c"}},
      {"a body that names an answer but does not read", all, R"({"v":1,"ops":[{"t":"answer"}]})", {"dev-b", "dev-c"}},
      {"a row that looks like an answer is no answer", all,
       R"({"v":1,"ops":[{"t":"put","table":"tag","key":"t1","row":{"t":"answer","device":"dev-c","answer":"keep"}}]})",
       {"dev-b", "dev-c"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fresh_account(c.list);
    exec("INSERT INTO main.sync_pause (device, from_n, to_n, entries, detail) VALUES "
         "('dev-b', 1, 60, 60, '{}'), ('dev-c', 1, 60, 60, '{}')");
    const int64_t queued_before = count("SELECT count(*) FROM main.sync_extra");
    EXPECT_FALSE(taken_in({line_of("dev-b", 1, c.body)}));
    EXPECT_TRUE(report_.problems.empty());
    // The line is stored whatever its answers did.
    EXPECT_EQ(waiting(), (std::vector<std::string>{"dev-b:1"}));
    auto pauses = engine().read([](Connection& conn) { return sync_pause_list(conn); });
    ASSERT_TRUE(pauses) << pauses.error().text();
    std::vector<std::string> devices;
    for (const PauseRow& p : *pauses) devices.push_back(p.device);
    EXPECT_EQ(devices, c.pauses_after);
    // Another device's answer travels no further from here.
    EXPECT_EQ(count("SELECT count(*) FROM main.sync_extra"), queued_before);
  }
}

}  // namespace
}  // namespace tw::core::sync
