/*
 * Checks how a locked key is read, made, kept and found again, and how bytes sealed with it open.
 * A typical lookup test builds a sandbox, sets the environment variables, opens main.sqlite, then
 * puts a key id, key file, credential item or locked.sqlite in place before it asks for the key.
 * That order matters: what is there when the lookup runs decides whether a key is used, made or
 * refused. Lookups mostly go through find_key, which flattens the result into an Outcome holding
 * either key and source or a reason. Reasons are mostly compared as whole sentences, so a change
 * of wording in the lookup code shows up here.
 */
#include "core/tarnwick-core/locked/locked_key.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <regex>
#include <thread>
#include <vector>

#include "core/tarnwick-core/locked/folder_seal.h"
#include "core/tarnwick-core/locked/locked_test_support.h"
#include "core/tarnwick-core/storage/main_database.h"

namespace tw::core {
namespace {

using namespace locked_test;
using platform::SecretFault;
using platform::SecretStore;

// Byte i of this key has the value i, from 00 to 1f, so a swapped or shifted byte shows at once.
// The text also holds the digits a to f, which the tests of letter case need.
constexpr std::string_view kHexA = "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f";
// The id has the shape that the fresh-account test demands of made ids: the third group starts
// with 7 and the fourth with 8.
constexpr std::string_view kKeyId = "0190c1b2-7a00-7000-8000-00000000abcd";

// The optional is opened without a check, so kHexA must stay a valid key text of 64 hexadecimal
// digits.
LockedKey key_a() { return *parse_locked_key_hex(kHexA); }

// The mask keeps the permission, set-id and sticky bits and drops the file type: a regular file
// with st_mode 0100600 gives 0600. When stat fails, the failure is recorded and the zeroed struct
// gives 0.
mode_t mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

// Writes the content as it is, valid or not, then sets the mode to exactly 0600 whatever the umask
// left. Without that step a file that its group can write would be refused for its mode, and the
// test would never reach the fault in the content that it is about.
void write_key_file(const fs::path& folder, std::string_view content) {
  write_file(folder / "locked.key", content);
  fs::permissions(folder / "locked.key", fs::perms::owner_read | fs::perms::owner_write);
}

// Two layers come back from meta_get: a failed read and a row that is not there. The failure is
// recorded and then turned into nothing, so callers deal with a single optional. The error is
// touched only when the expectation fails, because gtest evaluates the streamed message only then.
std::optional<std::string> meta(Connection& c, std::string_view key) {
  auto v = meta_get(c, key);
  EXPECT_TRUE(v) << v.error().text();
  return v.value_or(std::nullopt);
}

// The key of a Ready state with its source, or the reason of an Off one.
struct Outcome {
  std::optional<LockedKey> key;
  // Stays empty for an Off state, so comparing it with a wanted source fails cleanly instead of
  // reading a value that is not there.
  std::optional<LockedKeySource> source;
  std::string reason;
};
// An error Result is recorded as a failure and gives an empty Outcome, so the caller's own
// comparisons can still run. The state holds one of two alternatives, so when ready_state() is
// null, off_state() is not, and its reason can be read without a check.
Outcome outcome_of(const Result<LockedKeyState>& r) {
  EXPECT_TRUE(r) << r.error().text();
  Outcome o;
  if (!r) return o;
  if (const LockedReady* ready = r->ready_state()) {
    o.key = ready->key;
    o.source = ready->source;
  } else {
    o.reason = r->off_state()->reason;
  }
  return o;
}

// Makes a new store object for each call, so a second lookup depends on what the first one kept
// and not on an object held by the test. Tests that inject store faults call locked_key_source
// themselves, since this helper takes no store.
Outcome find_key(Connection& c, const fs::path& folder) {
  SecretStore store = SecretStore::for_current_user();
  return outcome_of(locked_key_source(c, folder, store));
}

// ---- key texts ----

TEST(LockedKey, KeyTextsAreSixtyFourHexDigitsAfterTrimming) {
  struct Case {
    std::string text;
    bool valid;
  };
  const std::string upper = "000102030405060708090A0B0C0D0E0F101112131415161718191A1B1C1D1E1F";
  // The bad texts each break one rule. 63 and 65 digits fail on length; 63 digits plus "g" is 64
  // characters long and fails on the character; the blank in the middle replaces a digit (30 + 1 +
  // 33 = 64), which shows that trimming touches the ends only.
  const std::vector<Case> cases = {
      {std::string(kHexA), true},
      {" \t" + upper + "\n ", true},
      {std::string(kHexA.substr(0, 63)), false},
      {std::string(kHexA) + "0", false},
      {std::string(kHexA.substr(0, 63)) + "g", false},
      {std::string(kHexA.substr(0, 30)) + " " + std::string(kHexA.substr(31)), false},
      {"", false},
  };
  for (const Case& c : cases) {
    auto key = parse_locked_key_hex(c.text);
    EXPECT_EQ(key.has_value(), c.valid) << "'" << c.text << "'";
    if (key) {
      EXPECT_EQ(locked_key_hex(*key), kHexA) << "written in lower case";
    }
  }
}

// ---- the switch and the environment key ----

TEST(LockedKey, OffSwitchNeedsExactlyOneAndWinsOverAGivenKey) {
  struct Case {
    std::optional<std::string> off;
    bool turned_off;
  };
  // The key variable is set in every case, so a value that does not switch locked items off must
  // lead to that key. "1 " is among them because the switch is compared as it stands, while the
  // key text beside it is trimmed.
  const std::vector<Case> cases = {{"1", true}, {"true", false}, {"1 ", false}, {"0", false}, {"", false}};
  for (const Case& c : cases) {
    LockedSandbox box;
    box.set("TW_LOCKED_OFF", c.off);
    box.set("TW_LOCKED_KEY", std::string(kHexA));
    Connection m = main_db(box.chosen_folder());
    Outcome o = find_key(m, box.chosen_folder());
    if (c.turned_off) {
      EXPECT_EQ(o.reason, "Turned off by TW_LOCKED_OFF=1.");
    } else {
      EXPECT_EQ(o.source, LockedKeySource::Env) << "'" << *c.off << "' turns nothing off";
      EXPECT_EQ(o.key, key_a());
    }
  }
}

TEST(LockedKey, EnvironmentKeyIsUsedAsGivenOrIgnoredWhenNotAKeyText) {
  struct Case {
    std::string value;
    bool used;
  };
  // The first value has blanks at both ends and upper-case digits and must still give key A. The
  // other two miss by one character, one in length and one in kind, and must be passed over
  // without an error.
  const std::vector<Case> cases = {
      {"  000102030405060708090A0B0C0D0E0F101112131415161718191A1B1C1D1E1F  ", true},
      {std::string(kHexA.substr(0, 63)), false},
      {std::string(kHexA.substr(0, 63)) + "x", false},
  };
  for (const Case& c : cases) {
    LockedSandbox box;
    box.set("TW_LOCKED_KEY", c.value);
    Connection m = main_db(box.chosen_folder());
    Outcome o = find_key(m, box.chosen_folder());
    if (c.used) {
      EXPECT_EQ(o.source, LockedKeySource::Env);
      EXPECT_EQ(o.key, key_a());
      EXPECT_FALSE(meta(m, "locked_key_id")) << "no key id is read or written";
      EXPECT_FALSE(fs::exists(box.chosen_folder() / "locked.key")) << "nothing is stored";
    } else {
      // The search goes on: a fresh account in a chosen folder gets its own key file.
      EXPECT_EQ(o.source, LockedKeySource::File) << c.value;
      // With the source File the key is present, so the inequality means that other key bytes were
      // made and the rejected text was not patched up into a key.
      EXPECT_NE(o.key, key_a());
    }
  }
}

// ---- a fresh account ----

TEST(LockedKey, FreshAccountInAChosenFolderGetsAPrivateKeyFile) {
  LockedSandbox box;
  Connection m = main_db(box.chosen_folder());
  Outcome first = find_key(m, box.chosen_folder());
  // Must stop the test on failure, because the lines below open first.key and would read an empty
  // optional.
  ASSERT_EQ(first.source, LockedKeySource::File) << first.reason;

  const auto key_id = meta(m, "locked_key_id");
  ASSERT_TRUE(key_id);
  // This is the shape of a version 7 UUID: 7 opens the third group, and 8, 9, a or b opens the
  // fourth.
  EXPECT_TRUE(std::regex_match(*key_id, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-7[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
      << *key_id;
  const fs::path file = box.chosen_folder() / "locked.key";
  EXPECT_EQ(read_file(file), *key_id + ":" + locked_key_hex(*first.key) + "\n");
  EXPECT_EQ(mode_of(file), 0600u);
  // The key is written to the .part file first and then put in place in one step, so a finished
  // write leaves no .part file behind.
  EXPECT_FALSE(fs::exists(box.chosen_folder() / "locked.key.part"));
  auto items = box.store().items(kLockedKeyService);
  ASSERT_TRUE(items);
  EXPECT_TRUE(items->empty()) << "nothing goes into the credential store";

  // The second lookup has to read the file back. A lookup that made another key would show up as
  // different key bytes or a changed key id.
  Outcome again = find_key(m, box.chosen_folder());
  EXPECT_EQ(again.source, LockedKeySource::File);
  EXPECT_EQ(again.key, first.key);
  EXPECT_EQ(meta(m, "locked_key_id"), key_id);
}

TEST(LockedKey, FreshAccountInAnAppFolderGetsACredentialItem) {
  LockedSandbox box;
  const std::vector<fs::path> app_folders = {
      box.app_folder(),                                        // the default app data folder
      box.dir() / "home" / ".tarnwick" / "app-data-2",         // beside the pointer file
      box.dir() / "visible" / ".tarnwick",                     // a visible folder's own database
  };
  // The three folders share one sandbox and so one credential store, while each has its own
  // main.sqlite and its own key id. Their items must not get in each other's way, which the key id
  // and the folder tag in the item name see to.
  for (const fs::path& folder : app_folders) {
    Connection m = main_db(folder);
    Outcome o = find_key(m, folder);
    ASSERT_EQ(o.source, LockedKeySource::Keychain) << folder << ": " << o.reason;
    const auto key_id = meta(m, "locked_key_id");
    ASSERT_TRUE(key_id);
    const std::string item = locked_key_item_name(*key_id, folder);
    EXPECT_TRUE(std::regex_match(item, std::regex("locked-key:" + *key_id + "\\|com\\.tarnwick\\.app\\|[0-9a-f]{16}")))
        << item;
    // The stored value is the bare lower-case key text. Unlike the line in a key file it carries
    // no key id, because the item name already holds it.
    EXPECT_EQ(box.store().read(kLockedKeyService, item), platform::SecretRead(locked_key_hex(*o.key)));
    EXPECT_FALSE(fs::exists(folder / "locked.key"));

    Outcome again = find_key(m, folder);
    EXPECT_EQ(again.source, LockedKeySource::Keychain);
    EXPECT_EQ(again.key, o.key);
  }
}

TEST(LockedKey, KeychainVariableOverridesTheFolderRuleOnlyForZeroAndOne) {
  struct Case {
    std::optional<std::string> value;
    bool app_folder;
    LockedKeySource want;
  };
  // "1" and "0" are tried against the folder rule: a chosen folder is forced to the credential
  // store and an app folder to a key file. "yes" and the empty text leave the rule in force, so
  // with "yes" a chosen folder still gets a key file and an app folder a credential item.
  const std::vector<Case> cases = {
      {"1", false, LockedKeySource::Keychain}, {"0", true, LockedKeySource::File},
      {"yes", false, LockedKeySource::File},   {"yes", true, LockedKeySource::Keychain},
      {"", true, LockedKeySource::Keychain},
  };
  for (const Case& c : cases) {
    LockedSandbox box;
    box.set("TW_LOCKED_KEYCHAIN", c.value);
    const fs::path folder = c.app_folder ? box.app_folder() : box.chosen_folder();
    // The rule is checked on its own here and again below by where a new key really ends up, so
    // the two cannot drift apart unnoticed.
    EXPECT_EQ(uses_keychain(folder), c.want == LockedKeySource::Keychain) << *c.value << " " << folder;
    Connection m = main_db(folder);
    EXPECT_EQ(find_key(m, folder).source, c.want) << *c.value << " " << folder;
  }
}

TEST(LockedKey, EmptyLockedFileIsReplacedButOneWithContentIsKept) {
  struct Case {
    const char* what;
    std::string main_bytes;
    std::optional<std::string> wal_bytes;
    bool new_key;
  };
  // The account has no key id in any of these cases, so the one question is whether locked.sqlite
  // may hold something worth keeping. The main file and its log both count: zero bytes with a log
  // of five bytes is content, zero bytes with an empty log or none is not.
  const std::vector<Case> cases = {
      {"zero bytes with empty companions", "", "", true},
      {"zero bytes alone", "", std::nullopt, true},
      {"content", "SQLite format 3", std::nullopt, false},
      // A new database keeps its first pages in the log until a checkpoint: not empty.
      {"zero bytes whose log has pages", "", "pages", false},
  };
  for (const Case& c : cases) {
    LockedSandbox box;
    const fs::path folder = box.chosen_folder();
    Connection m = main_db(folder);
    write_file(folder / "locked.sqlite", c.main_bytes);
    if (c.wal_bytes) {
      write_file(folder / "locked.sqlite-wal", *c.wal_bytes);
      write_file(folder / "locked.sqlite-shm", "");
    }
    Outcome o = find_key(m, folder);
    if (c.new_key) {
      EXPECT_EQ(o.source, LockedKeySource::File) << c.what << ": " << o.reason;
      // Finding the key removes the empty file and its companions and does not put a new
      // locked.sqlite in their place. Stale companions must go too, since SQLite would pair them
      // with the next file of that name.
      EXPECT_FALSE(fs::exists(folder / "locked.sqlite")) << c.what;
      EXPECT_FALSE(fs::exists(folder / "locked.sqlite-wal")) << c.what;
      EXPECT_FALSE(fs::exists(folder / "locked.sqlite-shm")) << c.what;
      EXPECT_TRUE(meta(m, "locked_key_id")) << c.what;
    } else {
      // Without a key id nothing says which key the content belongs to, and a new key could not
      // open it. The checks below hold the refusal to its last sentence: same bytes, no key id, no
      // key file.
      EXPECT_EQ(o.reason, "locked.sqlite exists but this account has no locked key id. Nothing was changed.") << c.what;
      EXPECT_EQ(read_file(folder / "locked.sqlite"), c.main_bytes) << c.what;
      EXPECT_FALSE(meta(m, "locked_key_id")) << c.what;
      EXPECT_FALSE(fs::exists(folder / "locked.key")) << c.what;
    }
  }
}

// ---- key files ----

TEST(LockedKey, KeyFilesAreTakenOnlyForThisKeyIdFromTheFolderOrItsParent) {
  struct Case {
    const char* what;
    bool in_parent;
    std::string content;
    std::string fault;  // empty when the key is found
  };
  const std::string line = std::string(kKeyId) + ":" + std::string(kHexA);
  // Swapping the last digit for "g" keeps the key 64 characters long, so the fault must name the
  // wrong character and not the length.
  std::string not_hex = line;
  not_hex.back() = 'g';
  // Some rows also fix the order of the checks. The 5000 zeros have no colon, yet the fault is the
  // size; the line ending in \xff has 65 characters after the colon, yet the fault is the
  // encoding. The counts in the texts are those of the characters found: a key without its first
  // digit gives 63, and "x" gives 1.
  const std::vector<Case> cases = {
      {"in the data folder", false, line + "\n", ""},
      {"in the parent folder", true, line + "\n", ""},
      {"blanks around the line and the key", false, "\n  " + std::string(kKeyId) + ":  " + std::string(kHexA) + " \n",
       ""},
      {"another key id", false, "0190c1b2-7a00-7000-8000-000000000000:" + std::string(kHexA) + "\n",
       "is for another key id than this account's (" + std::string(kKeyId) + ")"},
      {"no colon", false, std::string(kHexA) + "\n", "is not a key: it has no \":\" between a key id and the key"},
      {"a short key", false, std::string(kKeyId) + ":" + std::string(kHexA.substr(1)) + "\n",
       "is not a key: after the key id come 63 characters where 64 hexadecimal digits belong"},
      {"a letter that is no digit", false, not_hex + "\n",
       "is not a key: after the key id comes a character that is not a hexadecimal digit"},
      {"not UTF-8", false, line + "\xff\n", "is not a key: it is not UTF-8 text"},
      {"empty", false, " \n", "is empty"},
      {"too large", false, std::string(5000, '0'), "is not a key: it is larger than a key file"},
      {"a bad key in the parent folder", true, std::string(kKeyId) + ":x\n",
       "is not a key: after the key id come 1 characters where 64 hexadecimal digits belong"},
  };
  for (const Case& c : cases) {
    LockedSandbox box;
    const fs::path folder = box.chosen_folder();
    Connection m = main_db(folder);
    // A key id in meta together with a locked.sqlite that has content rules out making a key, so a
    // case can end only with the key from the file or with a reason.
    ASSERT_TRUE(meta_set(m, "locked_key_id", kKeyId));
    write_file(folder / "locked.sqlite", "content: a key must not be made");
    const fs::path key_file = (c.in_parent ? folder.parent_path() : folder) / "locked.key";
    write_key_file(key_file.parent_path(), c.content);
    Outcome o = find_key(m, folder);
    if (c.fault.empty()) {
      EXPECT_EQ(o.source, LockedKeySource::File) << c.what << ": " << o.reason;
      EXPECT_EQ(o.key, key_a()) << c.what;
    } else {
      // The file that was read is named with what is wrong with it, and is left as it was.
      EXPECT_EQ(o.reason, "The key file " + key_file.string() + " " + c.fault +
                              ", so locked items cannot be opened. Nothing was changed.")
          << c.what;
      EXPECT_EQ(read_file(key_file), c.content) << c.what;
    }
  }
}

// The faults of a key file are told without its text, which may be most of a key.
TEST(LockedKey, KeyFileFaultsNeverQuoteTheFile) {
  LockedSandbox box;
  const fs::path folder = box.chosen_folder();
  fs::create_directories(folder);
  const std::string hex(kHexA);
  // Four ways in which key digits can end up where a fault might quote them: key and id swapped, a
  // key cut to 60 digits with no id, a key ending in two characters that are no digits, and a key
  // standing in the place of the id.
  for (const std::string& content : {hex + ":" + std::string(kKeyId), hex.substr(0, 60),
                                     std::string(kKeyId) + ":" + hex.substr(2) + "zz", "x" + hex + ":" + hex}) {
    write_key_file(folder, content);
    LockedKeyFileRead read = inspect_locked_key_file(folder, kKeyId);
    EXPECT_TRUE(read.present);
    EXPECT_FALSE(read.key);
    EXPECT_FALSE(read.fault.empty());
    // The 16 digits from position 4 on, "0203040506070809", occur in all four contents and not in
    // the key id. Finding them in a fault would mean that part of the file was quoted.
    EXPECT_EQ(read.fault.find(hex.substr(4, 16)), std::string::npos) << read.fault;
  }
  fs::remove(folder / "locked.key");
  LockedKeyFileRead none = inspect_locked_key_file(folder, kKeyId);
  EXPECT_FALSE(none.present);
  EXPECT_EQ(none.fault, "");
  // A folder at the path counts as present and has a fault, unlike the missing file above, which
  // has neither. A caller can therefore tell "nothing there" from "something there that gives no
  // key".
  fs::create_directories(folder / "locked.key");
  EXPECT_EQ(inspect_locked_key_file(folder, kKeyId).fault, "is not a regular file");
}

TEST(LockedKey, KeyFileThatOthersCouldWriteIsNotTrusted) {
  LockedSandbox box;
  const fs::path folder = box.chosen_folder();
  write_key_file(folder, std::string(kKeyId) + ":" + std::string(kHexA) + "\n");
  // Reading the key first proves that the content is good, so the refusal below can come only from
  // the added group write bit, which turns mode 0600 into 0620.
  EXPECT_EQ(read_locked_key_file(folder, kKeyId), key_a());
  fs::permissions(folder / "locked.key", fs::perms::group_write, fs::perm_options::add);
  EXPECT_EQ(read_locked_key_file(folder, kKeyId), std::nullopt);
  EXPECT_EQ(inspect_locked_key_file(folder, kKeyId).fault, "can be changed by other users, so its key is not trusted");
}

TEST(LockedKey, CredentialStoreModeReadsNoKeyFileAndFileModeStillAsksTheStore) {
  {
    LockedSandbox box;
    const fs::path folder = box.app_folder();
    Connection m = main_db(folder);
    ASSERT_TRUE(meta_set(m, "locked_key_id", kKeyId));
    write_file(folder / "locked.sqlite", "content");
    // The file holds the right key for the right id. The reason below still speaks of the keychain
    // alone, since in this mode the file is neither used nor mentioned.
    write_key_file(folder, std::string(kKeyId) + ":" + std::string(kHexA) + "\n");
    EXPECT_EQ(find_key(m, folder).reason,
              "The locked key is not in this computer's keychain, so locked items cannot be opened. Nothing was "
              "changed.");
  }
  {
    LockedSandbox box;
    const fs::path folder = box.chosen_folder();
    Connection m = main_db(folder);
    ASSERT_TRUE(meta_set(m, "locked_key_id", kKeyId));
    SecretStore store = box.store();
    // There is no key file and no locked.sqlite here, so a lookup that skipped the store would
    // make a new key with the source File. Getting Keychain and key A shows that the store is
    // asked before a key is made.
    ASSERT_TRUE(store.write(kLockedKeyService, locked_key_item_name(kKeyId, folder), kHexA));
    Outcome o = find_key(m, folder);
    EXPECT_EQ(o.source, LockedKeySource::Keychain) << o.reason;
    EXPECT_EQ(o.key, key_a());
  }
}

TEST(LockedKey, KeyFileWriteFailureLeavesPrivateItemsInMain) {
  LockedSandbox box;
  const fs::path folder = box.chosen_folder();
  Connection m = main_db(folder);
  // A folder that is not empty stands where the temporary file belongs. It cannot be opened for
  // writing, and a plain remove does not clear it away.
  fs::create_directories(folder / "locked.key.part" / "in-the-way");
  Outcome o = find_key(m, folder);
  // The text between the two checked parts is the system's own error text, which differs between
  // platforms, so only the beginning and the end are compared.
  EXPECT_TRUE(o.reason.starts_with("Could not write locked.key (")) << o.reason;
  EXPECT_TRUE(o.reason.ends_with("); private items stay in main.sqlite.")) << o.reason;
  // The key id may be recorded only once the key is kept. An id left behind without its key would
  // name a key that exists nowhere.
  EXPECT_FALSE(meta(m, "locked_key_id")) << "no key id without a kept key";
}

// ---- the credential store ----

TEST(LockedKey, KeyUnderTheOldItemNameIsCopiedToTheCurrentNameAndKept) {
  LockedSandbox box;
  const fs::path folder = box.app_folder();
  Connection m = main_db(folder);
  ASSERT_TRUE(meta_set(m, "locked_key_id", kKeyId));
  SecretStore store = box.store();
  const std::string old_name = old_locked_key_item_name(kKeyId);
  const std::string current = locked_key_item_name(kKeyId, folder);
  ASSERT_TRUE(store.write(kLockedKeyService, old_name, std::string(kHexA)));

  Outcome o = find_key(m, folder);
  EXPECT_EQ(o.source, LockedKeySource::Keychain) << o.reason;
  EXPECT_EQ(o.key, key_a());
  // Both names must hold the key afterwards. The current name is bound to this folder, while the
  // old one carries the key id alone, so it is left for whatever else may still look there.
  EXPECT_EQ(store.read(kLockedKeyService, current), platform::SecretRead(std::string(kHexA)));
  EXPECT_EQ(store.read(kLockedKeyService, old_name), platform::SecretRead(std::string(kHexA))) << "the old item stays";
}

TEST(LockedKey, FailedCopyOfAnOldItemIsReportedAndTheKeyStillUsed) {
  LockedSandbox box;
  const fs::path folder = box.app_folder();
  SecretStore store = box.store();
  ASSERT_TRUE(store.write(kLockedKeyService, old_locked_key_item_name(kKeyId), std::string(kHexA)));
  for (SecretFault::Kind kind : {SecretFault::Kind::WriteFails, SecretFault::Kind::WriteLost}) {
    SecretStore faulty = box.store();
    // The fault names the current item only, so the old item can still be read and just the copy
    // to the new name goes wrong. Both kinds of fault must end alike: the key is returned and one
    // line is reported.
    faulty.inject({kind, locked_key_item_name(kKeyId, folder), "denied"});
    ::testing::internal::CaptureStderr();
    auto found = find_locked_key_in_keychain(faulty, kKeyId, folder);
    // The capture ends before the first assertion, so a failing ASSERT_TRUE cannot leave standard
    // error redirected for later tests. The whole output is compared below, which also shows that
    // no key text was printed.
    const std::string err = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(found);
    EXPECT_EQ(*found, key_a());
    EXPECT_EQ(err,
              "tarnwick: the locked key could not be moved to its new keychain name; the old name is used for now\n");
  }
}

TEST(LockedKey, OldItemNamesOnlyWithoutTheKeychainVariableInAppFolders) {
  struct Case {
    std::optional<std::string> keychain_var;
    bool app_folder;
    bool allowed;
  };
  // An empty TW_LOCKED_KEYCHAIN still counts as set. It leaves an app folder on the credential
  // store, as the folder rule says, but the older item name is no longer looked at.
  const std::vector<Case> cases = {
      {std::nullopt, true, true}, {"", true, false}, {"1", true, false}, {std::nullopt, false, false}};
  for (const Case& c : cases) {
    LockedSandbox box;
    box.set("TW_LOCKED_KEYCHAIN", c.keychain_var);
    const fs::path folder = c.app_folder ? box.app_folder() : box.chosen_folder();
    EXPECT_EQ(old_item_names_allowed(folder), c.allowed);
    SecretStore store = box.store();
    ASSERT_TRUE(store.write(kLockedKeyService, old_locked_key_item_name(kKeyId), std::string(kHexA)));
    auto found = find_locked_key_in_keychain(store, kKeyId, folder);
    ASSERT_TRUE(found);
    // When the old name is not allowed the lookup still succeeds and holds no key. A missing item
    // is an answer; the error side is kept for a store that fails.
    EXPECT_EQ(found->has_value(), c.allowed);
  }
}

TEST(LockedKey, StoreFailuresBecomeReasons) {
  struct Case {
    const char* what;
    std::optional<std::string> stored;  // under the current name
    std::optional<SecretFault> fault;
    // Chooses which half of the code meets the fault: with a key id the lookup reads an existing
    // item, without one it makes a key and tries to keep it.
    bool key_id;
    std::string reason;
  };
  // In the first two cases no locked.sqlite exists, so a key that was merely missing would be
  // replaced by a new one. A damaged or unreadable item must not be taken for a missing one,
  // because the real key may still be there. The last case shows why a new key is read back: the
  // write itself reports no error.
  const std::vector<Case> cases = {
      {"damaged item", "not a key", std::nullopt, true,
       "The keychain could not be read (The keychain item for the locked key is damaged.), so locked items cannot be "
       "opened. Nothing was changed."},
      {"store cannot be read", std::nullopt, SecretFault{SecretFault::Kind::ReadFails, "", "the store is locked"}, true,
       "The keychain could not be read (the store is locked), so locked items cannot be opened. Nothing was changed."},
      {"new key cannot be kept", std::nullopt, SecretFault{SecretFault::Kind::WriteFails, "", "access denied"}, false,
       "The keychain could not keep a key (access denied); private items stay in main.sqlite."},
      {"new key not read back", std::nullopt, SecretFault{SecretFault::Kind::WriteAltered, "", "garbled"}, false,
       "The keychain could not keep a key (The keychain did not keep the locked key.); private items stay in "
       "main.sqlite."},
  };
  for (const Case& c : cases) {
    LockedSandbox box;
    const fs::path folder = box.app_folder();
    Connection m = main_db(folder);
    if (c.key_id) {
      ASSERT_TRUE(meta_set(m, "locked_key_id", kKeyId));
    }
    SecretStore store = box.store();
    if (c.stored) {
      ASSERT_TRUE(store.write(kLockedKeyService, locked_key_item_name(kKeyId, folder), *c.stored));
    }
    // Injected after the item is stored, so the fault meets the lookup and not the preparation
    // above.
    if (c.fault) store.inject(*c.fault);
    Outcome o = outcome_of(locked_key_source(m, folder, store));
    EXPECT_EQ(o.reason, c.reason) << c.what;
    if (!c.key_id) {
      EXPECT_FALSE(meta(m, "locked_key_id")) << c.what << ": no key id without a kept key";
    }
  }
}

TEST(LockedKey, KeyIdWithoutAKeyGetsANewKeyOnlyWhenNoLockedFileCouldBeLost) {
  LockedSandbox box;
  const fs::path folder = box.chosen_folder();
  Connection m = main_db(folder);
  ASSERT_TRUE(meta_set(m, "locked_key_id", kKeyId));
  // With a key id but neither a key nor a locked.sqlite nothing can be lost, so a key is made
  // under the id that is already there.
  Outcome made = find_key(m, folder);
  ASSERT_EQ(made.source, LockedKeySource::File) << made.reason;
  EXPECT_EQ(meta(m, "locked_key_id"), std::string(kKeyId)) << "the account keeps its key id";
  EXPECT_TRUE(read_file(folder / "locked.key").starts_with(std::string(kKeyId) + ":"));

  fs::remove(folder / "locked.key");
  write_file(folder / "locked.sqlite", "content");
  // In a folder whose key lives in a file, the reason names where the file was looked for.
  EXPECT_EQ(find_key(m, folder).reason,
            "There is no locked.key in " + folder.string() + " or in " + folder.parent_path().string() +
                ", and the locked key is not in this computer's keychain, so locked items cannot be opened. Nothing "
                "was changed.");
  // Once locked.sqlite has content, the same missing key file leads to a refusal: a new key under
  // the old id could not open what the file holds.
  EXPECT_FALSE(fs::exists(folder / "locked.key"));

  // Without a locked file, a key file that holds no key is not written over by a new one: it may
  // be the only copy of the key, with one digit wrong.
  fs::remove(folder / "locked.sqlite");
  // Dropping the first digit leaves 63, a key that a person could still mend by hand. For that
  // reason the file must come through unchanged, even though no locked.sqlite is there to protect.
  const std::string damaged = std::string(kKeyId) + ":" + std::string(kHexA.substr(1)) + "\n";
  write_key_file(folder, damaged);
  EXPECT_EQ(find_key(m, folder).reason,
            "The key file " + (folder / "locked.key").string() +
                " is not a key: after the key id come 63 characters where 64 hexadecimal digits belong, so locked "
                "items cannot be opened. Nothing was changed.");
  EXPECT_EQ(read_file(folder / "locked.key"), damaged);
  EXPECT_FALSE(fs::exists(folder / "locked.sqlite"));
}

TEST(LockedKey, ASecondProcessMakingTheFirstKeyFindsTheOneMadeMeanwhile) {
  LockedSandbox box;
  const fs::path folder = box.chosen_folder();
  Connection m = main_db(folder);
  // A second connection to the same file stands in for the other process, since SQLite keeps write
  // locks per connection.
  auto other = open_connection(folder / "main.sqlite");
  ASSERT_TRUE(other);
  ASSERT_TRUE(set_connection_pragmas(*other));
  // The other process is making the account's key: it holds main.sqlite's write lock.
  exec(*other, "BEGIN IMMEDIATE");
  // Not yet committed, so the opener's first look at meta finds no key id. It must look again once
  // it holds the write lock, or it would make a second key.
  exec(*other, fmt::format("INSERT INTO meta (key, value) VALUES ('locked_key_id', '{}')", kKeyId));

  std::optional<Outcome> seen;
  std::thread opener([&] { seen = find_key(m, folder); });
  // Gives the opener time to reach the lock. If it is slower than 200 ms it finds the id and the
  // file at once; the result is the same, but the wait for the lock is then not exercised.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  // The key file has to be in place before the commit. Once the key id can be seen, an opener that
  // finds no key and no locked.sqlite would make a key of its own under that id.
  write_key_file(folder, std::string(kKeyId) + ":" + std::string(kHexA) + "\n");
  exec(*other, "COMMIT");
  // The thread uses m and writes seen, so neither may be touched here until it has ended.
  opener.join();
  ASSERT_TRUE(seen);
  EXPECT_EQ(seen->source, LockedKeySource::File) << seen->reason;
  EXPECT_EQ(seen->key, key_a()) << "the key made meanwhile is used, not replaced";
  EXPECT_EQ(meta(m, "locked_key_id"), std::string(kKeyId));
}

// ---- folders, checks and moves ----

TEST(LockedKey, FolderTagIsOnePerFolderWhateverThePathText) {
  LockedSandbox box;
  const fs::path a = box.dir() / "one" / "data";
  const std::string tag = locked_key_folder_tag(a);
  // The folder "x" does not exist. The path is cleaned up as text, so "one/./x/../data" becomes
  // "one/data" without a look at the disk.
  EXPECT_EQ(locked_key_folder_tag(box.dir() / "one" / "." / "x" / ".." / "data"), tag);
  EXPECT_EQ(locked_key_folder_tag(a.string() + "/"), tag);
  EXPECT_EQ(locked_key_folder_tag(fs::path(box.dir().string() + "/ONE/Data")), tag) << "letter case is ignored";
  EXPECT_NE(locked_key_folder_tag(box.dir() / "two" / "data"), tag);
  // A fixed value for a fixed path. If the clean-up of the path, the lower-casing or the hashing
  // changed, tags would change with it, and keys already stored under the old tags would no longer
  // be found.
  EXPECT_EQ(locked_key_folder_tag("/x/data"), "com.tarnwick.app|2b86eb1645de56a5");

  EXPECT_TRUE(same_folder(a, box.dir() / "one" / "." / "data"));
  // The tag ignores letter case and this comparison does not, so two paths can share one tag and
  // still count as different folders.
  EXPECT_FALSE(same_folder(a, box.dir() / "ONE" / "data")) << "folders compare with letter case";
}

TEST(LockedKey, MovedFolderFindsItsKeyOnlyAfterTheKeyIsKeptForIt) {
  LockedSandbox box;
  // Both folders are plain ones that would use key files, so the variable is needed to bring them
  // to the credential store, where the item name depends on the folder.
  box.set("TW_LOCKED_KEYCHAIN", "1");
  const fs::path old_folder = box.dir() / "old";
  const fs::path new_folder = box.dir() / "new";
  Connection m = main_db(old_folder);
  Outcome made = find_key(m, old_folder);
  ASSERT_EQ(made.source, LockedKeySource::Keychain) << made.reason;
  // Written after the first lookup, because content without a key id would have made that lookup
  // refuse. The old folder needs the file so that the check looks for a key at all, and the new
  // one so that the lookup there refuses instead of making a second key under the same id.
  write_file(old_folder / "locked.sqlite", "content");
  write_file(new_folder / "locked.sqlite", "content");

  EXPECT_NE(locked_key_item_name("id", old_folder), locked_key_item_name("id", new_folder));
  EXPECT_EQ(find_key(m, new_folder).reason,
            "The locked key is not in this computer's keychain, so locked items cannot be opened. Nothing was changed.");

  SecretStore store = box.store();
  auto check = check_locked_key(m, old_folder, store);
  ASSERT_TRUE(check) << check.error();
  ASSERT_TRUE(check->found);
  EXPECT_EQ(check->found->source, LockedKeySource::Keychain);
  // Stores the key under the new folder's item name. True means that there is no file to carry,
  // and the next lookup from the new folder must give the same bytes.
  auto kept = keep_locked_key_after_move(m, *check, new_folder, store);
  ASSERT_TRUE(kept) << kept.error();
  EXPECT_TRUE(*kept);
  Outcome moved = find_key(m, new_folder);
  EXPECT_EQ(moved.source, LockedKeySource::Keychain) << moved.reason;
  EXPECT_EQ(moved.key, made.key);
}

TEST(LockedKey, CheckFindsTheKeyWithoutWritingAnything) {
  struct Case {
    const char* what;
    bool locked_file, key_id, key_file, item, old_item, env_key, store_fails;
    std::optional<LockedKeySource> want;
    std::string error;
  };
  // The first row has a key id and a key file, yet the check finds nothing and reports no error,
  // because without a locked.sqlite there is nothing to open. The environment key needs no key id,
  // while a key file is of no use without one, since its line must match the account's id.
  const std::vector<Case> cases = {
      {"no locked file", false, true, true, false, false, false, false, std::nullopt, ""},
      {"key in the environment", true, false, false, false, false, true, false, LockedKeySource::Env, ""},
      {"no key id", true, false, true, false, false, false, false, std::nullopt,
       "locked.sqlite exists but this account has no locked key id, so it cannot be checked."},
      {"key file", true, true, true, false, false, false, false, LockedKeySource::File, ""},
      {"credential item", true, true, false, true, false, false, false, LockedKeySource::Keychain, ""},
      {"nothing", true, true, false, false, false, false, false, std::nullopt,
       "There is no locked.key in {folder} or in {parent}, and the locked key is not in this computer's keychain, so "
       "locked items cannot be checked."},
      {"store fails", true, true, false, false, false, false, true, std::nullopt,
       "The keychain could not be read (the store is locked)."},
  };
  for (const Case& c : cases) {
    LockedSandbox box;
    box.set("TW_LOCKED_OFF", "1");  // plays no part in a check
    const fs::path folder = box.chosen_folder();
    Connection m = main_db(folder);
    if (c.locked_file) write_file(folder / "locked.sqlite", "content");
    if (c.key_id) {
      ASSERT_TRUE(meta_set(m, "locked_key_id", kKeyId));
    }
    if (c.key_file) write_key_file(folder, std::string(kKeyId) + ":" + std::string(kHexA) + "\n");
    if (c.env_key) box.set("TW_LOCKED_KEY", std::string(kHexA));
    SecretStore store = box.store();
    if (c.item) {
      ASSERT_TRUE(store.write(kLockedKeyService, locked_key_item_name(kKeyId, folder), std::string(kHexA)));
    }
    if (c.store_fails) store.inject({SecretFault::Kind::ReadFails, "", "the store is locked"});
    // Read after the preparation, so the rows and files put in above do not count as a change made
    // by the check.
    const std::string before = read_file(folder / "main.sqlite");

    auto check = check_locked_key(m, folder, store);
    if (!c.error.empty()) {
      ASSERT_FALSE(check) << c.what;
      std::string want = c.error;
      // The 8 is the length of "{folder}" and equally of "{parent}" below; a placeholder of
      // another length would need its own number.
      if (auto at = want.find("{folder}"); at != std::string::npos) want.replace(at, 8, folder.string());
      if (auto at = want.find("{parent}"); at != std::string::npos) want.replace(at, 8, folder.parent_path().string());
      EXPECT_EQ(check.error(), want) << c.what;
    } else {
      ASSERT_TRUE(check) << c.what << ": " << check.error();
      EXPECT_EQ(check->found.has_value(), c.want.has_value()) << c.what;
      if (check->found) {
        EXPECT_EQ(check->found->source, *c.want) << c.what;
        EXPECT_EQ(check->found->key, key_a()) << c.what;
      }
    }
    EXPECT_EQ(read_file(folder / "main.sqlite"), before) << c.what << ": a check writes nothing";
    EXPECT_EQ(fs::exists(folder / "locked.key"), c.key_file) << c.what;
  }

  // An item under the old name is found but not copied by a check.
  LockedSandbox box;
  // An app folder without the variable is where the old name is allowed, so the key is found
  // there. A lookup for an opening engine would now copy it, so the empty read at the end shows
  // that the check holds back.
  const fs::path folder = box.app_folder();
  Connection m = main_db(folder);
  write_file(folder / "locked.sqlite", "content");
  ASSERT_TRUE(meta_set(m, "locked_key_id", kKeyId));
  SecretStore store = box.store();
  ASSERT_TRUE(store.write(kLockedKeyService, old_locked_key_item_name(kKeyId), std::string(kHexA)));
  auto check = check_locked_key(m, folder, store);
  ASSERT_TRUE(check) << check.error();
  EXPECT_EQ(check->found->key, key_a());
  EXPECT_EQ(store.read(kLockedKeyService, locked_key_item_name(kKeyId, folder)), platform::SecretRead(std::nullopt));
}

TEST(LockedKey, AfterAMoveTheKeyIsKeptOrTheFileIsCarried) {
  struct Case {
    const char* what;
    std::optional<LockedKeySource> source;  // none: the old folder had no locked file
    bool new_is_app_folder;
    bool key_id;
    std::optional<SecretFault> fault;
    std::expected<bool, std::string> want;
    bool item_kept;
  };
  // False appears in one row alone: a key file going to another chosen folder, which the caller
  // must carry along. In an app folder the key has to go into the store, since key files are not
  // read there. A credential item is stored again under the new folder's name even for a chosen
  // folder, because lookups there ask the store too. An environment key needs no keeping.
  const std::vector<Case> cases = {
      {"no locked file", std::nullopt, false, true, std::nullopt, true, false},
      {"key from the environment", LockedKeySource::Env, true, true, std::nullopt, true, false},
      {"key file to a chosen folder", LockedKeySource::File, false, true, std::nullopt, false, false},
      {"key file to an app folder", LockedKeySource::File, true, true, std::nullopt, true, true},
      {"credential item", LockedKeySource::Keychain, false, true, std::nullopt, true, true},
      {"no key id", LockedKeySource::Keychain, false, false, std::nullopt,
       std::unexpected(std::string("This account has no locked key id.")), false},
      {"store refuses", LockedKeySource::Keychain, false, true, SecretFault{SecretFault::Kind::WriteFails, "", "denied"},
       std::unexpected(std::string("The keychain could not keep the locked key (denied).")), false},
  };
  for (const Case& c : cases) {
    LockedSandbox box;
    const fs::path new_folder = c.new_is_app_folder ? box.app_folder() : box.dir() / "moved";
    Connection m = main_db(box.chosen_folder());
    if (c.key_id) {
      ASSERT_TRUE(meta_set(m, "locked_key_id", kKeyId));
    }
    LockedCheck check;
    // Built by hand instead of by check_locked_key, so each source can be tried without setting up
    // an old folder for it.
    if (c.source) check.found = LockedReady(key_a(), *c.source);
    SecretStore store = box.store();
    if (c.fault) store.inject(*c.fault);
    EXPECT_EQ(keep_locked_key_after_move(m, check, new_folder, store), c.want) << c.what;
    // Faults are cleared first, so the read below shows what the store really holds and is not
    // itself disturbed.
    store.clear_faults();
    const auto item = store.read(kLockedKeyService, locked_key_item_name(kKeyId, new_folder));
    EXPECT_EQ(item == platform::SecretRead(std::string(kHexA)), c.item_kept) << c.what;
  }
}

TEST(LockedKey, RequestsForAnotherFolderOrAGivenKey) {
  LockedSandbox box;
  Connection m = main_db(box.chosen_folder());
  SecretStore store = box.store();
  const fs::path other = box.dir() / "other";

  // A given key is reported with the source Env, as a key from the environment would be, and no
  // folder is searched for it.
  Outcome given = outcome_of(settle_locked_key(m, box.chosen_folder(), LockedGiven{key_a()}, store));
  EXPECT_EQ(given.source, LockedKeySource::Env);
  EXPECT_EQ(given.key, key_a());

  // The key id comes from the main.sqlite behind m, while locked.sqlite and locked.key are looked
  // for in the other folder. Without a locked.sqlite there the answer is a state that is off, not
  // an error, and no key is made.
  EXPECT_EQ(outcome_of(settle_locked_key(m, box.chosen_folder(), LockedForFolder{other}, store)).reason,
            "That folder has no locked items.");
  write_file(other / "locked.sqlite", "content");
  EXPECT_EQ(outcome_of(settle_locked_key(m, box.chosen_folder(), LockedForFolder{other}, store)).reason,
            "locked.sqlite exists but this account has no locked key id, so it cannot be checked.");
  ASSERT_TRUE(meta_set(m, "locked_key_id", kKeyId));
  write_key_file(other, std::string(kKeyId) + ":" + std::string(kHexA) + "\n");
  Outcome found = outcome_of(settle_locked_key(m, box.chosen_folder(), LockedForFolder{other}, store));
  EXPECT_EQ(found.source, LockedKeySource::File);
  EXPECT_EQ(found.key, key_a());
  // The other folder's key file that holds no key is named, with what is wrong with it.
  write_key_file(other, std::string(kKeyId) + "\n");
  EXPECT_EQ(outcome_of(settle_locked_key(m, box.chosen_folder(), LockedForFolder{other}, store)).reason,
            "The key file " + (other / "locked.key").string() +
                " is not a key: it has no \":\" between a key id and the key, so locked items cannot be checked.");
}

// ---- the folder seal ----

TEST(LockedKey, SealedBytesOpenWithTheSameKeyAndAreThirtyTwoBytesLonger) {
  // Covers the empty text and the lengths around 32. A text of 1000 bytes must give 1032, so
  // nothing is padded to a block size.
  for (size_t n : {size_t{0}, size_t{1}, size_t{31}, size_t{32}, size_t{1000}}) {
    std::vector<uint8_t> plain(n);
    for (size_t i = 0; i < n; ++i) plain[i] = static_cast<uint8_t>(i * 13);
    auto sealed = seal_locked_bytes(key_a(), plain);
    ASSERT_TRUE(sealed) << sealed.error().text();
    // Stops the test on a wrong size, so the four bytes of the label can be taken below without
    // reading past the end.
    ASSERT_EQ(sealed->size(), n + 32);
    EXPECT_EQ(std::string(sealed->begin(), sealed->begin() + 4), "TWE1");
    auto opened = open_locked_bytes(key_a(), *sealed);
    ASSERT_TRUE(opened) << n << ": " << opened.error().text();
    EXPECT_EQ(*opened, plain);
    auto again = seal_locked_bytes(key_a(), plain);
    EXPECT_NE(*again, *sealed) << "every seal has a new nonce";
  }
}

TEST(LockedKey, SealOfAnotherImplementationOpens) {
  // Made outside this code base with the same labels: the seal key of the key 00 01 .. 1f, and a
  // value sealed with it under the nonce 64 65 .. 6f.
  EXPECT_EQ(locked_key_hex(*folder_seal_key(key_a())),
            "55bdac552c5e463cef344777e6a5957101102f545edba2b82c5e9d9db79e28fd");
  const std::string hex =
      "545745316465666768696a6b6c6d6e6f2f82f48da789c3d1bde0a81c0a8a6fb0345d09c9f71233e4394df365dab7805e85d96e2f02ff65f"
      "41d";
  std::vector<uint8_t> bytes;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  }
  auto opened = open_locked_bytes(key_a(), bytes);
  ASSERT_TRUE(opened) << opened.error().text();
  EXPECT_EQ(std::string(opened->begin(), opened->end()), "sealed by another process");
}

TEST(LockedKey, ChangedShortForeignOrWronglyKeyedValuesDoNotOpen) {
  const std::vector<uint8_t> plain = {'l', 'o', 'c', 'k', 'e', 'd'};
  auto sealed = seal_locked_bytes(key_a(), plain);
  ASSERT_TRUE(sealed);
  std::vector<std::vector<uint8_t>> bad;
  // Flips one bit in each byte in turn. Six bytes of text seal to 38, so with the two short values
  // below 40 must be refused: no part of the value, from the label to its last byte, may go
  // unchecked.
  for (size_t i = 0; i < sealed->size(); ++i) {
    auto changed = *sealed;
    changed[i] ^= 0x01;
    bad.push_back(changed);
  }
  // 31 bytes is one less than the smallest sealed value, that of an empty text, so this must be
  // refused for its length before any part is taken from it.
  bad.emplace_back(sealed->begin(), sealed->begin() + 31);
  bad.emplace_back();
  for (const auto& value : bad) {
    auto opened = open_locked_bytes(key_a(), value);
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().code, ErrorCode::Invalid);
    // The same message for each kind of damage and for a wrong key, as the opening code reports
    // them as one case.
    EXPECT_EQ(opened.error().message, "This locked file cannot be opened: it is damaged or belongs to another account.");
    EXPECT_EQ(opened.error().fix, "Open it on the computer whose Tarnwick wrote it.");
  }
  auto other_account = open_locked_bytes(key_of(9), *sealed);
  ASSERT_FALSE(other_account);
  EXPECT_EQ(other_account.error().code, ErrorCode::Invalid);
}

TEST(LockedKey, SealNeedsAnEngineWithItsKey) {
  const std::vector<uint8_t> plain = {1, 2, 3};
  LockedOff turned_off;
  turned_off.reason = "Turned off by TW_LOCKED_OFF=1.";
  const LockedKeyState off(turned_off);
  // Both directions must refuse with the same error while locked items are off, before the bytes
  // are looked at: here they are not a sealed value, and the error is still notAllowed and not the
  // one for damage.
  for (auto r : {seal_locked(off, plain), require_locked(off, plain)}) {
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, ErrorCode::NotAllowed);
    EXPECT_EQ(r.error().message, "Locked items are not available: Turned off by TW_LOCKED_OFF=1.");
    // The general advice, used because the fix of this state is empty. A fix of its own takes its
    // place, as the next case shows.
    EXPECT_EQ(r.error().fix, "Open the account on the computer that holds its locked key.");
  }
  // A state that knows more about what to do says it.
  turned_off.fix = "Mend the key file.";
  // A new state is built, because off took its own copy earlier and does not see the changed fix.
  auto refused = require_locked(LockedKeyState(turned_off), plain);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().fix, "Mend the key file.");
  const LockedKeyState ready(LockedReady(key_a(), LockedKeySource::File));
  auto sealed = seal_locked(ready, plain);
  ASSERT_TRUE(sealed);
  // With a ready state the two functions are each other's inverse: what seal_locked made comes
  // back from require_locked as the plain bytes.
  EXPECT_EQ(require_locked(ready, *sealed), Result<std::vector<uint8_t>>(plain));
}

}  // namespace
}  // namespace tw::core
