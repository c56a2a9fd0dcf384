/*
 * Checks how far a written name may differ from a stored one, and that each tag is created once.
 * The two matchers run through tables of names against a small model or row. The tag tests share a
 * fixture that keeps the known map, the backup map and the command list between calls, since reuse
 * of a tag depends on what earlier calls left there.
 */
#include "core/folder/format/name_matching.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/folder/model/folder_model.h"
#include "core/tarnwick-core/commands/command.h"

namespace tw::folder {
namespace {

TEST(PropertyNamedLike, TrimsAndIgnoresOnlyAsciiCase) {
  FolderModel model;
  auto add_property = [&](std::string id, std::string name) {
    core::PropertyRow row;
    row.id = id;
    row.name = std::move(name);
    model.properties[id] = row;
  };
  add_property("p1", "due date");
  add_property("p2", "été");
  // A no-break space in front and an em space behind, which trimming of ASCII blanks alone would
  // leave in place.
  add_property("p3", "\u00a0Spaced\u2003");
  struct Case {
    std::string_view header;
    std::string_view property_id;
    bool matches;
  };
  const Case cases[] = {
      {"  Due Date \t", "p1", true},  {"DUE DATE", "p1", true},
      {"Due  Date", "p1", false},  // inner blanks must agree
      {"Due", "p1", false},           {"été", "p2", true},
      {"Été", "p2", false},                                    // a non-ASCII capital is another letter here
      {"ÉTÉ", "p2", false},           {"spaced", "p3", true},  // Unicode white space is trimmed on both sides
      {"due date", "missing", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(property_named_like(model, c.header, c.property_id), c.matches) << c.header << " / " << c.property_id;
  }
}

TEST(CollectionNamedLike, MatchesTheNameOrItsSafeFileName) {
  struct Case {
    std::string_view name;
    bool in_trash;
    std::string_view requested;
    bool matches;
  };
  // Each name is tried in two forms, so "A/B" answers to both "a/b" and "a-b". "con" and
  // "..hidden" match here only through their safe file names, "con_" and "hidden". The request is
  // compared as given, which is why the table writes the matching ones in lower case.
  const Case cases[] = {
      {"Books", false, "books", true},
      {"  Books ", false, "books", true},
      {"Books", false, "book", false},
      {"Books", true, "books", false},  // the Trash never matches, even by the exact name
      {"Books", true, "Books", false},
      {"A/B", false, "a/b", true},
      {"A/B", false, "a-b", true},  // its folder's name
      {"A/B", false, "a b", false},
      {"ÉTÉ", false, "été", true},  // full lower case here
      {"con", false, "con_", true},
      {"..hidden", false, "hidden", true},
  };
  for (const Case& c : cases) {
    core::CollectionRow row;
    row.id = "c1";
    row.name = std::string(c.name);
    // Any set value marks the collection as deleted; the number itself does not matter.
    if (c.in_trash) row.deleted_at = 5;
    EXPECT_EQ(collection_named_like(row, c.requested), c.matches) << c.name << " / " << c.requested;
  }
}

// Holds the state that `tag_id_for_name` reads and extends, so that several calls in one test act
// like one restore. The id maker counts its calls: "new-1" for a second spelling shows that no
// further id was drawn.
class TagIdForNameTest : public ::testing::Test {
 protected:
  std::string tag_for(std::string_view name) { return tag_id_for_name(known_, backup_, name, commands_, next_id_); }
  // Throws when the index is out of range or the command is not a createTag, so a wrong command
  // fails the test instead of being misread.
  const core::CreateTag& created(size_t i) { return std::get<core::CreateTag>(commands_.at(i)); }

  std::map<std::string, std::string> known_;
  std::map<std::string, BackupTag> backup_;
  std::vector<core::Command> commands_;
  int made_ = 0;
  std::function<std::string()> next_id_ = [this] { return "new-" + std::to_string(++made_); };
};

TEST_F(TagIdForNameTest, CreatesATagOnceAndReusesIt) {
  backup_["home"] = BackupTag{"backup-home", "#ff0000"};
  // Two restored properties whose options both name Home.
  EXPECT_EQ(tag_for(" Home "), "backup-home");
  EXPECT_EQ(tag_for("HOME"), "backup-home");
  ASSERT_EQ(commands_.size(), 1u);
  EXPECT_EQ(created(0).id, "backup-home");
  EXPECT_EQ(created(0).name, "Home");  // trimmed, case kept
  EXPECT_EQ(created(0).color, "#ff0000");
  EXPECT_EQ(known_.at("home"), "backup-home");

  // A name the backup does not know: a new id and no colour, also made once.
  EXPECT_EQ(tag_for("Été"), "new-1");
  EXPECT_EQ(tag_for("éTÉ"), "new-1");
  ASSERT_EQ(commands_.size(), 2u);
  EXPECT_EQ(created(1).id, "new-1");
  EXPECT_EQ(created(1).name, "Été");
  EXPECT_FALSE(created(1).color.has_value());
}

TEST_F(TagIdForNameTest, UsesATagTheDataAlreadyHas) {
  // Both maps hold the key with different ids, so the result shows which one is asked first.
  known_["home"] = "current-home";
  backup_["home"] = BackupTag{"backup-home", std::nullopt};
  EXPECT_EQ(tag_for("Home"), "current-home");
  EXPECT_TRUE(commands_.empty());
}

TEST(TagIdForName, NewIdsAreTimeOrderedByDefault) {
  std::map<std::string, std::string> known;
  std::vector<core::Command> commands;
  const std::string first = tag_id_for_name(known, {}, "One", commands);
  const std::string second = tag_id_for_name(known, {}, "Two", commands);
  // The text form of a UUID has 36 characters, and index 14, the first digit of its third group,
  // is the version. Comparing the texts as strings follows the time order because a version 7 id
  // begins with its timestamp.
  EXPECT_EQ(first.size(), 36u);
  EXPECT_EQ(first[14], '7');  // version 7
  EXPECT_LT(first, second);
  EXPECT_EQ(commands.size(), 2u);
}

}  // namespace
}  // namespace tw::folder
