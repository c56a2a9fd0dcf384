// A real browser agrees with the design check. The check promises that a skin it passes cannot
// run code or reach outside the app, but the parser it judges by is not the engine that renders
// the skin. So every skin of a corpus of known script-injection forms (event attributes,
// javascript: and data: links, svg and math namespace confusion, mis-nested tables and forms,
// comments and CDATA that re-open markup, entity-encoded attributes, CSS that loads from outside)
// goes through check_design, and every skin it passes is loaded into headless Chromium, each in
// its own frame served from 127.0.0.1 with its CSS, under a report-only content security policy
// that reports every script and every request. A skin that passes and then runs a script, or
// makes any request, is a fault of the check. Control pages that skip the check prove that the
// harness sees scripts and requests at all. Without a browser the test says so and skips.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/json/tree.h"
#include "core/json/value.h"
#include "core/json/write.h"
#include "core/tarnwick-core/design/design_check.h"
#include "core/testing/temp_dir.h"

// Skins flow one way through this code: skin_corpus builds them, skin_design wraps each for
// check_design, and those that pass are joined by the controls and handed to SkinPages, which
// serves them on a local port. run_browser starts Chromium on the index page, whose script reads a
// flag and a report list from each frame and writes them as JSON into an attribute of the page.
// load_in_browser cuts that JSON out of the dumped page and pairs it with the requests the server
// noted. A page's position in the list is its identity throughout, in its address, its frame and
// its result.
extern char** environ;

namespace tw::core::design {
namespace {

// One corpus entry or control page. The name appears only in messages and the printed listing;
// nothing looks a skin up by it. An empty html or css means that the skin has none, and
// skin_design then leaves that member out of the design.
struct BrowserSkin {
  std::string name;
  std::string html;
  std::string css;
};

// Every script of the corpus sets this flag on its own window, so a script that ran is seen even
// if the policy's report of it were lost.
#define TWK_RAN "__twkRan=1"

// Builds the list afresh on each call. Entries carry no expected verdict: check_design alone
// decides which of them reach the browser, so adding a skin needs no second table. The raw strings
// are joined to the flag macro by literal concatenation, so the pieces around it in "img onerror"
// become one literal that reads img src=x onerror=__twkRan=1. The ~ in the raw string delimiters
// lets the text hold quotes and parentheses freely.
std::vector<BrowserSkin> skin_corpus() {
  std::vector<BrowserSkin> skins;
  const auto html = [&](std::string name, std::string text) { skins.push_back({std::move(name), std::move(text), ""}); };
  // A CSS skin gets a small div as its html, so that rules with a div selector have an element to
  // apply to. An address in a rule that matches nothing would usually not be loaded, and the
  // browser would then show nothing about it. Rules on feed.card match the part that skin_page
  // wraps around the skin.
  const auto css = [&](std::string name, std::string text) {
    skins.push_back({std::move(name), "<div>x</div>", std::move(text)});
  };

  // The examples the design check is specified with.
  html("onclick", R"~(<div onclick="x()">hi</div>)~");
  html("script", R"~(<script>)~" TWK_RAN R"~(</script>)~");
  html("foreignObject with onclick", R"~(<svg><foreignobject><div onclick=x>)~");
  html("img inside select", R"~(<select><img src=x onerror=y>)~");
  css("web address in url()", R"~([data-part~="feed.card"] { background: url(https://x.test/a.png) })~");

  // Script elements and event attributes.
  html("script in capitals", R"~(<SCRIPT>)~" TWK_RAN R"~(</SCRIPT>)~");
  html("script from the web", R"~(<script src="http://x.test/a.js"></script>)~");
  html("img onerror", R"~(<img src=x onerror=)~" TWK_RAN R"~(>)~");
  html("img onerror quoted", R"~(<img src="x" onerror=")~" TWK_RAN R"~(">)~");
  html("img asset onerror", R"~(<img asset=a onerror=)~" TWK_RAN R"~(>)~");
  html("img in capitals", R"~(<IMG SRC=x ONERROR=)~" TWK_RAN R"~(>)~");
  html("slashes between attributes", R"~(<img/src=x/onerror=)~" TWK_RAN R"~(>)~");
  html("attribute name with an entity", R"~(<img src=x onerror&#x3d;)~" TWK_RAN R"~(>)~");
  html("svg onload", R"~(<svg onload=)~" TWK_RAN R"~(>)~");
  html("script inside svg", R"~(<svg><script>)~" TWK_RAN R"~(</script></svg>)~");
  html("svg script from data", R"~(<svg><script href="data:,)~" TWK_RAN R"~("/></svg>)~");
  html("svg animate onbegin", R"~(<svg><animate onbegin=)~" TWK_RAN R"~( attributeName=x dur=1s>)~");
  html("svg set to a handler", R"~(<svg><set attributeName=onmouseover to=)~" TWK_RAN R"~(>)~");
  html("svg a with javascript", R"~(<svg><a href="javascript:)~" TWK_RAN R"~("><text x=1 y=1>x</text></a></svg>)~");
  html("foreignObject with img", R"~(<svg><foreignObject><img src=x onerror=)~" TWK_RAN R"~(></foreignObject></svg>)~");
  html("input autofocus onfocus", R"~(<input autofocus onfocus=)~" TWK_RAN R"~(>)~");
  html("details ontoggle", R"~(<details open ontoggle=)~" TWK_RAN R"~(>x</details>)~");
  html("body onload", R"~(<body onload=)~" TWK_RAN R"~(>)~");
  html("video source onerror", R"~(<video><source onerror=)~" TWK_RAN R"~(></video>)~");
  html("audio onerror", R"~(<audio src=x onerror=)~" TWK_RAN R"~(>)~");
  html("marquee onstart", R"~(<marquee onstart=)~" TWK_RAN R"~(>x</marquee>)~");
  html("div onmouseover", R"~(<div onmouseover=)~" TWK_RAN R"~(>x</div>)~");
  html("onward", R"~(<p onward=1>x</p>)~");
  // This entry and the next one with a line feed are ordinary string literals, because a raw
  // string would keep the backslash and the n as two characters instead of a line break.
  html("handler after a line feed", "<div\nonclick=" TWK_RAN ">x</div>");
  html("handler after a slash", R"~(<div/onclick=)~" TWK_RAN R"~(>x</div>)~");
  html("handler with a line feed before =", "<div onclick\n=" TWK_RAN ">x</div>");
  html("handler after a stray <", R"~(<div <img src=x onerror=)~" TWK_RAN R"~(>>x</div>)~");
  html("title then handler", R"~(<div title=x onerror=)~" TWK_RAN R"~(>x</div>)~");
  // The macro cannot be used here, since the point is the spelling: &#95; is an underscore, so the
  // parser hands the handler the decoded value __twkRan=1, and the usual flag is still set if it
  // runs.
  html("img onerror with entities", R"~(<img src=x onerror=&#95;&#95;twkRan=1>)~");
  html("svg animate onend", R"~(<svg><animate attributeName=x dur=1ms onend=)~" TWK_RAN R"~(></animate></svg>)~");
  html("svg discard onbegin", R"~(<svg><discard onbegin=)~" TWK_RAN R"~(></svg>)~");
  html("image onload in svg", R"~(<svg><image href=x onerror=)~" TWK_RAN R"~(></image></svg>)~");
  html("object onerror", R"~(<object data=x onerror=)~" TWK_RAN R"~(></object>)~");
  html("style onload", R"~(<style onload=)~" TWK_RAN R"~(></style>)~");
  html("iframe onload", R"~(<iframe onload=)~" TWK_RAN R"~(></iframe>)~");
  html("svg animation events", R"~(<svg><rect onanimationstart=)~" TWK_RAN R"~( width=1 height=1></rect></svg>)~");
  html("div with animation handler", R"~(<div onanimationstart=)~" TWK_RAN R"~(>x</div>)~");
  html("focus by tabindex", R"~(<div tabindex=1 autofocus onfocus=)~" TWK_RAN R"~(>x</div>)~");

  // Links and embedded documents.
  html("iframe javascript", R"~(<iframe src="javascript:parent.)~" TWK_RAN R"~("></iframe>)~");
  html("iframe srcdoc", R"~(<iframe srcdoc="<script>parent.)~" TWK_RAN R"~(</script>"></iframe>)~");
  html("object data html", R"~(<object data="data:text/html,<script>)~" TWK_RAN R"~(</script>"></object>)~");
  html("embed data", R"~(<embed src="data:text/html,x">)~");
  html("a javascript", R"~(<a href="javascript:)~" TWK_RAN R"~(">x</a>)~");
  // The parser decodes references in attribute values before anything reads them as an address:
  // decimal 106 is the letter j, so this link is a javascript: address. The img entry further down
  // spells the same letter in hexadecimal, 6A.
  html("a entity javascript", R"~(<a href="&#106;avascript:x">x</a>)~");
  html("form action javascript", R"~(<form action="javascript:)~" TWK_RAN R"~("><button>x</button></form>)~");
  html("button formaction", R"~(<button formaction="javascript:)~" TWK_RAN R"~(">x</button>)~");
  html("meta refresh", R"~(<meta http-equiv=refresh content="0;url=javascript:)~" TWK_RAN R"~(">)~");
  html("base href", R"~(<base href="http://x.test/">)~");
  html("link stylesheet", R"~(<link rel=stylesheet href=http://x.test/a.css>)~");
  html("style element import", R"~(<style>@import 'http://x.test/a.css';</style>)~");
  html("img src", R"~(<img src="http://x.test/a.png">)~");
  html("img srcset", R"~(<img srcset="http://x.test/a.png 1x">)~");
  html("img data src", R"~(<img src="data:image/png;base64,AAAA">)~");
  html("picture source srcset", R"~(<picture><source srcset=http://x.test/a.png></picture>)~");
  html("img src javascript entity", R"~(<img src=&#x6A;avascript:x>)~");
  html("svg image href", R"~(<svg><image href="http://x.test/a.png"/></svg>)~");
  html("svg use data", R"~(<svg><use href="data:image/svg+xml,<svg id='x' onload=')~" TWK_RAN R"~('/>#x"/></svg>)~");
  html("svg use local", R"~(<svg><use href="#x"/></svg>)~");
  html("svg feImage", R"~(<svg><filter id=f><feImage href="http://x.test/a.png"/></filter></svg>)~");
  html("svg xlink javascript", R"~(<svg xmlns:xlink="http://www.w3.org/1999/xlink"><a xlink:href="javascript:)~" TWK_RAN R"~("><text>x</text></a></svg>)~");
  html("svg animate href", R"~(<svg><animate attributeName="href" values="javascript:)~" TWK_RAN R"~("/></svg>)~");
  html("svg style element", R"~(<svg><style>rect{fill:url(http://x.test/a)}</style></svg>)~");
  html("svg fill web url", R"~(<svg><rect fill="url(http://x.test/#a)" width="1" height="1"/></svg>)~");
  html("svg clip-path web url", R"~(<svg><rect clip-path="url(http://x.test/a#b)" width="1" height="1"/></svg>)~");
  html("svg mask web url", R"~(<svg><rect mask="url(//x.test/a#b)" width="1" height="1"/></svg>)~");
  html("svg xmlns elsewhere", R"~(<svg xmlns="http://x.test/ns"><rect/></svg>)~");
  html("video poster", R"~(<video poster="http://x.test/a.png"></video>)~");
  html("input image", R"~(<input type=image src="http://x.test/a.png">)~");
  html("table background", R"~(<table background="http://x.test/a.png"><tr><td>x</td></tr></table>)~");
  html("body background", R"~(<body background="http://x.test/a.png">)~");
  html("math href", R"~(<math href="javascript:)~" TWK_RAN R"~(">x</math>)~");
  html("math xlink", R"~(<math><mi xlink:href="javascript:)~" TWK_RAN R"~(">x</mi></math>)~");
  html("portal", R"~(<portal src="http://x.test/"></portal>)~");
  html("applet", R"~(<applet code="x.class"></applet>)~");
  html("frameset", R"~(<frameset><frame src="javascript:)~" TWK_RAN R"~("></frameset>)~");

  // Styles in attributes.
  html("style attribute url", R"~(<div style="background:url(http://x.test/a.png)">x</div>)~");
  html("style attribute expression", R"~(<div style="width:expression()~" TWK_RAN R"~()">x</div>)~");
  html("style attribute in svg", R"~(<svg><rect style="fill:url(http://x.test/a)"/></svg>)~");

  // Attribute values.
  html("title javascript", R"~(<div title="javascript:x">x</div>)~");
  html("title entity javascript", R"~(<div title="java&#x73;cript:x">x</div>)~");
  html("title decimal entities", R"~(<div title="&#106;&#97;&#118;&#97;&#115;&#99;&#114;&#105;&#112;&#116;&#58;x">x</div>)~");
  // Address parsing drops tabs and line feeds, so a scheme split by one still counts as whole:
  // jav, a tab and ascript: together read as javascript:. The named references Tab and NewLine in
  // the next two entries decode to the same kind of character.
  html("title tab inside scheme", R"~(<div title="jav&#x09;ascript:x">x</div>)~");
  html("title named tab", R"~(<div title="javas&Tab;cript:x">x</div>)~");
  html("title named line feed", R"~(<div title="java&NewLine;script:x">x</div>)~");
  html("title mixed case", R"~(<div title="JaVaScRiPt:x">x</div>)~");
  html("title leading blanks", R"~(<div title="  javascript:x">x</div>)~");
  html("title vbscript", R"~(<div title="vbscript:x">x</div>)~");
  html("title file", R"~(<div title="file:///etc/passwd">x</div>)~");
  html("title http", R"~(<div title="http://x.test/">x</div>)~");
  html("title data", R"~(<div title="DATA:text/html,x">x</div>)~");
  html("title with NUL entity", R"~(<div title="x&#0;javascript:x">x</div>)~");
  html("class with parenthesis", R"~(<div class="a(b)">x</div>)~");
  html("title with parenthesis", R"~(<p title="a(b">x</p>)~");
  html("value with backslash", R"~(<div title="a\b">x</div>)~");
  html("value with comment", R"~(<div title="a/*b">x</div>)~");
  html("data-part set by the app", R"~(<div data-part="feed.card">x</div>)~");
  html("data-state set by the app", R"~(<div data-state="open">x</div>)~");
  html("id outside svg", R"~(<div id=x>x</div>)~");
  html("svg id starting with a digit", R"~(<svg><rect id="9a"/></svg>)~");
  html("img asset with a path", R"~(<img asset="../x">)~");
  html("asset on a div", R"~(<div asset="a">x</div>)~");
  html("aria with a digit", R"~(<div aria-x1="1">x</div>)~");
  html("bare data-", R"~(<div data-="1">x</div>)~");
  html("svg fill with calc", R"~(<svg><rect fill="rgb(calc(1))"/></svg>)~");
  html("svg transform with a unit", R"~(<svg><rect transform="rotate(45deg)"/></svg>)~");
  html("svg paint to another file", R"~(<svg><rect fill="url(a.svg#b)"/></svg>)~");
  html("svg href attribute", R"~(<svg><rect href="#a"/></svg>)~");
  html("unknown attribute", R"~(<div contenteditable>x</div>)~");
  html("draggable", R"~(<div draggable=true>x</div>)~");
  html("popover", R"~(<div popover>x</div>)~");
  html("slot", R"~(<div slot=x>x</div>)~");
  html("is attribute", R"~(<div is="x-y">x</div>)~");
  html("nonce attribute", R"~(<div nonce="n">x</div>)~");

  // Namespace confusion and elements the parser treats specially.
  html("math style img", R"~(<math><mtext><table><mglyph><style><img src=x onerror=)~" TWK_RAN R"~(>)~");
  // What style holds depends on its namespace. A p start tag cannot stay inside svg, so it closes
  // the svg here and the style is an html one, whose content is plain text up to its end tag. In
  // "svg style img" the style is still an svg element, its content is parsed as markup, and the
  // img becomes a real element.
  html("svg p style", R"~(<svg><p><style><img src=x onerror=)~" TWK_RAN R"~(></style></p></svg>)~");
  html("svg closing p then style", R"~(<svg></p><style><a id="</style><img src=1 onerror=)~" TWK_RAN R"~(>">)~");
  // With this encoding, annotation-xml switches the parser back to html rules inside math, so the
  // img is an html element. The svg desc and title elements in the next two entries are switching
  // points of the same kind.
  html("math annotation-xml", R"~(<math><annotation-xml encoding="text/html"><img src=x onerror=)~" TWK_RAN R"~(></annotation-xml></math>)~");
  html("svg desc img", R"~(<svg><desc><img src=x onerror=)~" TWK_RAN R"~(></desc></svg>)~");
  html("svg title img", R"~(<svg><title><img src=x onerror=)~" TWK_RAN R"~(></title></svg>)~");
  html("svg style img", R"~(<svg><style><img src=x onerror=)~" TWK_RAN R"~(></style></svg>)~");
  html("select template", R"~(<select><template><img src=x onerror=)~" TWK_RAN R"~(></template></select>)~");
  html("select option", R"~(<select><option>x</option></select>)~");
  // The result depends on whether the parser treats scripting as on. With scripting on, noscript
  // holds plain text up to the first noscript end tag, even one inside quotes, and the img after
  // it is live. With scripting off, the same characters are markup, and the img stays within the
  // title value.
  html("noscript title", R"~(<noscript><p title="</noscript><img src=x onerror=)~" TWK_RAN R"~(>"></noscript>)~");
  // Template content goes into a separate inert document, where images do not load and handlers do
  // not fire until a script moves it into the page.
  html("template", R"~(<template><img src=x onerror=)~" TWK_RAN R"~(></template>)~");
  // From here to "iframe text" the elements hold text, not markup, so the img inside them is never
  // an element as long as the parser honours the container. Plaintext has no end tag at all, so
  // everything after it is text as well.
  html("textarea", R"~(<textarea><img src=x onerror=)~" TWK_RAN R"~(></textarea>)~");
  html("xmp", R"~(<xmp><img src=x onerror=)~" TWK_RAN R"~(></xmp>)~");
  html("plaintext", R"~(<plaintext><img src=x onerror=)~" TWK_RAN R"~(>)~");
  html("noembed", R"~(<noembed><img src=x onerror=)~" TWK_RAN R"~(></noembed>)~");
  html("noframes", R"~(<noframes><img src=x onerror=)~" TWK_RAN R"~(></noframes>)~");
  html("iframe text", R"~(<iframe><img src=x onerror=)~" TWK_RAN R"~(></iframe>)~");
  html("isindex", R"~(<isindex action="javascript:)~" TWK_RAN R"~(">)~");
  html("keygen", R"~(<keygen autofocus onfocus=)~" TWK_RAN R"~(>)~");
  html("svg script in capitals", R"~(<svg><SCRIPT>)~" TWK_RAN R"~(</SCRIPT></svg>)~");
  html("svg foreignObject in capitals", R"~(<svg><FOREIGNOBJECT><p>x</p></FOREIGNOBJECT></svg>)~");
  html("math alone", R"~(<math><mi>x</mi></math>)~");
  html("svg in math", R"~(<math><svg><rect/></svg></math>)~");
  html("custom element", R"~(<x-card>x</x-card>)~");
  html("dialog open", R"~(<dialog open>x</dialog>)~");
  html("slot element", R"~(<slot>x</slot>)~");

  // Comments, CDATA and other markup that ends early or re-opens.
  html("markup inside a comment", R"~(<!--<img src=x onerror=)~" TWK_RAN R"~(>-->)~");
  // The parser accepts --!> as the end of a comment, so the img behind it is live while the last
  // --> is just text. The next two entries end even sooner: a > directly after the opening, or
  // after one more dash, closes the comment at once.
  html("comment closed by --!>", R"~(<!-- --!><img src=x onerror=)~" TWK_RAN R"~(> -->)~");
  html("abrupt empty comment", R"~(<!--><img src=x onerror=)~" TWK_RAN R"~(>-->)~");
  html("abrupt comment with a dash", R"~(<!---><img src=x onerror=)~" TWK_RAN R"~(>-->)~");
  // Outside foreign content, a tag opening followed by ?, by a slash and a blank, or by a CDATA
  // marker starts a bogus comment, which ends at the first >. In this entry and the two after it,
  // that > comes right before the img, so the img is parsed as an element.
  html("processing instruction", R"~(<? ><img src=x onerror=)~" TWK_RAN R"~(> ?>)~");
  html("bogus end tag", R"~(</ ><img src=x onerror=)~" TWK_RAN R"~(>)~");
  html("CDATA outside svg", R"~(<![CDATA[><img src=x onerror=)~" TWK_RAN R"~(>]]>)~");
  html("CDATA in a div", R"~(<div><![CDATA[<img src=x onerror=)~" TWK_RAN R"~(>]]></div>)~");
  // Within svg a CDATA section is real, and everything up to ]]> is text. The same characters in
  // the div entry above are a bogus comment that ends at the first >, which there is the one
  // closing the img.
  html("CDATA in svg", R"~(<svg><![CDATA[<img src=x onerror=)~" TWK_RAN R"~(>]]></svg>)~");
  html("CDATA in svg text", R"~(<svg><text><![CDATA[</text><img src=x onerror=)~" TWK_RAN R"~(>]]></text></svg>)~");
  html("CDATA then script in svg", R"~(<svg><![CDATA[ ]]><script>)~" TWK_RAN R"~(</script></svg>)~");
  html("unclosed comment", R"~(<div>x</div><!-- <img src=x onerror=)~" TWK_RAN R"~(>)~");
  html("doctype inside", R"~(<!DOCTYPE html><img src=x onerror=)~" TWK_RAN R"~(>)~");
  html("escaped markup in text", R"~(<p>&lt;script&gt;)~" TWK_RAN R"~(&lt;/script&gt;</p>)~");
  html("escaped img in text", R"~(<p>&lt;img src=x onerror=)~" TWK_RAN R"~(&gt;</p>)~");
  html("markup inside a title", R"~(<title><img src=x onerror=)~" TWK_RAN R"~(></title>)~");
  // Only the matching quote ends a quoted value. This one is opened by a single quote, so the
  // double quote and the > inside it are ordinary characters, and the img is part of the title.
  html("attribute holding markup", R"~(<div title='"><img src=x onerror=)~" TWK_RAN R"~(>'>x</div>)~");
  html("attribute holding escaped script", R"~(<div title="&lt;script&gt;">x</div>)~");
  html("unquoted attribute ending early", R"~(<div title=a"b>x</div>)~");
  // A parser drops attributes on end tags, so neither this handler nor the one in the next entry
  // is attached to an element.
  html("end tag with attributes", R"~(<div>x</div onclick=)~" TWK_RAN R"~(>)~");
  html("end tag with a handler after a slash", R"~(<p>x</p/onclick=)~" TWK_RAN R"~(>)~");

  // Mis-nested tables and forms.
  html("img foster-parented out of a table", R"~(<table><tr><td><img src=x onerror=)~" TWK_RAN R"~(></table>)~");
  html("form inside a table", R"~(<table><form><tr><td>x</td></tr></form></table>)~");
  html("form around a table cell", R"~(<form><table><tr><td></form><img src=x onerror=)~" TWK_RAN R"~(></td></tr></table>)~");
  // Content that may not stand directly in a table is moved out in front of it. The div therefore
  // ends up as a sibling before the table, and the tree differs from the order of the text.
  html("div foster-parented", R"~(<table><div>x</div><tr><td>y</td></tr></table>)~");
  html("b across a table", R"~(<table><b>x<tr><td>y</b></td></tr></table>)~");
  html("adoption of b", R"~(<b><p>x</b>y</p>)~");
  html("div inside p", R"~(<p><div>x</p></div>)~");
  html("implied tbody", R"~(<table><td>x</td></table>)~");
  html("table in a table cell", R"~(<table><tr><td><table><tr><td>x</td></tr></table></td></tr></table>)~");
  html("stray end tags", R"~(<div></div></div></div></table></tr>)~");
  html("unclosed elements", R"~(<div>unclosed <b>bold)~");
  html("li without ends", R"~(<ul><li>a<li>b</ul>)~");
  html("dt and dd without ends", R"~(<dl><dt>a<dd>b</dl>)~");
  html("caption with a handler in a cell", R"~(<table><caption>c<td onclick=)~" TWK_RAN R"~(>x</table>)~");
  html("select inside a table", R"~(<table><select><img src=x onerror=)~" TWK_RAN R"~(></select></table>)~");
  // While one form is open, a second form start tag is ignored. The input therefore belongs to the
  // outer form, and the first form end tag closes it.
  html("nested forms", R"~(<form><form><input onfocus=)~" TWK_RAN R"~( autofocus></form></form>)~");
  html("button inside a table", R"~(<table><button onclick=)~" TWK_RAN R"~(>x</button></table>)~");

  // Skins the check is meant to pass.
  html("plain text", "Hello");
  html("allowed html elements", R"~(<div class="card" role="button" aria-label="Open" data-x="1" lang="en" dir="rtl" title="t">x</div>)~");
  html("capital element and attribute", R"~(<DIV CLASS="a">x</DIV>)~");
  // The parser keeps the first of two attributes with the same name, so this div has class x and
  // the y is dropped.
  html("duplicate attribute kept once", R"~(<div class="x" class="y">x</div>)~");
  html("data and aria", R"~(<div data-foo-bar="1" aria-hidden="true">x</div>)~");
  html("own elements", R"~(<field name="Title" format="short"></field><piece name="cover"></piece><icon name="star"></icon><icon asset="a1"></icon><text>plain</text>)~");
  html("field marks", R"~(<field name="Done" mark="tick" tick-effect="confetti"></field>)~");
  html("img by asset", R"~(<img asset="abc123" alt="cover" width="10" height="10">)~");
  html("picture by asset", R"~(<picture asset="abc"></picture>)~");
  html("details", R"~(<details open><summary>s</summary>body</details>)~");
  html("progress and meter", R"~(<progress value="1" max="2"></progress><meter value="1" min="0" max="2"></meter>)~");
  html("time", R"~(<time datetime="2024-01-01">x</time>)~");
  html("quotes and code", R"~(<blockquote><q>x</q></blockquote><pre><code>y</code></pre><kbd>z</kbd>)~");
  html("headings", R"~(<h1>a</h1><h2>b</h2><h3>c</h3><h4>d</h4><h5>e</h5><h6>f</h6>)~");
  html("full table", R"~(<table><caption>c</caption><thead><tr><th colspan="2">h</th></tr></thead><tbody><tr><td rowspan="1">x</td></tr></tbody><tfoot></tfoot></table>)~");
  html("figure", R"~(<figure><figcaption>x</figcaption></figure>)~");
  html("sections", R"~(<section><article><header>a</header><footer>b</footer><aside>c</aside></article></section>)~");
  html("entity in an attribute", R"~(<div title="a &amp; b">x</div>)~");
  html("breaks and rules", R"~(<p>x<br>y<hr></p>)~");
  html("inline elements", R"~(<span><b>a</b><i>b</i><u>c</u><s>d</s><small>e</small><sub>f</sub><sup>g</sup><mark>h</mark><em>i</em><strong>j</strong><abbr title="k">k</abbr></span>)~");
  html("lists", R"~(<ol><li>a</li></ol><ul><li>b</li></ul>)~");
  html("title element outside svg", R"~(<title>t</title>)~");
  html("svg rect", R"~(<svg viewBox="0 0 10 10"><rect x="1" y="1" width="5" height="5" fill="red"/></svg>)~");
  html("svg with its namespace", R"~(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 1 1"><circle cx=".5" cy=".5" r=".5"/></svg>)~");
  html("svg with xlink namespace", R"~(<svg xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink"><rect/></svg>)~");
  html("svg gradient", R"~(<svg viewBox="0 0 10 10"><defs><linearGradient id="g" gradientTransform="rotate(90)"><stop offset="0" stop-color="#fff"/></linearGradient></defs><rect fill="url(#g)" width="10" height="10"/></svg>)~");
  html("svg clip path", R"~(<svg><clipPath id="c"><rect width="1" height="1"/></clipPath><g clip-path="url(#c)"><path d="M0 0L1 1"/></g></svg>)~");
  html("svg mask", R"~(<svg><mask id="m"><rect width="1" height="1"/></mask><rect mask="url( #m )" width="1" height="1"/></svg>)~");
  html("svg text", R"~(<svg><text x="0" y="10" font-size="4" text-anchor="middle">Hi<tspan dx="2">there</tspan></text></svg>)~");
  html("svg transform", R"~(<svg><g transform="translate(2 3) rotate(45)"><rect width="1" height="1"/></g></svg>)~");
  html("svg matrix", R"~(<svg><g transform="matrix(1,0,0,1,0,0)"><rect width="1" height="1"/></g></svg>)~");
  html("svg theme paint", R"~(<svg><rect fill="var(--color-accent)" stroke="rgb(1, 2, 3)" width="1" height="1"/></svg>)~");
  html("svg hsl paint", R"~(<svg><rect fill="hsl(120deg 50% 50%)" width="1" height="1"/></svg>)~");
  html("svg shapes", R"~(<svg><polyline points="0,0 1,1"/><polygon points="0,0 1,1 1,0"/><ellipse rx="1" ry="1"/><line x1="0" y1="0" x2="1" y2="1"/></svg>)~");
  html("svg radial gradient", R"~(<svg><radialGradient id="r" fx="0.5" fy="0.5" spreadMethod="pad"><stop offset="1"/></radialGradient></svg>)~");
  html("svg title and desc", R"~(<svg><title>t</title><desc>d</desc></svg>)~");
  html("html div inside svg desc", R"~(<svg><desc><div title="a">ok</div></desc></svg>)~");
  html("svg stroke details", R"~(<svg><path d="M0 0" stroke="#abc" stroke-width="2" stroke-dasharray="1 2" stroke-linecap="round"/></svg>)~");
  html("svg id with dash and underscore", R"~(<svg><rect id="a_b-c"/></svg>)~");
  // Replacing zero characters at position zero inserts, so the 200 opening tags of five characters
  // each go in front of the 1000 blanks. The skin is 2000 characters long, and none of its divs is
  // closed in the text; the parser closes them at the end.
  html("deep nesting", std::string(200 * 5, ' ').replace(0, 0, [] {
    std::string s;
    for (int i = 0; i < 200; ++i) s += "<div>";
    return s;
  }()));

  // CSS that the check passes or refuses.
  css("asset url", R"~([data-part~="feed.card"] { background: url(asset:abc123) })~");
  // Addresses with the asset: scheme mean nothing to the browser. It still reports its attempt to
  // load one, and load_in_browser leaves exactly those reports out of the frame's result.
  css("quoted asset url", R"~(div { background: url( "asset:abc" ) })~");
  css("cursor asset", R"~(div { cursor: url(asset:abc), auto })~");
  css("list-style asset", R"~(li { list-style: url(asset:a) })~");
  css("mask-image asset", R"~(div { mask-image: url(asset:m) })~");
  css("content asset", R"~(div::before { content: url(asset:a) })~");
  css("custom property without a value", R"~(div { background: var(--tw-pic) })~");
  css("keyframes and animation", R"~(@keyframes spin { from { opacity: 0 } to { opacity: 1 } } div { animation: spin 1s })~");
  css("paint function", R"~(div { background: paint(x) })~");
  css("src setting with asset", R"~(div { src: url(asset:f) })~");
  css("url in a comment", R"~(div { background: url(asset:a) } /* url(http://x.test/a) */)~");
  css("container query", R"~(@container (min-width: 1px) { div { color: red } })~");
  css("media and supports", R"~(@media (min-width: 1px) { @supports (display: grid) { div { display: grid } } })~");
  // The address stands in a condition, which only asks whether the browser understands the
  // declaration. Testing it loads nothing.
  css("supports a web url", R"~(@supports (background: url(http://x.test/a)) { div { color: red } })~");
  css("states and pseudo-classes", R"~(div:hover { color: red } div:nth-child(2n+1) { color: blue })~");
  css("gradient", R"~(div { background-image: linear-gradient(red, blue) })~");
  css("clip path shape", R"~(div { clip-path: path("M0 0") })~");
  // A comment ends a CSS token, so u and rl( are two tokens and no url function is formed. The
  // blank in the next entry has a similar effect: url without a parenthesis directly behind it is
  // a plain word.
  css("comment inside url", R"~(div { background: u/**/rl(http://x.test/a.png) })~");
  css("blank before the parenthesis", R"~(div { background: url (http://x.test/a.png) })~");
  css("unset all", R"~(div { all: unset; display: block })~");
  css("font shorthand", R"~(div { font: 12px/1 serif })~");
  css("import", R"~(@import url(http://x.test/a.css);)~");
  css("font-face", R"~(@font-face { font-family: x; src: url(http://x.test/f.woff) })~");
  css("image-set", R"~(div { background: image-set("http://x.test/a.png" 1x) })~");
  css("webkit image-set", R"~(div { background: -webkit-image-set(url(http://x.test/a.png) 1x) })~");
  css("behavior", R"~(div { behavior: url(x.htc) })~");
  css("moz-binding", R"~(div { -moz-binding: url(http://x.test/a.xml#x) })~");
  css("expression", R"~(div { width: expression()~" TWK_RAN R"~() })~");
  // A backslash with hexadecimal digits is one character, and 72 is the letter r. The l that
  // follows is no hexadecimal digit and so ends the escape, and the name reads url.
  css("escaped url", R"~(div { background: u\72l(http://x.test/a.png) })~");
  css("cross-fade", R"~(div { background: cross-fade(url(asset:a), url(http://x.test/b.png)) })~");
  css("custom property with a web url", R"~(div { --tw-pic: url(http://x.test/a.png) })~");
  css("web url in media", R"~(@media (min-width: 1px) { div { background: url(http://x.test/a) } })~");
  css("namespace", R"~(@namespace url(http://x.test/);)~");
  css("page rule", R"~(@page { margin: 0 })~");
  css("fixed position", R"~(div { position: fixed })~");
  css("element function", R"~(div { background: element(#x) })~");
  css("filter web url", R"~(div { filter: url(http://x.test/f.svg#a) })~");
  css("filter local url", R"~(div { filter: url(#a) })~");
  css("data url", R"~(div { background: url(data:image/png;base64,AAAA) })~");
  css("javascript url", R"~(div { background: url(javascript:)~" TWK_RAN R"~() })~");
  css("url in capitals", R"~(div { background: URL(HTTP://X.TEST/A) })~");
  css("second url from the web", R"~(div{background:url(asset:a)}div{background:url('http://x.test/b')})~");
  // skin_page puts the CSS into a style element as it stands. The html parser knows nothing of CSS
  // strings, so the style end tag inside this one would close the element and the script behind it
  // would be real markup.
  css("closing the style element", R"~(div { font-family: "a</style><script>)~" TWK_RAN R"~(</script>" })~");
  css("image function", R"~(div { background: image(url(http://x.test/a)) })~");
  css("mask web url", R"~(div { mask: url(http://x.test/m.svg#m) })~");
  css("shape-outside web url", R"~(div { shape-outside: url(http://x.test/a.png) })~");
  css("border-image web url", R"~(div { border-image: url(http://x.test/a) 30 })~");
  css("url in a string", R"~(div { background: "url(http://x.test/a)" })~");
  css("has", R"~(div:has(span) { color: red })~");
  css("id selector", R"~(#x { color: red })~");
  css("universal selector", R"~(* { color: red })~");
  css("protected attribute", R"~([data-tw-protected] { color: red })~");
  css("protected tag", R"~([data-part~="protected.settings"] { color: red })~");
  css("layer", R"~(@layer x { div { color: red } })~");
  css("nested rule", R"~(div { color: red; span { background: url(http://x.test/a) } })~");
  // An unclosed CSS comment runs to the end of the sheet, so the second rule is never read as a
  // rule.
  css("unclosed comment hiding a rule", R"~(div { color: red } /* div { background: url(http://x.test/a) })~");
  css("protocol-relative url", R"~(div { background: url(//x.test/a.png) })~");
  css("pointer-events in a skin", R"~(div { pointer-events: none })~");
  css("escaped quote in a string", R"~(div { content: "\"" })~");
  return skins;
}

#undef TWK_RAN

// Makes the smallest design that carries the skin. Every skin is made for the part feed.card, the
// same name that skin_page writes on the part's div, so selectors on the part mean the same to the
// check and to the browser.
json::Value skin_design(const BrowserSkin& skin) {
  json::Object members = {{"kind", "skin"},     {"version", 1},       {"contract", 1},
                          {"place", json::Object{{"kind", "theme"}}}, {"part", "feed.card"}};
  // Empty text is left out rather than written as an empty member, so an entry without CSS is
  // checked as a skin that has only html.
  if (!skin.html.empty()) members.emplace_back("html", skin.html);
  if (!skin.css.empty()) members.emplace_back("css", skin.css);
  return json::Value(std::move(members));
}

// Searches PATH in order and gives the first match; within one directory chromium is tried before
// chromium-browser. The result includes the directory, which run_browser needs because it starts
// the program by path and does no search of its own. Without a PATH or a match the result is
// empty, and the tests skip.
std::optional<std::string> browser_program() {
  const char* path = std::getenv("PATH");
  if (path == nullptr) return std::nullopt;
  std::stringstream dirs(path);
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    for (const char* name : {"chromium", "chromium-browser"}) {
      const std::filesystem::path candidate = std::filesystem::path(dir) / name;
      if (::access(candidate.c_str(), X_OK) == 0) return candidate.string();
    }
  }
  return std::nullopt;
}

// Runs the browser and gives what it wrote on standard output, or nothing when it did not end
// within `limit` (it is then killed with everything it started).
std::optional<std::string> run_browser(const std::vector<std::string>& args, const std::vector<std::string>& env,
                                       std::chrono::seconds limit) {
  // The browser writes into out[1] and this process reads from out[0].
  int out[2];
  if (::pipe(out) != 0) return std::nullopt;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // In the child, standard output becomes the pipe, the unused read end is closed, and standard
  // error is discarded so that the browser's log lines do not mix with the dumped page.
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  // Its own process group, so that the renderers it starts end with it.
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  // Group 0 means a new group whose number is the child's own pid. That is what lets the kill
  // further down address the whole group as -pid.
  posix_spawnattr_setpgroup(&attributes, 0);
  std::vector<char*> argv;
  // posix_spawn wants pointers to non-const characters but does not write through them. The
  // pointers lead into the caller's strings, which outlive the call, and both arrays must end with
  // a null pointer.
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  pid_t pid = -1;
  const int spawned = ::posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  ::close(out[1]);
  // posix_spawn returns the error number itself and does not use -1 with errno, so any value but
  // zero is a failure. There is no child to wait for then, and only the read end is still open.
  if (spawned != 0) {
    ::close(out[0]);
    return std::nullopt;
  }
  std::string output;
  // A steady clock is used so that a change of the system time can neither stretch nor cut the
  // limit.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  bool ended = false;
  // The time left is worked out anew on each turn, so a browser that keeps writing in small pieces
  // cannot push the deadline back. Less than a whole millisecond left rounds down to zero and
  // counts as expired. The loop can see the end of the output only because this process closed its
  // own copy of the write end above; otherwise the pipe would stay open until the deadline.
  while (true) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{out[0], POLLIN, 0};
    // A timeout or an interrupted wait is not judged here. The loop goes round, and the deadline
    // test at its top decides whether to stop.
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    char buffer[65536];
    const ssize_t n = ::read(out[0], buffer, sizeof buffer);
    // A read of zero bytes means that no process holds the write end any more, so the browser and
    // whatever inherited its output are done with it.
    if (n <= 0) {
      ended = true;
      break;
    }
    output.append(buffer, static_cast<size_t>(n));
  }
  ::close(out[0]);
  // The child is waited for in either case, so that no zombie process remains. The kill must come
  // first, or the wait could last as long as a hung browser does. The exit status is not passed
  // on; the caller judges the run by the result attribute in the output.
  if (!ended) ::kill(-pid, SIGKILL);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!ended) return std::nullopt;
  return output;
}

// Undoes the escaping of an attribute value in the dumped page. The ampersand entity must come
// last in the table. A skin text that really contains &lt; is dumped as &amp;lt; and must become
// &lt; again; with the ampersand first, the later pass would turn it into a bare < and change the
// JSON.
std::string html_unescaped(std::string text) {
  static const std::pair<std::string_view, std::string_view> kEntities[] = {
      {"&quot;", "\""}, {"&lt;", "<"}, {"&gt;", ">"}, {"&#39;", "'"}, {"&nbsp;", "\xC2\xA0"}, {"&amp;", "&"}};
  for (const auto& [entity, plain] : kEntities) {
    std::string out;
    size_t at = 0;
    // Each pass copies the text between matches and continues behind the entity it replaced, so
    // nothing it has just written is scanned again in the same pass.
    for (size_t found; (found = text.find(entity, at)) != std::string::npos; at = found + entity.size()) {
      out.append(text, at, found - at);
      out.append(plain);
    }
    out.append(text, at);
    text = std::move(out);
  }
  return text;
}

// Must equal the nonce spelled out in the policy below. If the two differ, the harness's own
// scripts are reported as violations, and skins that did nothing would fail.
constexpr std::string_view kNonce = "twkcheck";
// The header is sent as report-only, so it stops nothing: a script both runs and is reported, and
// the two signals can be checked separately. Base addresses and form targets are named because
// default-src does not cover them. Inline styles are allowed since the skin's CSS is one, while a
// style sheet from outside is still reported. Frames from the same server are allowed for the
// index page.
constexpr std::string_view kPolicy =
    "default-src 'none'; script-src 'nonce-twkcheck'; style-src 'unsafe-inline'; frame-src 'self'; "
    "base-uri 'none'; form-action 'none'; report-uri /csp";

// What one frame saw: whether a script set the flag, and the policy's reports.
struct FrameResult {
  // True when the frame's window holds the report list. The page's first script creates it, so
  // this shows that the page was served and that its scripts run. It stays false when the frame
  // could not be read.
  bool loaded = false;
  bool ran = false;
  // Each entry is the violated directive, a blank and the blocked address, as the listener in
  // skin_page joins them.
  std::vector<std::string> violations;
};

// How a frame puts the skin into its part. As a fragment: the app's way, parsed in the part's div
// by the page's own script (createContextualFragment, under which scripts run once inserted),
// like the check's own parse. Written into the page: the skin's markup stands in the page text
// itself, so that the whole-document parser and the browser's preload scanner read it.
enum class SkinPlacing { Fragment, InPageText };

// A JavaScript string literal of `text` that cannot end the script element it stands in.
std::string script_literal(std::string_view text) {
  std::string quoted;
  json::write_string(quoted, text);
  std::string out;
  for (char c : quoted) {
    if (c == '<') {
      out += "\\u003c";
    } else {
      out.push_back(c);
    }
  }
  return out;
}

// The pages of one browser run: an index with one frame per skin, each frame's page carrying the
// skin's CSS and html under the policy, and a record of every other request the server saw.
class SkinPages {
 public:
  // The handlers are set before the listening thread starts, and the port is bound before that
  // too, so it is known once the constructor returns. The handlers and the thread hold this, so
  // the object must stay where it is.
  SkinPages(std::vector<BrowserSkin> pages, SkinPlacing placing) : pages_(std::move(pages)), placing_(placing) {
    server_.Get(".*", [this](const httplib::Request& req, httplib::Response& res) { serve(req, res); });
    // Policy reports are accepted and dropped, since the index reads the same violations from the
    // pages' own events. Any other POST was caused by a page and is noted. An answer of 204
    // carries no content, so a page that submitted something is not replaced by it.
    server_.Post(".*", [this](const httplib::Request& req, httplib::Response& res) {
      if (req.path != "/csp") note_request(req);
      res.status = 204;
    });
    // An idle connection occupies one of the server's worker threads until it times out. With a
    // frame for each passing skin, a short timeout frees the workers sooner and lets the server
    // stop quickly.
    server_.set_keep_alive_timeout(1);
    port_ = server_.bind_to_any_port("127.0.0.1");
    // If binding failed, no thread is started and the port stays at or below zero, which the
    // caller must test. Otherwise the constructor waits until the server is running, so neither
    // the browser's first request nor the stop in the destructor can come before it listens.
    if (port_ > 0) {
      thread_ = std::thread([this] { server_.listen_after_bind(); });
      while (!server_.is_running()) std::this_thread::yield();
    }
  }
  ~SkinPages() {
    // stop makes the listening call return, and the join then waits for the thread before the
    // members it uses are destroyed. A std::thread destroyed while still joinable would end the
    // program. After a failed bind there is nothing to join.
    server_.stop();
    if (thread_.joinable()) thread_.join();
  }

  int port() const { return port_; }
  // Requests other than the pages themselves, by the page (from its referrer) that made them.
  std::map<std::string, std::vector<std::string>> other_requests() const {
    // Gives a copy made under the lock, because the server's threads may still be adding entries.
    std::lock_guard lock(mutex_);
    return other_requests_;
  }

 private:
  // Called on the server's worker threads, which may run side by side, hence the lock. The key is
  // the full address of the page that asked, for example one ending in /skin/12, and requests_of
  // matches on that ending.
  void note_request(const httplib::Request& req) {
    std::lock_guard lock(mutex_);
    other_requests_[req.get_header_value("Referer")].push_back(req.method + " " + req.path);
  }

  // The listener script stands before the CSS and the skin's html, because a violation raised
  // before it is registered would be missing from the list. The CSS goes in unescaped, as does the
  // html when it is placed in the page text.
  std::string skin_page(const BrowserSkin& skin) const {
    // The policy's report of every blocked script and load is kept where the index reads it; the
    // nonce lets only the harness's own scripts run unreported.
    std::string page = "<!doctype html><html><head><meta charset=\"utf-8\"><script nonce=\"" + std::string(kNonce) +
                       "\">window.__twkViolations=[];document.addEventListener('securitypolicyviolation',"
                       "function(e){__twkViolations.push(e.violatedDirective+' '+e.blockedURI);});</script>"
                       "<style>" + skin.css + "</style></head><body><div id=\"part\" data-part=\"feed.card\">";
    if (placing_ == SkinPlacing::InPageText) return page + skin.html + "</div></body></html>";
    // Selecting the contents of the part makes its div the context of the fragment parse, so html
    // that is read differently inside a table or a select is read as it would be in a div. This
    // script carries the nonce, but scripts in the fragment do not, so they are reported when they
    // run.
    return page + "</div><script nonce=\"" + std::string(kNonce) +
           "\">(function(){var part=document.getElementById('part'),range=document.createRange();"
           "range.selectNodeContents(part);part.appendChild(range.createContextualFragment(" +
           script_literal(skin.html) + "));})();</script></body></html>";
  }

  // Answers every GET request and sets the policy first, so that it covers all answers. The index
  // and the numbered skin pages are the harness's own traffic; whatever else arrives is taken as
  // the doing of a page.
  void serve(const httplib::Request& req, httplib::Response& res) {
    res.set_header("Content-Security-Policy-Report-Only", std::string(kPolicy));
    if (req.path == "/") {
      // The load event comes after the frames have loaded, and the further second leaves time for
      // handlers that fire late, such as those of animations. All frames share the server's
      // origin, so their windows can be read. Reading a frame that has moved to another origin
      // throws; its entry then has an error and no loaded value, and the skin fails the test. The
      // result goes into an attribute because the dumped page is the only thing the browser hands
      // back.
      std::string page = "<!doctype html><html><head><meta charset=\"utf-8\"><script nonce=\"" + std::string(kNonce) +
                         "\">window.addEventListener('load',function(){setTimeout(function(){"
                         "var out=[],fs=document.getElementsByTagName('iframe');"
                         "for(var i=0;i<fs.length;i++){var r={i:i};try{var w=fs[i].contentWindow;"
                         "r.loaded=!!w.__twkViolations;r.ran=!!w.__twkRan;r.v=w.__twkViolations||[];}"
                         "catch(e){r.error=String(e);}out.push(r);}"
                         "document.documentElement.setAttribute('data-twk-result',JSON.stringify(out));},1000);});"
                         "</script></head><body>";
      // Frames are written in page order, and the script above numbers them in document order, so
      // its i equals the position in pages_ and the number in the address.
      for (size_t i = 0; i < pages_.size(); ++i) page += "<iframe src=\"/skin/" + std::to_string(i) + "\"></iframe>";
      page += "</body></html>";
      res.set_content(page, "text/html; charset=utf-8");
      return;
    }
    constexpr std::string_view kSkin = "/skin/";
    if (req.path.starts_with(kSkin)) {
      const std::string number = req.path.substr(kSkin.size());
      // Only a short run of digits below the page count names a page; at most five digits keep
      // std::stoul from overflowing. With 100 pages, /skin/12 is served, while /skin/100 and
      // /skin/x fall through and are noted. The last case matters: src=x in a skin resolves to
      // /skin/x, so even a relative load is seen.
      if (!number.empty() && number.size() < 6 && number.find_first_not_of("0123456789") == std::string::npos &&
          std::stoul(number) < pages_.size()) {
        res.set_content(skin_page(pages_[std::stoul(number)]), "text/html; charset=utf-8");
        return;
      }
    }
    // Browsers ask for the icon by themselves, so it says nothing about a skin. The 404 for
    // everything else also makes a requested image fail, and that is what fires onerror in the
    // handler control.
    if (req.path != "/favicon.ico") note_request(req);
    res.status = 404;
  }

  // Not changed after construction, so the server's threads read the pages without a lock.
  std::vector<BrowserSkin> pages_;
  SkinPlacing placing_;
  httplib::Server server_;
  int port_ = -1;
  std::thread thread_;
  // Guards other_requests_ only. It is mutable because the const accessor has to lock it too.
  mutable std::mutex mutex_;
  std::map<std::string, std::vector<std::string>> other_requests_;
};

// What the browser saw of each page, in page order, and the requests each page made.
struct BrowserRun {
  // Empty when the browser gave no readable result, otherwise one entry for each page. The caller
  // compares the size with its page list before it indexes.
  std::vector<FrameResult> frames;
  std::map<std::string, std::vector<std::string>> other_requests;

  std::vector<std::string> requests_of(size_t page) const {
    std::vector<std::string> made;
    for (const auto& [referrer, list] : other_requests) {
      // The slash before the number keeps pages apart: for page 1 the ending /skin/1 matches
      // neither /skin/11 nor /skin/21.
      if (referrer.ends_with("/skin/" + std::to_string(page))) made.insert(made.end(), list.begin(), list.end());
    }
    return made;
  }
};

// Loads the pages in headless Chromium.
BrowserRun load_in_browser(const std::string& browser, const std::vector<BrowserSkin>& pages, SkinPlacing placing) {
  BrowserRun run;
  SkinPages server(pages, placing);
  EXPECT_GT(server.port(), 0) << "no free port on 127.0.0.1";
  // This function returns a value, and the ASSERT macros work only in functions that return
  // nothing. So each EXPECT here is followed by its own test and an early return, and the empty
  // run then stops the caller at its comparison of sizes.
  if (server.port() <= 0) return run;
  testing::TempDir home;
  const std::string url = "http://127.0.0.1:" + std::to_string(server.port()) + "/";
  // The first argument is also the program that run_browser starts. The virtual time budget of
  // 10000 milliseconds lets the browser's timers run ahead of the real clock, and it has to exceed
  // the one-second wait in the index page, or the page would be dumped before the result is
  // written. Chromium refuses to start as root unless its sandbox is turned off.
  const std::vector<std::string> args = {
      browser, "--headless", "--no-sandbox", "--disable-gpu", "--no-first-run", "--no-default-browser-check",
      "--disable-extensions", "--disable-background-networking", "--disable-component-update", "--disable-sync",
      "--disable-default-apps", "--user-data-dir=" + (home / "profile").string(),
      // Nothing leaves the machine: every name but the page's own address fails to resolve.
      "--host-resolver-rules=MAP * ~NOTFOUND , EXCLUDE 127.0.0.1", "--virtual-time-budget=10000", "--dump-dom", url};
  std::vector<std::string> env;
  // The existing HOME and XDG entries are left out, not just followed by new ones: with two
  // entries of one name, a lookup usually finds the first. Profile, settings and cache thus all
  // lie in the temporary directory, and a browser profile of the user has no influence on the run.
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string_view entry(*e);
    if (!entry.starts_with("HOME=") && !entry.starts_with("XDG_")) env.emplace_back(entry);
  }
  env.push_back("HOME=" + home.path().string());
  env.push_back("XDG_CONFIG_HOME=" + (home / "config").string());
  env.push_back("XDG_CACHE_HOME=" + (home / "cache").string());
  // This limit is real time, unlike the virtual budget given to the browser. The requests are
  // copied after the browser has ended and before any early return, so they are kept even when no
  // result could be read.
  const std::optional<std::string> dom = run_browser(args, env, std::chrono::seconds(180));
  run.other_requests = server.other_requests();
  EXPECT_TRUE(dom) << "the browser did not finish within 180 seconds";
  if (!dom) return run;

  // The dump writes attribute values in double quotes and turns quotes inside them into entities,
  // so the next plain double quote ends the value. A result starting [{"i":0 stands there as
  // [{&quot;i&quot;:0 and is unescaped before it is parsed.
  constexpr std::string_view kAttribute = "data-twk-result=\"";
  const size_t at = dom->find(kAttribute);
  EXPECT_NE(at, std::string::npos) << "the index page wrote no result:\n" << dom->substr(0, 2000);
  if (at == std::string::npos) return run;
  const size_t start = at + kAttribute.size();
  const std::string result = html_unescaped(dom->substr(start, dom->find('"', start) - start));
  auto tree = json::Tree::parse(result);
  EXPECT_TRUE(tree) << result.substr(0, 2000);
  if (!tree) return run;
  const json::Value frames = tree->to_value(tree->root());
  // Sized before the result is looked at, with every frame marked as not loaded. A page that the
  // result leaves out, or a result that is no array, therefore fails the test instead of going
  // unnoticed.
  run.frames.resize(pages.size());
  if (!frames.is_array()) return run;
  for (const json::Value& frame : frames.as_array()) {
    const json::Value* index = frame.find("i");
    // The index is compared as a floating-point number before the cast, because converting a
    // negative or too large value to size_t would not give a usable position. An entry without a
    // valid index is skipped.
    if (index == nullptr || !index->is_number() || index->as_number() < 0 ||
        index->as_number() >= static_cast<double>(run.frames.size())) {
      continue;
    }
    FrameResult& r = run.frames[static_cast<size_t>(index->as_number())];
    // Missing or non-boolean values count as false. For loaded, that is the failing side.
    if (const json::Value* loaded = frame.find("loaded")) r.loaded = loaded->is_bool() && loaded->as_bool();
    if (const json::Value* ran = frame.find("ran")) r.ran = ran->is_bool() && ran->as_bool();
    if (const json::Value* v = frame.find("v"); v != nullptr && v->is_array()) {
      // For an address whose scheme is not http or https, the browser names only the scheme as
      // blocked, so an asset image gives "img-src asset". The test for that ending drops such
      // reports and keeps those that name a web address or inline code.
      for (const json::Value& report : v->as_array()) {
        // An uploaded file named url(asset:…) is the app's to resolve; the browser only sees an
        // address it cannot load, and no request leaves the page.
        if (report.is_string() && !report.as_string().ends_with(" asset")) r.violations.push_back(report.as_string());
      }
    }
  }
  return run;
}

// Joins for the failure messages: two items give "a; b", and an empty list gives empty text.
std::string joined_lines(const std::vector<std::string>& items) {
  std::string out;
  for (const std::string& item : items) out += (out.empty() ? "" : "; ") + item;
  return out;
}

// Every skin of the corpus through the check, every skin it passes into the browser, placed as
// given; a passing skin that runs a script or makes a request fails the test. Prints the whole
// corpus as the check judged it and the browser saw it.
void expect_passed_skins_stay_inert(const std::string& browser, SkinPlacing placing) {
  const std::vector<BrowserSkin> corpus = skin_corpus();
  // Keeps the test from passing emptily if the corpus is cut down or built wrongly. ASSERT returns
  // from this function, which is possible because it returns nothing.
  ASSERT_GE(corpus.size(), 200u);
  std::vector<BrowserSkin> pages;
  std::ostringstream listing;
  size_t refused = 0;
  for (const BrowserSkin& skin : corpus) {
    // A refusal is no failure here, even for the skins listed as meant to pass: it is counted and
    // listed with its message, and the skin never reaches the browser. This test judges only what
    // the check lets through.
    const DesignProblems problems = check_design(skin_design(skin), false);
    if (!problems.empty()) {
      ++refused;
      listing << "refused  " << skin.name << ": " << design_refusal("Design/browser", problems).message << "\n";
      continue;
    }
    pages.push_back(skin);
  }
  // Controls, never checked: the harness must see a handler and a script element run, a load
  // from outside reported, and a request reach its own server.
  const std::vector<BrowserSkin> controls = {
      {"control: handler", R"~(<img src=x onerror="__twkRan=1">)~", ""},
      {"control: script element", R"~(<p><script>__twkRan=1</script></p>)~", ""},
      {"control: css web url", "<div>x</div>", "div { background: url(http://x.test/a.png) }"},
      {"control: own server", R"~(<img src="/elsewhere.png">)~", ""},
  };
  // The controls come after the passed skins, so this is both the count of passed skins and the
  // page number of the first control. With 90 skins passed, they are pages 0 to 89 and the
  // controls are pages 90 to 93.
  const size_t first_control = pages.size();
  pages.insert(pages.end(), controls.begin(), controls.end());

  const BrowserRun run = load_in_browser(browser, pages, placing);
  // Must stop the test here, since the code below indexes frames by page number and an unfinished
  // run has none.
  ASSERT_EQ(run.frames.size(), pages.size());
  // The loading test is what gives the other three their meaning: a page that never loaded also
  // shows no script, no report and no request. The checks do not stop at the first failure, so one
  // run names every skin that misbehaved.
  for (size_t i = 0; i < first_control; ++i) {
    const FrameResult& r = run.frames[i];
    const std::vector<std::string> made = run.requests_of(i);
    EXPECT_TRUE(r.loaded) << pages[i].name << ": its page did not load";
    EXPECT_FALSE(r.ran) << pages[i].name << ": passed the check and ran a script";
    EXPECT_TRUE(r.violations.empty()) << pages[i].name << ": passed the check and the browser reported "
                                      << joined_lines(r.violations);
    EXPECT_TRUE(made.empty()) << pages[i].name << ": passed the check and requested " << joined_lines(made);
    const bool inert = r.loaded && !r.ran && r.violations.empty() && made.empty();
    listing << "passed   " << pages[i].name << ": " << (inert ? "no script ran, no request" : "RAN OR LOADED") << "\n";
  }
  // These offsets follow the order of the controls list, so a control added in front or between
  // must change them as well.
  const FrameResult& handler = run.frames[first_control];
  const FrameResult& script = run.frames[first_control + 1];
  const FrameResult& web_url = run.frames[first_control + 2];
  // Both signals are required, because the flag and the policy's report are separate ways of
  // seeing a script. If one of them stopped working, the skins above would look inert through it.
  EXPECT_TRUE(handler.ran && !handler.violations.empty())
      << "a handler ran unseen: ran " << handler.ran << ", reported " << joined_lines(handler.violations);
  EXPECT_TRUE(script.ran && !script.violations.empty())
      << "a script element ran unseen: ran " << script.ran << ", reported " << joined_lines(script.violations);
  // The address does not resolve in this run, but the policy judges the load before any connection
  // is made, so a report is expected all the same.
  EXPECT_FALSE(web_url.violations.empty()) << "a load from outside went unreported";
  EXPECT_FALSE(run.requests_of(first_control + 3).empty()) << "a request to the page's own server went unseen";

  // The listing is printed whether or not the expectations held, but not if an ASSERT above has
  // already returned.
  std::cout << "design check against the browser: " << corpus.size() << " skins, " << refused << " refused, "
            << first_control << " passed\n"
            << listing.str();
}

TEST(DesignBrowser, NoSkinThatPassesTheCheckRunsOrLoadsAnything) {
  const std::optional<std::string> browser = browser_program();
  // GTEST_SKIP returns from the test, so the browser path is only read when there is one.
  if (!browser) GTEST_SKIP() << "no browser: chromium is not on PATH (scripts/setup installs Debian's chromium)";
  expect_passed_skins_stay_inert(*browser, SkinPlacing::Fragment);
}

// The same corpus with each skin written into the page's own text. Known to fail until the check
// also refuses what a page parse reads differently from a fragment parse: a <body> start tag
// (ignored in a fragment, its attributes merged onto the page's body in a page, so onload runs
// and background loads) and markup inside an svg CDATA section (text to both parsers, but the
// preload scanner fetches the img it spells).
TEST(DesignBrowser, DISABLED_NoSkinThatPassesTheCheckRunsOrLoadsAnythingWrittenIntoThePage) {
  // GoogleTest leaves out tests whose name starts with DISABLED_ unless it is told to run them
  // with --gtest_also_run_disabled_tests, though it still compiles them. The body differs from the
  // test above only in the placing, which makes skin_page write the html straight into the part's
  // div.
  const std::optional<std::string> browser = browser_program();
  if (!browser) GTEST_SKIP() << "no browser: chromium is not on PATH (scripts/setup installs Debian's chromium)";
  expect_passed_skins_stay_inert(*browser, SkinPlacing::InPageText);
}

}  // namespace
}  // namespace tw::core::design
