// Shared by the tests of the loaded rows, the read cache and its refresh: an engine with rows
// seeded straight into the files, and the loader run in a read transaction.
#pragma once

#include <fmt/format.h>

#include <string>
#include <string_view>
#include <vector>

#include "core/tarnwick-core/cases/case_test_support.h"
#include "core/tarnwick-core/read/read_cache.h"
#include "core/tarnwick-core/read/read_rows.h"
#include "core/tarnwick-core/storage/log_seq.h"

namespace tw::core::read_test {

using case_test::collection_row;
using case_test::entry_row;
using case_test::property_row;

inline Actor ai_caller() { return Actor::make(schema::ActorKind::Ai, "claude", "dev-1"); }
inline Actor user_caller() { return Actor::user("dev-1"); }

// The callers whose read rules differ: the person, the folder worker, a person not unlocked, the
// command line, an AI, and the person's automation acting for an AI.
struct Caller {
  const char* name;
  Actor actor;
  bool automation = false;
};
inline std::vector<Caller> callers() {
  Actor not_unlocked = user_caller();
  not_unlocked.not_unlocked = true;
  return {{"user", user_caller(), false},
          {"folder", Actor::make(schema::ActorKind::Folder, "folder", "dev-1"), false},
          {"not unlocked", not_unlocked, false},
          {"twk", Actor::make(schema::ActorKind::Twk, "twk", "dev-1"), false},
          {"ai", ai_caller(), false},
          {"automation", user_caller(), true}};
}

class RowsTest : public case_test::CaseTest {
 public:
  // Values, members and documents go to the file their entry lives in.
  void seed_number(std::string_view entry, std::string_view property, double n) {
    ValueRow v;
    v.entry_id = entry;
    v.property_id = property;
    v.num = n;
    v.hlc = "h";
    seed([&](Connection& c) { ASSERT_TRUE(store_value_row(c, v)); });
  }
  void seed_text(std::string_view entry, std::string_view property, std::string_view text) {
    ValueRow v;
    v.entry_id = entry;
    v.property_id = property;
    v.text = std::string(text);
    v.hlc = "h";
    seed([&](Connection& c) { ASSERT_TRUE(store_value_row(c, v)); });
  }
  void seed_member(std::string_view entry, std::string_view property, std::string_view kind, std::string_view member,
                   std::string_view order_key = "a0") {
    ValueMemberRow m;
    m.entry_id = entry;
    m.property_id = property;
    m.kind = kind == "tag" ? MemberKind::Tag : kind == "relation" ? MemberKind::Relation : MemberKind::File;
    m.member_id = member;
    m.order_key = order_key;
    m.hlc = "h";
    seed([&](Connection& c) { ASSERT_TRUE(store_value_member_row(c, m)); });
  }
  void seed_document(std::string_view entry, std::string_view property, std::string_view markdown) {
    DocumentRow d{std::string(entry), std::string(property), std::string(markdown), "h", 1};
    seed([&](Connection& c) { ASSERT_TRUE(store_document_row(c, d, {})); });
  }
  PropertyRow formula_property(std::string id, std::string collection, std::string expression) {
    PropertyRow p = property_row(std::move(id), std::move(collection), "Formula", PropertyKind::Formula);
    p.config.expression = std::move(expression);
    return p;
  }

  // Books c1 (Pages n1, Author r1, Notes d1), Chapters c2 (Words n2) and People c3 (Age n3):
  // Dune b1 on the shelf p0 of People, by Herbert a1, with its chapter ch1 and the chapter's
  // child g1, each with a number, and Dune's notes.
  void seed_bookshelf() {
    seed_collection(collection_row("c1", "Books"));
    seed_collection(collection_row("c2", "Chapters"));
    seed_collection(collection_row("c3", "People"));
    seed_property(property_row("n1", "c1", "Pages", PropertyKind::Number));
    seed_property(property_row("r1", "c1", "Author", PropertyKind::Relation));
    seed_property(property_row("d1", "c1", "Notes", PropertyKind::Document));
    seed_property(property_row("n2", "c2", "Words", PropertyKind::Number));
    seed_property(property_row("n3", "c3", "Age", PropertyKind::Number));
    seed_entry(entry_row("b1", "c1", "Dune", "p0"));
    seed_entry(entry_row("p0", "c3", "Shelf"));  // parent in an unselected collection
    seed_entry(entry_row("ch1", "c2", "One", "b1"));
    seed_entry(entry_row("g1", "c2", "Grandchild", "ch1"));
    seed_entry(entry_row("a1", "c3", "Herbert"));
    seed_number("b1", "n1", 412);
    seed_number("ch1", "n2", 900);
    seed_number("g1", "n2", 5);
    seed_number("a1", "n3", 65);
    seed_number("p0", "n3", 1);
    seed_member("b1", "r1", "relation", "a1");
    seed_document("b1", "d1", "# Dune");
  }

  // A copy of the collections' rows as the person loads them now, at the log's current seq.
  CachedRows copy_now(const std::vector<std::string>& key) {
    CachedRows copy;
    auto made = engine().read([&](Connection& c) -> Result<bool> {
      auto seq = max_log_seq(c);
      if (!seq) return std::unexpected(seq.error());
      auto rows = load_read_rows(c, RowSelection::collections(key), true, user_caller());
      if (!rows) return std::unexpected(rows.error());
      copy.key = key;
      copy.rows = std::move(*rows);
      copy.seq = *seq;
      return true;
    });
    EXPECT_TRUE(made) << made.error().text();
    return copy;
  }

  ReadRows load(const RowSelection& selection, const Actor& caller, bool with_documents = false) {
    auto r = engine().read([&](Connection& c) { return load_read_rows(c, selection, with_documents, caller); });
    EXPECT_TRUE(r) << r.error().text();
    return r ? std::move(*r) : ReadRows{};
  }
};

}  // namespace tw::core::read_test
