#include "core/tools/fmt/entry_json.h"

#include <gtest/gtest.h>

#include "core/json/write.h"
#include "core/platform/environment.h"

namespace tw::tools {
namespace {

class EntryJson : public ::testing::Test {
  platform::ScopedEnvVar tz_{"TZ", "UTC"};
};

core::EntryRef ref(std::string id, std::string title) {
  core::EntryRef r;
  r.id = std::move(id);
  r.title = std::move(title);
  r.collection_id = "c1";
  r.collection_name = "Runs";
  r.date_start = 1791676800000;
  r.all_day = true;
  return r;
}

TEST_F(EntryJson, ReferenceHasFiveKeysUnlessThereIsMore) {
  EXPECT_EQ(json::to_text(entry_ref_json(ref("e1", "Run"))),
            R"({"collection":"Runs","collection_id":"c1","date":"2026-10-11","id":"e1","title":"Run"})");
  core::EntryRef more = ref("e1", "Run");
  more.all_day = false;
  more.date_end = 1791680400000;
  more.icon = "🏃";
  more.deleted = true;
  EXPECT_EQ(json::to_text(entry_ref_json(more)),
            R"({"collection":"Runs","collection_id":"c1","date":"2026-10-11T00:00:00+00:00",)"
            R"("date_end":"2026-10-11T01:00:00+00:00","icon":"🏃","id":"e1","in_trash":true,"title":"Run"})");
}

TEST_F(EntryJson, ShortAndFullForms) {
  core::EntryView v;
  v.ref = ref("e1", "Run");
  v.ref.all_day = false;
  v.ref.date_start = 1791691200000;
  v.date_tz = "Europe/Vilnius";
  v.created_at = 1791691200000;
  v.updated_at = 1791691200000;
  EXPECT_EQ(json::to_text(entry_json(v, false)),
            R"({"collection":"Runs","collection_id":"c1","date":"2026-10-11T07:00:00+03:00","id":"e1","title":"Run"})");
  EXPECT_EQ(json::to_text(entry_json(v, true)),
            R"({"child_count":0,"collection":"Runs","collection_id":"c1","created":"2026-10-11T07:00:00+03:00",)"
            R"("date":"2026-10-11T07:00:00+03:00","id":"e1","title":"Run","tz":"Europe/Vilnius",)"
            R"("updated":"2026-10-11T07:00:00+03:00","values":[]})");
  v.fields.push_back({"p1", "Distance", core::PropertyKind::Number, json::Value(5.2), "5.2 km"});
  v.fields.push_back({"p2", "Note", core::PropertyKind::Text, json::Value(), ""});
  v.fields.push_back({"p3", "Distance", core::PropertyKind::Text, json::Value("x"), "later"});
  v.parent = ref("p", "Week");
  v.child_count = 2;
  v.children = {ref("k", "Lap")};
  json::Value short_form = entry_json(v, false);
  EXPECT_EQ(json::to_text(*short_form.find("values")), R"({"Distance":"later"})");
  EXPECT_EQ(*short_form.find("children"), json::Value(2));
  EXPECT_EQ(json::to_text(*short_form.find("parent")), R"({"id":"p","title":"Week"})");
  json::Value full = entry_json(v, true);
  EXPECT_EQ(full.find("values")->as_array().size(), 3u);
  EXPECT_EQ(json::to_text(full.find("values")->as_array()[0]),
            R"({"kind":"number","name":"Distance","property_id":"p1","text":"5.2 km","value":5.2})");
  EXPECT_EQ(full.find("children")->as_array().size(), 1u);
}

TEST_F(EntryJson, LinksAndPages) {
  core::Link l{ref("e2", "Dune"), core::LinkVia::Mention, std::nullopt, std::nullopt};
  EXPECT_EQ(json::to_text(link_json(l)),
            R"({"collection":"Runs","collection_id":"c1","date":"2026-10-11","id":"e2","title":"Dune","via":"mention"})");
  l.via = core::LinkVia::Relation;
  l.property_id = "p9";
  l.property_name = "Books";
  json::Value rel = link_json(l);
  EXPECT_EQ(*rel.find("property"), json::Value("Books"));
  EXPECT_EQ(*rel.find("property_id"), json::Value("p9"));

  const std::vector<int> five = {1, 2, 3, 4, 5};
  auto p = page_list(std::span<const int>(five), 2, 2);
  EXPECT_EQ(std::vector<int>(p.items.begin(), p.items.end()), (std::vector<int>{3, 4}));
  EXPECT_EQ(p.next_cursor, "4");
  EXPECT_EQ(p.total, 5u);
  auto last = page_list(std::span<const int>(five), 4, 2);
  EXPECT_EQ(last.items.size(), 1u);
  EXPECT_EQ(last.next_cursor, std::nullopt);
  auto past = page_list(std::span<const int>(five), 9, 2);
  EXPECT_TRUE(past.items.empty());
  EXPECT_EQ(past.next_cursor, std::nullopt);
  EXPECT_EQ(past.total, 5u);
  auto none = page_list(std::span<const int>(five), 1, 0);
  EXPECT_TRUE(none.items.empty());
  EXPECT_EQ(none.next_cursor, "1");
}

}  // namespace
}  // namespace tw::tools
