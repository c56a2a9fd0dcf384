/*
 * Checks the storage helpers against literal inputs, a temporary SQLite database and signatures
 * made with OpenSSL. The pure helpers are driven mostly by tables of cases. The database tests
 * share a fixture that starts with the main file alone and attaches the locked file on request, so
 * both states can be tried. The signature test makes its own key and signs with and without the
 * domain prefix, then alters one part at a time to see the check fail.
 */
#include "core/tarnwick-core/storage/storage_helpers.h"

#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/json/value.h"
#include "core/tarnwick-core/storage/storage_helpers_json.h"
#include "core/testing/c_locale_only.h"
#include "core/testing/temp_dir.h"

namespace tw::core {
namespace {

// ---- key ids ----

TEST(StorageHelpers, KeyIdReadsInEveryForm) {
  const std::string digits = "00112233445566778899AABBCCDDEEFF";
  HexKeyId want;
  // Byte i is i times 0x11, so the bytes run 0x00, 0x11, 0x22 up to 0xFF, the same as the digit
  // pairs above.
  for (size_t i = 0; i < 16; ++i) want.bytes[i] = static_cast<uint8_t>(i * 0x11);

  // The spaces around the digits must be trimmed, and the upper-case digits accepted.
  auto from_value = check_key_id(json::Value(" " + digits + " "));
  ASSERT_TRUE(from_value) << from_value.error().message;
  EXPECT_EQ(*from_value, want);

  auto from_text = check_key_id_text("\" " + digits + " \"");
  ASSERT_TRUE(from_text) << from_text.error().message;
  EXPECT_EQ(*from_text, want);

  std::istringstream stream("\"" + digits + "\"");
  auto from_stream = check_key_id_stream(stream);
  ASSERT_TRUE(from_stream) << from_stream.error().message;
  EXPECT_EQ(*from_stream, want);

  // Writing gives lower case even though the id was read from upper-case digits.
  EXPECT_EQ(json::to_json(want), "\"00112233445566778899aabbccddeeff\"");
}

TEST(StorageHelpers, KeyIdRefusesOtherTexts) {
  // The texts miss the rule by length, by one wrong digit, or by being empty. The last one has the
  // right byte count, since é takes two bytes, so a length check alone would let it through.
  const std::string bad[] = {
      std::string(30, 'a'), std::string(34, 'a'), std::string(31, 'a') + "g", std::string(31, 'a'), "",
      std::string(30, 'a') + "\xc3\xa9",  // 32 bytes, not ASCII
  };
  for (const std::string& text : bad) {
    SCOPED_TRACE(text);
    auto v = check_key_id(json::Value(text));
    ASSERT_FALSE(v);
    EXPECT_EQ(v.error().message, kKeyIdError);
    auto t = check_key_id_text(json::to_json(text));
    ASSERT_FALSE(t);
    EXPECT_EQ(t.error().message, kKeyIdError);
    // Text input has places to point at, so the error must say where the bad id stands.
    EXPECT_TRUE(t.error().has_position());
    std::istringstream stream(json::to_json(text));
    auto s = check_key_id_stream(stream);
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().message, kKeyIdError);
  }
}

TEST(StorageHelpers, KeyIdNumberIsTheReadersTypeError) {
  auto v = check_key_id(json::Value(uint64_t{5}));
  ASSERT_FALSE(v);
  // The string reader fails before the id is looked at, and the codec hands its error on
  // unchanged, so the message is not the one for bad ids.
  EXPECT_NE(v.error().message, kKeyIdError);
  EXPECT_NE(v.error().message.find("invalid type"), std::string::npos) << v.error().message;
  auto t = check_key_id_text("5");
  ASSERT_FALSE(t);
  EXPECT_EQ(t.error().message, v.error().message);
}

// ---- version vectors ----

TEST(StorageHelpers, VersionVectorEncoding) {
  struct Case {
    VersionVector vv;
    std::vector<uint8_t> bytes;
  };
  // In the case with two peers the map sorts 2 before 300, so the bytes are the count 2, then 2
  // and 3 (counter -2), then 172, 2 (peer 300) and 2 (counter 1). INT32_MIN becomes 4294967295,
  // the largest 32-bit zigzag value: four bytes of 255 and a 15.
  const Case cases[] = {
      {{}, {0}},
      {{{1, 0}}, {1, 1, 0}},
      {{{1, -1}}, {1, 1, 1}},
      {{{1, 64}}, {1, 1, 128, 1}},
      {{{300, 1}, {2, -2}}, {2, 2, 3, 172, 2, 2}},
      {{{1, INT32_MIN}}, {1, 1, 255, 255, 255, 255, 15}},
  };
  for (const Case& c : cases) EXPECT_EQ(encode_version_vector(c.vv), c.bytes);
}

// ---- texts ----

const std::pair<std::string, std::string> kFoldCases[] = {
    {"Žąsų ĖDALAS", "zasu edalas"},
    {"Straße", "straße"},
    {"ÆÐÞŒŊ æðþœŋ", "æðþœŋ æðþœŋ"},
    {"Ångström Łódź ÇA", "angstrom lodz ca"},
    {"İ", "i\xcc\x87"},
    {"ΑΒΓ yes", "αβγ yes"},
    {"Ž", "z"},
    {"ÉCOLE", "ecole"},
    {"ΟΔΥΣΣΕΥΣ", "οδυσσευσ"},  // character by character: no final sigma
    {"МОСКВА Ёж", "москва ёж"},
};

TEST(StorageHelpers, FoldText) {
  for (const auto& [in, want] : kFoldCases) EXPECT_EQ(fold_text(in), want) << in;
}

// Words fold the same on a machine that has no locale but "C": matching words must not hang on
// which locales the system happens to have.
TEST(StorageHelpers, FoldTextNeedsNoLocale) {
  // This style runs the test program afresh for each death test instead of continuing in a forked
  // copy, so the child does not inherit threads in an unknown state.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The check returns its findings as text because it runs in a child process, where a failed
  // EXPECT would not reach this test's result. An empty text means that every case folded as
  // wanted.
  const auto complaints = [] {
    std::string out;
    for (const auto& [in, want] : kFoldCases) {
      if (fold_text(in) != want) out += "fold_text(" + in + ") = " + fold_text(in) + "\n";
    }
    return out;
  };
  for (const auto request : {tw::testing::LocaleRequest::Unset, tw::testing::LocaleRequest::Missing}) {
    EXPECT_EXIT(tw::testing::exit_with_check_in_c_locale(request, complaints), ::testing::ExitedWithCode(0), "")
        << (request == tw::testing::LocaleRequest::Unset ? "locale variables unset" : "a missing locale asked for");
  }
}

TEST(StorageHelpers, AttachmentFileName) {
  struct Case {
    std::string given, extension, want;
  };
  // The control characters cover a C0 one, DEL and the two-byte U+0085. The 300-letter case shows
  // that a cut name does not get its extension back: the result is 200 letters and nothing more.
  const Case cases[] = {
      {"C:\\Users\\me\\Pictures\\ cat.png ", "png", "cat.png"},
      {"/home/me/docs/", "pdf", "file.pdf"},
      {"a/b\\c.txt", "txt", "c.txt"},
      {"we\x01ird\x7f\xc2\x85.txt", "txt", "weird.txt"},
      {"", "bin", "file.bin"},
      {" \t ", "bin", "file.bin"},
      {std::string(300, 'x'), "txt", std::string(200, 'x')},
      {std::string(250, 'e') , "", std::string(200, 'e')},
  };
  for (const Case& c : cases) EXPECT_EQ(attachment_file_name(c.given, c.extension), c.want) << c.given;
  // 200 characters, not bytes.
  std::string accented;
  // Each é is two bytes, so 200 of them make 400 bytes; a limit counted in bytes would stop at 100
  // letters.
  for (int i = 0; i < 210; ++i) accented += "é";
  std::string want;
  for (int i = 0; i < 200; ++i) want += "é";
  EXPECT_EQ(attachment_file_name(accented, "txt"), want);
}

TEST(StorageHelpers, TextLessThan) {
  EXPECT_TRUE(text_less_than("b", "a"));
  EXPECT_FALSE(text_less_than("a", "ab"));
  EXPECT_TRUE(text_less_than("ab", "a"));
  EXPECT_FALSE(text_less_than("same", "same"));
  // The texts first differ in the last digit of the leading number, so that digit decides and the
  // larger ffffffff further on has no say.
  EXPECT_TRUE(text_less_than("001700000000001:00000001:d", "001700000000000:ffffffff:d"));
  EXPECT_EQ(empty_json_object(), "{}");
}

// ---- JSON ----

json::Value storage_helpers_parse(std::string_view text) {
  // A text that does not parse is recorded as a failure, but the caller still gets a default value
  // and runs on.
  auto v = json::from_text<json::Value>(text);
  EXPECT_TRUE(v) << text;
  return v ? *v : json::Value();
}

TEST(StorageHelpers, JsonCollectionId) {
  EXPECT_EQ(json_collection_id(storage_helpers_parse(R"({"collectionId":"c1","x":1})")), "c1");
  EXPECT_EQ(json_collection_id(storage_helpers_parse(R"({"collectionId":5})")), std::nullopt);
  EXPECT_EQ(json_collection_id(storage_helpers_parse(R"({"other":"c1"})")), std::nullopt);
  // An array that holds the word is not an object with that member.
  EXPECT_EQ(json_collection_id(storage_helpers_parse(R"(["collectionId"])")), std::nullopt);
}

TEST(StorageHelpers, JsonMentionsAny) {
  const std::string e = "0190a1b2-0000-7000-8000-00000000e042";
  const std::string k = "0190a1b2-0000-7000-8000-00000000a007";
  const std::string t = "0190a1b2-0000-7000-8000-00000000b011";
  // The three ids sit in different places: e deep in nested arrays, k as a member name and t
  // within a link. A search of string values alone would miss k, and a comparison of whole values
  // would miss t.
  const json::Value value = storage_helpers_parse(R"({"op":{"ids":[["x",{"deep":")" + e + R"("}]]},")" + k +
                                                  R"(":true,"md":"[a](twk://entry/)" + t + ")\"}");
  using Ids = std::vector<std::string>;
  struct Case {
    Ids ids;
    bool want;
  };
  const Case cases[] = {
      {{e}, true},                                          // inside a nested array
      {{k}, true},                                          // only as a key
      {{t}, true},                                          // inside a text
      {{"0190a1b2-0000-7000-8000-000000000001", e}, true},  // any of the list
      {{"0190a1b2-0000-7000-8000-000000000001"}, false},
      {{}, false},
      {{""}, false},  // an empty id must not match every log line
      {{"", "0190a1b2-0000-7000-8000-000000000001"}, false},
  };
  for (const Case& c : cases) EXPECT_EQ(json_mentions_any(c.ids, value), c.want) << ::testing::PrintToString(c.ids);
}

// ---- sync tables and entries ----

class StorageHelpersDb : public ::testing::Test {
 protected:
  void SetUp() override {
    auto c = Connection::open_read_write((tmp_ / "main.sqlite").string());
    ASSERT_TRUE(c) << c.error().text;
    conn_ = std::move(*c);
    // The tables have only the columns that the tested statements name.
    ASSERT_TRUE(conn_.execute_batch(
        "CREATE TABLE sync_inbox (device TEXT NOT NULL, n INTEGER NOT NULL, PRIMARY KEY (device, n));"
        "CREATE TABLE sync_e2e_parked (device TEXT NOT NULL, n INTEGER NOT NULL, PRIMARY KEY (device, n));"
        "CREATE TABLE entry (id TEXT PRIMARY KEY NOT NULL);"));
  }

  // Kept out of SetUp so that a test can first see how the helpers behave with no locked schema.
  // The ASSERT inside ends only this function, not the test that called it.
  void attach_locked() {
    const std::string sql = "ATTACH '" + (tmp_ / "locked.sqlite").string() + "' AS locked;" +
                            "CREATE TABLE locked.sync_inbox (device TEXT NOT NULL, n INTEGER NOT NULL);"
                            "CREATE TABLE locked.entry (id TEXT PRIMARY KEY NOT NULL);";
    ASSERT_TRUE(conn_.execute_batch(sql));
  }

  // Gives each row as "device:n" in a fixed order, so a whole table can be compared at once. The
  // table name goes into the SQL as it is and may carry a schema.
  std::vector<std::string> rows(std::string_view table) {
    auto st = prepare_sql(conn_, "SELECT device || ':' || n FROM " + std::string(table) + " ORDER BY device, n");
    EXPECT_TRUE(st);
    auto r = query_rows(*st, {}, column<std::string>(0));
    EXPECT_TRUE(r);
    return r ? *r : std::vector<std::string>{};
  }

  // Declared before the connection and so destroyed after it: the database is closed before its
  // directory is removed.
  tw::testing::TempDir tmp_;
  Connection conn_;
};

TEST_F(StorageHelpersDb, DeleteNextInboxLineTakesNPlusOne) {
  ASSERT_TRUE(conn_.execute_batch(
      "INSERT INTO sync_inbox VALUES ('d1', 7), ('d1', 8), ('d1', 9), ('d2', 8);"));
  ASSERT_TRUE(delete_next_inbox_line(Side::Main, "d1", 7, conn_));
  EXPECT_EQ(rows("main.sync_inbox"), (std::vector<std::string>{"d1:7", "d1:9", "d2:8"}));

  attach_locked();
  ASSERT_TRUE(conn_.execute_batch("INSERT INTO locked.sync_inbox VALUES ('d1', 8), ('d1', 9);"));
  ASSERT_TRUE(delete_next_inbox_line(Side::Locked, "d1", 8, conn_));
  EXPECT_EQ(rows("locked.sync_inbox"), (std::vector<std::string>{"d1:8"}));
  // Main still has its own d1:9, although the locked deletion just removed the same device and
  // number from the other file.
  EXPECT_EQ(rows("main.sync_inbox"), (std::vector<std::string>{"d1:7", "d1:9", "d2:8"}));
}

TEST_F(StorageHelpersDb, DeleteParkedLine) {
  ASSERT_TRUE(conn_.execute_batch("INSERT INTO sync_e2e_parked VALUES ('d1', 3), ('d1', 4), ('d2', 3);"));
  ASSERT_TRUE(delete_parked_line(conn_, "d1", 3));
  EXPECT_EQ(rows("main.sync_e2e_parked"), (std::vector<std::string>{"d1:4", "d2:3"}));
}

TEST_F(StorageHelpersDb, FailuresBecomeStorageErrors) {
  // No schema called locked exists yet, so SQLite cannot prepare the statement and the error comes
  // from that first step.
  auto r = delete_next_inbox_line(Side::Locked, "d1", 1, conn_);  // nothing attached
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, ErrorCode::Storage);
  EXPECT_TRUE(r.error().message.starts_with("The database failed: ")) << r.error().message;
  // The table goes away before the parked statement is first prepared, which makes the second
  // helper fail in the same way.
  ASSERT_TRUE(conn_.execute_batch("DROP TABLE sync_e2e_parked;"));
  auto p = delete_parked_line(conn_, "d1", 1);
  ASSERT_FALSE(p);
  EXPECT_EQ(p.error().code, ErrorCode::Storage);
}

TEST_F(StorageHelpersDb, EntrySchemaName) {
  ASSERT_TRUE(conn_.execute_batch("INSERT INTO entry VALUES ('plain');"));
  // Asked before anything is attached, this must answer main without touching locked.entry.
  auto before = entry_schema_name(conn_, "plain");
  ASSERT_TRUE(before);
  EXPECT_EQ(side_name(*before), "main");

  attach_locked();
  ASSERT_TRUE(conn_.execute_batch("INSERT INTO locked.entry VALUES ('secret');"));
  // An id found in neither file also counts as main, so the answer alone does not prove that the
  // entry exists.
  const std::pair<std::string, std::string_view> cases[] = {
      {"plain", "main"}, {"secret", "locked"}, {"missing", "main"}};
  for (const auto& [id, want] : cases) {
    auto side = entry_schema_name(conn_, id);
    ASSERT_TRUE(side) << side.error().message;
    EXPECT_EQ(side_name(*side), want) << id;
  }
}

// ---- device list ----

TEST(StorageHelpers, DeviceListSignature) {
  // A fixed seed gives the same key on each run, and Ed25519 signatures are deterministic, so the
  // test is repeatable.
  uint8_t seed[32];
  for (int i = 0; i < 32; ++i) seed[i] = static_cast<uint8_t>(i + 1);
  // The deleter frees the key even when an ASSERT leaves the test early.
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
      EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed, sizeof seed), &EVP_PKEY_free);
  ASSERT_TRUE(key);
  DeviceListSigner signer;
  // OpenSSL reads the buffer's size from this variable and writes back the number of bytes it
  // stored.
  size_t len = signer.public_key.size();
  ASSERT_EQ(EVP_PKEY_get_raw_public_key(key.get(), signer.public_key.data(), &len), 1);

  auto sign = [&](std::string_view message) {
    std::array<uint8_t, 64> sig{};
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    size_t sig_len = sig.size();
    // Ed25519 does its own hashing, so no digest is named here, and OpenSSL signs the message in a
    // single call instead of in pieces.
    EXPECT_EQ(EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key.get()), 1);
    EXPECT_EQ(EVP_DigestSign(ctx.get(), sig.data(), &sig_len, reinterpret_cast<const uint8_t*>(message.data()),
                             message.size()),
              1);
    return sig;
  };

  const std::string text = R"({"devices":["a","b"]})";
  signer.signature = sign(std::string(kDeviceListDomain) + text);
  EXPECT_TRUE(verify_device_list_signature(text, signer));
  // One added space makes a different message, so the texts must match byte for byte; JSON of
  // equal meaning is not enough.
  EXPECT_FALSE(verify_device_list_signature(text + " ", signer));

  DeviceListSigner no_prefix = signer;
  no_prefix.signature = sign(text);  // signed without the domain prefix
  EXPECT_FALSE(verify_device_list_signature(text, no_prefix));

  // Each altered copy starts from the valid signer and changes one bit, so the refusal can only
  // come from that bit.
  DeviceListSigner flipped = signer;
  flipped.signature[10] ^= 1;
  EXPECT_FALSE(verify_device_list_signature(text, flipped));

  DeviceListSigner other_key = signer;
  other_key.public_key[0] ^= 1;
  EXPECT_FALSE(verify_device_list_signature(text, other_key));
}

}  // namespace
}  // namespace tw::core
