/*
 * Checks description_parts as a whole, from Markdown to text and counts, and then the two helpers
 * on their own. No data or account is needed, as the code under test works on text alone.
 */
#include "core/tools/description/description_parts.h"

#include <gtest/gtest.h>

namespace tw::tools {
namespace {

// want is written in the order of the struct: text, videos, pictures, files.
struct Case {
  std::string markdown;
  DescriptionParts want;
};

// Rows that must stay unchanged matter as much as the labels: an ordinary link, a marker that is
// not valid JSON, and a marker followed by text. In the row with the Intro video, the picture
// beside the marker must not be counted, so the counts are 1, 0, 0. The brackets around abc are
// allowed in a target and vanish only from the label.
TEST(DescriptionParts, ReplacesMediaWithLabelsAndCountsThem) {
  std::vector<Case> cases = {
      {"![Front door](twk://attachment/a1)", {"[Picture: Front door]", 0, 1, 0}},
      {"![alt](https://x.test/p.png \"The title\")", {"[Picture: The title]", 0, 1, 0}},
      {"![](https://youtu.be/[abc])", {"[Video: https://youtu.be/abc]", 1, 0, 0}},
      {"See [Price list](twk://attachment/f-9) now", {"See [File: Price list] now", 0, 0, 1}},
      {"See [site](https://x.test) now", {"See [site](https://x.test) now", 0, 0, 0}},
      {"file twk://attachment/ab_1-x, then", {"file [File], then", 0, 0, 1}},
      {"old tarnwick-attachment:zz9 here", {"old [File] here", 0, 0, 1}},
      {"  ![p](twk://attachment/a2) <!-- twk {\"type\":\"video\",\"name\":\"Intro\"} -->",
       {"  [Video: Intro]", 1, 0, 0}},
      {"Before ![p](twk://attachment/a3) <!-- twk {\"type\":\"embed\",\"url\":\"https://x.test\"} -->",
       {"Before [Picture: p]", 0, 1, 0}},
      {"Keep <!-- twk {\"type\":\"strange\"} -->", {"Keep", 0, 0, 0}},
      {"Bad <!-- twk {nope} -->", {"Bad <!-- twk {nope} -->", 0, 0, 0}},
      {"Not last <!-- twk {\"type\":\"video\"} --> tail", {"Not last <!-- twk {\"type\":\"video\"} --> tail", 0, 0, 0}},
      {"<!-- twk {\"type\":\"video\",\"url\":\"https://vimeo.com/1\"} -->", {"[Video: https://vimeo.com/1]", 1, 0, 0}},
      {"Read it <!-- twk {\"type\":\"pdf\",\"caption\":\"Guide\"} -->", {"[File: Guide] Read it", 0, 0, 1}},
      {"\n\nOne  \n\n\n\nTwo\r\nThree\n\n", {"One\n\nTwo\nThree", 0, 0, 0}},
      // An open quote hides the closing bracket: no link.
      {"![x](https://x.test/a.png \")", {"![x](https://x.test/a.png \")", 0, 0, 0}},
      {"", {"", 0, 0, 0}},
  };
  for (const auto& c : cases) {
    // Compares text and counts together through the defaulted operator==.
    EXPECT_EQ(description_parts(c.markdown), c.want) << c.markdown;
  }
}

// A blank name and an attachment reference both give the bare label. A Loom address needs
// "/share/" to count as a video.
TEST(DescriptionParts, LabelsAndVideoLinks) {
  EXPECT_EQ(media_label(MediaKind::Video, std::nullopt), "[Video]");
  EXPECT_EQ(media_label(MediaKind::File, "  "), "[File]");
  EXPECT_EQ(media_label(MediaKind::Picture, "twk://attachment/a"), "[Picture]");
  EXPECT_EQ(media_label(MediaKind::Picture, " [Front] door "), "[Picture: Front door]");
  EXPECT_TRUE(is_video_link("HTTPS://WWW.YOUTUBE.COM/watch?v=1"));
  EXPECT_TRUE(is_video_link("https://www.loom.com/share/abc"));
  EXPECT_FALSE(is_video_link("https://www.loom.com/abc"));
}

}  // namespace
}  // namespace tw::tools
