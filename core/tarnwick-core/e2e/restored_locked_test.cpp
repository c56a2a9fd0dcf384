/*
 * Runs restored openings on real databases, then tests the two helpers, opening the root key and
 * finding the locked key, on made-up records and copies. The fixture makes a source account with
 * one locked entry and remembers its key and key id. A test then places the recovery data in the
 * source's database, in the recovery file or in both, copies the database files and opens the
 * copy. Whatever the copied database should hold has to be stored before the copying, while the
 * recovery file lies apart in the state folder and can change between openings.
 */
#include "core/tarnwick-core/e2e/restored_locked.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cctype>
#include <filesystem>
#include <string>
#include <vector>

#include "core/tarnwick-core/commands/command.h"
#include "core/tarnwick-core/e2e/locked_copy.h"
#include "core/tarnwick-core/e2e/recovery_file.h"
#include "core/tarnwick-core/e2e/restored_locked_test_support.h"
#include "core/tarnwick-core/e2e/recovery_words.h"
#include "core/tarnwick-core/e2e/state_store.h"
#include "core/tarnwick-core/engine.h"
#include "core/tarnwick-core/locked/locked_test_support.h"
#include "core/tarnwick-core/privacy/actor.h"
#include "core/tarnwick-core/storage/main_database.h"
#include "core/tarnwick-core/write/batch_write.h"

namespace tw::core {
namespace {

namespace fs = std::filesystem;

using restored_test::kOtherRestoredWords;
using restored_test::kRestoredPassword;
using restored_test::kRestoredWords;
using restored_test::restored_root_hex;
using restored_test::restored_test_copy;
using restored_test::restored_test_record;
using restored_test::restored_test_root;

// The writer fills a string handed to it; returning that string lets a test write its list for
// store_in_source as one expression.
std::string restored_record_text(const KeysRecord& record) {
  std::string text;
  write_keys_record_json(text, record);
  return text;
}

std::string restored_copy_text(const LockedCopy& copy) {
  std::string text;
  write_locked_copy_json(text, copy);
  return text;
}

// A source account with one entry in a collection closed to AI (so it lives in locked.sqlite,
// under a key kept beside the source), its databases copied to a folder where that key is not.
class RestoredLockedTest : public ::testing::Test {
 protected:
  // Takes the true key and its id from the live account, since the tests have to seal copies of
  // exactly that key. A fatal failure here keeps the test body from running.
  void SetUp() override {
    auto engine = Engine::open_at({source_, std::string("dev-src")});
    ASSERT_TRUE(engine) << engine.error().text();
    std::vector<Command> commands;
    // Order matters: the entry names the collection, which therefore has to be created first.
    for (const char* text : {R"({"op":"createCollection","id":"c-diary","name":"Diary","ai":"none"})",
                             R"({"op":"createEntry","id":"e-day","collectionId":"c-diary","title":"A day"})"}) {
      auto command = command_from_text(text);
      ASSERT_TRUE(command) << command.error().text();
      commands.push_back(std::move(*command));
    }
    auto applied = apply_commands(*engine, Actor::user("dev-src"), std::nullopt, std::move(commands));
    ASSERT_TRUE(applied) << applied.error().text();
    // Checked before the next line dereferences the ready state.
    ASSERT_TRUE(engine->locked().ready());
    locked_key_ = engine->locked().ready_state()->key;
    auto key_id = engine->read([](Connection& conn) { return meta_get(conn, "locked_key_id"); });
    // Two layers are tested: the read itself may fail, and it may succeed without finding the row.
    ASSERT_TRUE(key_id && *key_id) << "the source has a locked key id";
    key_id_ = **key_id;
    auto count = engine->locked_entry_count();
    // This single entry is the one expect_locked_open counts again in the copy.
    ASSERT_TRUE(count && count->available && count->entries == 1);
    engine->close();
    // Made here because write_recovery puts its file straight into this folder.
    fs::create_directories(state_);
  }

  // Puts end-to-end values into the source's database, then copies its files as a restore does.
  void store_in_source(const std::vector<std::pair<std::string, std::string>>& values) {
    // Reopens the source that SetUp closed. Values put here reach the copy only if
    // copy_source_database runs afterwards.
    auto engine = Engine::open_at({source_, std::string("dev-src")});
    ASSERT_TRUE(engine) << engine.error().text();
    auto written = engine->write([&](Connection& conn) -> Result<void> {
      for (const auto& [key, value] : values) {
        // The first put that fails ends the write with its error, which the assertion below then
        // shows.
        if (auto r = sync_e2e_put(conn, key, value); !r) return r;
      }
      return {};
    });
    ASSERT_TRUE(written) << written.error().text();
    engine->close();
  }
  void copy_source_database() {
    fs::create_directories(copy_);
    // Committed pages may still be only in a "-wal" file, so it travels with its database. SQLite
    // usually removes it when the last connection closes, hence the check that each file exists.
    // The "-shm" file isn't needed, as SQLite rebuilds it.
    for (const char* name : {"main.sqlite", "main.sqlite-wal", "locked.sqlite", "locked.sqlite-wal"}) {
      if (fs::is_regular_file(source_ / name)) fs::copy_file(source_ / name, copy_ / name);
    }
  }
  void write_recovery(const KeysRecord& record, const std::vector<LockedCopy>& copies) {
    locked_test::write_file(state_ / kRecoveryFileName, recovery_file_text(record, copies));
  }
  // Right in every way find_locked_key looks at: it is sealed under root_, names root_ in hex, and
  // carries the source's key id and key.
  LockedCopy right_copy() const { return restored_test_copy(root_, restored_root_hex(root_), key_id_, locked_key_); }

  Result<Engine> open_copy(std::optional<std::string> words, std::optional<std::string> password = std::nullopt) {
    return Engine::open_restored(copy_, state_, UnlockInput{std::move(words), std::move(password)});
  }
  // A failed ASSERT in here leaves only this helper, not the test that called it. The helper also
  // closes the engine, so callers must not use it afterwards.
  static void expect_locked_open(Result<Engine>& engine) {
    ASSERT_TRUE(engine) << engine.error().text();
    auto count = engine->locked_entry_count();
    ASSERT_TRUE(count) << count.error().text();
    EXPECT_TRUE(count->available) << count->reason.value_or("");
    EXPECT_EQ(count->entries, 1);
    engine->close();
  }

  // Has to stay the first member: the three paths below are built from it, and members are
  // initialised in the order they are declared.
  locked_test::LockedSandbox box_;
  fs::path source_ = box_.chosen_folder();
  fs::path copy_ = box_.dir() / "restore" / "database";
  fs::path state_ = box_.dir() / "folder" / ".tarnwick";
  RootKey root_ = restored_test_root(3);
  LockedKey locked_key_{};
  std::string key_id_;
};

TEST_F(RestoredLockedTest, ACopyWhoseLockedFileDoesNotOpenOpensWithItsRecoveryFileAndTheWords) {
  write_recovery(restored_test_record(root_, false), {right_copy()});
  copy_source_database();
  // Kept to compare the whole file after both openings.
  const std::string file_before = locked_test::read_file(state_ / kRecoveryFileName);

  // The key is not beside the folder: the plain opening leaves the locked part closed.
  auto plain = Engine::open_path(copy_, state_);
  ASSERT_TRUE(plain) << plain.error().text();
  EXPECT_FALSE(plain->locked_entry_count()->available);
  plain->close();

  auto opened = open_copy(std::string(kRestoredWords));
  expect_locked_open(opened);
  EXPECT_EQ(locked_test::read_file(state_ / kRecoveryFileName), file_before) << "the recovery file is only read";
}

TEST_F(RestoredLockedTest, TheDatabasesRecordIsUsedAndTheFilesCopiesAreSearchedAfterItsOwn) {
  // The database holds the record and a copy that opens nothing; the file holds another
  // account's record and the copy that opens.
  const RootKey stranger = restored_test_root(40);
  // It names the right root and key id, so it gets past the comparison of fields, but it is sealed
  // under the stranger's root and fails to open. The search has to go on to the file's copy.
  LockedCopy stale = restored_test_copy(stranger, restored_root_hex(root_), key_id_, locked_key_);
  store_in_source({{"record", restored_record_text(restored_test_record(root_, false))},
                   {"locked_copy", restored_copy_text(stale)}});
  // If this record were chosen over the database's, the words would give the stranger's root,
  // which neither copy names, and the opening would be refused.
  write_recovery(restored_test_record(stranger, false), {right_copy()});
  copy_source_database();
  auto opened = open_copy(std::string(kRestoredWords));
  expect_locked_open(opened);
}

TEST_F(RestoredLockedTest, BlankWordsAndAnEmptyPasswordGiveTheFirstEngineWithoutLookingForAKey) {
  // Nothing here holds keys: any look for one would refuse.
  copy_source_database();
  // One input has neither field set; the other has both set, with only white space as words and a
  // password of no characters. Both must count as no secret at all.
  for (const UnlockInput& input : {UnlockInput{}, UnlockInput{std::string(" \t\n "), std::string()}}) {
    auto engine = Engine::open_restored(copy_, state_, input);
    ASSERT_TRUE(engine) << engine.error().text();
    auto count = engine->locked_entry_count();
    ASSERT_TRUE(count);
    // The opening succeeds with the locked part closed, so a caller has to look at `available` and
    // not only at the result.
    EXPECT_FALSE(count->available);
    engine->close();
  }
}

TEST_F(RestoredLockedTest, EachWayItCannotOpenTheLockedPartIsRefusedWithItsText) {
  struct Case {
    const char* name;
    bool record;      // the recovery file holds the record
    bool right_copy;  // and the copy of the locked key under its root
    std::optional<std::string> words;
    ErrorCode code;
    // Left empty when the text isn't compared, as for the eleven words, whose message comes from
    // the reader of the words.
    std::string message;
    std::string fix;
  };
  // Each case gets one step further or fails in another way. With no record the secret isn't tried
  // at all. The other account's words read well but open nothing, so they are Refused, while
  // eleven words don't read and are Invalid. In the last case the root key does open, and only the
  // search through the copies comes back empty.
  const std::vector<Case> cases = {
      {"no keys anywhere", false, false, std::string(kRestoredWords), ErrorCode::Refused,
       "This folder has no End-to-end keys, so its locked collections open only on the computer that locked them.",
       "Restore on that computer, or restore without them."},
      {"words of another account", true, true, std::string(kOtherRestoredWords), ErrorCode::Refused,
       "Those words or that password do not open this folder's End-to-end keys.", "Check them and try again."},
      {"eleven words", true, true, "legal winner thank year wave sausage worth useful legal winner thank",
       ErrorCode::Invalid, "", "Type the 12 recovery words again."},
      {"the keys open but hold no copy of this locked key", true, false, std::string(kRestoredWords),
       ErrorCode::Refused,
       "The words opened the keys, but this folder's locked key has no copy under them (it was locked before "
       "End-to-end was on, or on a computer that has not synced since).",
       "Open the folder once on the computer that locked it, with sync on, then restore again."},
  };
  // One copy serves all the cases, which differ only in the recovery file and the words.
  copy_source_database();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Without this, a record written for one case would still be there in the next. Removing a
    // file that doesn't exist is no error, so the first round passes too.
    fs::remove(state_ / kRecoveryFileName);
    // The copy is written only together with a record, so right_copy has no effect when record is
    // false.
    if (c.record) {
      std::vector<LockedCopy> copies;
      if (c.right_copy) copies.push_back(right_copy());
      write_recovery(restored_test_record(root_, false), copies);
    }
    auto engine = open_copy(c.words);
    ASSERT_FALSE(engine);
    EXPECT_EQ(engine.error().code, c.code);
    if (!c.message.empty()) {
      EXPECT_EQ(engine.error().message, c.message);
    }
    EXPECT_EQ(engine.error().fix, c.fix);
  }
  // Refused openings leave no engine behind: the copy opens again at once.
  auto again = Engine::open_path(copy_, state_);
  ASSERT_TRUE(again) << again.error().text();
  again->close();
}

TEST_F(RestoredLockedTest, ACopyWhoseDatabaseNamesNoLockedKeyIsInvalid) {
  write_recovery(restored_test_record(root_, false), {right_copy()});
  copy_source_database();
  {
    // Edits the copied database directly, without an engine. The inner block ends the connection
    // before open_copy opens the same file.
    auto conn = Connection::open((copy_ / "main.sqlite").string(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX);
    ASSERT_TRUE(conn);
    // Only the id goes. The record, the copy and the words are all right, so the missing name is
    // the one reason left to refuse.
    ASSERT_TRUE(conn->execute_batch("DELETE FROM meta WHERE key = 'locked_key_id'"));
  }
  auto engine = open_copy(std::string(kRestoredWords));
  ASSERT_FALSE(engine);
  EXPECT_EQ(engine.error().code, ErrorCode::Invalid);
  EXPECT_EQ(engine.error().message, "This folder's database names no locked key.");
  EXPECT_EQ(engine.error().fix, "Restore without the locked collections.");
}

TEST(OpenFolderKeys, TheWordsDecideFirstAndAPasswordBesideThemIsTriedWhenTheyFail) {
  const RootKey root = restored_test_root(9);
  // The record has to open both by the words and by the password, since the cases use each of them
  // alone.
  const KeysRecord record = restored_test_record(root, true);
  struct Case {
    const char* name;
    std::optional<std::string> words;
    std::optional<std::string> password;
    // Chooses the branch in the loop: without a code the root must open, and message and fix are
    // not looked at.
    std::optional<ErrorCode> refused;  // none: the root opens
    std::string message;
    std::string fix;
  };
  // Four real list words, so the reader stops at the count and the words never become bits.
  const std::string garbled = "legal winner thank year";
  // A wrong password beside the right words does no harm, because the words open the record before
  // it is tried. The other way round, wrong or garbled words fall through to the password. Garbled
  // words alone are expected to give the reader's own message, taken here by calling the reader,
  // so this table doesn't repeat its wording.
  const std::vector<Case> cases = {
      {"the words", std::string(kRestoredWords), std::nullopt, std::nullopt, "", ""},
      {"the words beside a wrong password", std::string(kRestoredWords), std::string("wrong"), std::nullopt, "", ""},
      {"the password", std::nullopt, std::string(kRestoredPassword), std::nullopt, "", ""},
      {"wrong words, then the password", std::string(kOtherRestoredWords), std::string(kRestoredPassword),
       std::nullopt, "", ""},
      {"words that are not words, then the password", garbled, std::string(kRestoredPassword), std::nullopt, "", ""},
      {"blank words and the password", std::string("  "), std::string(kRestoredPassword), std::nullopt, "", ""},
      {"wrong words alone", std::string(kOtherRestoredWords), std::nullopt, ErrorCode::Refused,
       "Those words or that password do not open this folder's End-to-end keys.", "Check them and try again."},
      {"wrong words and a wrong password", std::string(kOtherRestoredWords), std::string("wrong"), ErrorCode::Refused,
       "Those words or that password do not open this folder's End-to-end keys.", "Check them and try again."},
      {"words that are not words alone", garbled, std::nullopt, ErrorCode::Invalid,
       recovery_words_to_bits(garbled).error().text(), "Type the 12 recovery words again."},
      {"neither", std::string(" "), std::string(), ErrorCode::Invalid, "Give the recovery words or the password.",
       "Type one of them."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto opened = open_folder_keys(record, UnlockInput{c.words, c.password});
    if (!c.refused) {
      ASSERT_TRUE(opened) << opened.error().text();
      EXPECT_EQ(opened->id, root.id);
      // The id alone wouldn't show that the right key came out, so both are compared.
      EXPECT_EQ(opened->key, root.key);
      // A result that holds a root has no error to compare, so the checks below are passed over.
      continue;
    }
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().code, *c.refused);
    EXPECT_EQ(opened.error().message, c.message);
    EXPECT_EQ(opened.error().fix, c.fix);
  }
}

TEST(FindLockedKey, OnlyACopyForTheKeyIdUnderThisRootThatOpensToThirtyTwoBytesGivesTheKey) {
  const RootKey root = restored_test_root(11);
  const RootKey other = restored_test_root(12);
  const std::string hex = restored_root_hex(root);
  LockedKey key{};
  // Fills the key with 0x90 up to 0xaf, 32 different bytes, so a shifted or shortened result can't
  // equal it.
  for (size_t i = 0; i < key.size(); ++i) key[i] = static_cast<uint8_t>(0x90 + i);
  LockedKey other_key = key;
  // Turns the first byte from 0x90 into 0x6f. That one difference is enough to tell which copy a
  // result came from.
  other_key[0] ^= 0xff;
  const std::vector<uint8_t> short_key(key.begin(), key.begin() + 31);
  std::string upper_hex = hex;
  for (char& ch : upper_hex) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  // A hex id made only of digits would be the same in upper case, and the upper-case case below
  // would then test nothing.
  ASSERT_NE(upper_hex, hex);

  LockedCopy bad_base64 = restored_test_copy(root, hex, "lk-1", key);
  // Root, key id and the rest stay right, so only the decoding can fail; '%' is not in the base64
  // alphabet.
  bad_base64.sealed = "%%% not base64 %%%";
  struct Case {
    const char* name;
    std::vector<LockedCopy> copies;
    std::optional<LockedKey> want;
  };
  // Where a good copy stands beside a bad one, the bad one comes first, so finding the key shows
  // that the search went on. After the 31-byte copy comes one holding other_key, so the expected
  // result can't be the short key filled up with a zero.
  const std::vector<Case> cases = {
      {"the one copy", {restored_test_copy(root, hex, "lk-1", key)}, key},
      {"one key id under two roots: only the matching root opens",
       {restored_test_copy(other, restored_root_hex(other), "lk-1", other_key), restored_test_copy(root, hex, "lk-1", key)},
       key},
      {"a copy naming this root but sealed under another is passed over",
       {restored_test_copy(other, hex, "lk-1", other_key), restored_test_copy(root, hex, "lk-1", key)}, key},
      {"another key id", {restored_test_copy(root, hex, "lk-2", key)}, std::nullopt},
      {"the root's hex in upper case is another root", {restored_test_copy(root, upper_hex, "lk-1", key)},
       std::nullopt},
      {"a copy opening to 31 bytes is passed over",
       {restored_test_copy(root, hex, "lk-1", short_key), restored_test_copy(root, hex, "lk-1", other_key)}, other_key},
      {"sealed text that is not base64", {bad_base64}, std::nullopt},
      {"sealed under another key id's name", {[&] {
         LockedCopy copy = restored_test_copy(root, hex, "lk-2", key);
         // Only the label changes; the seal was made for "lk-2". The copy therefore passes the
         // comparison of ids, but it is opened under the name built from "lk-1" and fails there.
         copy.key_id = "lk-1";
         return copy;
       }()},
       std::nullopt},
      {"no copies", {}, std::nullopt},
  };
  // Compares optionals, so an expected nullopt is met only by finding nothing, and an expected key
  // only by those exact 32 bytes.
  for (const Case& c : cases) EXPECT_EQ(find_locked_key(c.copies, "lk-1", root), c.want) << c.name;
}

}  // namespace
}  // namespace tw::core
