/*
 * Checks the document-level cleanup on parsed JSON, without a database or a writer. A table of
 * before and after texts runs through clean_sidebar_document with one fixed set of removed ids,
 * comparing both the returned flag and the resulting document. A second test checks that an empty
 * set of ids reports no change.
 */
#include "core/tarnwick-core/cases/sidebar_cleanup.h"

#include <gtest/gtest.h>

#include "core/json/tree.h"
#include "core/json/write.h"

namespace tw::core {
namespace {

// A text that does not parse is recorded as a failure, and a default value is returned so the test
// carries on instead of dereferencing a missing tree.
json::Value sidebar_cleanup_parse(std::string_view text) {
  auto tree = json::Tree::parse(text);
  EXPECT_TRUE(tree) << text;
  return tree ? tree->to_value(tree->root()) : json::Value();
}

// Ids outside these sets, such as e3, e9 or c2, serve as the survivors in the cases.
PurgedIds removed() {
  PurgedIds ids;
  ids.entries = {"e1", "e2"};
  ids.collections = {"c1"};
  ids.global_collections = {"g1"};
  return ids;
}

TEST(SidebarCleanup, DropsReferencesToRemovedItemsAndKeepsTheRest) {
  struct Case {
    std::string_view name;
    std::string_view before;
    std::string_view after;  // empty: unchanged
  };
  // Several kept items miss the rule by one detail: a kind in another case, an id from another
  // set, a missing kind or id, or an array where a text is expected.
  const Case cases[] = {
      {"favorites by kind",
       R"({"favorites":[{"kind":"entry","id":"e1"},{"kind":"Entry","id":"e1"},{"kind":"collection","id":"c1"},
           {"kind":"collection","id":"e1"},{"kind":"globalCollection","id":"g1"},{"kind":"global_view","id":"g1"},
           {"kind":"entry","id":"e3"},{"kind":"entry"},{"id":"e1"},"e1"],"version":1})",
       R"({"favorites":[{"id":"e1","kind":"Entry"},{"id":"e1","kind":"collection"},{"id":"e3","kind":"entry"},
           {"kind":"entry"},{"id":"e1"},"e1"],"version":1})"},
      {"collections as texts and objects",
       R"({"collections":["c1",{"id":"c1"},"c2",{"id":"c2"},{"id":7},3]})",
       R"({"collections":["c2",{"id":"c2"},{"id":7},3]})"},
      {"views of removed collections and the tabs that show them",
       R"({"views":[{"id":"v1","collection":"c1"},{"id":"v2","globalCollection":"g1"},{"id":"v3","collection":"c2"},
           {"collection":"c1"}],
           "tabs":[{"kind":"view","view":"v1"},{"kind":"view","view":"v2"},{"kind":"view","view":"v3"},
           {"kind":"view","view":"v1","collection":"c2"},{"kind":"view","view":"v1","collection":5},
           {"kind":"entry","id":"e2"},{"kind":"doc","entry":"e1"},{"kind":"doc","id":"e1"},
           {"collection":"c1"},{"globalCollection":"g1"}]})",
       R"({"tabs":[{"kind":"view","view":"v3"},{"collection":"c2","kind":"view","view":"v1"},
           {"collection":5,"kind":"view","view":"v1"},{"id":"e1","kind":"doc"}],
           "views":[{"collection":"c2","id":"v3"},{"collection":"c1"}]})"},
      {"quick items", R"({"quick":[{"collection":"c1"},{"collection":"c2"},{"collection":["c1"]}],"other":[{"collection":"c1"}]})",
       R"({"other":[{"collection":"c1"}],"quick":[{"collection":"c2"},{"collection":["c1"]}]})"},
      {"nothing to remove", R"({"favorites":[{"kind":"entry","id":"e9"}],"tabs":[],"quick":{"collection":"c1"}})", ""},
      {"lists that are no arrays", R"({"favorites":{"kind":"entry","id":"e1"},"collections":"c1"})", ""},
      {"no object", R"(["c1"])", ""},
  };
  const PurgedIds ids = removed();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    json::Value doc = sidebar_cleanup_parse(c.before);
    const bool changed = clean_sidebar_document(ids, doc);
    // An empty `after` does double duty: it expects a false return here and makes the next check
    // compare against `before`.
    EXPECT_EQ(changed, !c.after.empty());
    // Both sides are parsed and written out again, so line breaks and indentation in the raw
    // literals do not matter.
    EXPECT_EQ(json::to_text(doc), json::to_text(sidebar_cleanup_parse(c.after.empty() ? c.before : c.after)));
  }
}

TEST(SidebarCleanup, NothingRemovedNeedsNoDocument) {
  EXPECT_TRUE(PurgedIds{}.empty());
  // This favorite would be dropped if e1 were in the set, so the false result comes from the empty
  // ids alone.
  json::Value doc = sidebar_cleanup_parse(R"({"favorites":[{"kind":"entry","id":"e1"}]})");
  EXPECT_FALSE(clean_sidebar_document(PurgedIds{}, doc));
}

}  // namespace
}  // namespace tw::core
