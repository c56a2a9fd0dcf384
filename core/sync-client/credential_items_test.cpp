/*
 * Runs the credential item functions against a platform::SecretStore kept in a temporary folder,
 * so a test can seed, inspect and fault the raw items underneath the code it calls. Values go from
 * load_or_make_sync_key or KeyStore through CredentialSecretStore, which adds the scope to the
 * name, and on to that raw store. Table tests build a fresh fixture inside the loop, so items and
 * injected faults do not leak between cases. The last test takes the real route instead, through
 * an opened engine and environment variables that point into a temporary folder.
 */
#include "core/sync-client/credential_items.h"

#include <gtest/gtest.h>

#include <regex>

#include "core/platform/environment.h"
#include "core/tarnwick-core/e2e/base64.h"
#include "core/tarnwick-core/engine.h"
#include "core/testing/temp_dir.h"

namespace tw::sync_client {
namespace {

namespace fs = std::filesystem;

// Has the form keychain_scope returns, so expected item names can be spelled out without hashing a
// folder.
constexpr std::string_view kScope = "com.tarnwick.twk|0123456789abcdef";

// A credential store in a temporary folder, and the command line's store over it.
struct CredentialFixture {
  // Must stay above raw, whose initializer uses it: members are built in declaration order.
  testing::TempDir dir;
  std::shared_ptr<platform::SecretStore> raw = std::make_shared<platform::SecretStore>(dir / "credentials");

  // Each call makes a new object over the same raw store, so stores with different migrate
  // settings see the same items.
  std::shared_ptr<CredentialSecretStore> store(bool migrate) {
    return std::make_shared<CredentialSecretStore>(raw, std::string(kScope), migrate);
  }
  // Reads by the full stored name, past any scoping. A failed read becomes a marker text, so it
  // cannot pass for an absent item when compared with nullopt.
  std::optional<std::string> item(std::string_view name) const {
    auto read = raw->read(kCredentialService, name);
    return read ? *read : std::optional<std::string>("<read failed>");
  }
  // Writes under exactly the given name, which is how a test plants an unscoped item. ASSERT_TRUE
  // returns from put alone, so the calling test goes on after a failed write.
  void put(std::string_view name, std::string_view value) {
    ASSERT_TRUE(raw->write(kCredentialService, name, value));
  }
  std::vector<std::string> items() const { return raw->items(kCredentialService).value_or(std::vector<std::string>{}); }
};

std::string pkcs8_text(const core::Ed25519Signer& key) { return core::base64_encode(key.pkcs8()); }

// The literal hashes pin the scope. If its computation changed, items already stored would no
// longer be found under their names.
TEST(KeychainScope, OneFolderOneScopeWhateverThePathText) {
  const fs::path here = fs::current_path();
  const std::string scope = keychain_scope("com.tarnwick.twk", "/data/ann/tarnwick");
  EXPECT_EQ(scope, "com.tarnwick.twk|e9bd3167a07264f5");
  // A trailing slash, letter case, "." and "x/.." all disappear before hashing, leaving
  // /data/ann/tarnwick each time.
  const char* same[] = {"/data/ann/tarnwick/", "/DATA/Ann/Tarnwick", "/data/./ann/x/../tarnwick"};
  for (const char* p : same) EXPECT_EQ(keychain_scope("com.tarnwick.twk", p), scope) << p;
  // A relative folder is resolved against the current directory, so it shares the scope of its
  // absolute form.
  EXPECT_EQ(keychain_scope("x", "rel/folder"), keychain_scope("x", here / "rel" / "folder"));
  // Letters beyond ASCII fold too.
  EXPECT_EQ(keychain_scope("x", "/data/\xC3\x84" "BC"), "x|039c2ab007be449e");
  EXPECT_NE(keychain_scope("com.tarnwick.twk", "/data/ann/tarnwick2"), scope);
  EXPECT_EQ(keychain_scope("  com.tarnwick.twk\t", "/data/ann/tarnwick"), scope);
  // A blank identifier changes only the part before the bar; the digits depend on the folder
  // alone.
  EXPECT_EQ(keychain_scope(" ", "/data/ann/tarnwick"), "unknown|e9bd3167a07264f5");
}

TEST(CredentialItemNames, AreTheSharedOnes) {
  EXPECT_EQ(sync_key_item_name("dev-1"), "sync-key:dev-1");
  EXPECT_EQ(session_item_name(kAppIdentifier), "cloud-session");
  CredentialFixture f;
  // The scope holds a bar of its own, so the full name has two: key, identifier, digits.
  EXPECT_EQ(f.store(false)->item_name("cloud-session"), "cloud-session|com.tarnwick.twk|0123456789abcdef");
}

TEST(CredentialValue, TheUtf16LimitDecidesWhatCanBeStored) {
  struct Case {
    const char* name;
    std::string value;
    std::size_t utf16_bytes;
    bool kept;
  };
  // Two bytes in UTF-8 but one UTF-16 code unit, so 1,280 of them take 2,560 bytes, exactly the
  // limit.
  std::string e_acute_1280;
  for (int i = 0; i < 1280; ++i) e_acute_1280 += "\xC3\xA9";
  // Each one is a surrogate pair of 4 bytes, so 640 reach 2,560 and a single extra letter makes
  // 2,562.
  std::string emoji_640;
  for (int i = 0; i < 640; ++i) emoji_640 += "\xF0\x9F\x98\x80";
  // In the malformed case the stray byte counts as one unit between two letters: 3 units, 6 bytes.
  const Case cases[] = {
      {"1,280 ASCII", std::string(1280, 'a'), 2560, true},
      {"1,281 ASCII", std::string(1281, 'a'), 2562, false},
      {"1,280 two-byte letters", e_acute_1280, 2560, true},
      {"640 emoji (surrogate pairs)", emoji_640, 2560, true},
      {"640 emoji and one more", emoji_640 + "a", 2562, false},
      {"a malformed byte", "a\xFF" "b", 6, true},
      {"empty", "", 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CredentialFixture f;
    EXPECT_EQ(utf16_byte_length(c.value), c.utf16_bytes);
    EXPECT_EQ(credential_set(*f.raw, "item", c.value), c.kept);
    // A refused value leaves no item behind, while an empty value is kept as a present item with
    // empty text.
    EXPECT_EQ(f.item("item"), c.kept ? std::optional<std::string>(c.value) : std::nullopt);
  }
  CredentialFixture f;
  EXPECT_FALSE(credential_set(*f.raw, std::string(514, 'n'), "v"));
  // Tests the expected itself: an overlong name is a failure, not a successful read that found
  // nothing.
  EXPECT_FALSE(credential_get(*f.raw, std::string(514, 'n')));
  EXPECT_TRUE(credential_set(*f.raw, std::string(513, 'n'), "v"));
}

TEST(SecretStoreItems, ScopedNamesAndTheUnscopedMigration) {
  struct Case {
    const char* name;
    bool migrate;
    bool old_item;
    std::optional<std::string> got;
    bool copied;
  };
  const Case cases[] = {
      {"default location finds and copies the old item", true, true, "old-value", true},
      {"named location ignores the old item", false, true, std::nullopt, false},
      {"nothing stored", true, false, std::nullopt, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CredentialFixture f;
    if (c.old_item) f.put("cloud-session", "old-value");
    auto store = f.store(c.migrate);
    auto got = store->get("cloud-session");
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, c.got);
    // Looks in the raw store, because a second get could find the bare item again and hide a
    // missing copy.
    EXPECT_EQ(f.item(store->item_name("cloud-session")), c.copied ? c.got : std::nullopt);
    // The old item stays for older programs.
    EXPECT_EQ(f.item("cloud-session").has_value(), c.old_item);
  }
}

TEST(SecretStoreItems, ScopedValueWinsSetNeverWritesTheOldNameAndRemoveTakesBoth) {
  CredentialFixture f;
  auto store = f.store(true);
  f.put("cloud-session", "old");
  ASSERT_TRUE(store->set("cloud-session", "new"));
  EXPECT_EQ(store->get("cloud-session").value(), "new");
  EXPECT_EQ(f.item("cloud-session"), "old");
  // Both names must go. If the bare item stayed, the next get would migrate it and bring the
  // removed value back.
  store->remove("cloud-session");
  EXPECT_EQ(f.items(), std::vector<std::string>{});
  store->remove("never-stored");  // nothing to report

  f.put("cloud-session", "old");
  // A store without migration does not own the bare name, so its remove leaves that item alone.
  f.store(false)->remove("cloud-session");
  EXPECT_EQ(f.item("cloud-session"), "old");
}

TEST(SecretStoreItems, TwoFoldersNeverSeeEachOthersItems) {
  CredentialFixture f;
  CredentialSecretStore a(f.raw, keychain_scope(kAppIdentifier, "/data/one"), false);
  CredentialSecretStore b(f.raw, keychain_scope(kAppIdentifier, "/data/two"), false);
  ASSERT_TRUE(a.set("cloud-session", "for one"));
  EXPECT_EQ(b.get("cloud-session").value(), std::nullopt);
  // The folder text is lower-cased before hashing, so this store has the same scope as a and finds
  // its item.
  CredentialSecretStore a_upper(f.raw, keychain_scope(kAppIdentifier, "/DATA/One"), false);
  EXPECT_EQ(a_upper.get("cloud-session").value(), "for one");
}

TEST(SecretStoreItems, AFailingReadIsAFailureNotAnAbsentItem) {
  for (bool migrate : {false, true}) {
    SCOPED_TRACE(migrate);
    CredentialFixture f;
    // With migrate on, the bare item gives get something to fall back to; the failed read must
    // still come out as a failure.
    f.put("cloud-session", "old");
    auto store = f.store(migrate);
    f.raw->inject({platform::SecretFault::Kind::ReadFails, {}, "the keychain is locked"});
    auto got = store->get("cloud-session");
    ASSERT_FALSE(got);
    EXPECT_NE(got.error().find("locked"), std::string::npos);
  }
}

TEST(DataLocationDefault, AnyNamedLocationVariableEndsTheMigration) {
  struct Case {
    std::optional<std::string> data_dir;
    std::optional<std::string> folder;
    bool is_default;
  };
  // An absent variable and one set to empty text differ here: only with both absent is the
  // location the default.
  const Case cases[] = {{std::nullopt, std::nullopt, true}, {"", std::nullopt, false}, {"/d", std::nullopt, false},
                        {std::nullopt, "", false},          {std::nullopt, "/f", false}};
  for (const Case& c : cases) {
    platform::ScopedEnvVar d("TW_DATA_DIR", c.data_dir);
    platform::ScopedEnvVar f("TW_FOLDER", c.folder);
    EXPECT_EQ(default_data_location(), c.is_default);
  }
}

TEST(EngineKeys, BytesAreKeptAsBase64UnderTheNameAndTheDevice) {
  CredentialFixture f;
  auto store = f.store(false);
  KeyStore keys("dev-1", store);
  // Includes a zero byte and values above 127, which would not survive being handled as plain
  // text.
  const std::vector<uint8_t> bytes = {0, 1, 2, 250, 251, 252, 253};
  ASSERT_TRUE(keys.set("e2e-root", bytes));
  EXPECT_EQ(f.item(store->item_name("e2e-root:dev-1")), core::base64_encode(bytes));
  EXPECT_EQ(keys.get("e2e-root").value(), bytes);
  // A name that was never stored is a successful read holding nothing, not an error.
  EXPECT_EQ(keys.get("e2e-receive").value(), std::nullopt);
  keys.remove("e2e-root");
  EXPECT_EQ(keys.get("e2e-root").value(), std::nullopt);
}

TEST(EngineKeys, StoredTextsAreReadLeniently) {
  struct Case {
    const char* name;
    const char* text;
    std::optional<std::vector<uint8_t>> got;
  };
  // AAEC gives 0, 1, 2 and +g== gives 250. The url-safe case writes - for + and drops the padding,
  // yet yields the same bytes.
  const Case cases[] = {
      {"spaces and line breaks around", "  AAEC+g==\r\n", std::vector<uint8_t>{0, 1, 2, 250}},
      {"url-safe alphabet", "AAEC-g", std::vector<uint8_t>{0, 1, 2, 250}},
      {"a character outside base64", "AAEC*g==", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CredentialFixture f;
    auto store = f.store(false);
    f.put(store->item_name("e2e-root:dev-1"), c.text);
    auto got = KeyStore("dev-1", store).get("e2e-root");
    // Undecodable text is still a successful read; the key just counts as missing.
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, c.got);
  }
}

TEST(EngineKeys, StoreFaultsBecomeErrors) {
  CredentialFixture f;
  auto store = f.store(false);
  KeyStore keys("dev-1", store);
  f.raw->inject({platform::SecretFault::Kind::WriteFails, {}, "refused"});
  auto kept = keys.set("e2e-root", std::vector<uint8_t>{1, 2, 3});
  ASSERT_FALSE(kept);
  EXPECT_EQ(kept.error().message, kKeyNotKeptText);
  f.raw->clear_faults();
  // Stores a key first, so the failing read below concerns an item that exists and must not be
  // reported as missing.
  ASSERT_TRUE(keys.set("e2e-root", std::vector<uint8_t>{1, 2, 3}));
  f.raw->inject({platform::SecretFault::Kind::ReadFails, {}, "locked"});
  EXPECT_FALSE(keys.get("e2e-root"));
}

TEST(SyncKey, IsMadeOnceAndReadBackAfterwards) {
  CredentialFixture f;
  auto store = f.store(false);
  auto made = load_or_make_sync_key(*store, "dev-1");
  ASSERT_TRUE(made) << made.error().text();
  const auto stored = f.item(store->item_name("sync-key:dev-1"));
  ASSERT_TRUE(stored);
  // What is stored is the returned key itself, so the next call can load it instead of making
  // another.
  EXPECT_EQ(*stored, pkcs8_text(*made));
  auto again = load_or_make_sync_key(*store, "dev-1");
  ASSERT_TRUE(again);
  EXPECT_EQ(again->public_key(), made->public_key());
  // The device id is part of the item name, so a second device in the same scope gets its own key.
  auto other = load_or_make_sync_key(*store, "dev-2");
  ASSERT_TRUE(other);
  EXPECT_NE(other->public_key(), made->public_key());
}

TEST(SyncKey, StoredTextsDecideBetweenLoadingReplacingAndFailing) {
  auto known = core::Ed25519Signer::generate();
  ASSERT_TRUE(known);
  struct Case {
    const char* name;
    std::string stored;
    enum { Loads, Replaced, NotAKey } outcome;
  };
  // Text that is not base64 is given up and overwritten. Text that decodes to something other than
  // a key is an error, and nothing is written over it.
  const Case cases[] = {
      {"its own key with a line break", pkcs8_text(*known) + "\n", Case::Loads},
      {"not base64", "not base64!", Case::Replaced},
      {"base64 of something else", core::base64_encode(std::vector<uint8_t>{1, 2, 3, 4}), Case::NotAKey},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CredentialFixture f;
    auto store = f.store(false);
    const std::string item = store->item_name("sync-key:dev-1");
    f.put(item, c.stored);
    auto key = load_or_make_sync_key(*store, "dev-1");
    switch (c.outcome) {
      case Case::Loads:
        ASSERT_TRUE(key);
        EXPECT_EQ(key->public_key(), known->public_key());
        // Loading tolerates the line break and does not rewrite the item in a tidier form.
        EXPECT_EQ(f.item(item), c.stored);
        break;
      case Case::Replaced:
        ASSERT_TRUE(key);
        EXPECT_EQ(f.item(item), pkcs8_text(*key));
        break;
      case Case::NotAKey:
        ASSERT_FALSE(key);
        EXPECT_EQ(key.error().message, "This is not an Ed25519 device key.");
        EXPECT_EQ(key.error().code, ErrorCode::Invalid);
        EXPECT_EQ(f.item(item), c.stored);
        break;
    }
  }
}

// A key made after a failed read could overwrite or stand beside one that is still stored, and the
// device would change its identity.
TEST(SyncKey, AFailingReadMakesNoKey) {
  for (bool migrate : {false, true}) {
    SCOPED_TRACE(migrate);
    CredentialFixture f;
    auto store = f.store(migrate);
    f.raw->inject({platform::SecretFault::Kind::ReadFails, {}, "the keychain is locked"});
    auto key = load_or_make_sync_key(*store, "dev-1");
    ASSERT_FALSE(key);
    EXPECT_EQ(key.error().message, kSyncKeyNotGiven);
    EXPECT_EQ(key.error().code, ErrorCode::Storage);
    // Lifted first, so the listing that shows nothing was written runs on a working store.
    f.raw->clear_faults();
    EXPECT_EQ(f.items(), std::vector<std::string>{});
  }
}

// A new key is returned only once it is stored; otherwise the next run would make a different one
// for the same device.
TEST(SyncKey, AStoreThatKeepsNothingFailsWithTheStorageError) {
  CredentialFixture f;
  auto store = f.store(false);
  f.raw->inject({platform::SecretFault::Kind::WriteFails, {}, "refused"});
  auto key = load_or_make_sync_key(*store, "dev-1");
  ASSERT_FALSE(key);
  EXPECT_EQ(key.error().code, ErrorCode::Storage);
  EXPECT_EQ(key.error().message, kSyncKeyNotKept);
  EXPECT_EQ(key.error().fix, kSyncKeyNotKeptFix);
}

TEST(EngineKeys, AnEngineKeepsItsEndToEndKeysThroughTheInstalledStore) {
  testing::TempDir dir;
  // These are set before the engine opens and the store is made, so both resolve their folders
  // inside the temporary one and not in the real user's data.
  platform::ScopedEnvVar home("HOME", dir.path().string());
  platform::ScopedEnvVar xdg("XDG_DATA_HOME", (dir / "xdg").string());
  platform::ScopedEnvVar data_dir("TW_DATA_DIR", (dir / "data").string());
  platform::ScopedEnvVar locked("TW_LOCKED_KEYCHAIN", "0");
  auto engine = core::Engine::open_at({dir / "data", std::nullopt});
  ASSERT_TRUE(engine) << engine.error().text();
  auto store = make_secret_store(*engine);
  // make_secret_store returns the interface, so the cast is needed to reach scope, migrate and
  // item_name.
  auto* scoped = dynamic_cast<CredentialSecretStore*>(store.get());
  ASSERT_NE(scoped, nullptr);
  // TW_DATA_DIR is set above, so the location is not the default one and migration is off.
  EXPECT_FALSE(scoped->migrate());
  EXPECT_EQ(scoped->scope(), keychain_scope(kAppIdentifier, dir / "data"));
  install_key_store(*engine, store);
  ASSERT_TRUE(engine->key_store()->set("e2e-receive", std::vector<uint8_t>(32, 7)));
  // A separately opened store finds the item, which shows that the engine's key reached the user's
  // credential folder under the scoped name.
  platform::SecretStore user = platform::SecretStore::for_current_user();
  EXPECT_EQ(user.folder(), dir / "xdg" / "tarnwick" / "credentials");
  auto item = user.read(kCredentialService, scoped->item_name("e2e-receive:" + engine->device_id()));
  ASSERT_TRUE(item);
  EXPECT_EQ(*item, core::base64_encode(std::vector<uint8_t>(32, 7)));
}

}  // namespace
}  // namespace tw::sync_client
