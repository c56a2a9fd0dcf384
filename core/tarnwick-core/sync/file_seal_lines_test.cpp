// The seal of an attachment file as this device's lines carry it: inside a sealed line, only for
// the very file it was made for and only while it is up; never in a line that travels in the clear,
// since the seal holds the key that opens the file.
#include <gtest/gtest.h>

#include "core/tarnwick-core/e2e/line_keys_test_support.h"
#include "core/tarnwick-core/engine_shared.h"
#include "core/tarnwick-core/storage/storage_error.h"
#include "core/tarnwick-core/sync/file_seal.h"
#include "core/tarnwick-core/sync/line_seal.h"
#include "core/tarnwick-core/sync/line_writer.h"
#include "core/tarnwick-core/sync/ops.h"
#include "core/tarnwick-core/sync/seal_records.h"
#include "core/tarnwick-core/sync/state.h"
#include "core/tarnwick-core/sync/sync_engine_test_support.h"
#include "core/tarnwick-core/sync/tables.h"

namespace tw::core::sync {
namespace {

constexpr std::string_view kSealLinesBase = "base-seal";
constexpr std::string_view kSealedFileKey = "ERERERERERERERERERERERERERERERERERERERERERE=";
const std::string kPlainFileSha(64, 'c');

// The file sealed at 10 whose plain bytes hash to kPlainFileSha.
SealRecord seal_of_plain_file() {
  SealRecord r;
  r.key = std::string(kSealedFileKey);
  r.prefix = std::string(32, '0');
  r.chunk = 16;
  r.sha = std::string(64, 'e');
  r.size = 48;
  r.plain_sha = kPlainFileSha;
  r.plain_size = 32;
  r.at = 10;
  r.by = "dev-a";
  return r;
}

class FileSealLinesTest : public sync_test::SyncEngineTest {
 protected:
  void SetUp() override {
    open();
    auto made = engine().write([](Connection& c) { return create_sync_tables(c); });
    ASSERT_TRUE(made) << made.error().text();
    // aSame: the sealed file as it is; aChanged: edited since it was sealed; aPending: sealed, not up yet.
    exec(fmt::format("INSERT INTO main.attachment (id, path, name, mime, size, sha256, hlc, created_at, updated_at) "
                     "VALUES ('aSame', 'f1', 'a.png', 'image/png', 32, '{0}', 'H', 1, 1), "
                     "('aChanged', 'f2', 'b.png', 'image/png', 32, '{1}', 'H', 1, 1), "
                     "('aPending', 'f3', 'c.png', 'image/png', 32, '{0}', 'H', 1, 1)",
                     kPlainFileSha, std::string(64, 'd')));
    auto stored = engine().write([](Connection& c) -> Result<void> {
      for (auto [id, state] : {std::pair{"aSame", "up"}, {"aChanged", "up"}, {"aPending", "uploading"}}) {
        if (auto r = file_seal_put(c, id, seal_of_plain_file(), state); !r) return r;
      }
      return {};
    });
    ASSERT_TRUE(stored) << stored.error().text();
  }

  // Appends one body whose attachment puts go sealed under entry E1 and, for aSame, also plain;
  // gives the stored line bodies in order.
  std::vector<std::pair<int64_t, std::string>> append_attachment_lines(line_test::RingLineKeys& keys) {
    auto r = engine().write([&](Connection& c) -> Result<std::vector<std::pair<int64_t, std::string>>> {
      auto writer = open_line_writer(c, "dev-a", kSealLinesBase, &engine().shared()->e2e, false);
      if (!writer) return fail(std::move(writer.error()));
      writer->keys = &keys;
      std::vector<PlacedOp> placed;
      for (auto [id, route] : {std::pair{"aSame", RowRoute::plain()},
                               {"aSame", RowRoute::sealed(UnitKind::Entry, "E1")},
                               {"aChanged", RowRoute::sealed(UnitKind::Entry, "E1")},
                               {"aPending", RowRoute::sealed(UnitKind::Entry, "E1")}}) {
        auto put = build_put_op(c, "attachment", id, true);
        if (!put) return fail(std::move(put.error()));
        placed.push_back(PlacedOp{route, Op(std::move(**put))});
      }
      Body body;
      body.id = "L1";
      body.group = "G1";
      body.hlc = "000000000000005:00000000:dev-a";
      body.command = sync_placeholder_command();
      auto out = append_body_lines(*writer, body, placed, std::nullopt, false, std::nullopt);
      if (!out) return fail(std::move(out.error()));
      auto side = open_side(c);
      if (!side) return fail(std::move(side.error()));
      auto st = prepare_sql(c, fmt::format("SELECT n, body FROM {}.sync_out ORDER BY n", *side));
      if (!st) return fail(map_sqlite_error(std::move(st.error())));
      return mapped(query_rows(*st, {}, [](const Row& row) -> SqlResult<std::pair<int64_t, std::string>> {
        return std::pair{*row.get<int64_t>(0), *row.get<std::string>(1)};
      }));
    });
    EXPECT_TRUE(r) << r.error().text();
    return r.value_or(std::vector<std::pair<int64_t, std::string>>{});
  }
};

// Attachment id -> whether its put carries a seal, over the ops of one body.
std::map<std::string, bool> attachments_sealed_in(const Body& body) {
  std::map<std::string, bool> out;
  for (const Op& op : body.ops) {
    const auto* put = std::get_if<SyncPut>(&op);
    if (put != nullptr && put->table == "attachment") out[put->key] = put->row.find("e2e") != nullptr;
  }
  return out;
}

TEST_F(FileSealLinesTest, OnlyASealedLineCarriesTheSealAndOnlyForTheFileItWasMadeFor) {
  line_test::RingLineKeys keys;
  keys.ring = line_test::ring_with_units({});
  const auto lines = append_attachment_lines(keys);
  ASSERT_EQ(lines.size(), 2u);

  // The plain line: the file as a row, never its key.
  ASSERT_FALSE(line_is_sealed(lines[0].second));
  EXPECT_EQ(lines[0].second.find(kSealedFileKey), std::string::npos);
  auto plain = parse_body_json(lines[0].second);
  ASSERT_TRUE(plain) << lines[0].second;
  EXPECT_EQ(attachments_sealed_in(*plain), (std::map<std::string, bool>{{"aSame", false}}));

  ASSERT_TRUE(line_is_sealed(lines[1].second));
  EXPECT_EQ(lines[1].second.find(kSealedFileKey), std::string::npos);
  auto visible = parse_body_json(lines[1].second);
  ASSERT_TRUE(visible);
  Line line{.device = "dev-a", .n = static_cast<uint64_t>(lines[1].first), .prev = "", .hash = "", .sig = "",
            .body = lines[1].second};
  auto opened = open_line(keys, kSealLinesBase, line, *visible);
  ASSERT_TRUE(opened) << opened.error().text();
  ASSERT_TRUE(opened->body);
  EXPECT_EQ(attachments_sealed_in(*opened->body),
            (std::map<std::string, bool>{{"aChanged", false}, {"aPending", false}, {"aSame", true}}));
  for (const Op& op : opened->body->ops) {
    const auto& put = std::get<SyncPut>(op);
    if (put.key != "aSame") continue;
    auto carried = read_seal_record_value(*put.row.find("e2e"));
    ASSERT_TRUE(carried);
    EXPECT_EQ(*carried, seal_of_plain_file());
  }
}

}  // namespace
}  // namespace tw::core::sync
