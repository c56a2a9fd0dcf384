/*
 * Checks check_svg on whole SVG texts and then the way its problems reach someone who attaches a
 * file. The table compares only the first problem of each text, which keeps a row short. A second
 * test compares complete lists, to fix the order of problems and the point where reading stops.
 * The last one goes through check_attachment_file, where the encoding and the size are tested as
 * well.
 */
#include "core/tarnwick-core/attachments/svg_check.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/tarnwick-core/attachments/file_types.h"

namespace tw::core {
namespace {

// Left without its closing ">" so that a case can add attributes to the root and then end it with
// "/>" or ">".
const std::string kOpen = R"s(<svg xmlns="http://www.w3.org/2000/svg")s";

// The text is an owned string because most rows build it by joining kOpen with more markup; a view
// would point at a temporary that is gone by the time the loop runs.
struct SvgCase {
  std::string_view what;
  std::string text;
  std::string first;  // the first problem; empty when the file passes
};

TEST(SvgCheck, TableOfFiles) {
  // Begins with a space because it is placed straight after the closing quote of kOpen, and
  // attributes must be separated by white space.
  const std::string xlink = R"s( xmlns:xlink="http://www.w3.org/1999/xlink")s";
  // Some rows depend on the order of the checks. In "script of another namespace" the element
  // declares its own prefix h, which binds before the name is resolved, so the message names the
  // element and not the declaration. In "scheme written with a character reference" "&#106;" is
  // the letter j, which shows that values are judged after unescaping. In "declaration after a
  // blank line" the line break is already the first event, so the declaration counts as a
  // processing instruction.
  const std::vector<SvgCase> cases = {
      // Files that hold only drawing pass.
      {"shapes", kOpen + R"s(><rect x="1" y="2" width="3" height="4" fill="#ff0000"/></svg>)s", ""},
      {"gradient, local url, transform and references in text",
       kOpen + xlink +
           R"s( viewBox="0 0 10 10"><defs><linearGradient id="g"><stop offset="0" stop-color="rgb(1, 2, 3)"/>)s"
           R"s(</linearGradient></defs><circle cx="5" cy="5" r="4" fill=" url( #g ) " )s"
           R"s(transform="translate(1 2) rotate(45)"/><text x="1">A &amp; B &#x41; &lt;</text></svg>)s",
       ""},
      {"declaration first, comments, blank lines",
       "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!-- drawn -->\n" + kOpen + "/>\n", ""},
      {"byte-order mark", "\xEF\xBB\xBF" + kOpen + "/>", ""},
      // Script in every form it can take.
      {"script element", kOpen + "><script>alert(1)</script></svg>", "<script> is not allowed in a skin."},
      {"script element in capitals", kOpen + "><SCRIPT>alert(1)</SCRIPT></svg>", "<SCRIPT> is not allowed in a skin."},
      {"script of another namespace",
       kOpen + R"s(><h:script xmlns:h="http://www.w3.org/1999/xhtml">alert(1)</h:script></svg>)s",
       "<h:script> is not an SVG element."},
      {"event attribute", kOpen + R"s( onload="alert(1)"/>)s",
       "onload: event attributes are not allowed. A skin never runs code."},
      {"event attribute in mixed case", kOpen + R"s(><rect OnClick="alert(1)"/></svg>)s",
       "OnClick: event attributes are not allowed. A skin never runs code."},
      {"xlink:href", kOpen + xlink + R"s(><use xlink:href="javascript:alert(1)"/></svg>)s",
       "The attribute xlink:href is not allowed on <use>."},
      {"plain href", kOpen + R"s(><rect href="#a"/></svg>)s", "The attribute href is not allowed on <rect>."},
      {"link element", kOpen + R"s(><a><rect/></a></svg>)s", "<a> is not allowed in a skin."},
      {"javascript: in a value", kOpen + R"s(><rect class="javascript:alert(1)"/></svg>)s",
       "class cannot hold a link."},
      {"scheme split by a tab reference", kOpen + R"s(><rect class="java&#x9;script:x"/></svg>)s",
       "class cannot hold a link."},
      {"scheme split by a line break", kOpen + "><rect class=\"java\nscript:x\"/></svg>", "class cannot hold a link."},
      {"scheme written with a character reference", kOpen + R"s(><rect class="&#106;avascript:x"/></svg>)s",
       "class cannot hold a link."},
      {"scheme in capitals", kOpen + R"s(><rect class="JavaScript:x"/></svg>)s", "class cannot hold a link."},
      {"outside picture in paint", kOpen + R"s(><rect fill="url(https://x.example/a.svg#p)"/></svg>)s",
       "fill cannot hold a link."},
      {"paint from another file", kOpen + R"s(><rect fill="url(other.svg#p)"/></svg>)s",
       "fill is a colour, a theme token var(--name), none, or url(#id) inside the same SVG."},
      {"reference to another file", kOpen + R"s(><rect clip-path="url(other.svg#p)"/></svg>)s",
       "clip-path: url() may only point inside the same SVG (url(#id)), or be none."},
      {"transform with a call", kOpen + R"s(><g transform="url(x)"/></svg>)s",
       "transform is a list like translate(2 3) rotate(45), with plain numbers."},
      {"call in another value", kOpen + R"s(><rect class="expression(alert(1))"/></svg>)s",
       "class: url() may only point inside the same SVG (url(#id))."},
      {"backslash escapes", kOpen + R"s(><rect class="a\62 c"/></svg>)s",
       "class: backslashes and comments are not allowed in a value."},
      {"style attribute", kOpen + R"s(><rect style="fill:red"/></svg>)s",
       "The style attribute is not allowed. Put styles in the skin's CSS."},
      {"style element", kOpen + "><style>rect{}</style></svg>", "<style> is not allowed in a skin."},
      {"embedded page", kOpen + "><foreignObject/></svg>", "<foreignObject> is not allowed in a skin."},
      {"animation", kOpen + R"s(><set attributeName="fill" to="red"/></svg>)s", "<set> is not allowed in a skin."},
      {"bad id", kOpen + R"s(><rect id="1a"/></svg>)s",
       "An id starts with a letter and has only letters, digits, - and _."},
      {"same attribute in two cases", kOpen + R"s(><rect x="1" X="2"/></svg>)s", "The attribute X is written twice."},
      // Namespaces.
      {"no namespace", "<svg/>", "<svg> is not an SVG element."},
      {"another default namespace", R"s(<svg xmlns="http://www.w3.org/1999/xhtml"/>)s", "<svg> is not an SVG element."},
      {"padded namespace name", R"s(<svg xmlns=" http://www.w3.org/2000/svg"/>)s", "<svg> is not an SVG element."},
      {"another namespace declared", kOpen + R"s( xmlns:h="http://www.w3.org/1999/xhtml"/>)s",
       "The namespace xmlns:h is not allowed in an SVG file."},
      {"default namespace changed inside", kOpen + R"s(><g xmlns="http://www.w3.org/1999/xhtml"/></svg>)s",
       "<g> is not an SVG element."},
      // What the markup may not hold.
      {"DOCTYPE with an entity", "<!DOCTYPE svg [<!ENTITY x \"<script>\">]>" + kOpen + "/>",
       "A DOCTYPE or entity is not allowed in an SVG file."},
      {"CDATA", kOpen + "><text><![CDATA[x]]></text></svg>", "CDATA is not allowed in an SVG file."},
      {"processing instruction", kOpen + "><?php echo 1 ?></svg>",
       "Processing instructions (<?…?>) are not allowed in an SVG file."},
      {"declaration after a blank line", "\n<?xml version=\"1.0\"?>" + kOpen + "/>",
       "Processing instructions (<?…?>) are not allowed in an SVG file."},
      {"entity in text", kOpen + "><text>a&nbsp;b</text></svg>", "The entity &nbsp; is not allowed in an SVG file."},
      {"entity in a value", kOpen + R"s(><rect class="a&nbsp;b"/></svg>)s", "The value of class is not well-formed."},
      {"text outside", kOpen + "/>hello", "Text outside <svg> is not allowed."},
      {"two pictures", kOpen + "/>" + kOpen + "/>", "The file must be one <svg> element."},
      {"another root", R"s(<html xmlns="http://www.w3.org/2000/svg"/>)s", "The file must be one <svg> element."},
      {"nothing", "", "The file has no <svg> element."},
      {"only blanks and a comment", "  <!-- c -->\n", "The file has no <svg> element."},
      // Not well-formed.
      {"unclosed element", kOpen + "><g>", "The file is not well-formed XML (the element <g> is not closed)."},
      {"end tag of another element", kOpen + "><g></svg>",
       "The file is not well-formed XML (the end tag </svg> does not match <g>)."},
      {"repeated attribute", kOpen + R"s( x="1" x="2"/>)s",
       "An attribute on <svg> is not well-formed (x is written twice)."},
      {"value without quotes", kOpen + " x=1/>", "An attribute on <svg> is not well-formed (the value of x is not in quotes)."},
      {"bare ampersand in text", kOpen + "><text>a & b</text></svg>",
       "The file is not well-formed XML (a \"&\" in text starts no reference)."},
      {"double hyphen in a comment", "<!-- a -- b -->" + kOpen + "/>",
       "The file is not well-formed XML (\"--\" inside a comment)."},
  };
  for (const SvgCase& c : cases) {
    const std::vector<std::string> problems = check_svg(c.text);
    if (c.first.empty()) {
      // A row with an empty expectation must give no problem at all, and the first one is printed
      // if it does.
      EXPECT_TRUE(problems.empty()) << c.what << ": " << (problems.empty() ? "" : problems.front());
    } else {
      // This has to be an ASSERT: front() below is undefined on an empty list. A failure here ends
      // the whole test, so the rows after it do not run.
      ASSERT_FALSE(problems.empty()) << c.what;
      // Later problems of the same text are not compared, so a row can pass while its text has
      // more of them.
      EXPECT_EQ(problems.front(), c.first) << c.what;
    }
  }
}

// In the case with <x:a>, neither onclick nor the declaration of x is reported, because attributes
// are checked only on elements of the SVG namespace. The <script/> inside has no prefix and still
// falls under the root's default namespace, so it is checked as usual.
TEST(SvgCheck, ListsEveryProblemInOrderAndStopsAtAReaderError) {
  // The second <svg> is sound in itself, so the only complaint is that it stands beside the first.
  EXPECT_EQ(check_svg(kOpen + "/>" + kOpen + "/>"), std::vector<std::string>{"The file must be one <svg> element."});
  // Both problems are listed because neither stops the reader. The fill adds none although no
  // element has the id "a": the form of the reference is checked, not its target.
  EXPECT_EQ(check_svg(kOpen + R"s(><script/><rect onclick="x" fill="url(#a)"/></svg>)s"),
            (std::vector<std::string>{"<script> is not allowed in a skin.",
                                      "onclick: event attributes are not allowed. A skin never runs code."}));
  // The element outside the namespace is reported once; what it holds is still read.
  EXPECT_EQ(check_svg(kOpen + R"s(><x:a xmlns:x="urn:x" onclick="y"><script/></x:a></svg>)s"),
            (std::vector<std::string>{"<x:a> is not an SVG element.", "<script> is not allowed in a skin."}));
  // The problem found before the reader error stays in the list. Both <svg> and <g> are open at
  // the end, but only the innermost is named.
  EXPECT_EQ(check_svg(kOpen + "><script/><g>"),
            (std::vector<std::string>{"<script> is not allowed in a skin.",
                                      "The file is not well-formed XML (the element <g> is not closed)."}));
}

TEST(SvgCheck, AttachingAnSvgRunsTheCheck) {
  // check_attachment_file is given bytes, as from an uploaded file, so the strings are copied into
  // a byte vector.
  auto bytes = [](std::string_view s) { return std::vector<uint8_t>(s.begin(), s.end()); };
  auto plain = check_attachment_file("a.svg", bytes(kOpen + R"s(><circle r="2"/></svg>)s"));
  // Ends the test on failure, since the next line reads the value, which is there only on success.
  ASSERT_TRUE(plain) << plain.error().message;
  EXPECT_EQ(*plain, (FileType{"image/svg+xml", "svg"}));

  auto script = check_attachment_file("a.svg", bytes(kOpen + "><script>alert(1)</script></svg>"));
  ASSERT_FALSE(script);
  // The text from check_svg is kept word for word after a lead-in that says what happened to the
  // file.
  EXPECT_EQ(script.error().message, "This SVG was not added: <script> is not allowed in a skin.");
  EXPECT_EQ(script.error().fix,
            "Keep only shapes, gradients and text (no script, links, styles or embedded pages), then add it again.");

  // 0xE9 is "é" in Latin-1, but in UTF-8 it opens a three-byte sequence, and the "<" after it
  // cannot continue one. The hex escape ends at that "<" too, as it is no hex digit.
  auto latin1 = check_attachment_file("a.svg", bytes(kOpen + "><text>caf\xE9</text></svg>"));
  ASSERT_FALSE(latin1);
  // The message speaks of the encoding and not of markup, which keeps to the rule that check_svg
  // is given valid UTF-8.
  EXPECT_EQ(latin1.error().message, "This SVG is not UTF-8 text.");
  EXPECT_EQ(latin1.error().fix, "Add a PNG, JPEG, GIF, WebP, AVIF or SVG picture.");

  // The size is checked before the content.
  std::string big = kOpen + "><script/>";
  // Pads with spaces to 3,145,728 bytes, exactly 3.0 MB at 1024 * 1024 bytes each. The text also
  // holds a <script/> and an unclosed root, so a content check run first would give another
  // message.
  big.resize(3 * 1024 * 1024, ' ');
  auto large = check_attachment_file("a.svg", bytes(big));
  ASSERT_FALSE(large);
  EXPECT_EQ(large.error().message, "The file is 3.0 MB; the largest is 2 MB.");
}

}  // namespace
}  // namespace tw::core
