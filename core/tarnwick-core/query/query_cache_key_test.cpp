/*
 * Pins the key's exact text for plain queries and, for a filter with sorts, the pieces that must
 * appear in it. Callers are built in memory and the clock is passed in as a number, so no database
 * or real time is involved.
 */
#include "core/tarnwick-core/query/query_cache_key.h"

#include <gtest/gtest.h>

#include <vector>

namespace tw::core {
namespace {

using schema::ActorKind;

TEST(QueryCacheKey, CallerAndMinuteLeadTheQueryText) {
  const Actor person = Actor::make(ActorKind::User, "app", "dev-1");
  const std::vector<Sort> none;
  // Whole division sets the minute: 59'999 / 60000 gives 0, while 60'000 / 60000 gives 1, one
  // millisecond later.
  EXPECT_EQ(query_cache_key(person, 59'999, "c1", std::nullopt, none, false), R"(user|false|0|["c1",null,[],false])");
  EXPECT_EQ(query_cache_key(person, 60'000, "c1", std::nullopt, none, true), R"(user|false|1|["c1",null,[],true])");

  Actor locked_out = person;
  locked_out.not_unlocked = true;
  EXPECT_EQ(query_cache_key(locked_out, 0, R"(a"b\c)", std::nullopt, none, false),
            R"(user|true|0|["a\"b\\c",null,[],false])");

  for (ActorKind kind : {ActorKind::Folder, ActorKind::Import, ActorKind::Automation}) {
    const auto key = query_cache_key(Actor::make(kind, "p", "dev-1"), 0, "c1", std::nullopt, none, false);
    ASSERT_TRUE(key);
    // Compares only the text before the first bar, which is the kind's name.
    EXPECT_EQ(key->substr(0, key->find('|')), actor_kind_name(kind));
  }
  for (ActorKind kind : {ActorKind::Ai, ActorKind::Twk, ActorKind::Mcp}) {
    EXPECT_EQ(query_cache_key(Actor::make(kind, "p", "dev-1"), 0, "c1", std::nullopt, none, false), std::nullopt);
  }
}

TEST(QueryCacheKey, FilterAndSortsAreWrittenInOrder) {
  const Actor person = Actor::make(ActorKind::User, "app", "dev-1");
  Filter f;
  f.field = "status";
  f.op = FilterOp::Eq;
  f.value = json::Value(std::string("done"));
  std::vector<Sort> sorts(2);
  sorts[0].field = "title";
  sorts[0].dir = SortDir::Asc;
  sorts[1].field = "due";
  sorts[1].dir = SortDir::Desc;
  const auto key = query_cache_key(person, 0, "c1", f, sorts, false);
  ASSERT_TRUE(key);
  EXPECT_NE(key->find(R"("field":"status")"), std::string::npos) << *key;
  // The order of sorts is part of the key, since title before due lists entries differently from
  // due before title.
  EXPECT_NE(key->find(R"([{"field":"title","dir":"asc"},{"field":"due","dir":"desc"}],false])"), std::string::npos)
      << *key;
  // Two filters that differ give two keys.
  f.value = json::Value(std::string("open"));
  // `key` still holds the text made with "done", so only the filter's value differs between the
  // two.
  EXPECT_NE(query_cache_key(person, 0, "c1", f, sorts, false), key);
}

}  // namespace
}  // namespace tw::core
