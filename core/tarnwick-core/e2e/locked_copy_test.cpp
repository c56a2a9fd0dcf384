/*
 * Checks how locked copies are sealed, renewed and moved to another root key, and how the recovery
 * file is built from them, against a real engine database in a temporary folder. The helpers build
 * root keys, locked infos and received copies, and open a copy again, because two seals of one key
 * differ and only the opened bytes can be compared. SQL runs through the fixture's in_write, where
 * a returned error rolls the transaction back. Sealing needs two things set up together: the
 * locked info and cached root in the state, and the key record in the database.
 */
#include "core/tarnwick-core/e2e/locked_copy.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/platform/bytes.h"
#include "core/tarnwick-core/e2e/base64.h"
#include "core/tarnwick-core/e2e/kept_seal.h"
#include "core/tarnwick-core/e2e/key_id_text.h"
#include "core/tarnwick-core/e2e/recovery_file.h"
#include "core/tarnwick-core/e2e/state_store.h"
#include "core/tarnwick-core/engine.h"
#include "core/testing/file_bytes.h"
#include "core/testing/temp_dir.h"

namespace tw::core {
namespace {

namespace fs = std::filesystem;

std::string locked_test_hex(const KeyId& id) {
  std::string out;
  show_key_id(id, out);
  return out;
}

// An ASSERT macro returns without a value, which a function with a result cannot do. EXPECT
// therefore records the failure here, and an empty root key keeps the caller running.
RootKey locked_test_root() {
  auto root = make_root_key();
  EXPECT_TRUE(root.has_value());
  return root ? *root : RootKey{};
}

// The fill byte gives both the key and its id: 0x5a is 90 in decimal, so the default info holds 32
// bytes of 0x5a under the id "lk-90".
LockedInfo locked_test_info(const fs::path& folder, uint8_t fill = 0x5a) {
  LockedInfo info;
  info.key_id = "lk-" + std::to_string(fill);
  info.key.fill(fill);
  info.device_id = "dev-me";
  info.folder = folder;
  return info;
}

// A device with a stored key record under `root` whose root key it holds (the cache is where the
// key state finds a root whose id matches the record).
void locked_test_hold_root(E2eState& state, Connection& conn, const RootKey& root) {
  KeysRecord record;
  record.ring.root_key_id = root.id;
  record.ways.root_key_id = root.id;
  ASSERT_TRUE(store_keys_record(conn, record, false).has_value());
  // The root is cached only after the record is stored. A failed ASSERT leaves just this helper,
  // so the calling test goes on with whatever root was cached before.
  state.key_cache()->root = root;
}

// A received copy of `device`'s locked key `key`, sealed under `root`.
LockedCopy locked_test_received(const std::string& device, const RootKey& root, uint8_t key) {
  // The key is one byte repeated 32 times, so a test can recognise it by a single number. The key
  // id follows the device, "dev-b" giving "lk-dev-b", and the seal is tied to the name made from
  // that id.
  std::array<uint8_t, 32> bytes{};
  bytes.fill(key);
  const std::string key_id = "lk-" + device;
  auto sealed = seal_kept(root, locked_copy_name(key_id), bytes);
  EXPECT_TRUE(sealed.has_value());
  return LockedCopy{1, device, key_id, locked_test_hex(root.id), sealed ? base64_encode(*sealed) : ""};
}

std::string locked_test_json(const LockedCopy& copy) {
  std::string text;
  write_locked_copy_json(text, copy);
  return text;
}

// The locked key a copy holds, opened with `root`; nothing when it does not open.
std::optional<std::vector<uint8_t>> locked_test_open(const LockedCopy& copy, const RootKey& root) {
  // Text that does not decode and a seal that does not open both end as nothing, so comparing the
  // result with expected key bytes fails cleanly instead of reading a missing value.
  auto sealed = base64_decode_lenient(copy.sealed);
  if (!sealed) return std::nullopt;
  auto opened = open_kept(root, locked_copy_name(copy.key_id), *sealed);
  if (!opened) return std::nullopt;
  return std::vector<uint8_t>(opened->span().begin(), opened->span().end());
}

class LockedCopyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto e = Engine::open_at({dir_.path() / "data", std::string("dev-me")});
    ASSERT_TRUE(e.has_value()) << e.error().message;
    engine_.emplace(std::move(*e));
  }
  // Runs `f` in one write transaction and hands back its result. Lambdas passed here return
  // Result<void>, so they use EXPECT and early returns; ASSERT would not compile inside them.
  template <class F>
  auto in_write(F&& f) {
    return engine_->write([&](Connection& conn) { return f(conn); });
  }

  tw::testing::TempDir dir_;
  // Empty until SetUp has opened the engine. Members are destroyed in reverse order, so being
  // declared after dir_ makes the engine go before the folder it works in.
  std::optional<Engine> engine_;
  E2eState state_;
};

TEST_F(LockedCopyTest, NoTagAndNoCopyWithoutLockedInfoOrWithoutTheRoot) {
  const RootKey root = locked_test_root();
  auto r = in_write([&](Connection& conn) -> Result<void> {
    // No locked info, though the root is held.
    locked_test_hold_root(state_, conn, root);
    EXPECT_EQ(current_locked_tag(state_, conn).value(), std::nullopt);
    EXPECT_EQ(ensure_locked_copy(state_, conn).value(), std::nullopt);
    // Locked info, but the device is locked: a record whose root it does not hold.
    state_.set_locked_key(locked_test_info(dir_.path()));
    // Only the cached root is dropped. The record stored above stays, so the missing tag comes
    // from the root alone and not from a missing record.
    state_.key_cache()->root.reset();
    EXPECT_EQ(current_locked_tag(state_, conn).value(), std::nullopt);
    EXPECT_EQ(ensure_locked_copy(state_, conn).value(), std::nullopt);
    // Answering nothing must also store nothing, or a later call could find a copy that was never
    // sealed.
    EXPECT_EQ(sync_e2e_get(conn, e2e_key::kLockedCopy).value(), std::nullopt);
    return {};
  });
  ASSERT_TRUE(r.has_value()) << r.error().message;
}

TEST_F(LockedCopyTest, TheCopyIsSealedOncePerTagAndOpensToTheLockedKey) {
  const RootKey root = locked_test_root();
  state_.set_locked_key(locked_test_info(dir_.path()));
  auto r = in_write([&](Connection& conn) -> Result<void> {
    locked_test_hold_root(state_, conn, root);
    // The locked info is filled with 0x5a, hence "lk-90", followed by a colon and the hex root id.
    const std::string tag = "lk-90:" + locked_test_hex(root.id);
    EXPECT_EQ(current_locked_tag(state_, conn).value(), tag);

    const std::optional<LockedCopy> first = ensure_locked_copy(state_, conn).value();
    EXPECT_TRUE(first.has_value());
    if (!first) return {};
    EXPECT_EQ(first->v, 1);
    EXPECT_EQ(first->device, "dev-me");
    EXPECT_EQ(first->key_id, "lk-90");
    EXPECT_EQ(first->root, locked_test_hex(root.id));
    EXPECT_EQ(locked_test_open(*first, root), std::vector<uint8_t>(32, 0x5a));
    EXPECT_EQ(sync_e2e_get(conn, e2e_key::kLockedTag).value(), tag);
    // The stored text must be exactly the JSON of the answered copy, since the next call reads it
    // back instead of sealing.
    EXPECT_EQ(sync_e2e_get(conn, e2e_key::kLockedCopy).value(), locked_test_json(*first));

    // A fresh seal has a fresh nonce, so an equal text shows the stored copy was answered.
    EXPECT_EQ(ensure_locked_copy(state_, conn).value(), first);

    // A stored copy that no longer reads is sealed anew, both keys written again.
    EXPECT_TRUE(sync_e2e_put(conn, e2e_key::kLockedCopy, "{broken").has_value());
    // The stored tag still matches here, so only the unreadable text can cause the new seal. Key
    // and root are unchanged, yet the sealed text differs because of the fresh nonce.
    const std::optional<LockedCopy> again = ensure_locked_copy(state_, conn).value();
    EXPECT_TRUE(again.has_value() && again->sealed != first->sealed);
    // value_or keeps a missing copy from throwing; the comparison then fails as an ordinary
    // expectation.
    EXPECT_EQ(sync_e2e_get(conn, e2e_key::kLockedCopy).value(), locked_test_json(again.value_or(LockedCopy{})));
    EXPECT_EQ(sync_e2e_get(conn, e2e_key::kLockedTag).value(), tag);

    // A new root key is a new tag: the copy is made again under it.
    const RootKey next = locked_test_root();
    // This replaces both the stored record and the cached root, so only the part of the tag after
    // the colon changes. The locked key is the same, which is why the renewed copy must still open
    // to 0x5a bytes.
    locked_test_hold_root(state_, conn, next);
    const std::optional<LockedCopy> renewed = ensure_locked_copy(state_, conn).value();
    EXPECT_TRUE(renewed.has_value());
    if (!renewed) return {};
    EXPECT_EQ(renewed->root, locked_test_hex(next.id));
    EXPECT_EQ(locked_test_open(*renewed, next), std::vector<uint8_t>(32, 0x5a));
    EXPECT_EQ(sync_e2e_get(conn, e2e_key::kLockedTag).value(), "lk-90:" + locked_test_hex(next.id));
    return {};
  });
  ASSERT_TRUE(r.has_value()) << r.error().message;
}

// Each row stores one received copy, runs the rewrap and looks at what is left under that copy's
// key. The rows share device names, so every row has to be undone before the next one starts.
TEST_F(LockedCopyTest, RewrappingMovesGoodCopiesToTheNewRootAndDropsTheRest) {
  const RootKey old_root = locked_test_root();
  const RootKey new_root = locked_test_root();
  const RootKey other_root = locked_test_root();
  // Sealed properly first and spoiled afterwards, so everything but the base64 text is in order
  // and the decoding step alone decides.
  LockedCopy not_base64 = locked_test_received("dev-nb", old_root, 1);
  not_base64.sealed = "not*base64";
  struct Case {
    const char* name;
    // Used twice: as the end of the storage key and, when `active` is set, as an entry in the list
    // of active devices.
    std::string device;
    std::string stored;
    bool active;
    bool give_old_root;
    enum { Dropped, Kept, Moved } want;
  };
  const std::vector<Case> cases = {
      {"under the old root: sealed again", "dev-b", locked_test_json(locked_test_received("dev-b", old_root, 7)),
       true, true, Case::Moved},
      {"already under the new root: left as it is", "dev-c",
       locked_test_json(locked_test_received("dev-c", new_root, 8)), true, true, Case::Kept},
      {"already under the new root, no old root: left as it is", "dev-c",
       locked_test_json(locked_test_received("dev-c", new_root, 8)), true, false, Case::Kept},
      {"no old root given", "dev-b", locked_test_json(locked_test_received("dev-b", old_root, 7)), true, false,
       Case::Dropped},
      {"under another root", "dev-d", locked_test_json(locked_test_received("dev-d", other_root, 9)), true, true,
       Case::Dropped},
      {"this device's own id", "dev-me", locked_test_json(locked_test_received("dev-me", old_root, 2)), true,
       true, Case::Dropped},
      {"a device not active on the list", "dev-b", locked_test_json(locked_test_received("dev-b", old_root, 7)),
       false, true, Case::Dropped},
      {"does not read", "dev-b", "{\"v\":1}", true, true, Case::Dropped},
      {"not base64", "dev-nb", locked_test_json(not_base64), true, true, Case::Dropped},
      {"does not open with the old root (named for another key)", "dev-b",
       [&] {
         // The key was sealed under the name for "lk-dev-b". With the id changed to "lk-other" the
         // copy still reads and names the old root, but it is opened under a different name and
         // fails.
         LockedCopy c = locked_test_received("dev-b", old_root, 7);
         c.key_id = "lk-other";
         return locked_test_json(c);
       }(),
       true, true, Case::Dropped},
  };
  for (const Case& c : cases) {
    auto r = in_write([&](Connection& conn) -> Result<void> {
      const std::string key = std::string(e2e_key::kLockedCopyOfPrefix) + c.device;
      EXPECT_TRUE(sync_e2e_put(conn, key, c.stored).has_value());
      // The device's own copy lives under the bare key, outside the prefix of the received ones.
      // Its text is no valid copy, so it survives only if the rewrap leaves that key alone.
      EXPECT_TRUE(sync_e2e_put(conn, e2e_key::kLockedCopy, "own copy stays").has_value());
      // The row for this device's own id lists "dev-me" twice, so that copy is dropped for being
      // its own and not for being inactive.
      const std::vector<std::string> active =
          c.active ? std::vector<std::string>{"dev-me", c.device} : std::vector<std::string>{"dev-me"};
      auto done = rewrap_locked_copies(conn, "dev-me", active, c.give_old_root ? &old_root : nullptr, new_root);
      EXPECT_TRUE(done.has_value()) << c.name;
      const std::optional<std::string> after = sync_e2e_get(conn, key).value();
      EXPECT_EQ(sync_e2e_get(conn, e2e_key::kLockedCopy).value(), "own copy stays") << c.name;
      switch (c.want) {
        case Case::Dropped:
          EXPECT_EQ(after, std::nullopt) << c.name;
          break;
        case Case::Kept:
          // Equal text means the copy was not sealed again, as a new seal would carry another
          // nonce.
          EXPECT_EQ(after, c.stored) << c.name;
          break;
        case Case::Moved: {
          EXPECT_TRUE(after.has_value()) << c.name;
          auto moved = parse_locked_copy_json(after.value_or(""));
          EXPECT_TRUE(moved.has_value()) << c.name;
          if (!moved) break;
          const LockedCopy before = parse_locked_copy_json(c.stored).value();
          EXPECT_EQ(moved->root, locked_test_hex(new_root.id)) << c.name;
          EXPECT_EQ(moved->device, before.device) << c.name;
          EXPECT_EQ(moved->key_id, before.key_id) << c.name;
          // The only Moved row was sealed with key byte 7. Another Moved row with a different byte
          // would need its own expected value here.
          EXPECT_EQ(locked_test_open(*moved, new_root), std::vector<uint8_t>(32, 7)) << c.name;
          break;
        }
      }
      return fail(EngineError{});  // roll back: each case starts from an empty table
    });
    // The lambda ends in an error on purpose, so a failed result is the expected outcome and shows
    // that nothing was committed.
    EXPECT_FALSE(r.has_value());
  }
}

TEST_F(LockedCopyTest, TheRecoveryFileFollowsTheStoredRecordAndCopies) {
  const RootKey root = locked_test_root();
  const fs::path data = dir_.path() / "data";
  const fs::path info_folder = dir_.path() / "info-folder";
  state_.add_folder(data);
  // This folder is never passed to add_folder; it is reached only through the locked info.
  state_.set_locked_key(locked_test_info(info_folder));
  const fs::path file = data / kRecoveryFileName;
  tw::testing::write_file(file, "left from before");
  tw::testing::write_file(info_folder / kRecoveryFileName, "left from before");

  // No record: the file goes from every folder, the locked info's data folder included.
  auto r = in_write([&](Connection& conn) { return write_recovery_files(state_, conn); });
  ASSERT_TRUE(r.has_value()) << r.error().message;
  EXPECT_FALSE(fs::exists(file));
  EXPECT_FALSE(fs::exists(info_folder / kRecoveryFileName));

  // Declared outside the lambda because the file is compared with it after the transaction has
  // ended.
  KeysRecord record;
  r = in_write([&](Connection& conn) -> Result<void> {
    locked_test_hold_root(state_, conn, root);
    record = load_keys_record(conn).value().value();
    // An older copy of this device and two copies from one other device.
    EXPECT_TRUE(sync_e2e_put(conn, "locked_copy:dev-me", locked_test_json(locked_test_received("dev-me", root, 3)))
                    .has_value());
    EXPECT_TRUE(sync_e2e_put(conn, "locked_copy:dev-p", locked_test_json(locked_test_received("dev-p", root, 4)))
                    .has_value());
    // The copy names "dev-p" but is stored under the key of "dev-q". It must be left out, so the
    // file ends up with two copies, not three.
    LockedCopy misfiled = locked_test_received("dev-p", root, 5);
    EXPECT_TRUE(sync_e2e_put(conn, "locked_copy:dev-q", locked_test_json(misfiled)).has_value());
    return write_recovery_files(state_, conn);
  });
  ASSERT_TRUE(r.has_value()) << r.error().message;
  const std::string text = tw::testing::read_file(file);
  EXPECT_EQ(tw::testing::read_file(info_folder / kRecoveryFileName), text);
  auto read = read_recovery_file(platform::as_bytes(text));
  ASSERT_TRUE(read.has_value()) << text;
  EXPECT_EQ(read->record, record);
  ASSERT_EQ(read->locked.size(), 2u) << text;
  // The stored copy for "dev-me" holds key byte 3. Finding 0x5a below shows that the copy sealed
  // from the current locked info took its place.
  EXPECT_EQ(read->locked[0].device, "dev-me");
  EXPECT_EQ(locked_test_open(read->locked[0], root), std::vector<uint8_t>(32, 0x5a));  // the current copy
  EXPECT_EQ(read->locked[1].device, "dev-p");
  EXPECT_EQ(locked_test_open(read->locked[1], root), std::vector<uint8_t>(32, 4));
  // Building the text again from the parsed parts must give the same bytes, so nothing was lost or
  // reordered in reading.
  EXPECT_EQ(text, recovery_file_text(record, read->locked));

  // Unchanged state: the file is not written again.
  const auto old_time = fs::last_write_time(file) - std::chrono::hours(3);
  // Setting the time three hours back makes a rewrite visible even where file times are coarse.
  fs::last_write_time(file, old_time);
  r = in_write([&](Connection& conn) { return write_recovery_files(state_, conn); });
  ASSERT_TRUE(r.has_value()) << r.error().message;
  EXPECT_EQ(fs::last_write_time(file), old_time);
}

TEST_F(LockedCopyTest, WithoutLockedInfoTheRecoveryFileHoldsOnlyReceivedCopies) {
  const RootKey root = locked_test_root();
  const fs::path data = dir_.path() / "data";
  state_.add_folder(data);
  state_.add_folder(data);  // an equal path is listed once
  auto r = in_write([&](Connection& conn) -> Result<void> {
    // A stored record is needed even without locked info, since without one the recovery file is
    // removed.
    locked_test_hold_root(state_, conn, root);
    EXPECT_TRUE(sync_e2e_put(conn, "locked_copy:dev-p", locked_test_json(locked_test_received("dev-p", root, 4)))
                    .has_value());
    return write_recovery_files(state_, conn);
  });
  ASSERT_TRUE(r.has_value()) << r.error().message;
  EXPECT_EQ(state_.folders().size(), 1u);
  const std::string text = tw::testing::read_file(data / kRecoveryFileName);
  auto read = read_recovery_file(platform::as_bytes(text));
  ASSERT_TRUE(read.has_value()) << text;
  ASSERT_EQ(read->locked.size(), 1u);
  EXPECT_EQ(read->locked[0].device, "dev-p");
}

}  // namespace
}  // namespace tw::core
