// The key pre-pass of a pull: which lines' keys are taken in before the lines themselves, and
// that the queue of key records is worked through once when any was.
#include "core/tarnwick-core/sync/apply/key_lines.h"

#include <gtest/gtest.h>

#include "core/tarnwick-core/e2e/key_records.h"
#include "core/tarnwick-core/e2e/key_ring.h"
#include "core/tarnwick-core/engine_shared.h"
#include "core/tarnwick-core/sync/apply/intake_test_support.h"

namespace tw::core::sync {
namespace {

using sync_test::kIntakeBase;
using sync_test::kIntakeSelf;

// A key record whose ring holds one collection key, as a sending device puts it in a line.
std::string pre_pass_keys_json() {
  auto root = make_root_key();
  EXPECT_TRUE(root);
  if (!root) return "{}";
  KeyRing ring;
  ring.root_key_id = root->id;
  ring.epoch = 1;
  ring.revision = 1;
  EXPECT_TRUE(add_unit_key(ring, UnitKind::Collection, "c1"));
  auto sealed = seal_key_ring(ring, *root);
  EXPECT_TRUE(sealed);
  KeysRecord record;
  if (sealed) record.ring = std::move(*sealed);
  record.ways.root_key_id = root->id;
  std::string text;
  write_keys_record_json(text, record);
  return text;
}

class KeyRecordsBeforePullTest : public sync_test::PulledLinesTest {
 protected:
  // A body with a key record and the sender's receive key: the stored receive key shows that
  // the line was handed to the key intake.
  std::string keys_body(uint64_t n) {
    return fmt::format(R"({{"v":1,"id":"k{}","ops":[],"keys":{},"recv":"{}"}})", n, keys_json_,
                       base64_encode(std::vector<uint8_t>(32, static_cast<uint8_t>(n))));
  }
  Result<void> pre_pass(const std::vector<Line>& lines) {
    return engine().write([&](Connection& c) {
      return take_in_pulled_key_records(c, kIntakeBase, kIntakeSelf, engine().shared()->e2e, lines);
    });
  }
  // The lines whose receive keys were kept, as "device:n".
  std::vector<std::string> handed() {
    return engine()
        .read([](Connection& c) -> Result<std::vector<std::string>> {
          auto st = prepare_cached(c, "SELECT device || ':' || n FROM main.sync_e2e_recv ORDER BY device");
          if (!st) return fail(std::move(st.error()));
          return mapped(query_rows(*st, {}, column<std::string>(0)));
        })
        .value_or(std::vector<std::string>{"unreadable"});
  }
  std::string keys_json_ = pre_pass_keys_json();
};

TEST_F(KeyRecordsBeforePullTest, WhichLinesAreHanded) {
  const std::string plain_with_recv =
      fmt::format(R"({{"v":1,"ops":[],"recv":"{}"}})", base64_encode(std::vector<uint8_t>(32, 9)));
  struct Case {
    const char* name;
    std::vector<Listed> list;
    std::optional<int64_t> peer_n;  // dev-b's last line applied here
    Line line;
    std::vector<std::string> handed;
  };
  const Case cases[] = {
      {"a keys line of a device without a peer row", {{"dev-a"}, {"dev-b"}}, std::nullopt,
       line_of("dev-b", 1, keys_body(1)), {"dev-b:1"}},
      {"one above the applied line", {{"dev-a"}, {"dev-b"}}, 3, line_of("dev-b", 4, keys_body(4)), {"dev-b:4"}},
      {"the applied line itself", {{"dev-a"}, {"dev-b"}}, 4, line_of("dev-b", 4, keys_body(4)), {}},
      {"a line without a key record", {{"dev-a"}, {"dev-b"}}, std::nullopt, line_of("dev-b", 1, plain_with_recv), {}},
      {"a line of this device", {{"dev-a"}, {"dev-b"}}, std::nullopt, line_of(kIntakeSelf, 1, keys_body(1)), {}},
      {"an unlisted device", {{"dev-a"}}, std::nullopt, line_of("dev-b", 1, keys_body(1)), {}},
      {"a removed device within its removal point", {{"dev-a"}, {"dev-b", std::nullopt, 10}}, std::nullopt,
       line_of("dev-b", 2, keys_body(2)), {}},
      {"signed by another key", {{"dev-a"}, {"dev-b"}}, std::nullopt,
       line_of("dev-b", 1, keys_body(1), std::nullopt, "dev-c"), {}},
      {"a device key that is not base64", {{"dev-a"}, {"dev-b", "%%"}}, std::nullopt,
       line_of("dev-b", 1, keys_body(1)), {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fresh_account(c.list);
    if (c.peer_n) set_peer("dev-b", *c.peer_n, "h");
    auto r = pre_pass({c.line});
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(handed(), c.handed);
  }
}

TEST_F(KeyRecordsBeforePullTest, HandedRecordsAreWorkedThroughInTheSameCall) {
  fresh_account();
  ASSERT_TRUE(pre_pass({line_of("dev-b", 1, keys_body(1))}));
  EXPECT_EQ(handed(), (std::vector<std::string>{"dev-b:1"}));
  // The first record this device sees is adopted (locked, without its root) and leaves the queue.
  EXPECT_EQ(count("SELECT count(*) FROM main.sync_e2e_inrec"), 0);

  fresh_account();
  ASSERT_TRUE(pre_pass({line_of("dev-b", 1, keys_body(1)), line_of("dev-c", 1, keys_body(2))}));
  EXPECT_EQ(handed(), (std::vector<std::string>{"dev-b:1", "dev-c:1"}));
  // The first was adopted; the second, of the same root, waits for the root this device lacks.
  EXPECT_EQ(count("SELECT count(*) FROM main.sync_e2e_inrec"), 1);
}

TEST_F(KeyRecordsBeforePullTest, WithoutKeysTheDeviceListIsNotRead) {
  fresh_account();
  exec("INSERT INTO main.sync_devlist (i, entry) VALUES (9, 'not an entry')");
  EXPECT_TRUE(pre_pass({line_of("dev-b", 1, plain_body("dev-b", 1))}));
  auto r = pre_pass({line_of("dev-b", 1, keys_body(1))});
  EXPECT_FALSE(r);
}

}  // namespace
}  // namespace tw::core::sync
