/*
 * Checks how settings held in a folder model become file texts and paths, and how such files are
 * recognised again. JSON literals go through settings_json_of into the functions under test, and
 * the results are compared as whole strings, so a changed blank or line break fails a case. The
 * design tests first follow css and html out of the JSON into files with a header line, then go
 * back from path to key and from headed text to the bare piece. The tests share no state, so their
 * order does not matter.
 */
#include "core/folder/format/settings_files.h"

#include <gtest/gtest.h>

#include "core/folder/model/folder_model.h"

#include "core/json/tree.h"

namespace tw::folder {
namespace {

// The literal is expected to parse. If it does not, the failure is recorded with its text and a
// default value is returned, so the calling test goes on instead of dereferencing an empty result.
json::Value settings_json_of(std::string_view text) {
  auto tree = json::Tree::parse(text);
  EXPECT_TRUE(tree.has_value()) << text;
  return tree ? tree->to_value(tree->root()) : json::Value();
}

// Gives all the keys the same value. The row repeats its map key, and a key listed twice would
// just overwrite its earlier row.
FolderModel model_with_settings(const std::vector<std::string>& keys, const json::Value& value) {
  FolderModel model;
  for (const std::string& key : keys) model.settings[key] = core::SettingRow{key, value, "", 0};
  return model;
}

// All the keys are put into the model first, so a missing text can only come from the key itself.
// The refused keys are those whose first segment is privacy, import, ai or secrets in either
// letter case, and those with a blank segment, "..", a colon, a backslash or a tab, or with
// nothing but blanks.
TEST(SettingFiles, OnlyValidUnprotectedKeysTheModelHoldsGetAText) {
  struct Case {
    std::string key;
    bool has_file;
  };
  const std::vector<Case> cases = {
      {"sidebar", true},         {"a/b", true},          {"Hubs/Home", true},         {"Design/a/b", true},
      {"Privacy/asks/x", false}, {"privacy", false},     {"IMPORT/attachments", false}, {"ai", false},
      {"AI/model", false},       {"Secrets/x", false},   {"a/  /b", false},           {"a:b", false},
      {"a\\b", false},          {"a/../b", false},      {"", false},                 {"   ", false},
      {"tab\there", false},
  };
  std::vector<std::string> keys;
  for (const Case& c : cases) keys.push_back(c.key);
  const FolderModel model = model_with_settings(keys, json::Value(true));
  for (const Case& c : cases) {
    const std::optional<std::string> text = setting_file_text(model, c.key);
    EXPECT_EQ(text.has_value(), c.has_file) << c.key;
    // A text that is wrongly missing was already reported above, so the guard only keeps the
    // dereference valid.
    if (text) {
      EXPECT_EQ(*text, "true\n") << c.key;
    }
  }
  // An acceptable key that the model lacks gives nothing either.
  EXPECT_EQ(setting_file_text(model, "not/held"), std::nullopt);
  // The path needs no model: slashes in the key become folders below Settings.
  EXPECT_EQ(setting_file_path("a/b"), "Settings/a/b.json");
  EXPECT_EQ(setting_file_path("Design/a/b"), "Settings/Design/a/b.json");
}

// Here css and html both hold text, so they leave the JSON and only kind remains in it.
TEST(SettingFiles, ADesignKeysSettingTextIsItsJsonFileWithoutThePieces) {
  const FolderModel model =
      model_with_settings({"Design/Dusk"}, settings_json_of(R"({"css":"a{}","html":"<p>","kind":"look"})"));
  EXPECT_EQ(setting_file_text(model, "Design/Dusk"), "{\n  \"kind\": \"look\"\n}\n");
}

// The prefix must match with its slash and its letter case, and the rest must be one non-empty
// segment. Dots belong to the name, as in "Night.v2".
TEST(SettingFiles, DesignKeysAreDesignPlusOneNameWithoutSlash) {
  EXPECT_EQ(design_name_of("Design/Dusk"), "Dusk");
  EXPECT_EQ(design_name_of("Design/Night.v2"), "Night.v2");
  EXPECT_EQ(design_name_of("Design/"), std::nullopt);
  EXPECT_EQ(design_name_of("Design/a/b"), std::nullopt);
  EXPECT_EQ(design_name_of("design/Dusk"), std::nullopt);
  EXPECT_EQ(design_name_of("Designs/Dusk"), std::nullopt);
}

TEST(SettingFiles, SettingTextIsPrettyJsonWithSortedKeysAndOneLineBreak) {
  const json::Value value = settings_json_of(R"({"b":[],"a":{},"c":[1,"x\u00e9\"",{"z":null,"y":2.5}],"A":true})");
  EXPECT_EQ(setting_value_file_text(value),
            "{\n"
            "  \"A\": true,\n"
            "  \"a\": {},\n"
            "  \"b\": [],\n"
            "  \"c\": [\n"
            "    1,\n"
            "    \"x\u00e9\\\"\",\n"
            "    {\n"
            "      \"y\": 2.5,\n"
            "      \"z\": null\n"
            "    }\n"
            "  ]\n"
            "}\n");
  EXPECT_EQ(setting_value_file_text(json::Value("dark")), "\"dark\"\n");
  // Brackets, commas and colons inside a text are text, not layout.
  EXPECT_EQ(setting_value_file_text(settings_json_of(R"({"k":"a,{b}[c]:\"d\" \\"})")),
            "{\n  \"k\": \"a,{b}[c]:\\\"d\\\" \\\\\"\n}\n");
}

// The order is fixed: JSON, then HTML, then CSS. The css piece has no final line break and its
// file gets none; the only break added is the one after the header.
TEST(DesignFiles, DuskGivesItsJsonHtmlAndCssFilesWithTheirHeaders) {
  const json::Value value = settings_json_of(
      R"({"kind":"look","version":1,"contract":1,"place":"app","html":"<div class=\"x\"></div>\n","css":".x { color: red; }"})");
  const std::vector<DesignFile> files = design_files("Design/Dusk", value);
  // Stops the test here on a wrong count, because the lines below index the files.
  ASSERT_EQ(files.size(), 3u);
  EXPECT_EQ(files[0], (DesignFile{"Settings/Design/Dusk.json", "json", FileKind::Setting,
                                  "{\n  \"contract\": 1,\n  \"kind\": \"look\",\n  \"place\": \"app\",\n"
                                  "  \"version\": 1\n}\n"}));
  EXPECT_EQ(files[1], (DesignFile{"Settings/Design/Dusk.html", "html", FileKind::DesignHtml,
                                  "<!-- tarnwick design Dusk \u00B7 contract 1 -->\n<div class=\"x\"></div>\n"}));
  EXPECT_EQ(files[2],
            (DesignFile{"Settings/Design/Dusk.css", "css", FileKind::DesignCss, "/* tarnwick design Dusk \u00B7 contract 1 */\n.x { color: red; }"}));
}

// The JSON file comes first in each case, even when the value is no object or when only "{}" is
// left of it.
TEST(DesignFiles, PiecesThatAreEmptyOrNotTextGetNoFile) {
  struct Case {
    std::string value;
    std::string json_file;
    std::vector<std::string> piece_paths;
  };
  const std::vector<Case> cases = {
      // An empty css leaves the JSON without either piece and gives the HTML file only.
      {R"({"css":"","html":"<p>"})", "{}\n", {"Settings/Design/Dusk.html"}},
      // A piece that is not text stays in the JSON file.
      {R"({"html":5})", "{\n  \"html\": 5\n}\n", {}},
      {R"({"css":null,"html":"<p>"})", "{\n  \"css\": null\n}\n", {"Settings/Design/Dusk.html"}},
      {R"({"kind":"skin"})", "{\n  \"kind\": \"skin\"\n}\n", {}},
      {R"(["not","an","object"])", "[\n  \"not\",\n  \"an\",\n  \"object\"\n]\n", {}},
      {R"({"css":"a{}","html":""})", "{}\n", {"Settings/Design/Dusk.css"}},
  };
  for (const Case& c : cases) {
    const std::vector<DesignFile> files = design_files("Design/Dusk", settings_json_of(c.value));
    ASSERT_FALSE(files.empty()) << c.value;
    EXPECT_EQ(files[0].path, "Settings/Design/Dusk.json") << c.value;
    EXPECT_EQ(files[0].text, c.json_file) << c.value;
    std::vector<std::string> paths;
    // Starts at 1 because the JSON file at index 0 was checked above.
    for (size_t i = 1; i < files.size(); ++i) paths.push_back(files[i].path);
    EXPECT_EQ(paths, c.piece_paths) << c.value;
  }
}

// Zero is kept, but a negative, fractional, textual, null or absent contract, or a value that is
// no object, counts as 1.
TEST(DesignFiles, OnlyAWholeNonNegativeContractShowsInTheHeaders) {
  struct Case {
    std::string value;
    uint64_t contract;
  };
  const std::vector<Case> cases = {
      {R"({"contract":3})", 3}, {R"({"contract":0})", 0},     {R"({"contract":-1})", 1},
      {R"({"contract":2.5})", 1}, {R"({"contract":"3"})", 1}, {R"({})", 1},
      {R"({"contract":null})", 1}, {R"(7)", 1},
  };
  for (const Case& c : cases) EXPECT_EQ(design_contract(settings_json_of(c.value)), c.contract) << c.value;
  // There is no html here, so only the JSON and CSS files come out, and the CSS header must carry
  // the 3.
  const std::vector<DesignFile> files = design_files("Design/Dusk", settings_json_of(R"({"contract":3,"css":"a{}"})"));
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(files[1].text, "/* tarnwick design Dusk \u00B7 contract 3 */\na{}");
}

TEST(DesignFiles, KeysThatAreNoDesignOrHaveNoFileGiveNoDesignFiles) {
  // The value holds a css piece, so an empty result can only be due to the key. "Design/a/b" does
  // have a settings file, as the first test shows, but it is no design.
  const json::Value value = settings_json_of(R"({"css":"a{}"})");
  EXPECT_TRUE(design_files("Design/a/b", value).empty());
  EXPECT_TRUE(design_files("Design/", value).empty());
  EXPECT_TRUE(design_files("theme", value).empty());
  EXPECT_TRUE(design_files("Design/a:b", value).empty());
}

// The extension follows the last dot, so "Night.v2.css" gives the key "Design/Night.v2" and "css".
// Extensions are matched in lower case only, and an empty name is refused.
TEST(DesignFiles, DesignFileKeyRecognisesOnlyNamedDesignFilesWithKnownExtensions) {
  struct Case {
    std::string path;
    std::optional<DesignFileKey> want;
  };
  const std::vector<Case> cases = {
      {"Settings/Design/Dusk.css", DesignFileKey{"Design/Dusk", "css"}},
      {"Settings/Design/Dusk.html", DesignFileKey{"Design/Dusk", "html"}},
      {"Settings/Design/Dusk.json", DesignFileKey{"Design/Dusk", "json"}},
      {"Settings/Design/Night.v2.css", DesignFileKey{"Design/Night.v2", "css"}},
      {"Settings/Design/.css", std::nullopt},
      {"Settings/Design/Dusk.CSS", std::nullopt},
      {"Settings/Design/Dusk.txt", std::nullopt},
      {"Settings/Design/a/b.css", std::nullopt},
      {"Settings/Looks/Dusk.css", std::nullopt},
      {"Settings/Design/Dusk", std::nullopt},
      {"Design/Dusk.css", std::nullopt},
      {"Settings/Design.css", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(design_file_key(c.path), c.want) << c.path;
}

// A header counts only at the very start, closed, and in the comment style of its extension.
// Blanks and a CR LF after it go too, and the contract part may be absent. A leading byte order
// mark is dropped even when no header follows.
TEST(DesignFiles, StripDesignHeaderTakesOffOnlyAWholeHeaderLine) {
  struct Case {
    std::string extension;
    std::string text;
    std::string want;
  };
  const std::string bom = "\xEF\xBB\xBF";
  const std::vector<Case> cases = {
      {"css", "/* tarnwick design Dusk \u00B7 contract 1 */  \t\r\nbody{}\n", "body{}\n"},
      {"css", "/* tarnwick design Dusk \u00B7 contract 1\nbody{}\n", "/* tarnwick design Dusk \u00B7 contract 1\nbody{}\n"},
      {"css", "/* tarnwick design Dusk */", ""},
      {"css", bom, ""},
      {"css", bom + "/* tarnwick design Dusk */\nx", "x"},
      {"css", bom + "body{}", "body{}"},
      {"css", "body{}\n/* tarnwick design Dusk */\n", "body{}\n/* tarnwick design Dusk */\n"},
      {"html", "<!-- tarnwick design Dusk \u00B7 contract 2 -->\n<p>", "<p>"},
      // Each extension has its own header: the other kind's stays as text.
      {"html", "/* tarnwick design Dusk */\n<p>", "/* tarnwick design Dusk */\n<p>"},
      {"css", "<!-- tarnwick design Dusk -->\na{}", "<!-- tarnwick design Dusk -->\na{}"},
      {"html", "<!-- tarnwick designer -->\n<p>", "<!-- tarnwick designer -->\n<p>"},
  };
  for (const Case& c : cases) EXPECT_EQ(strip_design_header(c.extension, c.text), c.want) << c.text;
}

// Only the first header and its one line break may go. A piece that itself begins with a header, a
// byte order mark or line breaks must therefore come back whole.
TEST(DesignFiles, AWrittenHeaderTakenOffGivesThePieceBackExactly) {
  const std::vector<std::string> pieces = {
      "a{}",
      "",
      "\n\n",
      "/* tarnwick design Other \u00B7 contract 9 */\nrest",
      "<!-- tarnwick design Other \u00B7 contract 9 -->\n<p>",
      "\xEF\xBB\xBFstarts with a mark",
      "no line break at the end",
  };
  for (const std::string& extension : {std::string("css"), std::string("html")}) {
    for (const std::string& piece : pieces) {
      const std::string file = design_file_text(extension, "Design/Dusk", 4, piece);
      EXPECT_EQ(strip_design_header(extension, file), piece) << extension << ": " << piece;
    }
  }
}

// In this form an empty css or html equals an absent one. Empty texts under other keys, and pieces
// that are not text, still count as differences.
TEST(DesignFiles, CompareFormDropsOnlyEmptyTextPieces) {
  struct Case {
    std::string value;
    std::string want;
  };
  const std::vector<Case> cases = {
      {R"({"css":"","html":"","kind":"look"})", R"({"kind":"look"})"},
      {R"({"css":"a{}","html":""})", R"({"css":"a{}"})"},
      {R"({"css":5,"html":null})", R"({"css":5,"html":null})"},
      {R"({"other":""})", R"({"other":""})"},
      {R"("")", R"("")"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(design_compare_value(settings_json_of(c.value)), settings_json_of(c.want)) << c.value;
  }
}

}  // namespace
}  // namespace tw::folder
