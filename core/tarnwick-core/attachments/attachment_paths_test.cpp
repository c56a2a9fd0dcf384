/*
 * Checks the path functions through tables of inputs and exact results. Normal forms are compared
 * as whole strings. For the piece check, the second column holds the piece the message must quote,
 * or none where the path passes, so a table row also proves which piece was blamed. The app-place
 * cases stand apart because that function also takes an id.
 */
#include "core/tarnwick-core/attachments/attachment_paths.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace tw::core {
namespace {

TEST(AttachmentPathForms, NormalFormComparesPathsThatNameOnePlace) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"2026-10/a.jpg", "2026-10/a.jpg"},
      {"Attachments\\2026-10\\a.jpg", "2026-10/a.jpg"},
      {"./2026-10/a.jpg", "2026-10/a.jpg"},
      {"2026-10//a.jpg", "2026-10/a.jpg"},
      {"/2026-10/./a.jpg/", "2026-10/a.jpg"},
      {"attachments/2026-10/a.jpg", "attachments/2026-10/a.jpg"},  // the prefix is exact
      {"Attachments/Attachments/a.jpg", "Attachments/a.jpg"},       // and dropped once
      {"2026-10/../a.jpg", "2026-10/../a.jpg"},                    // ".." pieces stay
      {"", ""},
      {"Attachments/", ""},
  };
  for (const auto& [path, normal] : cases) EXPECT_EQ(normalize_attachment_path(path), normal) << path;
}

// The device name is tested on the text before the first dot, so "nul.tar.gz" is refused for
// "nul", while "COM10.png" passes because its stem has five characters, not four.
TEST(AttachmentPathForms, DeviceNamesAndAppPlaces) {
  const std::pair<std::string_view, std::optional<std::string_view>> pieces[] = {
      {"2026-10/pancakes.jpg", std::nullopt},
      {"con.txt", "con.txt"},
      {"2026-10/COM1.png", "COM1.png"},
      {"lpt9", "lpt9"},
      {"COM.png", std::nullopt},  // COM and LPT alone are names like others
      {"COM10.png", std::nullopt},
      {"nul.tar.gz", "nul.tar.gz"},
  };
  for (const auto& [path, bad] : pieces) {
    const auto problem = file_path_problem(path);
    if (!bad) {
      EXPECT_EQ(problem, std::nullopt) << path;
    } else {
      // The whole message is compared, so a change to its wording in file_path_problem must be
      // made here too.
      EXPECT_EQ(problem, "\"" + std::string(*bad) + "\" cannot be part of a file path.") << path;
    }
  }
  EXPECT_TRUE(is_app_attachment_path("2026-10/id1.bin", "id1"));
  EXPECT_TRUE(is_app_attachment_path("9999-99/id1.svg", "id1"));  // no month is checked
  EXPECT_FALSE(is_app_attachment_path("2026-10/id1.jpeg", "id1"));
  EXPECT_FALSE(is_app_attachment_path("2026-10", "id1"));
  EXPECT_FALSE(is_app_attachment_path("", "id1"));
}

}  // namespace
}  // namespace tw::core
