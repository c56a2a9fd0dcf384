// One page edited at once on two devices, each with its own data folder, device and CRDT peer:
// the state of one device, sent to the other as an update, merges there with that device's own
// edits, so both keep their edits; sending the same bytes again changes nothing.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>

#include "core/tarnwick-core/cases/case_test_support.h"
#include "core/tarnwick-core/documents/documents.h"
#include "core/tarnwick-core/documents/version_vector.h"
#include "core/tarnwick-core/e2e/base64.h"

namespace tw::core {
namespace {

using case_test::AiBatchesUnchecked;
using case_test::batch_of;

// A data folder with collection C1, its Document property D and entry E1, as both devices hold
// them after sync.
class Device {
 public:
  explicit Device(std::string name) : actor_(Actor::user(name)) {
    auto e = Engine::open_at({dir_.path() / "data", std::move(name)});
    EXPECT_TRUE(e) << e.error().text();
    engine_.emplace(std::move(*e));
    engine_->set_write_services(std::make_shared<AiBatchesUnchecked>());
    engine_->close();
    auto seeded = engine_->write([](Connection& c) -> Result<bool> {
      EXPECT_TRUE(store_collection_row(c, case_test::collection_row("C1", "Notes"), "{}"));
      EXPECT_TRUE(store_property_row(c, case_test::property_row("D", "C1", "Body", PropertyKind::Document), "{}"));
      EXPECT_TRUE(store_entry_row(c, case_test::entry_row("E1", "C1", "First"), "{}"));
      return true;
    });
    EXPECT_TRUE(seeded) << seeded.error().text();
  }

  Result<ApplyOutcome> edit(std::string_view type, std::string_view field, std::string_view value) {
    const std::string json = fmt::format(
        R"({{"op":"editDocument","entryId":"E1","propertyId":"D","edit":{{"type":"{}","{}":"{}"}}}})", type, field,
        value);
    return apply_commands(*engine_, actor_, std::nullopt, batch_of({json}));
  }
  void write_markdown(std::string_view markdown) {
    std::string escaped;
    for (char ch : markdown) escaped += ch == '\n' ? std::string("\\n") : std::string(1, ch);
    auto r = edit("replaceMarkdown", "markdown", escaped);
    ASSERT_TRUE(r) << r.error().text();
  }
  void take_update(const Blob& bytes) {
    auto r = edit("vornUpdate", "update", base64_encode(bytes));
    ASSERT_TRUE(r) << r.error().text();
  }

  DocumentRow row() {
    auto v = engine_->read([](Connection& c) { return read_document_row(c, "E1", "D"); });
    EXPECT_TRUE(v && *v);
    return v && *v ? **v : DocumentRow{};
  }
  Blob state() {
    auto v = engine_->read([](Connection& c) { return read_document_crdt(c, "E1", "D"); });
    EXPECT_TRUE(v && *v);
    return v && *v ? **v : Blob{};
  }
  DocumentVersion version() {
    auto bytes = document_version(state());
    EXPECT_TRUE(bytes) << bytes.error().text();
    return bytes ? decode_document_version(*bytes).value_or(DocumentVersion{}) : DocumentVersion{};
  }

 private:
  tw::testing::TempDir dir_;
  std::optional<Engine> engine_;
  Actor actor_;
};

TEST(DocumentOnTwoDevices, EditsMadeAtOnceBothSurviveTheUpdate) {
  Device a("dev-a");
  Device b("dev-b");
  a.write_markdown("P1\n\nP2");
  b.take_update(a.state());
  EXPECT_EQ(b.row().markdown, "P1\n\nP2");
  EXPECT_EQ(b.version(), a.version());

  a.write_markdown("P1 from A\n\nP2");
  b.write_markdown("P1\n\nP2 from B");
  // B writes under a peer of its own.
  EXPECT_EQ(b.version().size(), 2u);

  b.take_update(a.state());
  const DocumentRow merged = b.row();
  EXPECT_EQ(merged.markdown, "P1 from A\n\nP2 from B");
  const DocumentVersion version = b.version();
  EXPECT_EQ(version.size(), 2u);

  // The same bytes again: nothing new, the row and its clock stay.
  b.take_update(a.state());
  EXPECT_EQ(b.row().markdown, merged.markdown);
  EXPECT_EQ(b.row().hlc, merged.hlc);
  EXPECT_EQ(b.version(), version);

  // And back the other way: A ends with the same text.
  a.take_update(b.state());
  EXPECT_EQ(a.row().markdown, "P1 from A\n\nP2 from B");
  EXPECT_EQ(a.version(), version);
}

}  // namespace
}  // namespace tw::core
