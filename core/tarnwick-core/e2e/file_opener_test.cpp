/*
 * Tests the decoding and checking of seal records, together with the base64 functions they rest on
 * and the test for empty unlock input. The record and unlock tests are tables run through one
 * loop. In the record table a row with more than one fault shows which check comes first, because
 * only the first failure is reported.
 */
#include "core/tarnwick-core/e2e/file_opener.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/tarnwick-core/e2e/base64.h"
#include "core/tarnwick-core/e2e/unlock_input.h"

namespace tw::core {
namespace {

// All bytes are 0x5a, so the opener's first key byte is known; lengths 31 and 33 give keys that
// decode well but have the wrong size.
std::string file_key_of(size_t n) { return base64_encode(std::vector<uint8_t>(n, 0x5a)); }

// The bytes count up from 0, so the last one is 0x0f, which is checked after opening.
constexpr std::string_view kPrefix = "000102030405060708090a0b0c0d0e0f";

TEST(Base64, WritesTheStandardAlphabetPaddedAndReadsEitherLeniently) {
  EXPECT_EQ(base64_encode(std::vector<uint8_t>{}), "");
  // The bits of fb ff split into 62, 63 and 60, which are "+", "/" and "8": both special
  // characters and one padding sign in a single case.
  EXPECT_EQ(base64_encode(std::vector<uint8_t>{0xfb, 0xff}), "+/8=");
  EXPECT_EQ(base64_encode(std::vector<uint8_t>{'a', 'b', 'c', 'd'}), "YWJjZA==");
  // These 24 bits split into 62, 63, 62, 63, so the text uses only the characters in which the two
  // alphabets differ.
  const std::vector<uint8_t> bytes = {0xfb, 0xff, 0xbf};
  EXPECT_EQ(base64_decode_lenient("+/+/"), bytes);
  EXPECT_EQ(base64_decode_lenient("-_-_"), bytes) << "the URL-safe alphabet";
  EXPECT_EQ(base64_decode_lenient(" +/\n+/==\t\r"), bytes) << "blanks, breaks and padding anywhere are skipped";
  EXPECT_EQ(base64_decode_lenient(""), std::vector<uint8_t>{});
  EXPECT_FALSE(base64_decode_lenient("YW*j"));
  // The explicit length keeps the zero byte inside the string; without it the text would end after
  // "YW".
  EXPECT_FALSE(base64_decode_lenient(std::string("YW\0j", 4)));
}

TEST(SealRecordOpener, ChecksKeyPrefixAndChunkInOrder) {
  struct Case {
    std::string key;
    std::string prefix;
    uint8_t chunk;
    std::string message;  // empty: accepted
  };
  const std::string good = file_key_of(32);
  // Exponents 12 and 24 pass while 11 and 25 fail, so both ends are included. The prefixes
  // starting with "g", a blank or "+" still have 32 characters, so it is the digits that are
  // refused and not the length. A bad key text is reported before a bad prefix, and a bad exponent
  // before a key of the wrong length.
  const Case cases[] = {
      {good, std::string(kPrefix), 12, ""},
      {good, "000102030405060708090A0B0C0D0E0F", 24, ""},
      {" " + good.substr(0, 20) + "\n" + good.substr(20), std::string(kPrefix), 16, ""},
      {"not*base64", std::string(kPrefix), 16, "A file key is not base64."},
      {"not*base64", "short", 99, "A file key is not base64."},
      {good, std::string(kPrefix.substr(0, 30)), 16, "A file seal's prefix is not 16 bytes."},
      {good, std::string(kPrefix) + "00", 16, "A file seal's prefix is not 16 bytes."},
      {good, "g00102030405060708090a0b0c0d0e0f", 16, "A file seal's prefix is not 16 bytes."},
      {good, " 00102030405060708090a0b0c0d0e0f", 16, "A file seal's prefix is not 16 bytes."},
      {good, "+00102030405060708090a0b0c0d0e0f", 16, "A file seal's prefix is not 16 bytes."},
      {good, "000102030405060708090a0b0c0d0e0\xc3", 16, "A file seal's prefix is not 16 bytes."},
      {file_key_of(31), std::string(kPrefix), 16, "This is not sealed Tarnwick data: a file key is 32 bytes."},
      {file_key_of(33), std::string(kPrefix), 16, "This is not sealed Tarnwick data: a file key is 32 bytes."},
      {good, std::string(kPrefix), 11, "This is not sealed Tarnwick data: the chunk size is out of range."},
      {good, std::string(kPrefix), 25, "This is not sealed Tarnwick data: the chunk size is out of range."},
      {file_key_of(31), std::string(kPrefix), 25, "This is not sealed Tarnwick data: the chunk size is out of range."},
  };
  for (const Case& c : cases) {
    SealRecord record;
    record.key = c.key;
    record.prefix = c.prefix;
    record.chunk = c.chunk;
    // Two arbitrary bytes are enough, as the opener takes the sealed bytes without looking into
    // them.
    auto opener = seal_record_opener(record, {7, 8});
    if (c.message.empty()) {
      ASSERT_TRUE(opener) << c.key << " " << c.prefix << ": " << opener.error().text();
      EXPECT_EQ(opener->key()[0], 0x5a);
      EXPECT_EQ(opener->prefix()[15], 0x0f) << "upper-case digits read like lower-case ones";
      EXPECT_EQ(opener->chunk_exponent(), c.chunk);
      EXPECT_EQ(opener->sealed(), (std::vector<uint8_t>{7, 8}));
      // An accepted record has no error to read, so the checks below are for refused rows only.
      continue;
    }
    // Converted to int because a uint8_t would be printed as a character.
    ASSERT_FALSE(opener) << c.key << " " << c.prefix << " " << int(c.chunk);
    EXPECT_EQ(opener.error().code, ErrorCode::Invalid);
    EXPECT_EQ(opener.error().message, c.message) << c.key << " " << c.prefix << " " << int(c.chunk);
    EXPECT_EQ(opener.error().fix, "The record is damaged.");
    // The error carries only a code, a message and a fix; the optional members stay unset.
    EXPECT_FALSE(opener.error().command_index);
    EXPECT_FALSE(opener.error().approval);
    EXPECT_FALSE(opener.error().permission);
  }
}

// Input is empty only when neither part counts. Words made of blanks do not count, but a password
// of one blank does, since it may be the real password.
TEST(UnlockInput, WordsAreTrimmedButAPasswordIsTakenAsTyped) {
  struct Case {
    std::optional<std::string> words, password;
    bool empty;
  };
  // U+3000 is the ideographic space, so trimming must reach beyond the ASCII blanks. The same row
  // shows that a password that is present but has no characters counts as absent.
  const Case cases[] = {
      {std::nullopt, std::nullopt, true},
      {"  \t\n ", std::nullopt, true},
      {"\u3000", "", true},
      {std::nullopt, " ", false},
      {"   ", " ", false},
      {" apple ", std::nullopt, false},
      {std::nullopt, "secret", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(unlock_input_is_empty(UnlockInput{.words = c.words, .password = c.password}), c.empty)
        << c.words.value_or("<none>") << "|" << c.password.value_or("<none>");
  }
}

}  // namespace
}  // namespace tw::core
