/*
 * Turns the catalogue text into a sorted list of name tags and answers whether a text is one of
 * them. build_part_tag_set cuts the text into lines and collects the names, the PartTagSet
 * constructor orders them once, and contains relies on that order for its binary search. The
 * built-in text takes this path on the first call of skin_part_catalogue, and later lookups share
 * the finished set. The test for protected tags stands apart: it compares text and does not
 * consult the catalogue.
 */
#include "core/tarnwick-core/design/skin_parts.h"

#include <algorithm>
#include <utility>

#include "core/schema/unicode_text.h"

namespace tw::core::design {
namespace {

// The part catalogue the app's screens are built from: "tag | pieces | states", then the part's
// variants on "+" lines, each written in full. The apps read the same list; only the tags are
// used here.
constexpr std::string_view kSkinPartCatalogue = R"(
app.background ||
app.window | titleBar |
sidebar || collapsed
sidebar.header | logo collapseButton |
sidebar.search || focus
sidebar.section | title addButton empty | open
+ sidebar.section.views sidebar.section.hubs sidebar.section.chats sidebar.section.favorites
+ sidebar.section.collections sidebar.section.globalCollections
sidebar.row | icon label count toggle menu children rest | hover current dragging dropTarget open
sidebar.footer | avatar name plan |
rail | item | current hover
topbar | back status menu favorite |
breadcrumb | item separator | current
collectionChip | icon label |
tabbar | item icon label | current pressed
moreMenu | row |
page ||
+ page.form page.reading page.page page.board page.canvas page.content page.full
collectionPage | cover tags viewTabs menu |
globalCollectionPage | viewTabs |
hubPage | viewTabs |
entryPage | cover icon title properties property propertyLabel propertyValue document subEntries relations backlinks history actions |
settingsPage | section row |
libraryPage | listing listingCover filters |
checkbox | box mark | checked mixed disabled hover pressed focus
button | label icon | hover pressed disabled focus
+ button.primary button.secondary button.ghost button.danger button.iconOnly
input | field placeholder prefix suffix symbol thumb | focus disabled error empty
+ input.text input.number input.date input.time input.rating input.slider input.stopwatch
+ input.tags input.relation input.media input.color input.formula
select | trigger list item itemIcon itemCheck search groupLabel | open selected hover
menu | list item itemIcon separator groupLabel | open hover destructive
+ menu.kebab menu.context menu.mention menu.slash
tag | label remove |
badge ||
+ badge.neutral badge.success badge.warning badge.danger badge.plan
chip | icon label |
tabs | item | current hover
+ tabs.section tabs.pill
tabs.bar | item linkMark more add | current hover
label | icon name |
segmented | item | current
tooltip ||
infoHint ||
scrollbar | thumb track | hover
dragHandle || hover dragging
resizeHandle || hover dragging
focusRing ||
selection ||
searchHighlight ||
emptyState ||
progressRing ||
workingDots ||
dialog | header body footer overlay | open
+ dialog.newEntry dialog.addExisting dialog.addSubEntry dialog.moveTo dialog.history
+ dialog.convertProperty dialog.findDuplicates dialog.cardPreview dialog.chartBuilder
+ dialog.addBlock dialog.blockSettings dialog.embedView dialog.calendarEvent
+ dialog.defaultEventCollection dialog.imageSettings dialog.insertReference dialog.editLink
+ dialog.longText dialog.rawValue dialog.banner dialog.background dialog.chatPicture
+ dialog.chatMemory dialog.pinView dialog.globalCollection dialog.conversation dialog.bulkImport
+ dialog.libraryCopy dialog.libraryReport dialog.getTheApp dialog.settings
dialog.confirm | header body footer overlay | open
+ dialog.confirm.replaceRun dialog.confirm.moveToCollection dialog.confirm.revertAiAction
+ dialog.confirm.dismissSuggestion dialog.confirm.forgetMemory dialog.confirm.convertProperty
sheet | handle body | open
+ sheet.menu sheet.event sheet.day sheet.select
panel | header body | open
+ panel.viewSettings panel.propertySettings panel.assistant panel.automations panel.boardData
+ panel.boardSettings panel.phoneLayout panel.json panel.trashPreview panel.peek panel.designs
popover || open
+ popover.eventQuick popover.inbox popover.pastChats popover.sort popover.columns
picker || open
+ picker.icon picker.color picker.collection picker.property picker.date picker.photo
+ picker.background picker.banner picker.model picker.agent
palette ||
+ palette.search
lightbox ||
+ lightbox.media
fullscreen ||
+ fullscreen.stopwatch fullscreen.entry
toast | icon message action close |
+ toast.success toast.error toast.info toast.undo toast.celebrate toast.notification toast.custom
syncStatus ||
inlineError ||
chat | switcher divider |
chat.message | bubble markdown attachments sources menu |
+ chat.message.user chat.message.assistant
chat.composer | field attach voice send contextPill |
chat.toolCard | header body |
+ chat.toolCard.choices chat.toolCard.job chat.toolCard.actions
chat.working ||
view | toolbar queryBar groupHeader empty addRow |
table | header headerCell gridLine |
row | cell gutter handle rest | hover selected dragging
table.row | cell gutter handle | hover selected dragging
list.row | handle rest | hover selected dragging
board.column | header count addButton | dropTarget
card | cover title rest | hover dragging
board.card || hover dragging
gallery.card | cover | hover
mosaic.tile || hover
feed.card || hover
feed.dateSeparator || today
books.shelf ||
books.cover || hover
calendar.grid | day timeRuler nowLine weekStrip miniCalendar | today weekend
calendar.event | title time resize | hover dragging past
+ calendar.event.block calendar.event.pill calendar.event.dot
subEntries.row | handle |
document | blockHandle |
grid | tile |
block | header title body rangeNav |
+ block.chart block.view block.entry block.html block.columns block.paragraph block.heading
+ block.list block.quote block.callout block.divider block.code block.mention block.image
+ block.embed
chart | axis grid legend tooltip series label |
)";

}  // namespace

// Takes the list by value so that a caller can move it in. The sort has to come before unique,
// which finds only equal neighbours. An empty list gives an empty set.
PartTagSet::PartTagSet(std::vector<std::string> names) : names_(std::move(names)) {
  std::ranges::sort(names_);
  // unique moves the kept names to the front and returns the leftover range behind them. From a,
  // a, b it leaves a, b and one spare slot, which the erase cuts off; otherwise size() would count
  // it.
  const auto repeats = std::ranges::unique(names_);
  names_.erase(repeats.begin(), repeats.end());
}

bool PartTagSet::contains(std::string_view tag) const {
  // The transparent std::less<> compares the view with the stored strings directly, so a lookup
  // builds no string. It must be the same order the constructor sorted by, or names would be
  // missed.
  return std::ranges::binary_search(names_, tag, std::less<>{});
}

// Takes one line at a time off the front of the view until nothing is left. "card | cover title |
// hover" followed by "+ card.big card.small" gives card, card.big and card.small. A variant is not
// compared with the part above it, so it has to be written in full.
PartTagSet build_part_tag_set(std::string_view catalogue_text) {
  std::vector<std::string> names;
  while (!catalogue_text.empty()) {
    const size_t end = catalogue_text.find('\n');
    // When no line break is left, end is npos and substr takes all that remains, so a last line
    // without a break is read too.
    std::string_view line = catalogue_text.substr(0, end);
    // npos + 1 wraps round to 0, and substr(0) would return the same text again without end, so
    // that case is handled apart.
    catalogue_text = end == std::string_view::npos ? std::string_view() : catalogue_text.substr(end + 1);
    // Trimming before the first character is looked at lets an indented "+" count, and takes the
    // \r of a \r\n line end out of the names.
    line = schema::trim_unicode_space(line);
    if (line.empty()) continue;
    if (line.front() == '+') {
      // Variant names, separated by runs of white space.
      std::string_view rest = line.substr(1);
      while (true) {
        // Skips the gap before the next name, however wide. A lone "+" or trailing space leaves
        // nothing, which ends the loop.
        rest = schema::trim_unicode_space(rest);
        if (rest.empty()) break;
        size_t word = 0;
        // The size test comes first so that no byte past the end is read. Every character listed
        // here must also be one that the trim removes: otherwise word could stay 0 and the loop
        // would not advance. The line break needs no mention, as the line was cut there.
        while (word < rest.size() && rest[word] != ' ' && rest[word] != '\t' && rest[word] != '\r' &&
               rest[word] != '\f' && rest[word] != '\v') {
          ++word;
        }
        // Copied into a string, so the set does not depend on how long the catalogue text lives.
        names.emplace_back(rest.substr(0, word));
        rest.remove_prefix(word);
      }
      continue;
    }
    // Without a "|" find returns npos and the whole line is the tag, so "plain" adds plain. What
    // follows the first "|" is dropped.
    const std::string_view tag = schema::trim_unicode_space(line.substr(0, line.find('|')));
    if (!tag.empty()) names.emplace_back(tag);
  }
  return PartTagSet(std::move(names));
}

std::string_view skin_part_catalogue_text() { return kSkinPartCatalogue; }

// If the build throws, for want of memory for instance, the static stays unbuilt and the next call
// tries again.
const PartTagSet& skin_part_catalogue() {
  // A function-local static is built exactly once; threads that arrive meanwhile wait for it.
  static const PartTagSet set = build_part_tag_set(kSkinPartCatalogue);
  return set;
}

// The first call may have to build the set. A piece or state name such as "hover" gives false,
// because it stands after a "|" and was not collected.
bool is_known_part_tag(std::string_view tag) { return skin_part_catalogue().contains(tag); }

bool is_protected_tag(std::string_view tag) {
  constexpr std::string_view kProtected = "protected";
  // Past this line the tag has at least the nine characters of the prefix, which the next line
  // depends on.
  if (!tag.starts_with(kProtected)) return false;
  // The size is compared first because a tag of exactly nine characters has no index 9.
  // "protected.x" has a dot there and passes, "protectedx" has an x and does not.
  return tag.size() == kProtected.size() || tag[kProtected.size()] == '.';
}

}  // namespace tw::core::design
