/*
 * Checks the conversion of picture links to folder embeds and back, the finding of links and ids,
 * the matching of folder paths and the JSON of message parts. Most tests are tables of input and
 * expected output run through one function. The conversion tests share one pair of fixed lookups,
 * so an expected text can be worked out from the paths and names in those two maps. The index of
 * stored paths has its own rows, and one test plugs that index into the reading lookup to run both
 * together.
 */
#include "core/folder/format/pictures.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "core/tarnwick-core/model/message_part.h"
#include "core/tarnwick-core/model/rows.h"

namespace tw::folder {
namespace {

// The folder's attachments as the worker would answer for them: a1 and a2 are shown in plain
// form, a3 only as an encrypted copy, a9's name holds a backtick, a10's path holds "|"; a4 (in
// the Trash) and a5 (no copy in the folder) have no path.
PictureNames pictures_in_test_folder() {
  // Static, so the lambdas below need no capture and still work after this function has returned.
  // std::less<> lets `find` take the string_view without building a std::string.
  static const std::map<std::string, std::string, std::less<>> paths = {
      {"a1", "Attachments/2026-10/photo.jpg"},   {"a2", "Attachments/2026-10/blank.png"},
      {"a3", "Attachments/2026-10/secret.jpg.enc"}, {"a9", "Attachments/2026-10/pic.jpg"},
      {"a10", "Attachments/2026-10/a|b.jpg"},
  };
  // Two entries serve edge cases. The empty name of a2 makes an embed without a label read back
  // with no title. a11 sits at the path that is left when a10's path is cut at its "|", so that
  // cut finds a different attachment rather than none.
  static const std::map<std::string, AttachmentAtPath, std::less<>> attachments = {
      {"Attachments/2026-10/photo.jpg", {"a1", "photo.jpg"}},
      {"Attachments/2026-10/blank.png", {"a2", ""}},
      {"Attachments/2026-10/secret.jpg.enc", {"a3", "secret.jpg"}},
      {"Attachments/2026-10/pic.jpg", {"a9", "my`pic.jpg"}},
      {"Attachments/2026-10/a|b.jpg", {"a10", "a|b.jpg"}},
      {"Attachments/2026-10/a", {"a11", "a"}},
  };
  PictureNames names;
  names.path_for_attachment = [](std::string_view id) -> std::optional<std::string> {
    const auto found = paths.find(id);
    if (found == paths.end()) return std::nullopt;
    return found->second;
  };
  names.attachment_for_path = [](std::string_view path) -> std::optional<AttachmentAtPath> {
    const auto found = attachments.find(path);
    if (found == attachments.end()) return std::nullopt;
    return found->second;
  };
  return names;
}

// Ids come back grouped by marker, not purely by place: b1 stands first in the text but last in
// the result. A marker followed by a space gives no id, and the ids within backticks or after a
// backslash count too.
TEST(AttachmentIdsInText, FindsIdsAfterBothMarkersAnywhere) {
  const std::string text =
      "x tarnwick-attachment:b1 ![](twk://attachment/a1) [f](twk://attachment/a2) twk://attachment/ "
      "`twk://attachment/a1` \\twk://attachment/a3";
  const std::vector<std::string> expected = {"a1", "a2", "a1", "a3", "b1"};
  EXPECT_EQ(attachment_ids_in_text(text), expected);
}

TEST(FindPictureLinks, TakesUnescapedPicturesOutsideCode) {
  using Title = std::optional<std::string_view>;
  struct Case {
    std::string text;
    // Expected views point into string literals and the found ones into `text`; they are compared
    // by content, so the different storage does not matter.
    std::vector<PictureLink> links;
  };
  const Case cases[] = {
      {"![](twk://attachment/a1)", {{"", "a1", Title{}, 0, 24}}},
      {"![alt](twk://attachment/a1 \"t\")", {{"alt", "a1", "t", 0, 31}}},
      {"![](tarnwick-attachment:a1)", {{"", "a1", Title{}, 0, 27}}},
      {"![](twk://attachment/a1 \"a\\\"b\")", {{"", "a1", "a\\\"b", 0, 31}}},
      {"![[x]](twk://attachment/a1)", {{"[x]", "a1", Title{}, 0, 27}}},
      {"\\\\![](twk://attachment/a1)", {{"", "a1", Title{}, 2, 26}}},
      {"![](twk://attachment/a1)![](tarnwick-attachment:a2)",
       {{"", "a1", Title{}, 0, 24}, {"", "a2", Title{}, 24, 51}}},
      {"\\![](twk://attachment/a1)", {}},
      {"`![](twk://attachment/a1)`", {}},
      {"```\n![](twk://attachment/a1)\n```", {}},
      {"![](twk://attachment/a1 \"a\nb\")", {}},
      {"![](twk://attachment/a1 \"x\" )", {}},
      {"![](twk://attachment/a1 \"x)", {}},
      {"![](twk://attachment/a1 x)", {}},
      {"[](twk://attachment/a1)", {}},
      {"![](twk://attachment/)", {}},
      {"![]\\(twk://attachment/a1)", {}},
      {"!\\[](twk://attachment/a1)", {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(find_picture_links(c.text), c.links) << c.text;
  }
}

// Pairs of the data's Markdown and the file's text: writing turns the first into the second and
// reading turns the second back into the first, byte for byte.
TEST(Pictures, ConvertToEmbedsAndBack) {
  const PictureNames names = pictures_in_test_folder();
  // The label depends on the title and the attachment's name. A title equal to the name needs no
  // label; no title needs an empty label ("|]]") when there is a name, because a bare embed would
  // read back with the name as title. For a2, whose name is empty, the bare embed already means no
  // title. Labels hold the title without its escapes, and the first "|" ends the path, so "x|y"
  // survives as a label.
  const std::pair<std::string, std::string> cases[] = {
      {"![](twk://attachment/a1)", "![[Attachments/2026-10/photo.jpg|]]"},
      {"![](twk://attachment/a1 \"photo.jpg\")", "![[Attachments/2026-10/photo.jpg]]"},
      {"![](twk://attachment/a1 \"Sunset\")", "![[Attachments/2026-10/photo.jpg|Sunset]]"},
      {"![](twk://attachment/a2)", "![[Attachments/2026-10/blank.png]]"},
      {"![](twk://attachment/a2 \"Dawn\")", "![[Attachments/2026-10/blank.png|Dawn]]"},
      {"![](twk://attachment/a1 \"say \\\"hi\\\"\")", "![[Attachments/2026-10/photo.jpg|say \"hi\"]]"},
      {"![](twk://attachment/a1 \"a\\\\b\")", "![[Attachments/2026-10/photo.jpg|a\\b]]"},
      {"![](twk://attachment/a1 \"x|y\")", "![[Attachments/2026-10/photo.jpg|x|y]]"},
      {"![](twk://attachment/a3)", "![[Attachments/2026-10/secret.jpg.enc|]]"},
      {"a ![](twk://attachment/a1) b `![](twk://attachment/a1)`",
       "a ![[Attachments/2026-10/photo.jpg|]] b `![](twk://attachment/a1)`"},
  };
  for (const auto& [data, file] : cases) {
    EXPECT_EQ(pictures_to_folder(data, names), file) << data;
    // Reading starts from the expected file text, not from what writing returned, so each
    // direction is checked on its own.
    const TextFromFolder back = pictures_from_folder(file, names);
    EXPECT_EQ(back.markdown, data) << file;
    EXPECT_TRUE(back.unmatched.empty()) << file;
  }
}

TEST(Pictures, OlderFormComesBackInTheCurrentForm) {
  const PictureNames names = pictures_in_test_folder();
  const std::string file = pictures_to_folder("![](tarnwick-attachment:a1 \"Sunset\")", names);
  EXPECT_EQ(file, "![[Attachments/2026-10/photo.jpg|Sunset]]");
  EXPECT_EQ(pictures_from_folder(file, names).markdown, "![](twk://attachment/a1 \"Sunset\")");
}

// Picture links that stay in Markdown form in the file.
TEST(Pictures, StayWhenTheEmbedWouldNotReadBack) {
  const PictureNames names = pictures_in_test_folder();
  // Each link fails the way back for its own reason. "a\b" would be read back with the backslash
  // doubled, and "]]" would end the embed early. For a10 the path would be cut at its first "|",
  // giving "Attachments/2026-10/a", which names a11. The title of a9 equals its name, so the embed
  // would drop it together with its backtick, which could change what counts as code further on.
  const std::string cases[] = {
      "![alt](twk://attachment/a1)",           // alt text
      "`![](twk://attachment/a1)`",            // inline code
      "\\![](twk://attachment/a1)",            // escaped "!"
      "![](twk://attachment/a4)",              // in the Trash
      "![](twk://attachment/a5)",              // neither a plain nor an encrypted copy
      "![](twk://attachment/a1 \"\")",         // an empty title reads back as none
      "![](twk://attachment/a1 \"a\\b\")",     // a backslash that escapes nothing
      "![](twk://attachment/a1 \"a]]b\")",     // label holds "]]"
      "![](twk://attachment/a1 \"a`b\")",      // label holds a backtick
      "![](twk://attachment/a9 \"my`pic.jpg\")",  // the dropped title holds a backtick
      "![](twk://attachment/a1 \"[[x\")",      // label holds "[["
      "![](twk://attachment/a1 \"a](twk://x\")",
      "![](twk://attachment/a10)",             // path holds "|"
  };
  for (const std::string& data : cases) {
    EXPECT_EQ(pictures_to_folder(data, names), data) << data;
  }
}

// Writing a file converts pictures first, then mentions: a picture whose title (its
// attachment's name) holds a backtick stays, so the text after it that the data reads as code is
// still code in the file and its mention is not converted.
TEST(Pictures, CodeInTheDataStaysCodeInTheFile) {
  const PictureNames names = pictures_in_test_folder();
  // The lookup does know e1, so the mention below stays because it is inside code and not for want
  // of a place.
  const LinkPlaceLookup place = [](MentionKind kind, std::string_view id) -> std::optional<LinkPlace> {
    if (kind == MentionKind::entry && id == "e1") return LinkPlace{"Work/Plan", "Plan"};
    return std::nullopt;
  };
  // The backtick in the title pairs with the last one, which puts the mention inside code. If the
  // picture became "![[Attachments/2026-10/pic.jpg]]", the last backtick would stand alone and the
  // mention would be converted.
  const std::string data = "![](twk://attachment/a9 \"my`pic.jpg\") [Plan](twk://entry/e1) `";
  EXPECT_EQ(mentions_to_folder(pictures_to_folder(data, names), place), data);
}

TEST(Pictures, ReadingListsEmbedsThatNameNoAttachment) {
  const PictureNames names = pictures_in_test_folder();
  struct Case {
    std::string file;
    std::string data;
    std::vector<std::string> unmatched;
  };
  // An unmatched embed is listed once per occurrence, so x.png appears twice. Text that is no
  // embed under "Attachments/" stays without being listed: a plain "[[...]]", another folder, the
  // lower-case "attachments/", an escaped "!" or code. Spaces around the path are ignored.
  const Case cases[] = {
      {"![[Attachments/2026-10/handmade.jpg]] and ![[Attachments/x.png|y]] and ![[Attachments/x.png|y]]",
       "![[Attachments/2026-10/handmade.jpg]] and ![[Attachments/x.png|y]] and ![[Attachments/x.png|y]]",
       {"![[Attachments/2026-10/handmade.jpg]]", "![[Attachments/x.png|y]]", "![[Attachments/x.png|y]]"}},
      {"![[ Attachments/2026-10/photo.jpg |]]", "![](twk://attachment/a1)", {}},
      {"![[Attachments/2026-10/photo.jpg|]]![[Attachments/2026-10/photo.jpg]]",
       "![](twk://attachment/a1)![](twk://attachment/a1 \"photo.jpg\")", {}},
      {"[[Attachments/2026-10/photo.jpg]]", "[[Attachments/2026-10/photo.jpg]]", {}},
      {"![[Work/Plan]]", "![[Work/Plan]]", {}},
      {"![[attachments/2026-10/photo.jpg]]", "![[attachments/2026-10/photo.jpg]]", {}},
      {"\\![[Attachments/2026-10/photo.jpg]]", "\\![[Attachments/2026-10/photo.jpg]]", {}},
      {"\\\\![[Attachments/2026-10/photo.jpg|]]", "\\\\![](twk://attachment/a1)", {}},
      {"`![[Attachments/2026-10/photo.jpg]]`", "`![[Attachments/2026-10/photo.jpg]]`", {}},
      {"no embeds [[x]]", "no embeds [[x]]", {}},
  };
  for (const Case& c : cases) {
    const TextFromFolder back = pictures_from_folder(c.file, names);
    EXPECT_EQ(back.markdown, c.data) << c.file;
    EXPECT_EQ(back.unmatched, c.unmatched) << c.file;
  }
}

TEST(Pictures, EmbedToDataUsesTheLabelOrTheName) {
  const PictureNames names = pictures_in_test_folder();
  // Quotes and backslashes in a label gain a backslash in the title, the reverse of what writing
  // does. "a|b.jpg" shows the cut at the first "|": the path ends in "a", so the result is a11
  // with the title "b.jpg", not a10.
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"Attachments/2026-10/photo.jpg", "![](twk://attachment/a1 \"photo.jpg\")"},
      {"Attachments/2026-10/photo.jpg|", "![](twk://attachment/a1)"},
      {"Attachments/2026-10/photo.jpg|a \"b\" \\c", "![](twk://attachment/a1 \"a \\\"b\\\" \\\\c\")"},
      {"Attachments/2026-10/blank.png", "![](twk://attachment/a2)"},
      {"Attachments/2026-10/a|b.jpg", "![](twk://attachment/a11 \"b.jpg\")"},
      {"Attachments/2026-10/nothing.jpg", std::nullopt},
      {"Work/Plan", std::nullopt},
  };
  for (const auto& [inner, data] : cases) {
    EXPECT_EQ(picture_embed_to_data(inner, names), data) << inner;
  }
}

// Rows chosen in pairs: b1 and b2 differ in case alone and are both live, while of b5 and b6 the
// first is in the Trash. b7 starts with a letter outside ASCII.
AttachmentsByPath attachments_by_path_in_test() {
  auto row = [](std::string id, std::string path, std::string name, bool in_trash) {
    core::AttachmentRow r;
    r.id = std::move(id);
    r.path = std::move(path);
    r.name = std::move(name);
    // A set `deleted_at` is what marks a row as in the Trash; the other rows leave it unset.
    if (in_trash) r.deleted_at = 1;
    return r;
  };
  AttachmentsByPath index;
  for (const core::AttachmentRow& r : {
           row("b1", "2026-10/Dup.jpg", "Dup.jpg", false),
           row("b2", "2026-10/DUP.jpg", "DUP.jpg", false),
           row("b3", "2026-10/Case.jpg", "Case.jpg", false),
           row("b4", "2026-10/gone.jpg", "gone.jpg", true),
           row("b5", "2026-10/Twin.jpg", "Twin.jpg", true),
           row("b6", "2026-10/TWIN.jpg", "TWIN.jpg", false),
           row("b7", "2026-10/Ärger.jpg", "Ärger.jpg", false),
       }) {
    index.add(r);
  }
  return index;
}

TEST(AttachmentsByPath, MatchesTheStoredPathExactlyThenWithoutAsciiCase) {
  const AttachmentsByPath index = attachments_by_path_in_test();
  // An exact match wins even when the folded form is ambiguous, so Dup.jpg gives b1 and DUP.jpg
  // gives b2, but dup.jpg fits both and gives none. twin.jpg gives b6 because the trashed b5 does
  // not count as a rival. The "Ä" is not folded, and neither is the "Attachments/" prefix.
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"Attachments/2026-10/Case.jpg", "b3"},
      {"Attachments/2026-10/case.JPG", "b3"},
      {" Attachments/2026-10/Case.jpg\t", "b3"},
      {"Attachments/2026-10/Dup.jpg", "b1"},
      {"Attachments/2026-10/DUP.jpg", "b2"},
      {"Attachments/2026-10/dup.jpg", std::nullopt},
      {"Attachments/2026-10/twin.jpg", "b6"},
      {"Attachments/2026-10/gone.jpg", std::nullopt},
      {"Attachments/2026-10/ärger.jpg", std::nullopt},
      {"attachments/2026-10/Case.jpg", std::nullopt},
      {"2026-10/Case.jpg", std::nullopt},
      {"Attachments/", std::nullopt},
  };
  for (const auto& [path, id] : cases) {
    const auto found = index.find(path);
    EXPECT_EQ(found ? std::optional<std::string>(found->id) : std::nullopt, id) << path;
  }
}

TEST(Pictures, EmbedsDifferingInAsciiCaseReadBackWhenOnlyOneMatches) {
  const AttachmentsByPath index = attachments_by_path_in_test();
  PictureNames names;
  // Reading a file goes from path to id, so this direction can answer "none" throughout.
  names.path_for_attachment = [](std::string_view) { return std::nullopt; };
  // Holds `index` by reference, which is fine because `index` is declared before `names` and so
  // outlives it.
  names.attachment_for_path = [&](std::string_view path) { return index.find(path); };
  const TextFromFolder back =
      pictures_from_folder("![[Attachments/2026-10/CASE.jpg|]] ![[Attachments/2026-10/dup.JPG|]]", names);
  EXPECT_EQ(back.markdown, "![](twk://attachment/b3) ![[Attachments/2026-10/dup.JPG|]]");
  EXPECT_EQ(back.unmatched, std::vector<std::string>{"![[Attachments/2026-10/dup.JPG|]]"});
}

// Pins the member order and the absence of spaces, and shows that a file part's id appears in the
// text in full, where a search for ids can find it.
TEST(MessagePartsJson, IsTheCompactStoredForm) {
  const core::MessagePart text_part{core::TextPart{"see a1"}};
  const core::MessagePart file_part{core::FilePart{"0190a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5b", "image/png", 4, 3}};
  EXPECT_EQ(message_parts_json({text_part, file_part}),
            "[{\"type\":\"text\",\"text\":\"see a1\"},{\"type\":\"file\",\"attachmentId\":"
            "\"0190a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5b\",\"mime\":\"image/png\",\"width\":4,\"height\":3}]");
  EXPECT_EQ(message_parts_json({}), "[]");
}

}  // namespace
}  // namespace tw::folder
