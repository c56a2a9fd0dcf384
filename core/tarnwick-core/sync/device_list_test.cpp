/*
 * Exercises the hash-chained device list through real engines: taking in pulled entries, building
 * new ones, halting on removals and offering the list head for pairing. Each simulated device has
 * its own folder, engine and signing key, and entries pass between devices as plain vectors,
 * standing in for the cloud. The fixture's devices start with empty lists; most tests first let A
 * build the root and add B and C, then feed those entries to another device. Checks look at the
 * returned refusal as well as at stored rows and sync state, because a refused pull can still have
 * kept its earlier entries.
 */
#include "core/tarnwick-core/sync/device_list.h"

#include <gtest/gtest.h>

#include <functional>

#include "core/platform/environment.h"
#include "core/tarnwick-core/e2e/base64.h"
#include "core/tarnwick-core/engine.h"
#include "core/tarnwick-core/storage/storage_error.h"
#include "core/tarnwick-core/sync/pairing.h"
#include "core/tarnwick-core/sync/signer.h"
#include "core/tarnwick-core/sync/state.h"
#include "core/tarnwick-core/sync/tables.h"
#include "core/testing/temp_dir.h"

namespace tw::core::sync {
namespace {

constexpr std::string_view kListBase = "base-devlist";

std::string devlist_key(const DeviceSigner& signer) { return base64_encode(signer.public_key()); }

// One device's engine on its own folder, with the sync tables set up for kListBase.
struct ListDevice {
  // The parameter is moved into the member of the same name, so the body must read this->id; the
  // bare name is the emptied parameter. The tables are made before the base is stored and before
  // open_side reports which schema holds the inbox, which later SQL puts in front of sync_inbox.
  ListDevice(const tw::testing::TempDir& dir, std::string id) : id(std::move(id)) {
    auto opened = Engine::open_at({dir / this->id, this->id});
    EXPECT_TRUE(opened) << opened.error().text();
    engine.emplace(std::move(*opened));
    run([this](Connection& c) -> Result<void> {
      if (auto made = create_sync_tables(c); !made) return made;
      if (auto set = sync_state_set(c, SyncStateKey::kBase, kListBase); !set) return set;
      auto opened = open_side(c);
      if (!opened) return fail(std::move(opened.error()));
      side = std::string(*opened);
      return {};
    });
  }
  // ASSERT_TRUE returns from this helper alone, so after a failed write the test is marked failed
  // but its body goes on with the next statement.
  void run(const std::function<Result<void>(Connection&)>& f) {
    auto done = engine->write(f);
    ASSERT_TRUE(done) << done.error().text();
  }
  DeviceList list() {
    auto got = engine->read([](Connection& c) { return load_device_list(c); });
    EXPECT_TRUE(got) << got.error().text();
    return got.value_or(DeviceList{});
  }
  // A missing key is nullopt, while a failed read gives the text "<error>", so a test expecting an
  // unset key cannot pass because the read broke.
  std::optional<std::string> state(SyncStateKey key) {
    auto got = engine->read([&](Connection& c) { return sync_state_get(c, key); });
    EXPECT_TRUE(got) << got.error().text();
    return got.value_or("<error>");
  }
  // The result has two layers. An outer error means the write itself failed; an inner value is a
  // refusal, naming the place and the reason, and nullopt means nothing was refused. A refusal
  // travels as a success, which is why entries taken before it stay stored.
  Result<std::optional<DeviceListRefusal>> take(std::vector<DeviceEntry> entries) {
    return engine->write([&](Connection& c) { return take_in_device_entries(c, kListBase, id, entries); });
  }
  // Builds as this device, with the fixed time 500 so tests can compare it. Passing another signer
  // in with lets a test sign under this id with a key that is not its own.
  Result<DeviceEntry> build(DeviceOp op, std::string_view device, std::optional<std::string> key, bool keep,
                            const DeviceSigner* with = nullptr) {
    return engine->write([&](Connection& c) {
      return build_device_list_entry(c, kListBase, id, with ? *with : signer, op, device, std::move(key), keep, 500);
    });
  }
  // A failed read yields -1, which no count(*) can return, so it never matches an expected number,
  // zero included.
  int64_t count(std::string_view sql) {
    auto got = engine->read([&](Connection& c) { return count_rows(c, sql); });
    EXPECT_TRUE(got) << got.error().text();
    return got.value_or(-1);
  }

  std::string id;
  std::string side;  // where the waiting lines are kept
  // A fresh key pair is generated per device, so signatures by A, B and C are told apart. The
  // engine below is optional because it can be opened only once the constructor body has the id
  // and folder.
  Ed25519Signer signer = Ed25519Signer::generate().value();
  std::optional<Engine> engine;
};

class DeviceListTest : public ::testing::Test {
 protected:
  // A's list: the root A kept, then B and C added by A, each taken back as the box would.
  std::vector<DeviceEntry> account_of_three() {
    // Places 1, 2 and 3 of the chain. The root is written by the build itself because keep is
    // true. The additions of B and C are built without keep, so A has to take each one in before
    // the next build; otherwise C's entry would be chained to the root instead of to B's.
    std::vector<DeviceEntry> out{a_.build(DeviceOp::Add, "A", devlist_key(a_.signer), true).value()};
    for (ListDevice* d : {&b_, &c_}) {
      auto add = a_.build(DeviceOp::Add, d->id, devlist_key(d->signer), false);
      EXPECT_TRUE(add) << add.error().text();
      EXPECT_EQ(a_.take({*add}).value(), std::nullopt);
      out.push_back(*add);
    }
    return out;
  }

  // The order of these members matters: they are built from top to bottom and destroyed in
  // reverse. The folder has to exist before the environment variable and the engines use its path,
  // and the variable has to be set before the first engine opens.
  tw::testing::TempDir dir_;
  platform::ScopedEnvVar credentials_{"XDG_DATA_HOME", (dir_ / "xdg").string()};
  ListDevice a_{dir_, "A"};
  ListDevice b_{dir_, "B"};
  ListDevice c_{dir_, "C"};
};

TEST_F(DeviceListTest, EntriesPulledOutOfOrderAreStoredInOrder) {
  const std::vector<DeviceEntry> three = account_of_three();
  EXPECT_EQ(a_.state(SyncStateKey::kAnchor), three[0].hash) << "the kept root is what A trusts";
  // The anchor is the root hash B will accept. With it set first, the pull below also shows that a
  // matching root passes; a mismatch is refused as wrongAnchor in a later test.
  b_.run([&](Connection& c) { return sync_state_set(c, SyncStateKey::kAnchor, three[0].hash); });

  EXPECT_EQ(b_.take({three[2], three[0], three[1]}).value(), std::nullopt);
  const DeviceList held = b_.list();
  EXPECT_EQ(held.entries, three);
  EXPECT_EQ(held, a_.list()) << "both devices hold the same list";
  // Joins the places in rowid order. The pull delivered them as 3, 1, 2, so "1,2,3" shows they
  // were sorted before being stored, since each entry needs the one before it.
  auto order = b_.engine->read([](Connection& c) -> Result<std::string> {
    auto st = prepare_cached(c, "SELECT group_concat(i, ',') FROM (SELECT i FROM main.sync_devlist ORDER BY rowid)");
    if (!st) return fail(std::move(st.error()));
    return mapped(query_row(*st, {}, column<std::string>(0)));
  });
  EXPECT_EQ(order.value_or(""), "1,2,3");

  EXPECT_EQ(b_.take(three).value(), std::nullopt) << "entries already held are passed over";
  EXPECT_EQ(b_.count("SELECT count(*) FROM main.sync_devlist"), 3);
  EXPECT_EQ(b_.take({}).value(), std::nullopt);
}

TEST_F(DeviceListTest, AnEmptyPullReadsNothing) {
  tw::testing::TempDir bare_dir;
  // Opened directly instead of as a ListDevice, so neither create_sync_tables nor a base has been
  // set up by the test. The empty pull has to return before it needs either.
  auto bare = Engine::open_at({bare_dir / "bare", std::string("Z")});
  ASSERT_TRUE(bare);
  auto none = bare->write([](Connection& c) { return take_in_device_entries(c, kListBase, "Z", {}); });
  ASSERT_TRUE(none) << "no table is read for an empty pull: " << none.error().text();
  EXPECT_EQ(*none, std::nullopt);
}

TEST_F(DeviceListTest, ARefusalKeepsWhatCameBeforeAndLooksNoFurther) {
  const std::vector<DeviceEntry> three = account_of_three();
  DeviceEntry forged = three[1];
  forged.at += 1;  // same i, another hash
  // Sealed after the time was changed, so the entry is consistent in itself and fails only because
  // of who signed it. At place 2 B's list holds just A; C joins at place 3.
  ASSERT_TRUE(seal_device_list_entry(kListBase, c_.signer, forged));
  DeviceEntry gap = three[2];
  gap.i = 9;  // would be deviceListGap, were it looked at

  auto refused = b_.take({three[0], forged, gap});
  ASSERT_TRUE(refused) << refused.error().text();
  EXPECT_EQ(*refused, (DeviceListRefusal{2, "badSignature"})) << "signed by C, who is not on B's list yet";
  EXPECT_EQ(b_.list().entries, std::vector<DeviceEntry>{three[0]}) << "the first entry stays";

  ASSERT_EQ(b_.take({three[1]}).value(), std::nullopt);
  // The same forged entry now gets another reason: place 2 is already held with a different hash,
  // which is a fork. The gap behind it is still not reported, since taking in stops at the first
  // refusal.
  EXPECT_EQ(b_.take({forged, gap}).value(), (DeviceListRefusal{2, "deviceListFork"}));
  EXPECT_EQ(b_.count("SELECT count(*) FROM main.sync_devlist"), 2);

  DeviceEntry bad_root = three[0];
  // Places start at 1, so 0 is malformed. The refusal reports the entry's own place, here 0.
  bad_root.i = 0;
  EXPECT_EQ(c_.take({bad_root}).value(), (DeviceListRefusal{0, "badEntry"}));
  // The anchor now differs from the root's hash, so an otherwise valid root is refused at place 1
  // and C stores nothing.
  c_.run([&](Connection& c) { return sync_state_set(c, SyncStateKey::kAnchor, std::string(64, '0')); });
  EXPECT_EQ(c_.take({three[0]}).value(), (DeviceListRefusal{1, "wrongAnchor"}));
  EXPECT_EQ(c_.count("SELECT count(*) FROM main.sync_devlist"), 0);
}

TEST_F(DeviceListTest, ARemovalOfThisDeviceHaltsIt) {
  std::vector<DeviceEntry> entries = account_of_three();
  c_.run([](Connection& c) { return sync_peer_set(c, "C", 12, std::string(64, '1')); });
  auto remove = a_.build(DeviceOp::Remove, "C", std::nullopt, false);
  ASSERT_TRUE(remove) << remove.error().text();
  entries.push_back(*remove);
  EXPECT_EQ(c_.take(entries).value(), std::nullopt);
  EXPECT_EQ(c_.state(SyncStateKey::kHalted), "removed") << "no line numbers are compared for this device";
  EXPECT_TRUE(c_.list().devices.at("C").removed);
}

TEST_F(DeviceListTest, ARemovalComparesWhatThisDeviceHoldsOfTheRemovedOne) {
  const std::string line5(64, '5');
  struct Case {
    const char* name;
    std::optional<std::pair<int64_t, std::string>> held;  // what B holds of C
    uint64_t upto;
    std::string upto_hash;
    std::optional<std::string> halted;
  };
  const Case cases[] = {
      {"held up to 7, removed up to 5", std::pair<int64_t, std::string>(7, std::string(64, '7')), 5, line5,
       std::string("removedAhead")},
      {"held 5 with the same hash", std::pair<int64_t, std::string>(5, line5), 5, line5, std::nullopt},
      {"held 5 with another hash", std::pair<int64_t, std::string>(5, std::string(64, '6')), 5, line5,
       std::string("removedAhead")},
      {"held up to 3", std::pair<int64_t, std::string>(3, std::string(64, '3')), 5, line5, std::nullopt},
      {"never heard from, upto 0 at its genesis", std::nullopt, 0, genesis_hash(kListBase, "C"), std::nullopt},
      {"never heard from, upto 0 at another hash", std::nullopt, 0, line5, std::string("removedAhead")},
  };
  for (const Case& c : cases) {
    // New folders and engines per case, because a halt or a stored list left by one case would
    // decide the next.
    tw::testing::TempDir dir;
    ListDevice a(dir, "A"), b(dir, "B"), gone(dir, "C");
    std::vector<DeviceEntry> entries{a.build(DeviceOp::Add, "A", devlist_key(a.signer), true).value()};
    entries.push_back(a.build(DeviceOp::Add, "C", devlist_key(gone.signer), false).value());
    ASSERT_EQ(a.take({entries[1]}).value(), std::nullopt);
    DeviceList list = a.list();
    // Made with the lower-level function because build derives upto from what A holds of C,
    // whereas each case must choose upto and its hash freely. A's list has to contain C already,
    // hence the take above.
    entries.push_back(next_device_list_entry(list, kListBase, a.signer, DeviceOp::Remove, "C", std::nullopt,
                                             std::pair<uint64_t, std::string>(c.upto, c.upto_hash), "A", 600)
                          .value());
    b.run([&](Connection& conn) -> Result<void> {
      if (c.held) {
        if (auto set = sync_peer_set(conn, "C", c.held->first, c.held->second); !set) return set;
      }
      for (int n = 4; n <= 7; ++n) {
        auto put = run_cached(
            conn, fmt::format("INSERT INTO {}.sync_inbox (device, n, line) VALUES ('C', ?1, '{{}}')", b.side), {n});
        if (!put) return fail(std::move(put.error()));
      }
      return {};
    });
    EXPECT_EQ(b.take(entries).value(), std::nullopt) << c.name;
    EXPECT_EQ(b.state(SyncStateKey::kHalted), c.halted) << c.name;
    EXPECT_EQ(b.count(fmt::format("SELECT count(*) FROM {}.sync_inbox WHERE n > {}", b.side, c.upto)), 0)
        << c.name << ": waiting lines beyond the removal are dropped";
    EXPECT_EQ(b.count(fmt::format("SELECT count(*) FROM {}.sync_inbox", b.side)), c.upto >= 5 ? 2 : 0) << c.name;
  }
}

TEST_F(DeviceListTest, BuildingStartsTheListAtItsGenesisAndKeepsOnlyTheRoot) {
  auto root = a_.build(DeviceOp::Add, "A", devlist_key(a_.signer), false);
  ASSERT_TRUE(root) << root.error().text();
  EXPECT_EQ(root->i, 1u);
  EXPECT_EQ(root->prev, device_list_genesis(kListBase));
  EXPECT_EQ(root->by, "A");
  EXPECT_EQ(root->at, 500);
  EXPECT_EQ(a_.count("SELECT count(*) FROM main.sync_devlist"), 0) << "without keep nothing is written";
  EXPECT_EQ(a_.state(SyncStateKey::kAnchor), std::nullopt);

  // An empty list checks no key: any signer may start it.
  ASSERT_TRUE(a_.build(DeviceOp::Add, "A", devlist_key(a_.signer), true));
  EXPECT_EQ(a_.count("SELECT count(*) FROM main.sync_devlist"), 1);

  // The same addition succeeds in account_of_three, so keep is the sole reason for the error:
  // later entries must be taken in from a pull, not stored by the builder.
  auto again = a_.build(DeviceOp::Add, "B", devlist_key(b_.signer), true);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().code, ErrorCode::Internal);
  EXPECT_EQ(again.error().message, kOnlyRootKeptMessage);
  EXPECT_EQ(a_.count("SELECT count(*) FROM main.sync_devlist"), 1) << "nothing written";

  // The signer is the listed one, so the key check passes and the refusal comes from the list
  // rules: A is already on the list and cannot be added again, even with a new key.
  auto twice = a_.build(DeviceOp::Add, "A", devlist_key(b_.signer), false);
  ASSERT_FALSE(twice);
  EXPECT_EQ(twice.error().code, ErrorCode::Refused);
  EXPECT_EQ(twice.error().message, "The device list did not take the change: badEntry.");
  EXPECT_EQ(twice.error().fix, kListRefusedFix);
}

TEST_F(DeviceListTest, BuildingWithAKeyTheListDoesNotHoldWritesNothing) {
  account_of_three();
  a_.run([](Connection& c) { return sync_peer_set(c, "C", 4, std::string(64, '4')); });
  const Ed25519Signer other = Ed25519Signer::generate().value();
  const std::string anchor_before = a_.state(SyncStateKey::kAnchor).value_or("");
  struct Case {
    const char* name;
    ListDevice* device;
    const DeviceSigner* signer;
  };
  const Case cases[] = {
      {"another key for this device", &a_, &other},
      {"a device not on the list", nullptr, &other},
  };
  for (const Case& c : cases) {
    // The build helper always passes its device's own id, so the unlisted "Z" needs a direct call.
    // Both cases ask for a removal that the right key could make, leaving the key as the one thing
    // wrong.
    auto got = c.device ? a_.build(DeviceOp::Remove, "C", std::nullopt, false, c.signer)
                        : a_.engine->write([&](Connection& conn) {
                            return build_device_list_entry(conn, kListBase, "Z", *c.signer, DeviceOp::Remove, "C",
                                                           std::nullopt, false, 1);
                          });
    ASSERT_FALSE(got) << c.name;
    EXPECT_EQ(got.error().code, ErrorCode::NotAllowed) << c.name;
    EXPECT_EQ(got.error().message, "This device signs with a key the account does not list for it.") << c.name;
    EXPECT_EQ(got.error().fix, kUnlistedKeyFix) << c.name;
  }
  EXPECT_EQ(a_.count("SELECT count(*) FROM main.sync_devlist"), 3);
  EXPECT_EQ(a_.state(SyncStateKey::kAnchor), anchor_before);

  auto remove = a_.build(DeviceOp::Remove, "C", std::nullopt, false);
  ASSERT_TRUE(remove) << remove.error().text();
  EXPECT_EQ(remove->upto, 4u) << "upto is what this device holds of the removed one";
  EXPECT_EQ(remove->upto_hash, std::string(64, '4'));
  // B takes in A's list and builds its own removal inside one write, so the builder sees entries
  // stored moments earlier in the same call. A listed device may remove itself.
  auto leave = b_.engine->write([&](Connection& c) -> Result<DeviceEntry> {
    if (auto taken = take_in_device_entries(c, kListBase, "B", a_.list().entries); !taken) {
      return fail(std::move(taken.error()));
    }
    return build_device_list_entry(c, kListBase, "B", b_.signer, DeviceOp::Remove, "B", std::nullopt, false, 7);
  });
  ASSERT_TRUE(leave) << leave.error().text();
  EXPECT_EQ(leave->upto, 0u) << "B holds no line of its own yet";
  EXPECT_EQ(leave->upto_hash, genesis_hash(kListBase, "B"));
}

TEST_F(DeviceListTest, AStoredEntryThatDoesNotReadFailsTheLoad) {
  a_.run([](Connection& c) -> Result<void> {
    // Put in by SQL to get the cut-off JSON past the normal intake. Loading has to fail as a whole
    // instead of skipping the row, since a list with an entry left out would no longer chain.
    auto put = run_cached(c, "INSERT INTO main.sync_devlist (i, entry) VALUES (1, '{\"i\":')");
    if (!put) return fail(std::move(put.error()));
    return {};
  });
  auto got = a_.engine->read([](Connection& c) { return load_device_list(c); });
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().code, ErrorCode::Internal);
  EXPECT_NE(got.error().message.find("A stored JSON document could not be read"), std::string::npos)
      << got.error().message;
}

TEST_F(DeviceListTest, ThePairingHelloCarriesThisDevicesListHead) {
  // Asked for while the list is still empty, so the head is 0 and its hash is the genesis. The
  // second hello, after three entries, must show place 3 and a new nonce.
  auto before = a_.engine->pair_hello(a_.signer);
  ASSERT_TRUE(before) << before.error().text();
  EXPECT_EQ(before->device, "A");
  EXPECT_EQ(before->key, devlist_key(a_.signer));
  EXPECT_EQ(before->base, kListBase);
  EXPECT_EQ(before->head, 0u);
  EXPECT_EQ(before->head_hash, device_list_genesis(kListBase));

  const std::vector<DeviceEntry> three = account_of_three();
  auto hello = a_.engine->pair_hello(a_.signer);
  ASSERT_TRUE(hello) << hello.error().text();
  EXPECT_EQ(hello->anchor, three[0].hash);
  EXPECT_EQ(hello->head, 3u);
  EXPECT_EQ(hello->head_hash, three[2].hash);
  EXPECT_NE(hello->nonce, before->nonce);

  // The code both people compare, from B's start and A's hello.
  auto start = start_pairing("D", devlist_key(b_.signer));
  ASSERT_TRUE(start);
  // Both sides work the code out separately, so equal inputs have to give the same six characters;
  // the second call below checks that.
  const auto code = pairing_code(*start, *hello, start->reveal);
  ASSERT_TRUE(code);
  EXPECT_EQ(code->size(), 6u);
  EXPECT_EQ(pairing_code(*start, *hello, start->reveal), code);
}

}  // namespace
}  // namespace tw::core::sync
