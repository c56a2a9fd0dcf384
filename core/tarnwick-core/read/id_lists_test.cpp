// The walks over id lists: what chunks a list is handed over in, and that every id is in one.
#include "core/tarnwick-core/read/id_lists.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace tw::core {
namespace {

// Makes n distinct ids padded to three digits, so numbered(600) runs from e000 to e599 and text
// order is number order.
std::vector<std::string> numbered(size_t n) {
  std::vector<std::string> out;
  for (size_t i = 0; i < n; ++i) out.push_back(fmt::format("e{:03}", i));
  return out;
}

// Text parameters hold a string_view; the copy does not depend on the parameter it came from.
std::string text_of(const Param& p) { return std::string(std::get<std::string_view>(p.value())); }

// Each chunk as its size and its ids (the extra parameters checked and left out).
std::vector<std::pair<size_t, std::vector<std::string>>> group_walk(const std::vector<std::string>& ids,
                                                                    std::span<const Param> extra) {
  std::vector<std::pair<size_t, std::vector<std::string>>> out;
  const std::vector<std::string_view> views = id_views(ids);
  auto r = for_each_id_group(views, extra, [&](const IdChunk& chunk) -> Result<void> {
    // Ids come first and the extra parameters after them: a chunk of 512 with two extras carries
    // 514 parameters, a single id with them carries 3.
    EXPECT_EQ(chunk.params.size(), chunk.size + extra.size());
    std::vector<std::string> got;
    for (size_t i = 0; i < chunk.size; ++i) got.push_back(text_of(chunk.params[i]));
    if (!extra.empty()) {  // the extra parameters of the case table: 7 and "x"
      EXPECT_EQ(std::get<int64_t>(chunk.params[chunk.size].value()), 7);
      EXPECT_EQ(text_of(chunk.params[chunk.size + 1]), "x");
    }
    out.emplace_back(chunk.size, std::move(got));
    return {};
  });
  // A failed walk is reported without stopping, and the chunks gathered up to then are still
  // returned.
  EXPECT_TRUE(r);
  return out;
}

TEST(IdGroupWalk, AShortListGoesOneIdAtATimeEachOnceAndALongOneInChunks) {
  struct Case {
    const char* what;
    std::vector<std::string> ids;
    std::vector<std::vector<std::string>> one_by_one;  // when the walk goes id by id
    std::vector<size_t> chunk_sizes;                   // otherwise
  };
  // Built from the constant, so the cases at the limit and one past it follow the limit when it
  // changes.
  const std::vector<std::string> at_limit = numbered(kOneByOneIds);
  std::vector<std::vector<std::string>> at_limit_each;
  for (const std::string& id : at_limit) at_limit_each.push_back({id});
  const std::vector<Case> cases = {
      {"none", {}, {}, {}},
      {"one", {"a"}, {{"a"}}, {}},
      {"in the list's order", {"c", "a", "b"}, {{"c"}, {"a"}, {"b"}}, {}},
      {"a repeated id once, where it first stands", {"b", "a", "b", "a", "c"}, {{"b"}, {"a"}, {"c"}}, {}},
      {"at the limit", at_limit, at_limit_each, {}},
      {"one past the limit", numbered(kOneByOneIds + 1), {}, {512}},
      {"longer than the largest chunk", numbered(600), {}, {512, 512}},
  };
  const Param extra[] = {Param(int64_t{7}), Param(std::string_view("x"))};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case runs without and with the extras, which must not change how the ids are grouped.
    for (const std::span<const Param> with : {std::span<const Param>(), std::span<const Param>(extra)}) {
      const auto walk = group_walk(c.ids, with);
      // The empty list has neither expectation filled in, so it lands here and expects that the
      // callback was not called at all.
      if (c.chunk_sizes.empty()) {
        ASSERT_EQ(walk.size(), c.one_by_one.size());
        for (size_t i = 0; i < walk.size(); ++i) {
          EXPECT_EQ(walk[i].first, 1u);
          EXPECT_EQ(walk[i].second, c.one_by_one[i]);
        }
        continue;
      }
      // A long list is walked exactly as the chunk walk walks it.
      std::vector<size_t> sizes;
      std::vector<std::string> seen;
      // Every slot of a chunk is gathered. With 600 ids expected as two chunks of 512, seen ends
      // with 1024 texts, and the second chunk has only 88 ids left for its 512 slots; the texts
      // are therefore compared with those of the chunk walk and not with the list.
      for (const auto& [size, got] : walk) {
        sizes.push_back(size);
        seen.insert(seen.end(), got.begin(), got.end());
      }
      EXPECT_EQ(sizes, c.chunk_sizes);
      std::vector<std::string> chunked;
      const std::vector<std::string_view> views = id_views(c.ids);
      ASSERT_TRUE(for_each_id_chunk(views, with, [&](const IdChunk& chunk) -> Result<void> {
        for (size_t i = 0; i < chunk.size; ++i) chunked.push_back(text_of(chunk.params[i]));
        return {};
      }));
      EXPECT_EQ(seen, chunked);
    }
  }
}

TEST(IdGroupWalk, TheFirstFailureEndsTheWalk) {
  const std::vector<std::string> ids = {"a", "b", "c"};
  const std::vector<std::string_view> views = id_views(ids);
  std::vector<std::string> seen;
  auto r = for_each_id_group(views, {}, [&](const IdChunk& chunk) -> Result<void> {
    seen.push_back(text_of(chunk.params[0]));
    // Three ids are walked one at a time, so the failure comes on b, the second call; c must not
    // reach the callback, and the error has to come back with its message.
    if (seen.size() == 2) return fail(EngineError::make(ErrorCode::Internal, "stop", ""));
    return {};
  });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "stop");
  EXPECT_EQ(seen, (std::vector<std::string>{"a", "b"}));
}

}  // namespace
}  // namespace tw::core
