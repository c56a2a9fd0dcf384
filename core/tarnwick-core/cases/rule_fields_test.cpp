/*
 * Runs a table of references through resolve_rule_field against one set of properties and known
 * keys in which the steps compete, then tries two references with no keys and no properties at
 * all.
 */
#include "core/tarnwick-core/cases/rule_fields.h"

#include <gtest/gtest.h>

#include <map>
#include <vector>

namespace tw::core {
namespace {

PropertyRow property(std::string id, std::string name) {
  PropertyRow p;
  p.id = std::move(id);
  p.name = std::move(name);
  return p;
}

TEST(RuleFields, ReferencesResolveInTheirOrder) {
  // p_a and p_b differ only in the case of their names and p_title's name is the title word
  // itself, so the id that comes back shows which step answered.
  const std::vector<PropertyRow> props = {property("p_status", "  Status "), property("p_a", "Mood"),
                                          property("p_b", "mood"), property("p_title", "title"),
                                          property("known", "Shadowed")};
  // std::less<> lets find take the string_view candidate without building a std::string.
  const std::map<std::string, int, std::less<>> known = {{"p_a", 1}, {"Mood", 2}, {"@title", 3}};
  struct Case {
    std::string_view reference;
    std::string_view want;
  };
  const Case cases[] = {
      {"@title", "@title"},     {"title", "@title"},      {"Title", "@title"},   {"TITLE", "@title"},
      {" title", "p_title"},    // only by the property named title
      {"p_status", "p_status"}, {"@p_status", "p_status"},
      {"status", "p_status"},   // trimmed, case ignored
      {"MOOD", "p_a"},          // two names differing in case: the first wins
      {"Mood", "Mood"},         // a known key wins over a name
      {"@nothing", "nothing"},  {"nothing", "nothing"},
      {"@known", "known"},      {"Shadowed", "known"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(resolve_rule_field(known, props, c.reference), c.want) << c.reference;
  }
  const std::map<std::string, int, std::less<>> none;
  EXPECT_EQ(resolve_rule_field(none, {}, "@title"), "@title");
  // With no property to match, the reference comes back untrimmed.
  EXPECT_EQ(resolve_rule_field(none, {}, " title"), " title");
}

}  // namespace
}  // namespace tw::core
