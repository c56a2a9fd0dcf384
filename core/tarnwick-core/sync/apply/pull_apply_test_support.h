// Several real engines of one account around the in-memory box, for the tests of the pull's
// transaction and of convergence: each device has its own data folder and signing key, all of
// them hold the same device list (the first device is its root), and a round is the cloud
// client's work for one device: push its lines, then pull pages until the box has no more.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/tarnwick-core/commands/command.h"
#include "core/tarnwick-core/e2e/base64.h"
#include "core/tarnwick-core/engine.h"
#include "core/tarnwick-core/locked/locked_test_support.h"
#include "core/tarnwick-core/privacy/actor.h"
#include "core/tarnwick-core/storage/sqlite.h"
#include "core/tarnwick-core/sync/apply/pull_apply.h"
#include "core/tarnwick-core/sync/apply/pull_store.h"
#include "core/tarnwick-core/sync/device_list.h"
#include "core/tarnwick-core/sync/line_hash.h"
#include "core/tarnwick-core/sync/push.h"
#include "core/tarnwick-core/sync/signer.h"
#include "core/tarnwick-core/sync/state.h"
#include "core/tarnwick-core/sync/tables.h"
#include "core/tarnwick-core/write/batch_write.h"
#include "core/testing/fake_cloud/fake_box.h"

namespace tw::core::sync_test {

inline constexpr std::string_view kAccountBase = "B1";

struct AccountDevice {
  std::string id;
  Ed25519Signer signer;
  std::optional<Engine> engine;
};

class SyncAccountTest : public ::testing::Test {
 protected:
  void TearDown() override {
    for (auto& [id, device] : devices_) device->engine.reset();
  }

  std::filesystem::path folder_of(std::string_view id) const { return sandbox_.dir() / "devices" / std::string(id); }

  // Opens one engine per id on a fresh folder and sets sync up in one account: the first id is
  // the device list's root and adds the others; every folder gets the same list.
  void make_devices(std::initializer_list<const char*> ids) {
    std::vector<sync::DeviceEntry> entries;
    std::optional<std::string> anchor;
    for (const char* id : ids) {
      auto signer = Ed25519Signer::generate();
      ASSERT_TRUE(signer) << signer.error().text();
      auto device = std::make_unique<AccountDevice>(AccountDevice{id, std::move(*signer), std::nullopt});
      order_.push_back(id);
      devices_.emplace(id, std::move(device));
      ASSERT_NO_FATAL_FAILURE(reopen(id));
    }
    AccountDevice& root = *devices_.at(order_.front());
    auto built = root.engine->write([&](Connection& c) -> Result<void> {
      if (auto r = start_sync_state(c); !r) return r;
      for (const std::string& id : order_) {
        auto entry = sync::build_device_list_entry(c, kAccountBase, root.id, root.signer, sync::DeviceOp::Add, id,
                                                   base64_encode(devices_.at(id)->signer.public_key()),
                                                   id == root.id, 1'000 + static_cast<int64_t>(entries.size()));
        if (!entry) return fail(std::move(entry.error()));
        if (id != root.id) {
          if (auto r = sync::store_device_entry(c, *entry); !r) return r;
        }
        entries.push_back(std::move(*entry));
      }
      auto a = sync::sync_state_get(c, sync::SyncStateKey::kAnchor);
      if (!a) return fail(std::move(a.error()));
      anchor = *a;
      return skip_first_start_lines(*root.engine, c);
    });
    ASSERT_TRUE(built) << built.error().text();
    ASSERT_TRUE(anchor);
    for (size_t k = 1; k < order_.size(); ++k) {
      Engine& e = engine(order_[k]);
      auto r = e.write([&](Connection& c) -> Result<void> {
        if (auto x = start_sync_state(c); !x) return x;
        for (const auto& entry : entries) {
          if (auto x = sync::store_device_entry(c, entry); !x) return x;
        }
        if (auto x = sync::sync_state_set(c, sync::SyncStateKey::kAnchor, *anchor); !x) return x;
        return skip_first_start_lines(e, c);
      });
      ASSERT_TRUE(r) << r.error().text();
    }
    box_.set_device_list(entries);
  }

  // Closes and opens the device's engine on its folder again.
  void reopen(std::string_view id) {
    AccountDevice& device = *devices_.at(std::string(id));
    device.engine.reset();
    auto e = Engine::open_at({folder_of(id), device.id});
    ASSERT_TRUE(e) << e.error().text();
    device.engine.emplace(std::move(*e));
  }

  Engine& engine(std::string_view id) { return *devices_.at(std::string(id))->engine; }
  const sync::DeviceSigner& signer(std::string_view id) { return devices_.at(std::string(id))->signer; }

  // The commands as JSON texts, applied by the person on that device as one batch.
  void apply_on(std::string_view id, std::initializer_list<std::string_view> texts) {
    std::vector<Command> commands;
    for (std::string_view text : texts) {
      auto command = command_from_text(text);
      ASSERT_TRUE(command) << text << ": " << command.error().text();
      commands.push_back(std::move(*command));
    }
    auto r = apply_commands(engine(id), Actor::user(std::string(id)), std::nullopt, std::move(commands));
    ASSERT_TRUE(r) << r.error().text();
  }

  void push(std::string_view id) {
    auto batch = sync::sync_push_prepare(engine(id), signer(id), 500);
    ASSERT_TRUE(batch) << id << ": " << batch.error().text();
    if (batch->lines.empty()) return;
    auto answer = box_.push(*batch);
    ASSERT_TRUE(answer.ok) << id << ": " << answer.error.value_or("?");
    auto status = sync::sync_push_answer(engine(id), answer);
    ASSERT_TRUE(status) << status.error().text();
  }

  // Pulls pages of at most `limit` lines until the box has no more; the summaries of the pages.
  std::vector<sync::PullSummary> pull(std::string_view id, uint32_t limit = 500) {
    std::vector<sync::PullSummary> out;
    for (int page = 0; page < 1000; ++page) {
      auto request = sync::sync_pull_request(engine(id), limit);
      EXPECT_TRUE(request) << id << ": " << request.error().text();
      if (!request) break;
      auto answer = box_.pull(*request);
      auto summary = sync::sync_pull_store(engine(id), answer);
      EXPECT_TRUE(summary) << id << ": " << summary.error().text();
      if (!summary) break;
      out.push_back(std::move(*summary));
      if (!answer.ok || !answer.more) break;
    }
    return out;
  }

  // One round of the cloud client for the device: its lines out, then everything new in.
  void round(std::string_view id) {
    ASSERT_NO_FATAL_FAILURE(push(id));
    pull(id);
  }

  // The rows of `sql` (one text column) joined by newlines, on the device's reader.
  std::string rows(std::string_view id, std::string_view sql) {
    auto r = engine(id).read([&](Connection& c) -> Result<std::string> {
      auto st = prepare_sql(c, sql);
      if (!st) return fail(EngineError::make(ErrorCode::Storage, st.error().text, ""));
      auto got = query_rows(*st, {}, column<std::string>(0));
      if (!got) return fail(EngineError::make(ErrorCode::Storage, got.error().text, ""));
      std::string out;
      for (auto& row : *got) out += row + "\n";
      return out;
    });
    EXPECT_TRUE(r) << sql << ": " << r.error().text();
    return r.value_or("");
  }
  std::optional<std::string> state(std::string_view id, sync::SyncStateKey key) {
    auto v = engine(id).read([&](Connection& c) { return sync::sync_state_get(c, key); });
    EXPECT_TRUE(v) << v.error().text();
    return v.value_or(std::nullopt);
  }
  void set_state(std::string_view id, sync::SyncStateKey key, std::string_view value) {
    auto r = engine(id).write([&](Connection& c) { return sync::sync_state_set(c, key, value); });
    ASSERT_TRUE(r) << r.error().text();
  }

  // What the person sees of the data, for comparing devices: collections, properties, entries,
  // values and documents' texts, each with its key fields.
  std::string data_of(std::string_view id) {
    return rows(id, "SELECT 'c ' || id || ' ' || name || ' ' || COALESCE(deleted_at, '-') FROM main.collection "
                    "ORDER BY id") +
           rows(id, "SELECT 'p ' || id || ' ' || collection_id || ' ' || name FROM main.property ORDER BY id") +
           rows(id, "SELECT 'e ' || id || ' ' || collection_id || ' ' || title || ' ' || COALESCE(parent_id, '-') || "
                    "' ' || COALESCE(deleted_at, '-') FROM main.entry ORDER BY id") +
           rows(id, "SELECT 'v ' || entry_id || ' ' || property_id || ' ' || COALESCE(text, '') || ' ' || "
                    "COALESCE(num, '') FROM main.value ORDER BY entry_id, property_id") +
           rows(id, "SELECT 'd ' || entry_id || ' ' || property_id || ' ' || COALESCE(markdown, '') FROM "
                    "main.document ORDER BY entry_id, property_id");
  }

  locked_test::LockedSandbox sandbox_;
  tw::testing::FakeBox box_{std::string(kAccountBase)};
  std::map<std::string, std::unique_ptr<AccountDevice>> devices_;
  std::vector<std::string> order_;

 private:
  static Result<void> start_sync_state(Connection& c) {
    if (auto r = sync::create_sync_tables(c); !r) return r;
    if (auto r = sync::sync_state_set(c, sync::SyncStateKey::kEnabled, "1"); !r) return r;
    return sync::sync_state_set(c, sync::SyncStateKey::kBase, kAccountBase);
  }
  // What the folder logged before sync began is its own first start, never sent.
  static Result<void> skip_first_start_lines(Engine& e, Connection& c) {
    auto top = e.read_max_log_seq();
    if (!top) return fail(std::move(top.error()));
    return sync::sync_state_set(c, sync::SyncStateKey::kLogCursor, std::to_string(*top));
  }
};

}  // namespace tw::core::sync_test
