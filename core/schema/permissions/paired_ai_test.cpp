/*
 * Holds the paired-AI check to its exact reasons, order and limits, and does the same for the
 * refusal text and the pairing key form. Most cases take the sound document from record(), change
 * one member and compare the reason that comes back, so a failure points at that member. The id in
 * kKey and the id written inside record() must stay the same, or the sound record itself fails and
 * the later reasons can no longer be reached.
 */
#include "core/schema/permissions/paired_ai.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/json/tree.h"

namespace tw::schema {
namespace {

constexpr std::string_view kKey = "Privacy/paired/0123456789ab";
// A letter and not a digit, so that the same hash in capitals (64 times "E") is a different text
// and can serve as a failing case.
const std::string kHash(64, 'e');

// Text that does not parse is reported as a failure together with the text, and a null value is
// returned so that the rest of the test still runs.
json::Value paired_ai_json(std::string_view text) {
  auto tree = json::Tree::parse(text);
  EXPECT_TRUE(tree.has_value()) << text;
  return tree ? tree->to_value(tree->root()) : json::Value();
}

// A sound record, then `change` applied: a member set, or removed when the value is absent.
json::Value record(std::string_view member = {}, std::optional<json::Value> value = std::nullopt) {
  json::Value r = paired_ai_json(R"({"version":1,"id":"0123456789ab","name":"Claude","createdAt":1700000000000})");
  // The hash is set from kHash and not written in the literal, so the cases that build their JSON
  // by hand can join in the same constant.
  r.set("hash", json::Value(kHash));
  if (!member.empty()) {
    if (value) {
      r.set(std::string(member), *value);
    } else {
      // Reached by a call with a name only: record("hash") gives a record without a hash, while
      // record() takes neither branch and stays sound.
      r.erase(member);
    }
  }
  return r;
}

// These texts start in lower case and end with a full stop because paired_ai_refusal puts them
// after "This paired AI could not be saved: " to make one sentence.
constexpr std::string_view kKeyReason = "a paired AI is kept as Privacy/paired/<id>, the id 12 lower-case hex characters.";
constexpr std::string_view kObjectReason = "a paired AI is an object.";
constexpr std::string_view kKeysReason = "a paired AI has only version, id, name, hash and createdAt.";
constexpr std::string_view kVersionReason = "a paired AI needs \"version\": 1.";
constexpr std::string_view kIdReason = "the id inside must be the id in the key.";
constexpr std::string_view kHashReason = "the hash must be the key's SHA-256, as 64 lower-case hex characters.";
constexpr std::string_view kNameReason = "the name must be 1 to 40 plain characters.";
constexpr std::string_view kCreatedReason = "createdAt must be a time in milliseconds.";

TEST(PairedAi, SoundRecordPasses) { EXPECT_EQ(check_paired_ai(kKey, record()), std::nullopt); }

TEST(PairedAi, SettingKeyMustBeExact) {
  // The document is sound each time, so only the key can be at fault: an id in capitals, of 13
  // characters, of 11 characters, two prefixes in the wrong case, an id ending in "g", which is no
  // hex digit, and an empty id.
  for (std::string_view key : {"Privacy/paired/0123456789AB", "Privacy/paired/0123456789abc", "Privacy/paired/0123456789a",
                               "privacy/paired/0123456789ab", "Privacy/Paired/0123456789ab", "Privacy/paired/0123456789ag",
                               "Privacy/paired/"}) {
    EXPECT_EQ(check_paired_ai(key, record()), kKeyReason) << key;
  }
  // The key is looked at before the document.
  EXPECT_EQ(check_paired_ai("privacy/paired/0123456789ab", json::Value()), kKeyReason);
}

// Only the prefix decides here, not the id: "x" and even nothing after the last slash still count,
// which leaves the refusal to check_paired_ai. Without that slash, or with a space in front, the
// key is not a paired one.
TEST(PairedAi, EveryCaseOfThePrefixReachesTheCheck) {
  EXPECT_TRUE(is_paired_setting_key("Privacy/paired/0123456789ab"));
  EXPECT_TRUE(is_paired_setting_key("privacy/PAIRED/x"));
  EXPECT_TRUE(is_paired_setting_key("Privacy/paired/"));
  EXPECT_FALSE(is_paired_setting_key("Privacy/paired"));
  EXPECT_FALSE(is_paired_setting_key(" Privacy/paired/x"));
  EXPECT_FALSE(is_paired_setting_key("Privacy/connected/x"));
}

TEST(PairedAi, ChecksRunInOrderAndStopAtTheFirstFailure) {
  struct Case {
    const char* what;
    json::Value document;
    std::string_view reason;
  };
  // The number's type counts as well as its value: 1.0 equals 1 but is refused as a version. The
  // last row is 2^63, one more than an i64 can hold, so it is written as JSON text and parsed.
  const std::vector<Case> cases = {
      {"array", paired_ai_json("[]"), kObjectReason},
      {"null", json::Value(), kObjectReason},
      {"text", json::Value("{}"), kObjectReason},
      // An extra key fails before the (wrong) version is looked at.
      {"extra key", paired_ai_json(R"({"version":2,"note":"harmless"})"), kKeysReason},
      {"extra key on a sound record", record("note", json::Value("hi")), kKeysReason},
      {"version 2", record("version", json::Value(2)), kVersionReason},
      {"version as text", record("version", json::Value("1")), kVersionReason},
      {"version 1.0", record("version", json::Value(1.0)), kVersionReason},
      {"version missing", record("version"), kVersionReason},
      {"version -1", record("version", json::Value(int64_t{-1})), kVersionReason},
      {"id missing", record("id"), kIdReason},
      {"id of another pairing", record("id", json::Value("0123456789ac")), kIdReason},
      {"id in capitals", record("id", json::Value("0123456789AB")), kIdReason},
      {"id not a text", record("id", json::Value(123)), kIdReason},
      {"hash missing", record("hash"), kHashReason},
      {"hash in capitals", record("hash", json::Value(std::string(64, 'E'))), kHashReason},
      {"hash too short", record("hash", json::Value(std::string(63, 'e'))), kHashReason},
      {"hash not hex", record("hash", json::Value(std::string(63, 'e') + "g")), kHashReason},
      {"name missing", record("name"), kNameReason},
      {"name of 41 characters", record("name", json::Value(std::string(41, 'n'))), kNameReason},
      {"name with a leading space", record("name", json::Value(" Claude")), kNameReason},
      {"name with a line feed", record("name", json::Value("Clau\nde")), kNameReason},
      {"name empty", record("name", json::Value("")), kNameReason},
      {"name not a text", record("name", json::Value(true)), kNameReason},
      {"createdAt missing", record("createdAt"), kCreatedReason},
      {"createdAt 1.5", record("createdAt", json::Value(1.5)), kCreatedReason},
      {"createdAt as text", record("createdAt", json::Value("1700000000000")), kCreatedReason},
      {"createdAt above i64",
       paired_ai_json(R"({"version":1,"id":"0123456789ab","name":"C","hash":")" + kHash +
                      R"(","createdAt":9223372036854775808})"),
       kCreatedReason},
  };
  // All rows share one assertion, so the label is what tells which row failed.
  for (const Case& c : cases) {
    EXPECT_EQ(check_paired_ai(kKey, c.document), c.reason) << c.what;
  }
}

TEST(PairedAi, BoundaryValuesPass) {
  // There is no lower limit at zero: a time before 1970 passes, as does 0 itself.
  EXPECT_EQ(check_paired_ai(kKey, record("createdAt", json::Value(int64_t{-5}))), std::nullopt);
  EXPECT_EQ(check_paired_ai(kKey, record("createdAt", json::Value(0))), std::nullopt);
  // 2^63 - 1, the greatest i64, is the last value that passes; one more is the failing row in the
  // table above.
  EXPECT_EQ(check_paired_ai(kKey, paired_ai_json(R"({"version":1,"id":"0123456789ab","name":"C","hash":")" + kHash +
                                                 R"(","createdAt":9223372036854775807})")),
            std::nullopt);
  EXPECT_EQ(check_paired_ai(kKey, record("name", json::Value(std::string(40, 'n')))), std::nullopt);
  // 40 characters of another script, 120 bytes.
  std::string forty;
  for (int i = 0; i < 40; ++i) forty += "語";
  EXPECT_EQ(check_paired_ai(kKey, record("name", json::Value(forty))), std::nullopt);
  // The limit counts characters and not bytes: 120 bytes passed just before, and it is the 41st
  // character that fails here.
  EXPECT_EQ(check_paired_ai(kKey, record("name", json::Value(forty + "語"))), kNameReason);
}

TEST(PairedAi, RefusalCarriesTheReason) {
  const EngineError e = paired_ai_refusal(kNameReason);
  EXPECT_EQ(e.code, ErrorCode::Invalid);
  EXPECT_EQ(e.message, "This paired AI could not be saved: the name must be 1 to 40 plain characters.");
  EXPECT_EQ(e.fix, "Pair the AI again in Settings → Security → AI permissions.");
}

TEST(PairedAi, PairingKeyForm) {
  const std::string body(43, 'A');
  EXPECT_TRUE(is_pairing_key_form(std::string(kPairingKeyPrefix) + body));
  // Six characters and 37 more make 43, with each permitted kind present: small letter, capital,
  // digit, "-" and "_".
  EXPECT_TRUE(is_pairing_key_form(std::string(kPairingKeyPrefix) + "aZ09-_" + std::string(37, 'x')));
  EXPECT_FALSE(is_pairing_key_form(std::string(kPairingKeyPrefix) + std::string(42, 'A')));
  EXPECT_FALSE(is_pairing_key_form(std::string(kPairingKeyPrefix) + body + "A"));
  // The length is the right 47 here and in the next line, so only the character can cause the
  // refusal; "=" and "+" occur in ordinary Base64 but not in this alphabet.
  EXPECT_FALSE(is_pairing_key_form(std::string(kPairingKeyPrefix) + std::string(42, 'A') + "="));
  EXPECT_FALSE(is_pairing_key_form(std::string(kPairingKeyPrefix) + std::string(42, 'A') + "+"));
  EXPECT_FALSE(is_pairing_key_form("abc_" + body.substr(0, 43)));
  EXPECT_FALSE(is_pairing_key_form(""));
  EXPECT_EQ(kPairingKeyPrefix.size(), 4u);
  EXPECT_EQ(kPairingKeyPrefix.back(), '_');
}

}  // namespace
}  // namespace tw::schema
