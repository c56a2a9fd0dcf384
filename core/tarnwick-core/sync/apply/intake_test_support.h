// A real engine with sync set up on an account base, a device list of signing devices and
// helpers that make their signed, chained lines, for the tests of the pull's line intake.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/tarnwick-core/e2e/base64.h"
#include "core/tarnwick-core/storage/storage_error.h"
#include "core/tarnwick-core/sync/device_list.h"
#include "core/tarnwick-core/sync/line_hash.h"
#include "core/tarnwick-core/sync/signer.h"
#include "core/tarnwick-core/sync/state.h"
#include "core/tarnwick-core/sync/sync_engine_test_support.h"
#include "core/tarnwick-core/sync/tables.h"

namespace tw::core::sync_test {

inline constexpr std::string_view kIntakeBase = "base-1";
inline constexpr std::string_view kIntakeSelf = "dev-a";

class PulledLinesTest : public SyncEngineTest {
 protected:
  void SetUp() override {
    for (std::string_view d : {"dev-a", "dev-b", "dev-c"}) {
      auto s = Ed25519Signer::generate();
      ASSERT_TRUE(s) << s.error().text();
      signers_.emplace(std::string(d), std::move(*s));
    }
  }

  // A device added to the list with its own key, or with `key` in place of it.
  struct Listed {
    Listed(std::string d, std::optional<std::string> k = std::nullopt, std::optional<uint64_t> upto = std::nullopt)
        : device(std::move(d)), key(std::move(k)), removed_upto(upto) {}
    Listed(const char* d) : Listed(std::string(d)) {}
    std::string device;
    std::optional<std::string> key;
    std::optional<uint64_t> removed_upto;
  };
  // A fresh folder with the sync tables, the base and the given list (dev-a, dev-b, dev-c when
  // none is given); locked.sqlite holds the side when `locked` is true.
  void fresh_account(std::optional<std::vector<Listed>> list = std::nullopt, bool locked = true) {
    fresh_folder();
    open(locked);
    const std::vector<Listed> devices = list.value_or(std::vector<Listed>{{"dev-a"}, {"dev-b"}, {"dev-c"}});
    auto r = engine().write([&](Connection& c) -> Result<void> {
      if (auto t = sync::create_sync_tables(c); !t) return t;
      if (auto t = sync::sync_state_set(c, sync::SyncStateKey::kBase, kIntakeBase); !t) return t;
      uint64_t i = 0;
      for (const Listed& l : devices) {
        sync::DeviceEntry add;
        add.i = ++i;
        add.device = l.device;
        add.key = l.key ? *l.key : key_of(l.device);
        add.by = std::string(kIntakeSelf);
        if (auto x = sync::store_device_entry(c, add); !x) return x;
        if (!l.removed_upto) continue;
        sync::DeviceEntry gone;
        gone.i = ++i;
        gone.op = sync::DeviceOp::Remove;
        gone.device = l.device;
        gone.upto = *l.removed_upto;
        gone.by = std::string(kIntakeSelf);
        if (auto x = sync::store_device_entry(c, gone); !x) return x;
      }
      return {};
    });
    ASSERT_TRUE(r) << r.error().text();
  }

  std::string key_of(std::string_view device) {
    return base64_encode(signers_.at(std::string(device)).public_key());
  }

  // Line n of `device`, chained on `prev` (its genesis for line 1 when none is given), signed by
  // `signer` (the device itself when none is given).
  sync::Line line_of(std::string_view device, uint64_t n, std::string body,
                     std::optional<std::string> prev = std::nullopt, std::optional<std::string> signer = std::nullopt) {
    sync::Line line;
    line.device = std::string(device);
    line.n = n;
    line.prev = prev ? *prev : sync::genesis_hash(kIntakeBase, device);
    line.body = std::move(body);
    line.hash = sync::line_hash(kIntakeBase, line.device, n, line.prev, line.body);
    line.sig = sign(signer ? *signer : line.device, line.hash);
    return line;
  }
  std::string sign(const std::string& signer, std::string_view hash) {
    auto sig = sync::sign_line(signers_.at(signer), hash);
    EXPECT_TRUE(sig) << sig.error().text();
    return sig.value_or("");
  }
  // Lines 1 to `count` of `device`, each chained on the one before.
  std::vector<sync::Line> chain_of(std::string_view device, uint64_t count) {
    std::vector<sync::Line> lines;
    for (uint64_t n = 1; n <= count; ++n) {
      lines.push_back(line_of(device, n, plain_body(device, n),
                              lines.empty() ? std::nullopt : std::optional<std::string>(lines.back().hash)));
    }
    return lines;
  }
  static std::string plain_body(std::string_view device, uint64_t n) {
    return fmt::format(R"({{"v":1,"id":"{}-{}","ops":[]}})", device, n);
  }

  // The device's last line taken in, as the apply records it.
  void set_peer(std::string_view device, int64_t n, std::string_view hash) {
    auto r = engine().write([&](Connection& c) { return sync::sync_peer_set(c, device, n, hash); });
    ASSERT_TRUE(r) << r.error().text();
  }
  void put_waiting(std::string_view device, uint64_t n, std::string_view text) {
    auto r = engine().write([&](Connection& c) -> Result<void> {
      auto side = sync::open_side(c);
      if (!side) return fail(std::move(side.error()));
      return execute_cached(c, fmt::format("INSERT INTO {}.sync_inbox (device, n, line) VALUES (?1, ?2, ?3)", *side),
                            {device, static_cast<int64_t>(n), text});
    });
    ASSERT_TRUE(r) << r.error().text();
  }
  // "device:n" of every waiting line of `side`, in key order.
  std::vector<std::string> waiting(std::string_view side = sync::kSideLocked) {
    return engine()
        .read([&](Connection& c) -> Result<std::vector<std::string>> {
          auto st = prepare_cached(
              c, fmt::format("SELECT device || ':' || n FROM {}.sync_inbox ORDER BY device, n", side));
          if (!st) return fail(std::move(st.error()));
          return mapped(query_rows(*st, {}, column<std::string>(0)));
        })
        .value_or(std::vector<std::string>{"unreadable"});
  }
  std::optional<std::string> state(sync::SyncStateKey key) {
    return engine()
        .read([&](Connection& c) { return sync::sync_state_get(c, key); })
        .value_or(std::optional<std::string>("unreadable"));
  }

  std::map<std::string, Ed25519Signer> signers_;
};

}  // namespace tw::core::sync_test
