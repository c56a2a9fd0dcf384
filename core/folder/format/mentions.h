// Mentions and wiki links in document Markdown. In the data a document links an entry or a
// collection with a mention, "[label](twk://entry/<id>)" or "[label](twk://collection/<id>)";
// in the visible folder the same link is a wiki link "[[Folder/File]]" or
// "[[Folder/File|label]]". The conversions in both directions are lossless: a link is converted
// only when converting the result back gives exactly the bytes it came from, and nothing inside
// Markdown code is touched. Nothing here fails; text that no scanner recognises is copied.
//
// The scanners are shared with the picture conversion (pictures.h). All offsets are byte
// offsets into UTF-8 text, and every view in a result points into the scanned text, so the
// text must outlive the result.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tw::folder {

// A half-open byte range [start, end) of Markdown code: a fenced block or an inline code span.
struct CodeRange {
  size_t start = 0;
  size_t end = 0;
  bool operator==(const CodeRange&) const = default;
};

enum class MentionKind { entry, collection };

// "entry" or "collection", as the kind is written inside a mention.
std::string_view mention_kind_word(MentionKind kind);

// One mention: `label` is the text between the brackets (escapes included), `start` the offset
// of its "[" and `end` the offset just after its ")".
struct MentionLink {
  std::string_view label;
  std::string_view id;
  MentionKind kind = MentionKind::entry;
  size_t start = 0;
  size_t end = 0;
  bool operator==(const MentionLink&) const = default;
};

// One wiki link: `inner` is the text between "[[" and "]]", `start` the offset of its first "["
// and `end` the offset just after its "]]".
struct WikiLinkSpan {
  std::string_view inner;
  size_t start = 0;
  size_t end = 0;
  bool operator==(const WikiLinkSpan&) const = default;
};

// A wiki link's inner text cut in two: the target (trimmed, without a trailing ".md" and a
// leading "Collections/"; none when empty or holding "#") and the label (everything after the
// first "|", untrimmed; none without a "|").
struct WikiLinkParts {
  std::optional<std::string_view> target;
  std::optional<std::string_view> label;
  bool operator==(const WikiLinkParts&) const = default;
};

// A link found by `find_wiki_links`: [start, end) runs from its "[[" to the end of its "]]".
struct WikiLinkTarget {
  size_t start = 0;
  size_t end = 0;
  std::string_view target;
  bool operator==(const WikiLinkTarget&) const = default;
};

// Where a mentioned item lies in the folder: the wiki-link target ("Work/Plan", or a
// collection's folder name) and the default label, which a link leaves out.
struct LinkPlace {
  std::string target;
  std::string label;
  bool operator==(const LinkPlace&) const = default;
};

// What a wiki-link target names when a file is read back: the item's kind, its id and its
// default label (used when the link carries none).
struct MentionTarget {
  MentionKind kind = MentionKind::entry;
  std::string id;
  std::string label;
  bool operator==(const MentionTarget&) const = default;
};

// The folder worker's lookups, bound to its model and names; nothing means "not in the folder".
using LinkPlaceLookup = std::function<std::optional<LinkPlace>(MentionKind kind, std::string_view id)>;
using MentionTargetLookup = std::function<std::optional<MentionTarget>(std::string_view target)>;

// A file's text converted for the data, with the exact text of each link or embed that named
// nothing in the folder, in text order, repeats kept.
struct TextFromFolder {
  std::string markdown;
  std::vector<std::string> unmatched;
  bool operator==(const TextFromFolder&) const = default;
};

// The fenced blocks and inline code spans of `text`, sorted by start.
std::vector<CodeRange> code_ranges(std::string_view text);

// Whether `offset` lies inside one of `ranges` (sorted by start, as `code_ranges` gives them).
bool inside_code(std::span<const CodeRange> ranges, size_t offset);

// Whether the character at `pos` is preceded by an odd number of backslashes.
bool escaped_at(std::string_view text, size_t pos);

// Whether `c` may stand in the id of an app link: ASCII letters and digits, "_" and "-".
bool is_link_id_char(char c);

// The "[" that opens the bracketed text whose "]" lies at `close`, sought backwards over
// nested and escaped brackets; nothing when a line break or `floor` comes first.
std::optional<size_t> opening_bracket_before(std::string_view text, size_t close, size_t floor);

// The answers of `opening_bracket_before` for closing brackets met left to right, found in one
// forward pass over the text instead of one backward walk each, so a long line of links costs
// one pass. `text` must outlive it.
class OpeningBrackets {
 public:
  explicit OpeningBrackets(std::string_view text) : text_(text) {}
  // As `opening_bracket_before(text, close, floor)` with the floor last set; `close` may not
  // lie before the previous call's.
  std::optional<size_t> before(size_t close);
  // Brackets before `floor` no longer open anything; `floor` may not lie before the last close.
  void set_floor(size_t floor);

 private:
  std::string_view text_;
  size_t scanned_ = 0;
  std::vector<size_t> open_;
};

// The mentions of `text`, in text order: not escaped, not pictures, not inside code.
std::vector<MentionLink> find_mention_links(std::string_view text);

// The wiki links of `text`, in text order (escapes, pictures and code are the callers' concern).
std::vector<WikiLinkSpan> wiki_link_spans(std::string_view text);

// A link's inner text cut into target and label (see `WikiLinkParts`).
WikiLinkParts split_wiki_link(std::string_view inner);

// The target of a link text such as a relation value "[[Work/Plan|x]]": trimmed, it must be
// "[[...]]"; the label and any "#" part are dropped, then ".md" and "Collections/"; none when
// nothing is left.
std::optional<std::string_view> parse_wiki_link(std::string_view text);

// Every "[[...]]" of `text` that `parse_wiki_link` reads to a target on one line, in text order;
// escapes, pictures and code are not looked at.
std::vector<WikiLinkTarget> find_wiki_links(std::string_view text);

// A document's Markdown with each mention that `place` answers for, and that reads back to the
// same bytes, written as a wiki link; everything else unchanged.
std::string mentions_to_folder(std::string_view markdown, const LinkPlaceLookup& place);

// A file's text with each wiki link that `target` answers for written as a mention; links that
// answer nothing stay as text and are listed. Embeds, escaped links, links in code and links to
// "Attachments/" are left alone and not listed.
TextFromFolder mentions_from_folder(std::string_view text, const MentionTargetLookup& target);

}  // namespace tw::folder
