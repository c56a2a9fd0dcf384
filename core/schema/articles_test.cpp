/*
 * Checks the article chosen for sample words and its capital form at the start of a sentence.
 */
#include "core/schema/articles.h"

#include <gtest/gtest.h>

namespace tw::schema {
namespace {

TEST(IndefiniteArticle, FollowsTheWord) {
  struct Case {
    std::string_view word;
    std::string_view article;
  };
  // "unknown kind" and "unique id" share their first two letters, so the third must decide.
  // "Entry" and "URL" show that case is ignored.
  const Case cases[] = {
      {"entry", "an"},      {"attachment", "an"}, {"item", "an"},   {"option", "an"}, {"Entry", "an"},
      {"unknown kind", "an"}, {"update", "an"},   {"user", "a"},    {"URL", "a"},     {"unique id", "a"},
      {"collection", "a"},  {"tag", "a"},         {"chat message", "a"}, {"global collection", "a"},
      {"", "a"},
  };
  for (const Case& c : cases) EXPECT_EQ(indefinite_article(c.word), c.article) << c.word;
}

TEST(IndefiniteArticle, WithArticleStartsASentence) {
  EXPECT_EQ(with_article("entry"), "an entry");
  EXPECT_EQ(with_article("entry", true), "An entry");
  EXPECT_EQ(with_article("tag", true), "A tag");
}

}  // namespace
}  // namespace tw::schema
