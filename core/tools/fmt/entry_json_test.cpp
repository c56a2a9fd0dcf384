#include "core/tools/fmt/entry_json.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "core/core-pure/formula/civil_time.h"
#include "core/json/codec.h"
#include "core/json/write.h"
#include "core/platform/environment.h"
#include "core/tarnwick-core/cases/entry_create_defaults.h"
#include "core/tarnwick-core/catalogue/kind_names.h"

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

// The answer built the plain way: objects listed in any order and sorted when made, members set
// one by one, every date found and formatted on its own. The builders above must give the same
// text byte for byte.
std::string plain_time(int64_t ms, const std::optional<std::string>& zone, bool all_day) {
  if (ms < pure::kMinInstantMs || ms > pure::kMaxInstantMs) return std::to_string(ms);
  if (all_day) return pure::date_text(pure::utc_civil_date(ms));
  const pure::ZonedDateTime z = pure::to_civil_datetime(ms, core::zone_or_system(zone));
  const int32_t off = std::abs(z.offset_seconds);
  return fmt::format("{}T{:02}:{:02}:{:02}{}{:02}:{:02}", pure::date_text(z.date), z.time.hour, z.time.minute,
                     z.time.second, z.offset_seconds < 0 ? '-' : '+', off / 3600, (off / 60) % 60);
}

json::Value plain_ref(const core::EntryRef& ref, const std::optional<std::string>& zone) {
  json::Value out = json::Object{{"title", ref.title}, {"id", ref.id}, {"collection_id", ref.collection_id},
                                 {"collection", ref.collection_name}};
  out.set("date", plain_time(ref.date_start, zone, ref.all_day));
  if (ref.date_end) out.set("date_end", plain_time(*ref.date_end, zone, ref.all_day));
  if (ref.icon) out.set("icon", *ref.icon);
  if (ref.deleted) out.set("in_trash", true);
  return out;
}

json::Value plain_entry(const core::EntryView& view, bool full) {
  json::Value out = plain_ref(view.ref, view.date_tz);
  if (view.parent) out.set("parent", json::Object{{"title", view.parent->title}, {"id", view.parent->id}});
  if (full) {
    if (view.date_tz) out.set("tz", *view.date_tz);
    out.set("updated", plain_time(view.updated_at, view.date_tz, false));
    out.set("created", plain_time(view.created_at, view.date_tz, false));
    json::Array values;
    for (const core::FieldValue& f : view.fields) {
      values.push_back(json::Object{{"value", f.value},
                                    {"text", f.text},
                                    {"property_id", f.property_id},
                                    {"name", f.name},
                                    {"kind", core::property_kind_name(f.kind)}});
    }
    out.set("values", std::move(values));
    out.set("child_count", static_cast<uint64_t>(view.child_count));
    if (!view.children.empty()) {
      json::Array children;
      for (const core::EntryRef& c : view.children) children.push_back(plain_ref(c, std::nullopt));
      out.set("children", std::move(children));
    }
    return out;
  }
  json::Value values = json::Object{};
  for (const core::FieldValue& f : view.fields) {
    if (!f.value.is_null()) values.set(f.name, f.text);
  }
  if (!values.as_object().empty()) out.set("values", std::move(values));
  if (view.child_count > 0) out.set("children", static_cast<uint64_t>(view.child_count));
  return out;
}

json::Value parsed(std::string_view text) {
  auto v = json::from_text<json::Value>(text);
  EXPECT_TRUE(v) << text;
  return v ? std::move(*v) : json::Value();
}

// Entries unlike one another in every way the answer shows: each value kind, empty and missing
// values, texts that need escapes, all-day and timed dates in several zones (an unknown name
// falls back to this computer's), a daylight-saving change between neighbours of one zone,
// instants before 1970 and outside the years a date can show, a parent, children, the trash.
std::vector<core::EntryView> varied_entries() {
  std::vector<core::EntryView> out;
  const std::vector<std::optional<std::string>> zones = {
      std::nullopt, "Europe/Vilnius", "America/New_York", "Asia/Kolkata", "Australia/Lord_Howe", "Not/AZone", "UTC"};
  const std::vector<int64_t> instants = {
      1791691200000,           // 2026-10-11
      1792890000000,           // 2026-10-25 01:00 UTC, as Europe leaves summer time
      1792893599999,           // the millisecond before the next hour
      1793602800000,           // 2026-11-02, as America leaves summer time
      -1000,                   // just before 1970
      -62135596800001,         // just before the year 1
      pure::kMaxInstantMs + 1  // past the last date shown
  };
  const std::vector<core::FieldValue> fields = {
      {"p1", "Distance", core::PropertyKind::Number, json::Value(5.25), "5.25 km"},
      {"p2", "Laps", core::PropertyKind::Number, json::Value(uint64_t{12}), "12"},
      {"p3", "Change", core::PropertyKind::Number, json::Value(int64_t{-3}), "-3"},
      {"p4", "Done", core::PropertyKind::Checkbox, json::Value(true), "yes"},
      {"p5", "Note", core::PropertyKind::Text, json::Value(), ""},
      {"p6", "Say", core::PropertyKind::Text, json::Value("tab\there \"quoted\" \\ \x01 naïve 🏃"),
       "tab\there \"quoted\" \\ \x01 naïve 🏃"},
      {"p7", "Tags", core::PropertyKind::Tags, parsed(R"(["a","ž",""])"), "a, ž, "},
      {"p8", "When", core::PropertyKind::Date, parsed(R"({"start":1791691200000,"all_day":false})"), "11 Oct"},
      {"p9", "Empty", core::PropertyKind::Text, json::Value(""), ""},
      {"p1", "Distance", core::PropertyKind::Text, json::Value(1e300), "again"},  // a name met twice
      {"pA", "Ünïcode ключ", core::PropertyKind::Document, json::Value("# Body\n"), "Body"},
      {"pB", "a", core::PropertyKind::Number, json::Value(-0.0), "-0"},
      {"pC", "Name \"quoted\" \\ \t", core::PropertyKind::Number, json::Value(1234.5678), "1,234.5678"},
  };
  for (size_t i = 0; i < 40; ++i) {
    core::EntryView v;
    v.ref.id = fmt::format("e{:03}", i);
    v.ref.title = i % 5 == 0 ? "" : fmt::format("Run «{}» \"{}\"\n", i, i);
    v.ref.collection_id = i % 2 ? "c1" : "c-longer-than-fifteen-bytes";
    v.ref.collection_name = i % 3 ? "Runs" : "Ежедневник";
    v.ref.date_start = instants[i % instants.size()];
    v.ref.all_day = i % 4 == 1;
    if (i % 3 == 2) v.ref.date_end = v.ref.date_start + 3'600'000;
    if (i % 6 == 3) v.ref.icon = "🏃";
    v.ref.deleted = i % 7 == 4;
    v.date_tz = zones[(i / 3) % zones.size()];
    v.created_at = instants[(i + 1) % instants.size()];
    v.updated_at = instants[(i + 3) % instants.size()];
    if (i % 4 == 2) v.parent = ref(fmt::format("p{}", i), "Week \"1\"");
    v.child_count = static_cast<uint32_t>(i % 3);
    if (i % 9 == 1) v.children = {ref("k1", "Lap"), ref("k2", "Lap 2")};
    // A rotating share of the fields, none at all for some.
    for (size_t f = 0; f < (i * 5) % (fields.size() + 1); ++f) v.fields.push_back(fields[(i + f) % fields.size()]);
    out.push_back(std::move(v));
  }
  return out;
}

TEST(EntryJsonOrder, BuiltAnswersMatchThePlainWayByteForByte) {
  const std::vector<core::EntryView> entries = varied_entries();
  for (const char* device_zone : {"UTC", "Europe/Vilnius", "America/St_Johns"}) {
    SCOPED_TRACE(device_zone);
    platform::ScopedEnvVar tz{"TZ", device_zone};
    for (bool full : {false, true}) {
      json::Array plain;
      for (const core::EntryView& v : entries) {
        plain.push_back(plain_entry(v, full));
        EXPECT_EQ(json::to_text(entry_json(v, full)), json::to_text(plain.back())) << v.ref.id << (full ? " full" : "");
      }
      // The page builders (the tree, which moves out of the views, and the finished text), which
      // keep zones and offsets from one entry to the next, in the given order and reversed.
      std::vector<core::EntryView> taken = entries;
      EXPECT_EQ(json::to_text(json::Value(entries_json(std::move(taken), full))), json::to_text(json::Value(plain)));
      EXPECT_EQ(json::to_text(entries_json_text(entries, full)), json::to_text(json::Value(plain)));
      std::vector<core::EntryView> reversed(entries.rbegin(), entries.rend());
      std::reverse(plain.begin(), plain.end());
      EXPECT_EQ(json::to_text(entries_json_text(reversed, full)), json::to_text(json::Value(plain)));
      EXPECT_EQ(json::to_text(json::Value(entries_json(std::move(reversed), full))),
                json::to_text(json::Value(plain)));
      EXPECT_EQ(json::to_text(entries_json_text({}, full)), "[]");
    }
    for (const core::EntryView& v : entries) {
      EXPECT_EQ(json::to_text(entry_ref_json(v.ref)), json::to_text(plain_ref(v.ref, std::nullopt))) << v.ref.id;
    }
  }
}

// A page's text keeps the parts that repeat from one entry to the next (a collection's members,
// the start of each field) and copies them where they fit: they must be made again wherever an
// entry differs, however little, from the one they were made for.
TEST(EntryJsonOrder, PageTextReusesRepeatedPartsOnlyWhereTheyFit) {
  platform::ScopedEnvVar tz{"TZ", "UTC"};
  const std::vector<core::FieldValue> fields = {
      {"p1", "Distance", core::PropertyKind::Number, json::Value(5.25), "5.25 km"},
      {"p2", "Name \"quoted\" \\ \t ž", core::PropertyKind::Text, json::Value("a\nb"), "a\nb"},
      {"0190c0de-7a3e-7cc1-9f00-4a1b2c3d4e5f", std::string(150, 'n'), core::PropertyKind::Number,
       json::Value(int64_t{-3}), "-3"},
      {"p4", "Done", core::PropertyKind::Checkbox, json::Value(true), "yes"},
      {"p5", "", core::PropertyKind::Text, json::Value(), ""},
      {"prop-0123456789a", "Sixteen bytes ok", core::PropertyKind::Number, json::Value(1.5), "1.5"},
  };
  auto entry = [&](std::string id, std::string collection_id, std::string collection_name,
                   std::vector<core::FieldValue> with) {
    core::EntryView v;
    v.ref = ref(std::move(id), "Run");
    v.ref.collection_id = std::move(collection_id);
    v.ref.collection_name = std::move(collection_name);
    v.fields = std::move(with);
    return v;
  };
  // Each change below applies to one entry, between entries with the fields as they are.
  using Change = std::function<void(core::EntryView&)>;
  const std::vector<std::pair<std::string, Change>> changes = {
      {"as they are", [](core::EntryView&) {}},
      {"a field missing", [](core::EntryView& v) { v.fields.erase(v.fields.begin() + 1); }},
      {"two fields swapped", [](core::EntryView& v) { std::swap(v.fields[0], v.fields[3]); }},
      {"a field renamed", [](core::EntryView& v) { v.fields[2].name = "Pace"; }},
      {"a name one byte longer", [](core::EntryView& v) { v.fields[0].name += "s"; }},
      {"a name's last byte", [](core::EntryView& v) { v.fields[0].name.back() = 'f'; }},
      {"a name's ninth byte", [](core::EntryView& v) { v.fields[5].name[8] = 'B'; }},
      {"an id's sixteenth byte", [](core::EntryView& v) { v.fields[5].property_id[15] = 'b'; }},
      {"an id's first byte", [](core::EntryView& v) { v.fields[5].property_id[0] = 'q'; }},
      {"the same name in a buffer that held more", [](core::EntryView& v) {
         std::string longer = v.fields[5].name + "\"\\ and more";
         longer.resize(v.fields[5].name.size());
         v.fields[5].name = std::move(longer);
       }},
      {"another kind", [](core::EntryView& v) { v.fields[0].kind = core::PropertyKind::Text; }},
      {"another property id", [](core::EntryView& v) { v.fields[3].property_id = "p9"; }},
      {"a field more", [&](core::EntryView& v) { v.fields.push_back(fields[1]); }},
      {"no fields", [](core::EntryView& v) { v.fields.clear(); }},
      {"another collection", [](core::EntryView& v) { v.ref.collection_id = "c2"; }},
      {"the collection renamed", [](core::EntryView& v) { v.ref.collection_name = "Runs \"old\""; }},
      {"a collection name met before with another id", [](core::EntryView& v) { v.ref.collection_id = "c3"; }},
  };
  std::vector<core::EntryView> page;
  for (const auto& [what, change] : changes) {
    page.push_back(entry(what + " before", "c1", "Runs", fields));
    page.push_back(entry(what, "c1", "Runs", fields));
    change(page.back());
    page.push_back(entry(what + " after", "c1", "Runs", fields));
  }
  // More collections than the page keeps parts for, met in turn and again.
  for (int round = 0; round < 2; ++round) {
    for (int c = 0; c < 40; ++c) {
      std::vector<core::FieldValue> own = fields;
      own[0].name = fmt::format("Distance {}", c);
      page.push_back(entry(fmt::format("m{}-{}", c, round), fmt::format("k{}", c), fmt::format("Log {}", c), own));
    }
  }
  // Numbers met again and again, far more of them than the page keeps the texts of, so that
  // each kept text is replaced many times; long forms, zeros and whole numbers among them.
  std::vector<double> numbers = {0.0, -0.0, 1e300, -2.5e-300, 0.1 + 0.2, 1e16, 123456789012.25, 4.9e-324, 1.0, -1.0};
  for (int i = 0; i < 600; ++i) numbers.push_back(i * 0.37 - 50);
  for (int i = 0; i < 1'000; ++i) {
    std::vector<core::FieldValue> own = fields;
    own[0].value = json::Value(numbers[(i * 7919) % numbers.size()]);
    own[2].value = json::Value(numbers[(i * 104729) % numbers.size()]);
    page.push_back(entry(fmt::format("n{}", i), "c1", "Runs", std::move(own)));
  }
  for (bool full : {false, true}) {
    json::Array plain;
    for (const core::EntryView& v : page) plain.push_back(plain_entry(v, full));
    const std::string text = json::to_text(entries_json_text(page, full));
    ASSERT_EQ(text, json::to_text(json::Value(plain))) << (full ? "full" : "short");
    // Entry by entry, so that a difference names its entry.
    const json::Value read = parsed(text);
    ASSERT_TRUE(read.is_array());
    for (size_t k = 0; k < page.size(); ++k) {
      EXPECT_EQ(json::to_text(read.as_array()[k]), json::to_text(plain[k])) << page[k].ref.id;
    }
  }
}

// Field texts of every length around the short ones' word sizes, each with a byte to escape (or
// a byte that needs none) at each place, and short texts whose buffers hold bytes to escape past
// their end, are written as the plain tree writes them.
TEST(EntryJsonOrder, PageTextWritesShortFieldTextsAsThePlainWay) {
  platform::ScopedEnvVar tz{"TZ", "UTC"};
  std::vector<std::string> texts;
  const std::vector<std::string> marks = {"\"", "\\", "\x01", "\x1f", "\n", " ", "\x7f", "\xc5\xbe", "~"};
  for (size_t n = 0; n <= 40; ++n) {
    texts.push_back(std::string(n, 'k'));
    for (const std::string& mark : marks) {
      for (size_t at = 0; at < n; ++at) {
        std::string t(n, 'k');
        t.replace(at, 1, mark);
        texts.push_back(t);
      }
    }
  }
  std::vector<core::EntryView> page;
  for (size_t k = 0; k < texts.size(); k += 3) {
    core::EntryView v;
    v.ref = ref(fmt::format("e{}", k), "Note");
    v.ref.collection_id = "c1";
    v.ref.collection_name = "Notes";
    for (size_t j = k; j < std::min(k + 3, texts.size()); ++j) {
      v.fields.push_back({fmt::format("p{}", j - k), "Words", core::PropertyKind::Text, json::Value(texts[j]), texts[j]});
    }
    page.push_back(std::move(v));
  }
  // Texts cut short after bytes that need escaping, which stay in their buffers past the end,
  // and short texts in long buffers full of quotes: made in place, as a copy would drop them.
  for (size_t n = 0; n <= 17; ++n) {
    core::EntryView v;
    v.ref = ref(fmt::format("cut{}", n), "Note");
    v.ref.collection_id = "c1";
    v.ref.collection_name = "Notes";
    const std::vector<std::string> rests = {std::string(18, '"'), std::string(18, '\\'), "\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b\x0c\x0d\x0e\x0f\x10\x11\x12"};
    for (size_t j = 0; j < rests.size(); ++j) {
      v.fields.push_back({fmt::format("p{}", j), "Words", core::PropertyKind::Text, json::Value(std::string(n, 'q')), ""});
      v.fields.back().text = std::string(n, 'q') + rests[j];
      v.fields.back().text.resize(n);
    }
    v.fields.push_back({"p3", "Words", core::PropertyKind::Text, json::Value(std::string(n, 'w')), ""});
    v.fields.back().text = std::string(200, '"');
    v.fields.back().text.assign(n, 'w');
    v.ref.title = std::string(200, '\\');
    v.ref.title.assign(n, 't');
    page.push_back(std::move(v));
  }
  json::Array plain;
  for (const core::EntryView& v : page) plain.push_back(plain_entry(v, true));
  const std::string text = json::to_text(entries_json_text(page, true));
  ASSERT_EQ(text, json::to_text(json::Value(plain)));
  const json::Value read = parsed(text);
  ASSERT_TRUE(read.is_array());
  ASSERT_EQ(read.as_array().size(), page.size());
  for (size_t k = 0; k < page.size(); ++k) {
    for (size_t j = 0; j < page[k].fields.size(); ++j) {
      EXPECT_EQ(read.as_array()[k].find("values")->as_array()[j].find("text")->as_string(), page[k].fields[j].text)
          << page[k].ref.id << " field " << j;
    }
  }
}

}  // namespace
}  // namespace tw::tools
