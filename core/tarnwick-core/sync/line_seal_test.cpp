#include "core/tarnwick-core/sync/line_seal.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/json/direct_read_test_support.h"
#include "core/platform/bytes.h"
#include "core/tarnwick-core/commands/commands_json.h"
#include "core/tarnwick-core/e2e/base64.h"
#include "core/tarnwick-core/e2e/key_records_json.h"
#include "core/tarnwick-core/e2e/line_keys_test_support.h"
#include "core/tarnwick-core/model/model_json.h"
#include "core/tarnwick-core/settings/settings_json.h"
#include "core/tarnwick-core/sync/sync_records_json.h"

namespace tw::core {
namespace {

using line_test::RingLineKeys;
using line_test::ring_with_units;

const std::string kOwnBody =
    R"({"v":1,"id":"L1","group":"G1","hlc":"000001700000000:00000001:D1","at":1700000000000,)"
    R"("actor":{"kind":"ai","name":"Claude"},"reason":{"note":"n"},"collection":"C1",)"
    R"("command":{"op":"deleteEntry","id":"E1"},"seen":{"D2":4},"dl":2,"dlh":"ab",)"
    R"("ops":[{"t":"del","table":"entry","key":"E1"}]})";

std::span<const uint8_t> bytes_of(std::string_view text) {
  return platform::as_bytes(text);
}

sync::Body parsed_body(std::string_view text) {
  auto body = sync::parse_body_json(text);
  EXPECT_TRUE(body) << (body ? "" : body.error().text());
  return body ? *body : sync::Body{};
}

sync::Line line_of(std::string device, uint64_t n, std::string body) {
  sync::Line line;
  line.device = std::move(device);
  line.n = n;
  line.body = std::move(body);
  return line;
}

// A sealed line's body text built the way the sync engine builds it.
std::string sealed_text_for(RingLineKeys& keys, std::string_view base, std::string_view device, uint64_t n,
                            const UnitRef& unit, std::string_view body_text) {
  auto sealed = seal_line(keys, base, device, n, unit, body_text);
  EXPECT_TRUE(sealed && *sealed);
  return sealed_line_body(parsed_body(body_text), sealed && *sealed ? **sealed : "");
}

// A carrier around a seal of `plaintext`, made directly, for plaintexts the engine never seals.
std::string carrier_around(const KeyRing& ring, std::string_view unit, std::string_view aad_unit,
                           std::string_view plaintext, std::string_view base = "B", std::string_view device = "D1",
                           uint64_t n = 7) {
  std::string aad = line_aad(base, device, n, UnitKind::Entry, aad_unit);
  auto seal = seal_with_random_nonce(ring, UnitKind::Entry, unit, bytes_of(plaintext), bytes_of(aad));
  EXPECT_TRUE(seal);
  return sealed_line_body(parsed_body(kOwnBody), seal ? base64_encode(*seal) : "");
}

TEST(LineSeal, SealedBodyIsACarrierOfTheOwnBodyAndOpensBackToIt) {
  RingLineKeys keys;
  keys.ring = ring_with_units({});
  const UnitRef unit{UnitKind::Entry, "E1"};
  const std::string text = sealed_text_for(keys, "B", "D1", 7, unit, kOwnBody);

  sync::Body carrier = parsed_body(text);
  EXPECT_EQ(carrier.v, 2u);
  EXPECT_TRUE(carrier.ops.empty());
  EXPECT_FALSE(carrier.command || carrier.reason || carrier.collection);
  EXPECT_EQ(carrier.id, "L1");
  EXPECT_EQ(carrier.group, "G1");
  EXPECT_EQ(carrier.at, 1700000000000);
  EXPECT_EQ(carrier.hlc, "000001700000000:00000001:D1");
  EXPECT_EQ(carrier.actor.kind, schema::ActorKind::User);
  EXPECT_EQ(carrier.actor.name, "");
  const size_t at = text.rfind(R"(,"sealed":")");
  ASSERT_NE(at, std::string::npos);
  EXPECT_EQ(text.substr(at + 11, 5), "VFdFA");
  EXPECT_EQ(text.back(), '}');
  EXPECT_EQ(text.find('"', at + 11), text.size() - 2) << "sealed is the last member";
  EXPECT_TRUE(line_is_sealed(text));
  EXPECT_TRUE(body_version_readable(carrier.v, text));

  auto opened = open_line(keys, "B", line_of("D1", 7, text), carrier);
  ASSERT_TRUE(opened);
  ASSERT_EQ(opened->kind, LineOpening::Kind::Opened);
  EXPECT_EQ(*opened->body, parsed_body(kOwnBody));
}

TEST(LineSeal, OpenedBodyTakesTheCarriersClockAndCounts) {
  RingLineKeys keys;
  keys.ring = ring_with_units({});
  std::string text = sealed_text_for(keys, "B", "D1", 7, {UnitKind::Entry, "E1"}, kOwnBody);
  sync::Body carrier = parsed_body(text);
  carrier.hlc = "later";
  carrier.seen = {{"D9", 1}};
  carrier.dl = 5;
  carrier.dlh = std::nullopt;
  auto opened = open_line(keys, "B", line_of("D1", 7, text), carrier);
  ASSERT_TRUE(opened && opened->body);
  EXPECT_EQ(opened->body->hlc, "later");
  EXPECT_EQ(opened->body->seen, carrier.seen);
  EXPECT_EQ(opened->body->dl, 5u);
  EXPECT_FALSE(opened->body->dlh);
  EXPECT_EQ(opened->body->id, "L1");
  EXPECT_EQ(opened->body->ops.size(), 1u);
}

TEST(LineSeal, AnotherContextDoesNotOpen) {
  struct Case {
    const char* name;
    std::string base, device;
    uint64_t n;
    std::string aad_unit;
  };
  const std::vector<Case> cases = {
      {"another base", "B2", "D1", 7, "E1"},
      {"another device", "B", "D2", 7, "E1"},
      {"another n", "B", "D1", 8, "E1"},
      {"another unit", "B", "D1", 7, "E2"},
  };
  RingLineKeys keys;
  keys.ring = ring_with_units({"E1", "E2"});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Sealed under E1's key for the context of the case; opened as line D1 7 of base B.
    std::string text = carrier_around(*keys.ring, "E1", c.aad_unit, kOwnBody, c.base, c.device, c.n);
    auto opened = open_line(keys, "B", line_of("D1", 7, text), parsed_body(text));
    ASSERT_TRUE(opened);
    EXPECT_EQ(opened->kind, LineOpening::Kind::Bad);
    EXPECT_EQ(opened->bad, "badSeal");
  }
}

TEST(LineSeal, ARetiredKeyStillOpens) {
  RingLineKeys keys;
  keys.ring = ring_with_units({"E1"});
  std::string text = carrier_around(*keys.ring, "E1", "E1", kOwnBody);
  ASSERT_TRUE(renew_unit_key(*keys.ring, UnitKind::Entry, "E1"));
  auto opened = open_line(keys, "B", line_of("D1", 7, text), parsed_body(text));
  ASSERT_TRUE(opened);
  EXPECT_EQ(opened->kind, LineOpening::Kind::Opened);
}

TEST(LineSeal, OpenedPlaintextsThatAreNotThisVersionsBody) {
  struct Case {
    const char* name;
    std::string plaintext;
    LineOpening::Kind kind;
    std::string bad;
  };
  const std::string head = R"("id":"I","group":"G","hlc":"H","at":0,"actor":{"kind":"user"})";
  const std::vector<Case> cases = {
      {"v 2", R"({"v":2,)" + head + R"(,"ops":[]})", LineOpening::Kind::Newer, ""},
      {"an op of an unknown t", R"({"v":1,)" + head + R"(,"ops":[{"t":"warp","x":1}]})", LineOpening::Kind::Newer,
       ""},
      {"an unknown key alone", R"({"v":1,)" + head + R"(,"zz":1,"ops":[]})", LineOpening::Kind::Opened, ""},
      {"not JSON", "not json", LineOpening::Kind::Bad, "badBody"},
      {"a body missing its ops", R"({"v":1,)" + head + "}", LineOpening::Kind::Bad, "badBody"},
      {"not UTF-8", std::string("{\"v\":1,") + head + ",\"ops\":[],\"x\":\"\xff\"}", LineOpening::Kind::Bad,
       "badBody"},
  };
  RingLineKeys keys;
  keys.ring = ring_with_units({"E1"});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string text = carrier_around(*keys.ring, "E1", "E1", c.plaintext);
    auto opened = open_line(keys, "B", line_of("D1", 7, text), parsed_body(text));
    ASSERT_TRUE(opened);
    EXPECT_EQ(opened->kind, c.kind);
    EXPECT_EQ(opened->bad, c.bad);
  }
}

TEST(LineSeal, CarriersThatAreBadBeforeAnyKeyIsLoaded) {
  struct Case {
    const char* name;
    std::string extra;   // the carrier's own members besides the head
    std::string sealed;  // the sealed member's text
    std::string bad;
  };
  const std::string good_seal = base64_encode(std::vector<uint8_t>(80, 1));
  const std::vector<Case> cases = {
      {"one op", R"("ops":[{"t":"del","table":"entry","key":"E1"}])", "!!", "badBody"},
      {"a command", R"("command":{"op":"deleteEntry","id":"E1"},"ops":[])", "!!", "badBody"},
      {"a reason", R"("reason":{"note":"x"},"ops":[])", "!!", "badBody"},
      {"a collection", R"("collection":"C1","ops":[])", "!!", "badBody"},
      {"a seal that is not base64", R"("ops":[])", "!!", "badSeal"},
      {"a seal of 59 bytes", R"("ops":[])", base64_encode(std::vector<uint8_t>(59, 0)), "badSeal"},
      {"bytes that are not a seal", R"("ops":[])", good_seal, "badSeal"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RingLineKeys keys;
    keys.ring = ring_with_units({"E1"});
    std::string text = R"({"v":2,"id":"I","group":"G","hlc":"H","at":0,"actor":{"kind":"user","name":""},)" +
                       c.extra + R"(,"sealed":")" + c.sealed + R"("})";
    auto opened = open_line(keys, "B", line_of("D1", 7, text), parsed_body(text));
    ASSERT_TRUE(opened);
    EXPECT_EQ(opened->kind, LineOpening::Kind::Bad);
    EXPECT_EQ(opened->bad, c.bad);
    EXPECT_EQ(keys.ring_calls, 0);
  }
}

TEST(LineSeal, LinesThatWaitForKeysOrAreNotSealed) {
  RingLineKeys sealer;
  sealer.ring = ring_with_units({"E1"});
  const std::string sealed = carrier_around(*sealer.ring, "E1", "E1", kOwnBody);

  RingLineKeys no_ring;
  auto waits = open_line(no_ring, "B", line_of("D1", 7, sealed), parsed_body(sealed));
  ASSERT_TRUE(waits);
  EXPECT_EQ(waits->kind, LineOpening::Kind::NoKeyRing);

  RingLineKeys other_ring;
  other_ring.ring = ring_with_units({"E1"});
  auto missing = open_line(other_ring, "B", line_of("D1", 7, sealed), parsed_body(sealed));
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->kind, LineOpening::Kind::NoUnitKey);

  RingLineKeys failing;
  failing.fails = EngineError::make(ErrorCode::Storage, "The database failed: x.", "f");
  auto failed = open_line(failing, "B", line_of("D1", 7, sealed), parsed_body(sealed));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, "The database failed: x.");

  // Plain lines come back unchanged without asking for keys, whatever else they carry.
  const std::string head = R"({"v":2,"id":"I","group":"G","hlc":"H","at":0,"actor":{"kind":"user","name":""},)";
  for (const std::string& plain : {head + R"("ops":[],"keys":null,"recv":"AAAA"})",
                                   head + R"("collection":"say \"sealed\" here","ops":[]})",
                                   head + R"("ops":[],"sealed":null})"}) {
    SCOPED_TRACE(plain);
    RingLineKeys keys;
    sync::Body body = parsed_body(plain);
    auto opened = open_line(keys, "B", line_of("D1", 7, plain), body);
    ASSERT_TRUE(opened);
    EXPECT_EQ(opened->kind, LineOpening::Kind::Opened);
    EXPECT_EQ(*opened->body, body);
    EXPECT_EQ(keys.ring_calls, 0);
    EXPECT_FALSE(line_is_sealed(plain));
  }
}

TEST(LineSeal, SealingGivesNothingWhileNoKeyCanBeHad) {
  struct Case {
    const char* name;
    bool ring, pending, ensure;
    int pending_calls, ring_calls;
  };
  const std::vector<Case> cases = {
      {"no unit key can be had", true, false, false, 0, 0},
      {"a pending key record waits", true, true, true, 1, 0},
      {"no ring at hand", false, false, true, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RingLineKeys keys;
    if (c.ring) keys.ring = ring_with_units({"E1"});
    keys.pending = c.pending;
    keys.ensure_gives = c.ensure;
    auto sealed = seal_line(keys, "B", "D1", 1, {UnitKind::Entry, "E1"}, kOwnBody);
    ASSERT_TRUE(sealed);
    EXPECT_FALSE(*sealed);
    EXPECT_EQ(keys.pending_calls, c.pending_calls);
    EXPECT_EQ(keys.ring_calls, c.ring_calls);
  }
  RingLineKeys failing;
  failing.fails = EngineError::make(ErrorCode::Internal, "The keychain did not keep the key: x", "Try again.");
  auto failed = seal_line(failing, "B", "D1", 1, {UnitKind::Entry, "E1"}, kOwnBody);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, "The keychain did not keep the key: x");
}

TEST(LineSeal, SealingAUnitTheRingLacksIsRefused) {
  // A key state that says yes without a key for the unit is a fault of that state; the sealing
  // refuses instead of sending the line in the clear.
  struct SaysYes final : LineKeys {
    KeyRing ring = ring_with_units({});
    Result<bool> ensure_unit_key(UnitKind, std::string_view) override { return true; }
    Result<bool> has_pending_record() override { return false; }
    Result<std::optional<KeyRing>> unit_keys() override { return std::optional<KeyRing>(ring); }
  } says_yes;
  auto sealed = seal_line(says_yes, "B", "D1", 1, {UnitKind::Entry, "E1"}, kOwnBody);
  ASSERT_FALSE(sealed);
  EXPECT_EQ(sealed.error().code, ErrorCode::Refused);
  EXPECT_EQ(sealed.error().fix, "Nothing was changed.");
}

TEST(LineSeal, AssociatedDataTexts) {
  EXPECT_EQ(line_aad("B", "D1", 7, UnitKind::Chat, "C1"), "tw-line-seal|B|D1|7|chat|C1");
  EXPECT_EQ(part_aad("B", 0, "M", UnitKind::Collection, "K"), "tw-part-seal|B|0|M|collection|K");
  // Texts too long for the room kept on the stack are built the same way.
  const std::string base(300, 'b');
  EXPECT_EQ(line_aad(base, "D1", 18446744073709551615u, UnitKind::Entry, "E1"),
            "tw-line-seal|" + base + "|D1|18446744073709551615|entry|E1");
  EXPECT_EQ(part_aad(base, 10, "M", UnitKind::Chat, "C"), "tw-part-seal|" + base + "|10|M|chat|C");
}

TEST(LineSeal, AppendingExtensionKeys) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<ExtensionKey> members;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"brace and line feed dropped", "{\"a\":1}\n", {{"sealed", "\"x\""}, {"recv", "\"y\""}},
       R"({"a":1,"sealed":"x","recv":"y"})"},
      {"no members only trims", "{\"a\":1} \t\n", {}, R"({"a":1})"},
      {"unicode white space trimmed", "{\"a\":1}\u00a0\u3000", {{"k", "null"}}, R"({"a":1,"k":null})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(append_extension_keys(c.text, c.members), c.want);
  }
}

TEST(LineSeal, QuickChecksOnPulledBodies) {
  struct Case {
    const char* name;
    uint64_t v;
    std::string text;
    bool readable, sealed;
  };
  const std::string head = R"({"id":"I","group":"G","hlc":"H","at":0,"actor":{"kind":"user"},"ops":[])";
  const std::vector<Case> cases = {
      {"v 0", 0, head + "}", true, false},
      {"v 1", 1, head + "}", true, false},
      {"v 2 with only recv", 2, head + R"(,"recv":"AAAA"})", true, false},
      {"v 2 sealed", 2, head + R"(,"sealed":"AAAA"})", true, true},
      {"v 2 without extension keys", 2, head + "}", false, false},
      {"v 2 whose extension keys do not read", 2, head + R"(,"recv":5})", false, false},
      {"v 3 sealed", 3, head + R"(,"sealed":"AAAA"})", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(body_version_readable(c.v, c.text), c.readable);
    EXPECT_EQ(line_is_sealed(c.text), c.sealed);
  }
}

TEST(LineSeal, NewerBodyTest) {
  EXPECT_TRUE(is_newer_body(R"({"v":2})", ""));
  EXPECT_FALSE(is_newer_body(R"({"v":1})", "missing field `ops`"));
  EXPECT_TRUE(is_newer_body(R"({"v":1})", "unknown variant `warp`, expected one of"));
  EXPECT_FALSE(is_newer_body(R"({"v":-3})", ""));
  EXPECT_FALSE(is_newer_body("[2]", "unknown field"));
  EXPECT_FALSE(is_newer_body("nope", "unknown field"));
}

TEST(LineSeal, CarrierBodyMadeOnItsOwn) {
  auto a = carrier_body("H", {{"D2", 3}}, 4, std::string("h4"), 1234);
  auto b = carrier_body("H", {}, 0, std::nullopt, -5);
  EXPECT_EQ(a.v, 2u);
  EXPECT_EQ(a.at, 1234);
  EXPECT_EQ(b.at, 0);
  EXPECT_EQ(a.seen.at("D2"), 3u);
  EXPECT_EQ(a.dlh, "h4");
  EXPECT_NE(a.id, b.id);
  EXPECT_NE(a.id, a.group);
  EXPECT_EQ(a.id.size(), 36u);
  EXPECT_TRUE(a.ops.empty() && !a.command && !a.reason && !a.collection);
}

// The apply reads a pulled body's extension members once; every answer it takes from them is the
// answer the text forms give, and opening with them is opening without them.
TEST(LineSeal, MembersReadOnceAnswerAsTheTextDoes) {
  RingLineKeys keys;
  keys.ring = ring_with_units({});
  const std::string sealed = sealed_text_for(keys, "B", "D1", 7, {UnitKind::Entry, "E1"}, kOwnBody);
  const std::string head = R"({"v":2,"id":"I","group":"G","hlc":"H","at":0,"actor":{"kind":"user","name":""},"ops":[])";
  const std::string plain = R"({"v":1,"id":"I","group":"G","hlc":"H","at":0,"actor":{"kind":"user"},"ops":[]})";
  const std::vector<std::string> texts = {
      sealed,
      plain,
      head + "}",
      head + R"(,"recv":"AAAA"})",
      head + R"(,"recv":5})",
      head + R"(,"sealed":"AAAA"})",
      head + R"(,"sealed":null})",
      head + R"(,"sealed":"AAAA","sealed":"BBBB"})",  // twice: the members do not read
      head + R"(,"\u0073ealed":"AAAA"})",             // the name only once unescaped
      head + R"(,"keys":{"bad":true},"sealed":"AAAA"})",
      R"({"v":1,"id":"I","group":"G","hlc":"H","at":0,"actor":{"kind":"user"},"ops":[],"sealed":"AAAA"})",
      R"({"v":3,"id":"I","group":"G","hlc":"H","at":0,"actor":{"kind":"user"},"ops":[],"sealed":"AAAA"})",
      R"({"v":1,"id":"I","group":"G","hlc":"H","at":0,"actor":{"kind":"user"},"collection":"\"sealed\"","ops":[]})",
      // Carriers the one read of a version-2 body has to leave to the reading of the members.
      head + R"(,"sealed":"AA\/A"})",                     // an escape inside the sealed text
      head + R"(,"sealed":"AAAA","\u0073ealed":"BBBB"})",  // the name twice, once escaped
      head + R"(,"recv":"AAAA","recv":"AAAA","sealed":"AAAA"})",
      head + R"(,"keys":null,"locked":null,"sealed":"AAAA"})",
      head + R"(,"sealed" : "AAAA" } )",
      head + R"(,"sealed":true})",
      head + R"(,"sealed":["AAAA"]})",
      head + R"(,"Sealed":"AAAA"})",
      head + R"(,"x":{"sealed":"AAAA"}})",
      sealed.substr(0, sealed.size() - 1) + R"(,"keys":null})",
  };
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    const sync::Body body = parsed_body(text);
    const PulledLineExt ext = read_pulled_line_ext(body.v, text);
    EXPECT_EQ(body_version_readable(body.v, ext), body_version_readable(body.v, text));
    EXPECT_EQ(line_is_sealed(ext), line_is_sealed(text));
    const sync::Line line = line_of("D1", 7, text);
    auto with = open_line(keys, "B", line, body, ext);
    auto without = open_line(keys, "B", line, body);
    ASSERT_TRUE(with && without);
    EXPECT_EQ(with->kind, without->kind);
    EXPECT_EQ(with->body, without->body);
    EXPECT_EQ(with->bad, without->bad);
  }
  // A plain body of version 1 is not read at all.
  EXPECT_FALSE(read_pulled_line_ext(1, plain).read);
  EXPECT_TRUE(read_pulled_line_ext(2, head + "}").read);
  const PulledLineExt opened = read_pulled_line_ext(2, sealed);
  ASSERT_TRUE(opened.ext && opened.ext->sealed);
  auto line = open_line(keys, "B", line_of("D1", 7, sealed), parsed_body(sealed), opened);
  ASSERT_TRUE(line && line->kind == LineOpening::Kind::Opened);
  EXPECT_EQ(*line->body, parsed_body(kOwnBody));
}

// A carrier is read once for its members, with "sealed" as a view into the text, and handed to
// the reading of the members where that one read is unsure. Over a real carrier and its
// mutations (cuts, edits, repeated stretches) opening gives what the members read the slow way
// give, with keys that open it and with keys that do not.
TEST(LineSeal, CarriersOpenAlikeOnTheOneReadAndTheReadingOfTheMembers) {
  RingLineKeys keys;
  keys.ring = ring_with_units({});
  RingLineKeys strangers;
  strangers.ring = ring_with_units({"E1"});
  const std::string sealed = sealed_text_for(keys, "B", "D1", 7, {UnitKind::Entry, "E1"}, kOwnBody);
  const sync::Body carrier = parsed_body(sealed);
  json::test_support::Gen g(6104);
  int opened = 0;
  for (int r = 0; r < 3000; ++r) {
    const std::string text = r == 0 ? sealed : json::test_support::mutated_text(g, sealed);
    // The body the caller parsed from the text, or the carrier's where the text does not read as
    // a body (open_line does not read it again).
    auto read = sync::parse_body_json(text);
    const sync::Body body = read ? *read : carrier;
    const sync::Line line = line_of("D1", 7, text);
    for (RingLineKeys* k : {&keys, &strangers}) {
      auto fast = open_line(*k, "B", line, body);
      auto slow = open_line(*k, "B", line, body, read_pulled_line_ext(1, text));
      ASSERT_TRUE(fast && slow) << text;
      ASSERT_EQ(fast->kind, slow->kind) << text;
      ASSERT_EQ(fast->body, slow->body) << text;
      ASSERT_EQ(fast->bad, slow->bad) << text;
      if (k == &keys && fast->kind == LineOpening::Kind::Opened && fast->body != body) ++opened;
    }
  }
  // The mutations left many carriers that still open, so the opening itself was compared too.
  EXPECT_GT(opened, 100);
}

// What the one reading of a pulled body gives beside the two readings it stands for: the body
// (or its error) as parse_body_json gives it, the members as read_pulled_line_ext gives them, and
// the same opening with keys that open the seal and with keys that do not. Returns whether the
// line opened with `keys`.
bool expect_pulled_body_as_two_readings(const std::string& text, RingLineKeys& keys, RingLineKeys& strangers) {
  const PulledBody once = read_pulled_body(text);
  const auto body = sync::parse_body_json(text);
  EXPECT_EQ(once.body.has_value(), body.has_value()) << text;
  if (!body || !once.body) {
    if (!body && !once.body) {
      EXPECT_EQ(once.body.error().text(), body.error().text()) << text;
    }
    EXPECT_FALSE(once.ext.read || once.ext.quoted_sealed || once.ext.ext) << text;
    return false;
  }
  EXPECT_EQ(*once.body, *body) << text;
  const PulledLineExt twice = read_pulled_line_ext(body->v, text);
  EXPECT_EQ(once.ext.quoted_sealed, twice.quoted_sealed) << text;
  EXPECT_EQ(once.ext.read, twice.read) << text;
  EXPECT_EQ(once.ext.ext, twice.ext) << text;
  EXPECT_EQ(body_version_readable(body->v, once.ext), body_version_readable(body->v, text)) << text;
  EXPECT_EQ(line_is_sealed(once.ext), line_is_sealed(text)) << text;
  const sync::Line line = line_of("D1", 7, text);
  bool opened = false;
  for (RingLineKeys* k : {&keys, &strangers}) {
    auto with_once = open_line(*k, "B", line, *once.body, once.ext);
    auto from_text = open_line(*k, "B", line, *body);
    EXPECT_TRUE(with_once && from_text) << text;
    if (!with_once || !from_text) return false;
    EXPECT_EQ(with_once->kind, from_text->kind) << text;
    EXPECT_EQ(with_once->body, from_text->body) << text;
    EXPECT_EQ(with_once->bad, from_text->bad) << text;
    if (k == &keys && with_once->kind == LineOpening::Kind::Opened && with_once->body != *body) opened = true;
  }
  return opened;
}

// Reading a pulled body once for its Body and its extension members answers every question as
// reading it twice does: over carriers of every outcome (opened, badBody, badSeal, newer, not
// sealed, waiting for a key), the texts the one pass must leave to the two readings, and
// mutations of a real carrier and a plain body.
TEST(LineSeal, PulledBodyReadOnceAnswersAsTheTwoReadings) {
  RingLineKeys keys;
  keys.ring = ring_with_units({});
  RingLineKeys strangers;
  strangers.ring = ring_with_units({"E1"});
  const std::string sealed = sealed_text_for(keys, "B", "D1", 7, {UnitKind::Entry, "E1"}, kOwnBody);
  const std::string head = R"({"v":2,"id":"I","group":"G","hlc":"H","at":0,"actor":{"kind":"user","name":""},"ops":[])";
  const std::string plain = R"({"v":1,"id":"I","group":"G","hlc":"H","at":0,"actor":{"kind":"user"},"ops":[]})";
  const std::string sealed_head = sealed.substr(0, sealed.size() - 1);
  const std::string newer_inside = carrier_around(*keys.ring, "E1", "E1", R"({"v":2,"id":"x"})");
  const std::string unknown_op = carrier_around(*keys.ring, "E1", "E1",
                                                R"({"v":1,"id":"L1","group":"G1","hlc":"H","at":0,)"
                                                R"("actor":{"kind":"user"},"ops":[{"t":"zap"}]})");
  const std::string not_json_inside = carrier_around(*keys.ring, "E1", "E1", "not json");
  const std::string other_unit = carrier_around(*keys.ring, "E1", "E2", kOwnBody);
  struct Case {
    std::string text;
    std::optional<LineOpening::Kind> kind;  // the opening with the keys that hold E1, when the body reads
    std::string bad;
  };
  const std::vector<Case> cases = {
      {sealed, LineOpening::Kind::Opened, ""},
      {plain, LineOpening::Kind::Opened, ""},
      {head + "}", LineOpening::Kind::Opened, ""},
      {newer_inside, LineOpening::Kind::Newer, ""},
      {unknown_op, LineOpening::Kind::Newer, ""},
      {not_json_inside, LineOpening::Kind::Bad, "badBody"},
      {other_unit, LineOpening::Kind::Bad, "badSeal"},
      {head + R"(,"sealed":"AAAA"})", LineOpening::Kind::Bad, "badSeal"},
      {R"({"v":2,"id":"I","group":"G","hlc":"H","at":0,"actor":{"kind":"user"},)"
       R"("ops":[{"t":"del","table":"entry","key":"E1"}],"sealed":"AAAA"})",
       LineOpening::Kind::Bad, "badBody"},
      {head + R"(,"sealed":null})", LineOpening::Kind::Opened, ""},
      {head + R"(,"recv":"AAAA"})", LineOpening::Kind::Opened, ""},
      {head + R"(,"recv":5})", LineOpening::Kind::Opened, ""},
      {head + R"(,"keys":{"bad":true},"sealed":"AAAA"})", LineOpening::Kind::Opened, ""},
      {head + R"(,"sealed":"AAAA","sealed":"BBBB"})", LineOpening::Kind::Opened, ""},
      {head + R"(,"\u0073ealed":"AAAA"})", LineOpening::Kind::Opened, ""},
      {head + R"(,"sealed":"AA\/A"})", LineOpening::Kind::Bad, "badSeal"},
      {head + R"(,"sealed":"AAAA","\u0073ealed":"BBBB"})", LineOpening::Kind::Opened, ""},
      {head + R"(,"recv":"AAAA","recv":"AAAA","sealed":"AAAA"})", LineOpening::Kind::Opened, ""},
      {head + R"(,"keys":null,"locked":null,"sealed":"AAAA"})", LineOpening::Kind::Bad, "badSeal"},
      {head + R"(,"sealed" : "AAAA" } )", LineOpening::Kind::Bad, "badSeal"},
      {head + R"(,"sealed":true})", LineOpening::Kind::Opened, ""},
      {head + R"(,"Sealed":"AAAA"})", LineOpening::Kind::Opened, ""},
      {head + R"(,"x":{"sealed":"AAAA"}})", LineOpening::Kind::Opened, ""},
      {head + R"(,"x":1,"x":2})", LineOpening::Kind::Opened, ""},
      {R"({"v":1,"id":"I","group":"G","hlc":"H","at":0,"actor":{"kind":"user"},"ops":[],"sealed":"AAAA"})",
       LineOpening::Kind::Bad, "badSeal"},
      {R"({"v":1,"id":"I","group":"G","hlc":"H","at":0,"actor":{"kind":"user"},"collection":"\"sealed\"","ops":[]})",
       LineOpening::Kind::Opened, ""},
      {R"({"v":1,"id":"I","group":"G","hlc":"H","at":0,"actor":{"kind":"user"},"collection":"sealed",)"
       R"("ops":[],"x":"sealed"})",
       LineOpening::Kind::Opened, ""},
      {R"({"v":3,"id":"I","group":"G","hlc":"H","at":0,"actor":{"kind":"user"},"ops":[],"sealed":"AAAA"})",
       LineOpening::Kind::Bad, "badSeal"},
      {sealed_head + R"(,"keys":null})", LineOpening::Kind::Opened, ""},
      {sealed_head + R"(,"id":"again"})", std::nullopt, ""},
      {sealed_head, std::nullopt, ""},
      {"", std::nullopt, ""},
      {"[]", std::nullopt, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    expect_pulled_body_as_two_readings(c.text, keys, strangers);
    const PulledBody once = read_pulled_body(c.text);
    ASSERT_EQ(once.body.has_value(), c.kind.has_value());
    if (!once.body) continue;
    auto opening = open_line(keys, "B", line_of("D1", 7, c.text), *once.body, once.ext);
    ASSERT_TRUE(opening);
    EXPECT_EQ(opening->kind, *c.kind);
    EXPECT_EQ(opening->bad, c.bad);
  }
  // A sealed carrier opens from the one reading to the own body, its "sealed" read in that pass.
  const PulledBody once = read_pulled_body(sealed);
  ASSERT_TRUE(once.body && once.ext.ext && once.ext.ext->sealed);
  EXPECT_TRUE(once.ext.read && once.ext.quoted_sealed);
  auto opened = open_line(keys, "B", line_of("D1", 7, sealed), *once.body, once.ext);
  ASSERT_TRUE(opened && opened->kind == LineOpening::Kind::Opened);
  EXPECT_EQ(*opened->body, parsed_body(kOwnBody));

  json::test_support::Gen g(6105);
  int opened_mutants = 0;
  for (int r = 0; r < 3000; ++r) {
    const std::string text = json::test_support::mutated_text(g, r % 3 == 2 ? plain : sealed);
    if (expect_pulled_body_as_two_readings(text, keys, strangers)) ++opened_mutants;
    if (HasFailure()) break;
  }
  EXPECT_GT(opened_mutants, 100);
}

// A body of varied members for the property below; its command is one of a few real ones,
// since the commands have value types of their own without arbitrary forms here.
sync::Body arbitrary_body(json::test_support::Gen& g) {
  using json::test_support::arbitrary;
  sync::Body b;
  b.v = arbitrary<uint32_t>(g);
  b.id = arbitrary<std::string>(g);
  b.group = arbitrary<std::string>(g);
  b.hlc = arbitrary<std::string>(g);
  b.at = arbitrary<int64_t>(g);
  b.actor = arbitrary<sync::BodyActor>(g);
  b.reason = arbitrary<std::optional<Reason>>(g);
  b.collection = arbitrary<std::optional<std::string>>(g);
  static constexpr std::array<std::string_view, 3> kCommands = {
      R"({"op":"deleteEntry","id":"E1"})", R"({"op":"setValue","entry":"E1","property":"P1","value":"caf\u00e9"})",
      R"({"op":"deleteTag","id":"T1"})"};
  if (g.coin()) {
    auto command = json::from_text<Command>(kCommands[g.below(kCommands.size())]);
    if (command) b.command = std::move(*command);
  }
  b.seen = arbitrary<sync::DeviceNumbers>(g);
  b.dl = arbitrary<uint64_t>(g);
  b.dlh = arbitrary<std::optional<std::string>>(g);
  b.ops = arbitrary<std::vector<sync::Op>>(g);
  return b;
}

// The one-pass road and the tree road read the records of sync lines alike: the same record or
// the same error, over written records and their mutations.
TEST(LineSeal, LineRecordsReadAlikeOnBothRoads) {
  json::test_support::Gen g(6100);
  for (int r = 0; r < 150; ++r) {
    const sync::Body body = arbitrary_body(g);
    std::string text = sync::write_body_json(body);
    // A written body that reads (an arbitrary one may not: a reason's unknown key may repeat a
    // declared one) must go the one-pass road.
    const bool took = json::test_support::expect_roads_agree<sync::Body>(text);
    if (sync::parse_body_json(text)) {
      EXPECT_TRUE(took) << text;
    }
    const std::string sealed = sealed_line_body(body, "VFdFAQ");
    json::test_support::expect_roads_agree<LineExt>(sealed);
    for (int m = 0; m < 30; ++m) {
      text = json::test_support::mutated_text(g, g.below(3) == 0 ? text : sync::write_body_json(body));
      json::test_support::expect_roads_agree<sync::Body>(text);
      json::test_support::expect_roads_agree<LineExt>(json::test_support::mutated_text(g, sealed));
    }
  }
  json::test_support::check_roads_over_arbitrary<LineExt>(6101, 100, 20);
  json::test_support::check_roads_over_arbitrary<sync::Line>(6102, 100, 20);
  json::test_support::check_roads_over_arbitrary<sync::HealNeed>(6103, 50, 10);
  // The opened body is read from bytes: text that is not UTF-8 fails alike.
  const std::string bad = "{\"v\":1,\"id\":\"\xff\"}";
  EXPECT_EQ(sync::parse_body_json_bytes(bytes_of(bad)).error().text(), json::from_text<sync::Body>(bad).error().text());
}

// The open_line form that writes into a record kept from line to line gives, line after line,
// what the one-shot form gives for each: arbitrary bodies sealed (with the value v 1 a body must
// have to open) and their carriers cut or edited, plain bodies, and the table's outcomes, so a
// member one body had and the next lacks must not survive in the kept record, and no outcome
// leaves a body to apply but Opened. A plain line's body to apply is the caller's own.
TEST(LineSeal, OpeningIntoAKeptOutcomeAnswersAsTheOneShot) {
  RingLineKeys keys;
  keys.ring = ring_with_units({});
  std::vector<std::string> texts = {
      sealed_text_for(keys, "B", "D1", 7, {UnitKind::Entry, "E1"}, kOwnBody),
      sealed_text_for(keys, "B", "D1", 7, {UnitKind::Entry, "E1"},
                      R"({"v":1,"id":"L2","group":"G2","hlc":"H2","at":5,"actor":{"kind":"user"},"ops":[]})"),
      carrier_around(*keys.ring, "E1", "E1", R"({"v":2,"id":"x"})"),
      carrier_around(*keys.ring, "E1", "E1", "not json"),
      carrier_around(*keys.ring, "E1", "E2", kOwnBody),
      kOwnBody,
  };
  json::test_support::Gen g(6106);
  for (int r = 0; r < 120; ++r) {
    sync::Body body = arbitrary_body(g);
    body.v = 1;
    const std::string text = sync::write_body_json(body);
    if (!sync::parse_body_json(text)) continue;
    const std::string sealed = sealed_text_for(keys, "B", "D1", 7, {UnitKind::Entry, "E1"}, text);
    texts.push_back(sealed);
    texts.push_back(g.coin() ? text : json::test_support::mutated_text(g, sealed));
  }
  LineOpening kept;
  int opened_sealed = 0;
  for (int pass = 0; pass < 2; ++pass) {
    for (size_t i = 0; i < texts.size(); ++i) {
      const std::string& text = texts[pass == 0 ? i : texts.size() - 1 - i];
      SCOPED_TRACE(text);
      const PulledBody once = read_pulled_body(text);
      if (!once.body) continue;
      const sync::Line line = line_of("D1", 7, text);
      auto fresh = open_line(keys, "B", line, *once.body, once.ext);
      auto into = open_line_into(keys, "B", line, *once.body, once.ext, kept);
      ASSERT_TRUE(fresh && into);
      ASSERT_EQ(kept.kind, fresh->kind);
      EXPECT_EQ(kept.bad, fresh->bad);
      ASSERT_EQ(*into != nullptr, fresh->body.has_value());
      if (*into == nullptr) continue;
      EXPECT_EQ(**into, *fresh->body);
      if (line_is_sealed(once.ext)) {
        EXPECT_EQ(*into, &*kept.body);
        ++opened_sealed;
      } else {
        EXPECT_EQ(*into, &*once.body);
      }
    }
  }
  EXPECT_GT(opened_sealed, 150);
}

}  // namespace
}  // namespace tw::core
