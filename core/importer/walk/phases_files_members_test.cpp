// Files hung on entries, through the whole walk.
#include <gtest/gtest.h>

#include "core/importer/convert/convert_test_support.h"
#include "core/importer/source/row_ids.h"
#include "core/importer/source/v1_copy.h"
#include "core/importer/walk/convert_walk.h"
#include "core/importer/walk/phases.h"

namespace tw::importer {
namespace {

using test_support::commands_of;
using test_support::v1_of;

// Follows v1 entry_attachments rows to their outcome: a file member of some property, or a
// recorded fate that explains why there is none. files_db builds one collection with two entries,
// an image and a text property and three attachments, and every test supplies its own link rows.
// Two tests run the complete conversion and read the members back with file_members; the middle
// one calls convert_entry_files alone, on lookups borrowed from a full run.
constexpr std::string_view kA1 = "11111111-1111-1111-1111-111111111111";

// Each link is a pair of row id and JSON text. Rows are appended in the order given, and the
// expected member lists below follow that order.
V1Copy files_db(std::vector<std::pair<std::string, std::string>> links, bool two_images = false) {
  V1Copy v1 = v1_of({
      {"collections", {{"c1", R"({"name":"Books"})"}}},
      {"properties", {{"img", R"({"data_type":"image","name":"Cover"})"}, {"txt", R"({"data_type":"text"})"}}},
      {"property_settings",
       {{"p-img", R"({"collection_id":"c1","property_id":"img"})"},
        {"p-txt", R"({"collection_id":"c1","property_id":"txt"})"}}},
      {"entries", {{"e1", R"({"collection_id":"c1"})"}, {"e2", R"({"collection_id":"c1"})"}}},
      {"attachments", {{std::string(kA1), "{}"}, {"a2", "{}"}, {"a3", "{}"}}},
  });
  if (two_images) {
    // The second setting points at the same property record, so c1 has two image properties
    // although the properties table still holds one image record.
    v1.tables["property_settings"].push_back(V1Row{"p-img2", test_support::js(R"({"collection_id":"c1","property_id":"img"})"), std::nullopt});
  }
  auto& rows = v1.tables["entry_attachments"];
  for (auto& [id, doc] : links) rows.push_back(V1Row{id, test_support::js(doc), std::nullopt});
  return v1;
}

// Reduces an AddMember command to the four fields compared here. The order stays optional so that
// a member without a key differs from one with an empty key.
struct Member {
  std::string entry, property, file;
  std::optional<std::string> order;
  bool operator==(const Member&) const = default;
};

// Keeps the order of the commands and skips members of other kinds, so comparing whole vectors
// checks order as well as content.
std::vector<Member> file_members(const std::vector<core::Command>& commands) {
  std::vector<Member> out;
  for (const auto* m : commands_of<core::AddMember>(commands)) {
    if (m->kind == core::MemberKind::File) out.push_back({m->entry_id, m->property_id, m->member_id, m->order_key});
  }
  return out;
}

// Rows r1 to r3 link the same file to the same entry and give one member: two count under the
// primary rule and one as a duplicate. Row r6 is both deleted and without an entry; it counts as
// removed, so deletion is judged before the missing entry.
TEST(WalkEntryFiles, RolesPropertiesAndFates) {
  const V1Copy v1 = files_db({
      {"r1", R"({"entry_id":"e1","attachment_id":"a2","role":"primary","property_settings_id":"p-img","position":1.4})"},
      {"r2", R"({"entry_id":"e1","attachment_id":"a2","role":"primary"})"},
      {"r3", R"({"entry_id":"e1","attachment_id":"a2","role":"thumb","property_settings_id":"p-txt","position":"x"})"},
      {"r4", R"({"entry_id":"e2","attachment_id":"a3","role":"body_embed"})"},
      {"r5", R"({"entry_id":"e1","attachment_id":"a3","role":"body_embed"})"},
      {"r6", R"({"entry_id":"gone","attachment_id":"a2","deleted_at":"2024-01-01"})"},
      {"r7", R"({"entry_id":"gone","attachment_id":"a2"})"},
      {"r8", R"({"entry_id":"e1","attachment_id":"nope"})"},
  });
  ConversionResult out = convert_v1_rows(v1, {});
  const std::string files = import_row_id("files-property", "c1");
  // Position 1.4 rounds to 1 and is added to 100000000000, which gives the key ending in 1. The
  // body pictures have no position and so no key.
  EXPECT_EQ(file_members(out.commands), (std::vector<Member>{{"e1", "p-img", "a2", "100000000001"},
                                                             {"e2", files, "a3", std::nullopt},
                                                             {"e1", files, "a3", std::nullopt}}));
  const TableAccount& t = out.report.tables.at("entry_attachments");
  EXPECT_EQ(t.rules, (std::map<std::string, uint64_t, std::less<>>{
                         {"body picture not in the text → Files property", 2}, {"primary file → media member", 2}}));
  EXPECT_EQ(t.reasons, (std::map<std::string, uint64_t, std::less<>>{{"duplicate of another row", 1},
                                                                     {"entry missing", 1},
                                                                     {"file record missing", 1},
                                                                     {"removed in v1", 1}}));
  // Both entries of c1 need the Files property, yet it must be created once, so matches are
  // counted instead of stopping at the first.
  size_t files_made = 0;
  for (const auto* p : commands_of<core::CreateProperty>(out.commands)) {
    if (p->id != files) continue;
    ++files_made;
    EXPECT_EQ(p->name, "Files");
    EXPECT_EQ(p->kind, core::PropertyKind::Media);
    EXPECT_EQ(p->order_key, "101000000000");
    ASSERT_TRUE(p->config.has_value());
    EXPECT_TRUE(p->config->multiple);
    EXPECT_EQ(p->config->accept, "any");
  }
  EXPECT_EQ(files_made, 1u);
}

TEST(WalkEntryFiles, APictureTheDocumentLinksNeedsNoMember) {
  const V1Copy v1 = files_db({{"r1", R"({"entry_id":"e1","attachment_id":")" + std::string(kA1) + R"(","role":"body_embed"})"}});
  ConversionState state;
  state.v1 = &v1;
  // The phase looks for the attachment's link in this text, so it has to be set before the call.
  state.document_texts["e1"] = "![](twk://attachment/" + std::string(kA1) + ")\n";
  // Only the files phase, on the passes' lookups.
  ConversionState fresh;
  fresh.v1 = &v1;
  // The full walk writes its commands and fates into the second state. Only the three lookups are
  // copied over, so the slot and tally checked below show the work of this one phase.
  run_conversion_phases(fresh);
  state.entry_docs = fresh.entry_docs;
  state.entry_collections = fresh.entry_collections;
  state.known_attachments = fresh.known_attachments;
  convert_entry_files(state, state);
  EXPECT_TRUE(state.slot(Slot::Values).empty());
  // The row yields no command but still gets a fate, which keeps it accounted for in the report.
  EXPECT_EQ(*find_row_fate(state.tally, "entry_attachments", "r1"),
            RowFate::converted("body picture: a twk://attachment link in the Document"));
}

TEST(WalkEntryFiles, OtherRolesGoToAPhotoPropertyThatIsMade) {
  // Two live image properties: neither takes the files, the made photo property does.
  const V1Copy v1 = files_db({{"r1", R"({"entry_id":"e1","attachment_id":"a2","role":"thumb"})"},
                              {"r2", R"({"entry_id":"e2","attachment_id":"a3"})"}},
                             true);
  ConversionResult out = convert_v1_rows(v1, {});
  const std::string photo = import_row_id("photo-property", "c1");
  // Both entries belong to c1 and share the photo property, whose id is derived from the
  // collection id. A thumb role and a missing role are treated alike.
  EXPECT_EQ(file_members(out.commands),
            (std::vector<Member>{{"e1", photo, "a2", std::nullopt}, {"e2", photo, "a3", std::nullopt}}));
  bool made = false;
  for (const auto* p : commands_of<core::CreateProperty>(out.commands)) made = made || p->id == photo;
  EXPECT_TRUE(made);
}

}  // namespace
}  // namespace tw::importer
