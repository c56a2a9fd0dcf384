#include "core/folder/format/entry_sections.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tw::folder {
namespace {

const std::vector<SectionProperty> kNotesAndLog = {{"p-notes", "Notes"}, {"p-log", " Log "}};
const std::vector<SectionProperty> kBoard = {{"p-board", "Board"}};

TEST(EntryBodyText, OneDocumentIsTheBareTextAndMoreGetMarkedSections) {
  const SectionText one[] = {{"Notes", "Hello\n\n"}};
  EXPECT_EQ(entry_body_text(one, {}), "Hello\n\n");

  const SectionText docs[] = {{"Notes", "N"}, {" Log ", "L"}};
  const SectionText grids[] = {{"Board", "B"}};
  EXPECT_EQ(entry_body_text(docs, grids),
            "<!-- document: Notes -->\nN\n\n<!-- document: Log -->\nL\n\n<!-- grid: Board -->\nB\n");
  // A single grid is still a marked section; no property at all is an empty body.
  EXPECT_EQ(entry_body_text({}, grids), "<!-- grid: Board -->\nB\n");
  EXPECT_EQ(entry_body_text({}, {}), "");
}

TEST(SplitBodySections, ReadsBackWhatWasWritten) {
  // Texts with their own trailing line feeds, empty ones, and blank lines inside.
  const std::vector<std::vector<std::string>> texts = {
      {"N", "L", "B"},
      {"", "", ""},
      {"N\n", "L\n\n", "B\n"},
      {"a\n\nb", "\n", "\n\n"},
      {"<!-- other: x -->", "<!-- Document: Notes -->", "x"},
  };
  for (const auto& t : texts) {
    const SectionText docs[] = {{"Notes", t[0]}, {" Log ", t[1]}};
    const SectionText grids[] = {{"Board", t[2]}};
    const std::string body = entry_body_text(docs, grids);
    const auto got = split_body_sections(kNotesAndLog, kBoard, body);
    ASSERT_TRUE(got.has_value()) << body << ": " << got.error();
    EXPECT_EQ(*got, (SectionMap{{"p-notes", t[0]}, {"p-log", t[1]}, {"p-board", t[2]}})) << body;
  }
  for (std::string_view text : {"", "Hello", "Hello\n", "\n\n", "<!-- document: Log -->\n"}) {
    const SectionText one[] = {{"Notes", text}};
    const std::vector<SectionProperty> notes = {kNotesAndLog[0]};
    EXPECT_EQ(split_body_sections(notes, {}, entry_body_text(one, {})), (SectionMap{{"p-notes", std::string(text)}}));
  }
}

struct SplitCase {
  std::string_view body;
  SectionMap want;
};

TEST(SplitBodySections, MatchesMarkersAndKeepsLinesApart) {
  const SplitCase cases[] = {
      // Names are trimmed and compared in lower case; extra blanks around the parts are fine.
      {"<!--document:notes-->\nN\n\n  <!--   document :  LOG   -->  \nL", {{"p-notes", "N"}, {"p-log", "L"}}},
      // A blank line above the first marker is accepted.
      {"\n  \n<!-- document: Notes -->\nN\n", {{"p-notes", "N"}}},
      // Properties without a marker get no entry; the last section may end without a line feed.
      {"<!-- grid: Board -->\nB", {{"p-board", "B"}}},
      // Other kind words and a capital D are text of the section.
      {"<!-- document: Notes -->\n<!-- Document: Log -->\n<!-- note: x -->\n",
       {{"p-notes", "<!-- Document: Log -->\n<!-- note: x -->"}}},
      // A section that ends with one line feed before the next marker loses only that one.
      {"<!-- document: Notes -->\nN\n<!-- document: Log -->\n", {{"p-notes", "N"}, {"p-log", ""}}},
      {"", {}},
      {" \n\t", {}},
  };
  for (const SplitCase& c : cases) {
    const auto got = split_body_sections(kNotesAndLog, kBoard, c.body);
    ASSERT_TRUE(got.has_value()) << c.body << ": " << got.error();
    EXPECT_EQ(*got, c.want) << c.body;
  }
  // "Notes: old" keeps everything after the first colon as the name.
  const std::vector<SectionProperty> old = {{"p-old", "Notes: old"}, {"p-notes", "Notes"}};
  EXPECT_EQ(split_body_sections(old, {}, "<!-- document: Notes: old -->\nx\n<!-- document: notes -->\ny\n"),
            (SectionMap{{"p-old", "x"}, {"p-notes", "y"}}));
}

TEST(SplitBodySections, HowEachSectionEnds) {
  const std::vector<SectionProperty> notes_plan = {{"p-notes", "Notes"}, {"p-plan", "Plan"}};
  const SplitCase cases[] = {
      {"<!-- document: Notes -->\na\n\n<!-- document: Plan -->\nb\n", {{"p-notes", "a"}, {"p-plan", "b"}}},
      {"<!-- document: Notes -->\na\n<!-- document: Plan -->\nb\n", {{"p-notes", "a"}, {"p-plan", "b"}}},
      // Three line feeds before a marker keep one; two at the end of the body keep one.
      {"<!-- document: Notes -->\na\n\n\n<!-- document: Plan -->\nb\n\n", {{"p-notes", "a\n"}, {"p-plan", "b\n"}}},
      // A carriage return is text: only line feeds are taken off.
      {"<!-- document: Notes -->\r\na\r\n<!-- document: Plan -->\r\nb\r\n", {{"p-notes", "a\r"}, {"p-plan", "b\r"}}},
      {"<!-- document: Notes -->\r\na\r\n\r\n<!-- document: Plan -->\r\n", {{"p-notes", "a\r\n\r"}, {"p-plan", ""}}},
      // An empty section is an empty text.
      {"<!-- document: Notes -->\n<!-- document: Plan -->\nb", {{"p-notes", ""}, {"p-plan", "b"}}},
  };
  for (const SplitCase& c : cases) {
    const auto got = split_body_sections(notes_plan, {}, c.body);
    ASSERT_TRUE(got.has_value()) << c.body << ": " << got.error();
    EXPECT_EQ(*got, c.want) << c.body;
  }
  // Two sections of one Dashboard; and a repeated section followed by an unknown marker reports
  // the unknown name, which fails before the repeated section ends.
  EXPECT_EQ(split_body_sections(notes_plan, kBoard, "<!-- grid: Board -->\nx\n<!-- grid: board -->\ny\n").error(),
            "A Block document or Dashboard section appears twice.");
  EXPECT_EQ(split_body_sections(notes_plan, kBoard,
                                "<!-- document: Notes -->\nx\n<!-- document: notes -->\ny\n<!-- document: Z -->\n")
                .error(),
            "There is no document property called \"Z\" in this collection (see _schema.md).");
}

struct RefusalCase {
  std::vector<SectionProperty> documents;
  std::string_view body;
  std::string_view message;
};

TEST(SplitBodySections, RefusesWithTheFoldersMessages) {
  const RefusalCase cases[] = {
      {{},
       "Hello",
       "This collection has no Block document property, so the text under the frontmatter cannot be saved. Move the "
       "text into a property, or add a Block document property in the app."},
      {kNotesAndLog, "<!-- document: Diary -->\nx\n",
       "There is no document property called \"Diary\" in this collection (see _schema.md)."},
      {kNotesAndLog, "<!-- grid: Notes -->\nx\n",
       "There is no grid property called \"Notes\" in this collection (see _schema.md)."},
      {kNotesAndLog, "<!-- document: Notes -->\nx\n\n<!-- document: NOTES -->\ny\n",
       "A Block document or Dashboard section appears twice."},
      {kNotesAndLog, "Hi\n<!-- document: Notes -->\nx\n",
       "Some text sits above the first `<!-- document: … -->` line; put it inside a section."},
      {kNotesAndLog, "Only text, no marker\n",
       "Some text sits above the first `<!-- document: … -->` line; put it inside a section."},
  };
  for (const RefusalCase& c : cases) {
    const auto got =
        split_body_sections(c.documents, c.documents.empty() ? std::vector<SectionProperty>{} : kBoard, c.body);
    ASSERT_FALSE(got.has_value()) << c.body;
    EXPECT_EQ(got.error(), c.message) << c.body;
  }
}

struct FenceCase {
  std::string_view text;
  std::optional<std::pair<std::string_view, std::string_view>> want;  // front matter, body
};

TEST(SplitFrontMatter, FindsTheClosingLine) {
  const FenceCase cases[] = {
      {"---\ntitle: a\n---\nBody", std::pair{"title: a\n", "Body"}},
      {"---\n---\nHello", std::pair{"", "Hello"}},
      {"---\n---", std::pair{"", ""}},
      {"---\na: 1\n---", std::pair{"a: 1\n", ""}},
      // A "---" followed by anything but a line feed is passed over.
      {"---\na: 1\n----\nb: 2\n--- x\n---\nrest", std::pair{"a: 1\n----\nb: 2\n--- x\n", "rest"}},
      {"---\na: 1\n", std::nullopt},
      {"---\r\n---\r\nx", std::nullopt},
      {"--", std::nullopt},
      {"Hello", std::nullopt},
  };
  for (const FenceCase& c : cases) {
    const auto got = split_front_matter(c.text);
    ASSERT_EQ(got.has_value(), c.want.has_value()) << c.text;
    if (!got) continue;
    EXPECT_EQ(got->front_matter, c.want->first) << c.text;
    EXPECT_EQ(got->body, c.want->second) << c.text;
  }
  EXPECT_TRUE(opens_front_matter("---\na: 1\n"));
  EXPECT_FALSE(opens_front_matter("---\r\n"));
}

}  // namespace
}  // namespace tw::folder
