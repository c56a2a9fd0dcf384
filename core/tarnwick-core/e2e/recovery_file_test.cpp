/*
 * Checks the reading side of the recovery file: which texts become a RecoveryFile, which become
 * nothing, and that a record read back can still be opened. The first test puts hand-built JSON
 * around the output of the record writers and compares whole values. The second follows a root key
 * from its wrapping for the recovery words, through the file's text, and back out again.
 */
#include "core/tarnwick-core/e2e/recovery_file.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/tarnwick-core/e2e/crypto_vectors_test_support.h"
#include "core/tarnwick-core/e2e/open_with_secret.h"
#include "core/tarnwick-core/e2e/ways.h"
#include "core/tarnwick-core/e2e/wire_labels.h"

namespace tw::core {
namespace {

KeysRecord recovery_test_record(const RootKey& root) {
  KeysRecord record;
  record.ring.root_key_id = root.id;
  record.ways.root_key_id = root.id;
  record.ways_rev = 3;
  record.gone = {"old-device"};
  return record;
}

LockedCopy recovery_test_copy() { return LockedCopy{1, "device-a", "00112233445566778899aabbccddeeff", "r", "c2VhbGVk"}; }

TEST(RecoveryFile, ReadsTheIndentedFileAndItsOtherForms) {
  RootKey root;
  root.id.fill(0x21);
  const KeysRecord record = recovery_test_record(root);
  std::string record_text, record_indented, copy_text;
  write_keys_record_json(record_text, record);
  write_keys_record_json_indented(record_indented, record);
  write_locked_copy_json(copy_text, recovery_test_copy());
  const RecoveryFile with_copy{1, record, {recovery_test_copy()}};
  const RecoveryFile without_copy{1, record, {}};
  struct Case {
    const char* name;
    std::string text;
    std::optional<RecoveryFile> want;
  };
  // Each text is joined by hand, so the reader is tested without recovery_file_text. The array
  // form has no names and relies on the order v, record, locked. In the UTF-8 case 0xC3 opens a
  // two-byte sequence and 0x28 cannot continue it; the bad string sits under the unknown key "x",
  // which shows that a skipped value is still checked.
  const std::vector<Case> cases = {
      {"indented, as written", "{\n  \"v\": 1,\n  \"record\": " + record_indented + ",\n  \"locked\": [\n    " +
                                   copy_text + "\n  ]\n}",
       with_copy},
      {"compact with an unknown key", "{\"v\":1,\"note\":{\"a\":[1]},\"record\":" + record_text + ",\"locked\":[" +
                                          copy_text + "]}",
       with_copy},
      {"no locked copies", "{\"v\":1,\"record\":" + record_text + "}", without_copy},
      {"the array form", "[1," + record_text + ",[" + copy_text + "]]", with_copy},
      {"another version is taken", "{\"v\":7,\"record\":" + record_text + "}", RecoveryFile{7, record, {}}},
      {"no record", "{\"v\":1,\"locked\":[]}", std::nullopt},
      {"not JSON", "e2e", std::nullopt},
      {"cut short", "{\"v\":1,\"record\":" + record_text.substr(0, 40), std::nullopt},
      {"invalid UTF-8 in a string", "{\"v\":1,\"record\":" + record_text + ",\"x\":\"\xC3\x28\"}", std::nullopt},
      {"trailing text", "{\"v\":1,\"record\":" + record_text + "} x", std::nullopt},
  };
  for (const Case& c : cases) {
    auto read = read_recovery_file(crypto_vectors::text_bytes(c.text));
    EXPECT_EQ(read, c.want) << c.name;
  }
  // read_recovery_file drops the reason for a failure, so the message is tested on the function
  // below it. Only "record" is missing here in a way that matters, since "locked" has a default.
  auto error = recovery_file_from_json(crypto_vectors::text_bytes("{\"v\":1}"));
  ASSERT_FALSE(error.has_value());
  EXPECT_NE(error.error().message.find("record"), std::string::npos) << error.error().message;
}

// The way a restore takes: the file's record read back opens with the recovery words.
TEST(RecoveryFile, ItsRecordOpensWithTheWords) {
  RootKey root;
  root.key.fill(0x5A);
  root.id.fill(0x33);
  KeysRecord record = recovery_test_record(root);
  // The phrase must be twelve list words with a fitting checksum, as the result is dereferenced
  // directly.
  const WordsBits words =
      *recovery_words_to_bits("legal winner thank year wave sausage worth useful legal winner thank yellow");
  const ReceiveKeyPair words_pair = words_receive_key(words);
  // The wrapped payload is the root's id followed by its key, and the id also goes into the
  // additional data of the wrap.
  std::vector<uint8_t> payload(root.id.begin(), root.id.end());
  payload.insert(payload.end(), root.key.begin(), root.key.end());
  record.ways.words_key =
      WordsKeyWay{words_pair.public_key, *wrap_to_key(payload, words_pair.public_key, way_aad(kWordsKeyWayKind, root.id))};
  // Leaves out "locked": the record alone is enough to open with the words.
  std::string text = "{\"v\":1,\"record\":";
  write_keys_record_json_indented(text, record);
  text += "}";
  auto file = read_recovery_file(crypto_vectors::text_bytes(text));
  ASSERT_TRUE(file.has_value());
  RootSecret secret;
  secret.words = words;
  auto opened = open_record_with_secret(secret, file->record);
  ASSERT_TRUE(opened.has_value());
  EXPECT_EQ(opened->root.key, root.key);
}

}  // namespace
}  // namespace tw::core
