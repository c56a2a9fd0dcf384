// The collections outline follows the refreshes of its copy: after any run of writes the patched
// outline, and every caller's collections answer built on it, equal what fresh rows give.
#include "core/tarnwick-core/query/collections_outline.h"

#include <gtest/gtest.h>

#include <map>
#include <random>

#include "core/tarnwick-core/query/query_engine.h"
#include "core/tarnwick-core/read/cache_refresh.h"
#include "core/tarnwick-core/read/read_rows_test_support.h"
#include "core/tarnwick-core/storage/log_seq.h"
#include "core/tarnwick-core/tool_host.h"

namespace tw::core {
namespace {

using namespace read_test;
using schema::ActorKind;

// The outline as plain ids and numbers, so that two outlines compare whatever they point into.
struct OutlineIds {
  std::vector<std::string> collections;
  std::vector<std::string> properties;
  std::vector<std::string> tags;
  std::map<std::string, uint32_t> following;
  std::map<std::string, std::string> own_choice;  // entry id → its collection id, read through the pointer
  bool operator==(const OutlineIds&) const = default;
};

OutlineIds collections_outline_ids_of(const CollectionsOutline& o, const ReadRows& rows) {
  OutlineIds out;
  for (const CollectionRow* c : o.collections) out.collections.push_back(c->id + "/" + c->name);
  for (const PropertyRow* p : o.properties) out.properties.push_back(p->id + "/" + p->name);
  for (const TagRow* t : o.tags) out.tags.push_back(t->id + "/" + t->name);
  for (const auto& [id, n] : o.following) out.following.emplace(id, n);
  for (const auto& [id, e] : o.own_choice) {
    // The pointer must be the rows' own entry, not a row the refresh replaced.
    EXPECT_EQ(e, rows.loaded_entry(id)) << id;
    out.own_choice.emplace(id, e->stored.collection_id);
  }
  return out;
}

// Writes drawn at random over three collections, their entries (some of them sub-entries), a
// property and tags: new entries, own AI choices set and cleared, hiding, Trash and restore,
// purges, moves between collections and parents, and changes of collections, properties and tags.
class RandomWrites {
 public:
  explicit RandomWrites(uint32_t seed) : rng_(seed) {}

  std::string next() {
    const std::string e = entry();
    switch (pick(16)) {
      case 0:
      case 1: {
        std::string id = fmt::format("n{}", made_++);
        entries_.push_back(id);
        if (pick(3) == 0) {
          return fmt::format(R"({{"op":"createEntry","id":"{}","collectionId":"{}","title":"Sub","parentId":"{}"}})", id,
                             collection(), entry());
        }
        return fmt::format(R"({{"op":"createEntry","id":"{}","collectionId":"{}","title":"New {}"}})", id, collection(),
                           id);
      }
      case 2: {
        static constexpr std::string_view kChoices[] = {R"("any")", R"("none")", R"("ask")", "null"};
        return fmt::format(R"({{"op":"updateEntry","id":"{}","ai":{}}})", e, kChoices[pick(4)]);
      }
      case 3: return fmt::format(R"({{"op":"updateEntry","id":"{}","hidden":{}}})", e, pick(2) == 0);
      case 4: return fmt::format(R"({{"op":"updateEntry","id":"{}","title":"Renamed {}"}})", e, pick(100));
      case 5: return fmt::format(R"({{"op":"deleteEntry","id":"{}","withChildren":{}}})", e, pick(2) == 0);
      case 6: return fmt::format(R"({{"op":"restoreEntry","id":"{}"}})", e);
      case 7: return fmt::format(R"({{"op":"purge","kind":"entry","id":"{}"}})", e);
      case 8: return fmt::format(R"({{"op":"moveToCollection","ids":["{}"],"collectionId":"{}"}})", e, collection());
      case 9: return fmt::format(R"({{"op":"moveEntry","id":"{}","parentId":"{}"}})", e, entry());
      case 10:
        return fmt::format(R"({{"op":"updateCollection","id":"{}","name":"Shelf {}","orderKey":"a{}"}})", collection(),
                           pick(100), pick(10));
      case 11: {
        static constexpr std::string_view kChoices[] = {R"("any")", R"("none")", R"("ask")"};
        return fmt::format(R"({{"op":"updateCollection","id":"{}","ai":{}}})", collection(), kChoices[pick(3)]);
      }
      case 12: return fmt::format(R"({{"op":"updateProperty","id":"p1","name":"Pages {}"}})", pick(100));
      case 13:
        return fmt::format(R"({{"op":"updateTag","id":"t{}","name":"{}"}})", pick(2),
                           pick(2) == 0 ? "apple" : fmt::format("Zest {}", pick(10)));
      case 14:
        return fmt::format(R"({{"op":"setValue","entryId":"{}","propertyId":"p1","value":{{"num":{}}}}})", e, pick(500));
      default: return fmt::format(R"({{"op":"{}Collection","id":"{}"}})", pick(2) == 0 ? "delete" : "restore", collection());
    }
  }

 private:
  uint32_t pick(uint32_t n) { return std::uniform_int_distribution<uint32_t>(0, n - 1)(rng_); }
  std::string collection() { return fmt::format("c{}", pick(3) + 1); }
  std::string entry() { return entries_[pick(static_cast<uint32_t>(entries_.size()))]; }

  std::mt19937 rng_;
  std::vector<std::string> entries_{"e0", "e1", "e2", "e3", "e4", "e5", "s0", "s1"};
  int made_ = 0;
};

class CollectionsOutlineTest : public RowsTest {
 protected:
  void SetUp() override {
    RowsTest::SetUp();
    apply_ok({R"({"op":"createCollection","id":"c1","name":"Books"})",
              R"({"op":"createCollection","id":"c2","name":"Films"})",
              R"({"op":"createCollection","id":"c3","name":"Walks","ai":"none"})",
              R"({"op":"createProperty","id":"p1","collectionId":"c1","name":"Pages","kind":"number"})",
              R"({"op":"createTag","id":"t0","name":"blue"})", R"({"op":"createTag","id":"t1","name":"Amber"})"});
    for (int i = 0; i < 6; ++i) {
      apply_ok({fmt::format(R"({{"op":"createEntry","id":"e{}","collectionId":"c{}","title":"Item {}"}})", i, i % 3 + 1,
                            i)});
    }
    apply_ok({R"({"op":"createEntry","id":"s0","collectionId":"c1","title":"Chapter","parentId":"e0"})",
              R"({"op":"createEntry","id":"s1","collectionId":"c2","title":"Scene","parentId":"e0"})",
              R"({"op":"updateEntry","id":"e1","ai":"none"})", R"({"op":"updateEntry","id":"e2","hidden":true})"});
  }

  const std::vector<std::string> all_{"c1", "c2", "c3"};
};

// A write the data model refuses (a restore of what is not in the Trash, a purge of an entry that
// is not there) writes nothing; the next draw goes on.
TEST_F(CollectionsOutlineTest, APatchedOutlineEqualsOneMadeAfresh) {
  int patched = 0;
  int entries_seen = 0;
  for (uint32_t seed : {1u, 2u, 3u, 4u}) {
    SCOPED_TRACE(seed);
    CachedRows copy;
    std::optional<CollectionsOutline> outline;
    const auto load_now = [&] {
      copy = copy_now(all_);
      outline = outline_of(copy.rows);
    };
    load_now();
    RandomWrites writes(seed);
    for (int step = 0; step < 60; ++step) {
      const std::string text = writes.next();
      SCOPED_TRACE(text);
      if (!apply({text})) continue;
      RowsChanged changed;
      auto outcome = engine().read([&](Connection& c) -> Result<RefreshOutcome> {
        auto seq = max_log_seq(c);
        if (!seq) return std::unexpected(seq.error());
        return refresh_from_log(copy, c, *seq, &changed);
      });
      ASSERT_TRUE(outcome) << outcome.error().text();
      if (*outcome == RefreshOutcome::GaveUp) {
        load_now();
        continue;
      }
      ++patched;
      entries_seen += static_cast<int>(changed.entries_before.size());
      patch_outline(*outline, copy.rows, changed);
      const OutlineIds fresh = collections_outline_ids_of(outline_of(copy.rows), copy.rows);
      ASSERT_EQ(collections_outline_ids_of(*outline, copy.rows), fresh);
    }
  }
  // The draws must reach the patch, with entry rows in its report, not only the reloads.
  EXPECT_GT(patched, 100);
  EXPECT_GT(entries_seen, 20);
}

// Through the engine's read cache, for callers whose rules differ: the collections answer from
// the patched outline equals the one from rows loaded for that query alone.
TEST_F(CollectionsOutlineTest, EveryCallersCollectionsAnswerFollowsTheWrites) {
  const Actor callers[] = {user_caller(), Actor::make(ActorKind::Twk, "twk", "dev-1"), ai_caller(),
                           Actor::make(ActorKind::Folder, "folder", "dev-1")};
  const auto same = [](const Result<QueryAnswer>& a, const Result<QueryAnswer>& b) {
    ASSERT_EQ(a.has_value(), b.has_value());
    if (!a) {
      EXPECT_EQ(a.error().text(), b.error().text());
      return;
    }
    const auto& x = std::get<CollectionsAnswer>(*a);
    const auto& y = std::get<CollectionsAnswer>(*b);
    EXPECT_EQ(x.collections, y.collections);
    EXPECT_EQ(x.properties, y.properties);
    EXPECT_EQ(x.tags, y.tags);
    EXPECT_EQ(x.counts, y.counts);
    EXPECT_EQ(x.held_back, y.held_back);
  };
  RandomWrites writes(7);
  for (int step = 0; step < 80; ++step) {
    const std::string text = writes.next();
    SCOPED_TRACE(text);
    (void)apply({text});
    for (const Actor& caller : callers) {
      for (bool trashed : {false, true}) {
        SCOPED_TRACE(fmt::format("{} {}", caller.program, trashed));
        const CollectionsQuery q{.include_trashed = trashed};
        auto cached = host_query(engine(), caller, q);
        auto fresh = engine().read([&](Connection& c) { return run_query(c, caller, q, nullptr); });
        same(cached, fresh);
      }
    }
  }
}

}  // namespace
}  // namespace tw::core
