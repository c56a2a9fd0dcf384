/*
 * Checks the catalogue reader, the built-in set and the test for protected tags. A small made-up
 * text shows how lines become names, while the other catalogue tests question the built-in set.
 * That set is one object for the whole process, so whichever test asks first has it built, and the
 * rest read it unchanged.
 */
#include "core/tarnwick-core/design/skin_parts.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace tw::core::design {
namespace {

TEST(SkinPartCatalogue, HoldsEveryPartAndVariantOnce) {
  // 82 parts and 142 variants; a lost or repeated line would change the count.
  EXPECT_EQ(skin_part_catalogue().size(), 224u);
}

TEST(SkinPartCatalogue, KnowsNameTagsExactly) {
  struct Case {
    std::string_view tag;
    bool known;
  };
  const Case cases[] = {
      {"feed.card", true},
      {"button.primary", true},
      {"sidebar.section.globalCollections", true},
      {"page", true},       // a part line without pieces or states
      {"tooltip", true},
      {"page.full", true},  // only its "+" line lists it
      {"app.background", true},
      {"chart", true},                // the last part
      {"dialog.settings", true},      // the last of the longest variant list
      {"dialog.newEntry", true},
      {"dialog.confirm.convertProperty", true},
      {"block.embed", true},
      {"chat.toolCard.actions", true},
      {"feed.Card", false},  // case counts
      {"button.primary ", false},
      {"feed", false},
      {"titleBar", false},  // a piece alone
      {"hover", false},     // a state alone
      {"button.label", false},
      {"", false},
      {"+", false},
      {"|", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_known_part_tag(c.tag), c.known) << c.tag;
}

TEST(SkinPartCatalogue, ReadsPartAndVariantLines) {
  const PartTagSet set = build_part_tag_set(
      "\n"
      "   card | cover title |  hover  \n"
      "+ card.big\t  card.small   \n"
      "\n"
      "plain\n"
      "\t bare ||\r\n"
      "+card.tight\n");
  // The names come back in byte order, not line order, so "bare" leads although its line is near
  // the end. "card.tight" shows that the "+" needs no space after it.
  EXPECT_EQ(set.names(), (std::vector<std::string>{"bare", "card", "card.big", "card.small", "card.tight", "plain"}));
  EXPECT_FALSE(set.contains("cover"));
  EXPECT_FALSE(set.contains("hover"));
}

TEST(SkinPartCatalogue, ProtectedTags) {
  struct Case {
    std::string_view tag;
    bool is_protected;
  };
  for (const Case& c : {Case{"protected", true}, Case{"protected.x", true}, Case{"protected.", true},
                        Case{"protectedx", false}, Case{"Protected", false}, Case{"protecte", false},
                        Case{"x.protected", false}, Case{"", false}}) {
    EXPECT_EQ(is_protected_tag(c.tag), c.is_protected) << c.tag;
  }
}

TEST(SkinPartCatalogue, IsBuiltOnceWhenThreadsAskTogether) {
  // Sized in full before any thread starts: each thread writes its own slot and the vector does
  // not grow, so no lock is needed.
  std::vector<const PartTagSet*> seen(8, nullptr);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < seen.size(); ++i) {
    // i is copied because the loop goes on changing it.
    threads.emplace_back([&seen, i] { seen[i] = &skin_part_catalogue(); });
  }
  // Joining makes the threads' writes visible to the reads below and keeps seen alive while they
  // run.
  for (std::thread& t : threads) t.join();
  for (const PartTagSet* s : seen) EXPECT_EQ(s, &skin_part_catalogue());
  EXPECT_TRUE(seen[3]->contains("feed.card"));
}

}  // namespace
}  // namespace tw::core::design
