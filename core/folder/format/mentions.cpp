#include "core/folder/format/mentions.h"

#include <algorithm>

#include "core/schema/unicode_text.h"

namespace tw::folder {
namespace {

// Starts with the bracket that closes the label, so the offset of a match is also the end of the
// label.
constexpr std::string_view kMentionMarker = "](twk://";
// Both conversions refuse targets with this prefix, and they must agree: a link written by one and
// ignored by the other would not come back as a mention.
constexpr std::string_view kAttachmentsPrefix = "Attachments/";

// Includes the newline because the line ranges tested with it reach past their own line break.
bool is_line_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v' || c == '\n'; }

size_t run_length(std::string_view text, size_t pos, char c) {
  size_t end = pos;
  while (end < text.size() && text[end] == c) ++end;
  return end - pos;
}

// A fence line: up to three leading spaces, then a run of backticks or tildes.
struct FenceRun {
  char ch = 0;
  size_t length = 0;
  size_t after = 0;  // offset just after the run
};

std::optional<FenceRun> fence_run_at_line(std::string_view text, size_t line_start, size_t line_end) {
  size_t pos = line_start;
  while (pos < line_end && text[pos] == ' ') ++pos;
  // Four or more spaces make the line indented text and not a fence. The second test covers a
  // line, possibly the last, that holds only spaces and has no character left to read.
  if (pos - line_start > 3 || pos >= line_end) return std::nullopt;
  const char ch = text[pos];
  if (ch != '`' && ch != '~') return std::nullopt;
  const size_t length = run_length(text, pos, ch);
  return FenceRun{ch, length, pos + length};
}

// Walks the text line by line with at most one fence open. While one is open, other fence lines
// are content: a fence of four backticks is not closed by three, nor by tildes. The ranges come
// out in text order and do not overlap, which add_inline_ranges needs.
void add_fenced_ranges(std::string_view text, std::vector<CodeRange>& out) {
  bool open = false;
  FenceRun fence;
  size_t open_start = 0;
  size_t line_start = 0;
  while (line_start < text.size()) {
    const size_t newline = text.find('\n', line_start);
    // The newline belongs to its line, so ranges cover whole lines and the next line starts at
    // line_end. A last line without a newline ends at the text's end, which also ends the loop.
    const size_t line_end = newline == std::string_view::npos ? text.size() : newline + 1;
    const auto run = fence_run_at_line(text, line_start, line_end);
    if (!open) {
      // An info string may not hold a backtick, or the line would be inline code instead.
      const bool opens = run && run->length >= 3 &&
                         (run->ch == '~' || text.substr(run->after, line_end - run->after).find('`') ==
                                                std::string_view::npos);
      if (opens) {
        open = true;
        fence = *run;
        open_start = line_start;
      }
    } else if (run && run->ch == fence.ch && run->length >= fence.length &&
               std::all_of(text.begin() + static_cast<std::ptrdiff_t>(run->after),
                           text.begin() + static_cast<std::ptrdiff_t>(line_end), is_line_blank)) {
      // The range takes in both the opening and the closing fence line.
      out.push_back({open_start, line_end});
      open = false;
    }
    line_start = line_end;
  }
  // A fence that is never closed makes the rest of the text code.
  if (open) out.push_back({open_start, text.size()});
}

struct BacktickRun {
  size_t start = 0;
  size_t length = 0;
};

// Inline code spans outside the fenced blocks. Every maximal backtick run is listed once and
// indexed by length, so that finding the closing run of an opening run is a binary search
// rather than a walk to the end of the paragraph.
void add_inline_ranges(std::string_view text, const std::vector<CodeRange>& fenced, std::vector<CodeRange>& out) {
  std::vector<BacktickRun> runs;
  {
    size_t fence = 0;
    size_t pos = 0;
    while ((pos = text.find('`', pos)) != std::string_view::npos) {
      while (fence < fenced.size() && fenced[fence].end <= pos) ++fence;
      // Backticks inside a fenced block are content and must not pair with ones outside it.
      // Jumping to the block's end always moves forward, because blocks ending at or before pos
      // were skipped just above.
      if (fence < fenced.size() && fenced[fence].start <= pos) {
        pos = fenced[fence].end;
        continue;
      }
      const size_t length = run_length(text, pos, '`');
      runs.push_back({pos, length});
      pos += length;
    }
  }
  if (runs.empty()) return;
  std::vector<std::pair<size_t, size_t>> by_length;  // (length, start), sorted
  by_length.reserve(runs.size());
  for (const BacktickRun& run : runs) by_length.emplace_back(run.length, run.start);
  std::sort(by_length.begin(), by_length.end());

  // The fence index and the blank-line offset only move forward, as the runs are visited in text
  // order, so neither is searched again from the start for each run.
  size_t fence = 0;
  size_t blank = 0;
  bool blank_known = false;
  size_t pos = 0;  // scanning resumes here; it may lie inside a run after an escaped backtick
  for (size_t i = 0; i < runs.size();) {
    const BacktickRun& run = runs[i];
    const size_t run_end = run.start + run.length;
    // The run lies wholly before the resume point, either used up by the last span or skipped, so
    // it can open nothing.
    if (run_end <= pos) {
      ++i;
      continue;
    }
    const size_t open = std::max(run.start, pos);
    // An escaped backtick is plain text, but the rest of its run can still open a span. In \``x`
    // the run at offset 1 has two backticks; the first is skipped, and the one at offset 2 opens a
    // span of length 1 that closes at offset 4.
    if (escaped_at(text, open)) {
      pos = open + 1;
      continue;
    }
    const size_t length = run_end - open;
    while (fence < fenced.size() && fenced[fence].end <= open) ++fence;
    const size_t fence_start = fence < fenced.size() ? fenced[fence].start : text.size();
    // Searches again only when the remembered blank line lies behind this run. Once none is found,
    // npos holds for the later runs too.
    if (!blank_known || (blank != std::string_view::npos && blank < run_end)) {
      blank = text.find("\n\n", run_end);
      blank_known = true;
    }
    // A span may cross neither a blank line nor the start of a fenced block, so a closing run has
    // to begin before whichever comes first.
    const size_t limit = std::min(fence_start, blank == std::string_view::npos ? text.size() : blank);
    // Pairs sort by length, then by start, so this finds the next run of the same length after
    // open. With pairs (1,0), (1,9) and (2,5), opening at 0 with length 1 gives (1,9). Escapes are
    // not checked for the closing run, since a backslash inside code is an ordinary character.
    const auto close = std::upper_bound(by_length.begin(), by_length.end(), std::pair{length, open});
    if (close != by_length.end() && close->first == length && close->second < limit) {
      out.push_back({open, close->second + length});
      pos = close->second + length;
    } else {
      // Without a partner the whole run is literal text, and the next run gets its turn as an
      // opening.
      pos = run_end;
    }
  }
}

bool starts_with(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

// What follows "](twk://" in a mention: the kind word, "/", the id and ")". Gives the offset just
// after the ")".
std::optional<size_t> mention_tail(std::string_view text, size_t after_marker, MentionKind& kind,
                                   std::string_view& id) {
  std::string_view rest = text.substr(after_marker);
  size_t word = 0;
  if (starts_with(rest, "entry/")) {
    kind = MentionKind::entry;
    word = 6;
  } else if (starts_with(rest, "collection/")) {
    kind = MentionKind::collection;
    word = 11;
  } else {
    return std::nullopt;
  }
  size_t end = word;
  while (end < rest.size() && is_link_id_char(rest[end])) ++end;
  // The id needs at least one character and must be followed directly by the closing parenthesis.
  // By now kind may already have been written, so callers may use the outputs only when an offset
  // is returned.
  if (end == word || end >= rest.size() || rest[end] != ')') return std::nullopt;
  id = rest.substr(word, end - word);
  // For "entry/ab)" the id ends at 8, so the result is after_marker + 9.
  return after_marker + end + 1;
}

// Target with the forms a reader accepts dropped: a trailing ".md", then a leading "Collections/".
std::string_view drop_file_forms(std::string_view target) {
  // Each form is dropped at most once and with exact case: Collections/Work/Plan.md becomes
  // Work/Plan. The input "Collections/.md" leaves nothing, so callers check for an empty result.
  if (target.size() >= 3 && target.substr(target.size() - 3) == ".md") target.remove_suffix(3);
  if (starts_with(target, "Collections/")) target.remove_prefix(12);
  return target;
}

// Writes the label as it is; it must already be fit to stand between brackets.
void append_mention(std::string& out, std::string_view label, MentionKind kind, std::string_view id) {
  out += '[';
  out += label;
  out += kMentionMarker;
  out += mention_kind_word(kind);
  out += '/';
  out += id;
  out += ')';
}

// The label a wiki link's "|" part becomes inside a mention: kept as written when a mention with
// it reads back with the same label, else with every bracket and backslash escaped.
std::string mention_label_from_link(std::string_view label) {
  std::string probe;
  probe.reserve(label.size() + 20);
  // Builds a trial mention with a one-character id and runs the real finder on it, so the decision
  // follows the finder's own rules. The label a[1] survives because its brackets balance. The
  // label a]b loses its opening bracket to the inner one, no mention is found, and it becomes
  // a\]b.
  append_mention(probe, label, MentionKind::entry, "x");
  const auto found = find_mention_links(probe);
  if (found.size() == 1 && found[0].start == 0 && found[0].label == label) return std::string(label);
  std::string escaped;
  escaped.reserve(label.size() + 8);
  for (const char c : label) {
    if (c == '[' || c == '\\' || c == ']') escaped += '\\';
    escaped += c;
  }
  return escaped;
}

}  // namespace

// These words must match the prefixes accepted by mention_tail, or written mentions would not be
// found again.
std::string_view mention_kind_word(MentionKind kind) {
  return kind == MentionKind::collection ? "collection" : "entry";
}

// Counts the backslashes directly before pos; only an odd number escapes, since a pair stands for
// one literal backslash. Comparing pos with count keeps the index from running below zero at the
// start of the text.
bool escaped_at(std::string_view text, size_t pos) {
  size_t count = 0;
  while (pos > count && text[pos - count - 1] == '\\') ++count;
  return count % 2 == 1;
}

bool is_link_id_char(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '-';
}

// Gives the innermost bracket still open just before close. The scan continues from the previous
// call, so close must not go backwards between calls. Unescaped opening brackets are stacked and
// closing ones pop them; a closing bracket with an empty stack is ignored. A newline clears the
// stack, as a label may not span lines.
std::optional<size_t> OpeningBrackets::before(size_t close) {
  for (; scanned_ < close; ++scanned_) {
    const char c = text_[scanned_];
    if (c == '\n') {
      open_.clear();
    } else if ((c == '[' || c == ']') && !escaped_at(text_, scanned_)) {
      if (c == '[') {
        open_.push_back(scanned_);
      } else if (!open_.empty()) {
        open_.pop_back();
      }
    }
  }
  if (open_.empty()) return std::nullopt;
  return open_.back();
}

// Forgets the brackets seen so far and resumes at floor. After an accepted mention this keeps a
// later label from starting inside it.
void OpeningBrackets::set_floor(size_t floor) {
  open_.clear();
  scanned_ = floor;
}

// Answers one such question without stored state, by walking backwards and counting closed pairs.
// In "[a [b] c]" with close at 8, the bracket at 5 raises depth, the one at 3 lowers it again, and
// 0 is returned. Nothing before floor is considered.
std::optional<size_t> opening_bracket_before(std::string_view text, size_t close, size_t floor) {
  size_t depth = 0;
  for (size_t i = close; i > floor;) {
    --i;
    const char c = text[i];
    if (c == '\n') return std::nullopt;
    if ((c != '[' && c != ']') || escaped_at(text, i)) continue;
    if (c == ']') {
      ++depth;
    } else if (depth > 0) {
      --depth;
    } else {
      return i;
    }
  }
  return std::nullopt;
}

std::vector<CodeRange> code_ranges(std::string_view text) {
  std::vector<CodeRange> fenced;
  // Code needs a backtick or three tildes, so text with neither skips the scans.
  if (text.find('`') == std::string_view::npos && text.find("~~~") == std::string_view::npos) return fenced;
  add_fenced_ranges(text, fenced);
  // The inline pass reads the fenced ranges while appending to its output, so it gets a separate
  // copy to write to.
  std::vector<CodeRange> out = fenced;
  add_inline_ranges(text, fenced, out);
  // Fenced and inline ranges were added one group after the other; inside_code needs them ordered
  // by start.
  std::sort(out.begin(), out.end(), [](const CodeRange& a, const CodeRange& b) { return a.start < b.start; });
  return out;
}

// Finds the last range that starts at or before offset and tests its exclusive end. This is right
// only for ranges that are sorted and do not overlap.
bool inside_code(std::span<const CodeRange> ranges, size_t offset) {
  auto after = std::upper_bound(ranges.begin(), ranges.end(), offset,
                                [](size_t value, const CodeRange& range) { return value < range.start; });
  return after != ranges.begin() && offset < std::prev(after)->end;
}

// Looks for the marker first and then works outwards: the tail after it, then the bracket that
// opens the label. The returned label and id are views into text, so text must outlive the result.
std::vector<MentionLink> find_mention_links(std::string_view text) {
  std::vector<MentionLink> out;
  size_t pos = text.find(kMentionMarker);
  if (pos == std::string_view::npos) return out;
  std::optional<std::vector<CodeRange>> code;  // found on the first candidate only
  size_t last_end = 0;
  OpeningBrackets brackets(text);
  for (; pos != std::string_view::npos; pos = text.find(kMentionMarker, pos + 1)) {
    if (pos < last_end || escaped_at(text, pos)) continue;
    MentionLink link;
    const auto end = mention_tail(text, pos + kMentionMarker.size(), link.kind, link.id);
    if (!end) continue;
    const auto open = brackets.before(pos);
    // With an exclamation mark in front, the brackets belong to an image and not to a mention.
    if (!open || (*open > 0 && text[*open - 1] == '!')) continue;
    if (!code) code = code_ranges(text);
    if (inside_code(*code, *open) || inside_code(*code, pos)) continue;
    link.label = text.substr(*open + 1, pos - *open - 1);
    link.start = *open;
    link.end = *end;
    last_end = *end;
    brackets.set_floor(last_end);
    out.push_back(link);
  }
  return out;
}

std::vector<WikiLinkSpan> wiki_link_spans(std::string_view text) {
  std::vector<WikiLinkSpan> out;
  size_t pos = 0;
  size_t close = 0;  // the first "]]" at or after `pos + 2`, found once and reused while ahead
  bool close_known = false;
  while (true) {
    // With three or more brackets in a row the last two open the link, so [[[a]] gives a span
    // starting at 1.
    size_t start = text.find("[[", pos);
    if (start == std::string_view::npos) break;
    while (start + 2 < text.size() && text[start + 2] == '[') ++start;
    const size_t inner = start + 2;
    if (!close_known || close < inner) {
      close = text.find("]]", inner);
      close_known = true;
    }
    if (close == std::string_view::npos) break;  // no later opening can close either
    const std::string_view body = text.substr(inner, close - inner);
    // The innermost opening wins: in "[[a [[b]]" the first body contains another opening, so the
    // search restarts at 2 and finds the link at 4. A body with a newline is no link.
    if (body.find("[[") != std::string_view::npos || body.find('\n') != std::string_view::npos) {
      pos = inner;
      continue;
    }
    out.push_back({body, start, close + 2});
    pos = close + 2;
  }
  return out;
}

// Only the first bar separates the label, which is kept untrimmed, and a bar with nothing after it
// gives an empty label, not a missing one. "Collections/Work/Plan.md|the plan" yields Work/Plan
// and "the plan".
WikiLinkParts split_wiki_link(std::string_view inner) {
  WikiLinkParts parts;
  std::string_view target = inner;
  if (const size_t bar = inner.find('|'); bar != std::string_view::npos) {
    target = inner.substr(0, bar);
    parts.label = inner.substr(bar + 1);
  }
  target = drop_file_forms(schema::trim_unicode_space(target));
  // An empty target, or one with a heading part after "#", is left unset so that callers keep the
  // link as text.
  if (!target.empty() && target.find('#') == std::string_view::npos) parts.target = target;
  return parts;
}

// Reads a text that must be one whole link apart from outer space. Unlike split_wiki_link it cuts
// off a "#" part instead of refusing it, so [[Work/Plan#Goals|x]] gives Work/Plan.
std::optional<std::string_view> parse_wiki_link(std::string_view text) {
  text = schema::trim_unicode_space(text);
  // The length test comes first, so the subtractions of 2 and 4 cannot wrap around.
  if (text.size() < 4 || !starts_with(text, "[[") || text.substr(text.size() - 2) != "]]") return std::nullopt;
  std::string_view target = text.substr(2, text.size() - 4);
  target = target.substr(0, target.find('|'));
  target = target.substr(0, target.find('#'));
  target = drop_file_forms(schema::trim_unicode_space(target));
  if (target.empty()) return std::nullopt;
  return target;
}

// Lists links with their cleaned targets and reports those inside code too. After a refusal it
// resumes just behind the opening, so in "[[a", newline, "[[b]]" the link to b is still found.
std::vector<WikiLinkTarget> find_wiki_links(std::string_view text) {
  std::vector<WikiLinkTarget> out;
  size_t pos = 0;
  while (true) {
    const size_t start = text.find("[[", pos);
    if (start == std::string_view::npos) break;
    const size_t close = text.find("]]", start + 2);
    if (close == std::string_view::npos) break;
    const size_t end = close + 2;
    const auto target = parse_wiki_link(text.substr(start, end - start));
    if (!target || target->find('\n') != std::string_view::npos) {
      pos = start + 2;
      continue;
    }
    out.push_back({start, end, *target});
    pos = end;
  }
  return out;
}

std::string mentions_to_folder(std::string_view markdown, const LinkPlaceLookup& place) {
  const auto mentions = find_mention_links(markdown);
  if (mentions.empty()) return std::string(markdown);
  std::string out;
  out.reserve(markdown.size());
  size_t copied = 0;
  std::string candidate;
  for (const MentionLink& mention : mentions) {
    if (mention.start > 0) {
      const char before = markdown[mention.start - 1];
      // The folder reader skips a wiki link right after an exclamation mark or a backslash, and a
      // bracket there would make three in a row, so the mention stays.
      if (before == '!' || before == '[' || before == '\\') continue;
    }
    const auto found = place(mention.kind, mention.id);
    if (!found) continue;
    // When the label is the one the lookup gives, it is left out, and reading back fills it in
    // from the target.
    const bool bare = mention.label == found->label;
    candidate.assign("[[");
    candidate += found->target;
    if (!bare) {
      candidate += '|';
      candidate += mention.label;
    }
    candidate += "]]";
    // A backtick could pair with one elsewhere in the text and turn the link into code, and a
    // newline would break it.
    if (candidate.find_first_of("`\n") != std::string::npos) continue;
    const auto spans = wiki_link_spans(candidate);
    // The whole candidate must read as exactly one link. A label such as x[[y]] fails, because the
    // reader would take the inner pair.
    if (spans.size() != 1 || spans[0].start != 0 || spans[0].end != candidate.size()) continue;
    const WikiLinkParts parts = split_wiki_link(spans[0].inner);
    // A target under "Attachments/" is left as text when the file is read back, so such a link
    // would lose its mention.
    if (!parts.target || *parts.target != found->target || starts_with(*parts.target, kAttachmentsPrefix)) continue;
    // A bare link must read back without a label, and a labelled one with the identical label.
    if (bare ? parts.label.has_value() : parts.label != mention.label) continue;
    out.append(markdown, copied, mention.start - copied);
    out += candidate;
    copied = mention.end;
  }
  // Adds everything after the last replaced mention, including mentions that were passed over.
  out.append(markdown, copied);
  return out;
}

TextFromFolder mentions_from_folder(std::string_view text, const MentionTargetLookup& target) {
  TextFromFolder result;
  if (text.find("[[") == std::string_view::npos) {
    result.markdown = std::string(text);
    return result;
  }
  const auto links = wiki_link_spans(text);
  const auto code = links.empty() ? std::vector<CodeRange>{} : code_ranges(text);
  std::string& out = result.markdown;
  out.reserve(text.size());
  size_t copied = 0;
  for (const WikiLinkSpan& link : links) {
    if (link.start > 0 && (text[link.start - 1] == '!' || text[link.start - 1] == '\\')) continue;
    if (inside_code(code, link.start)) continue;
    const WikiLinkParts parts = split_wiki_link(link.inner);
    // Such links stay as text and are not reported as unmatched, since the lookup is never asked
    // about them.
    if (!parts.target || starts_with(*parts.target, kAttachmentsPrefix)) continue;
    const std::string_view whole = text.substr(link.start, link.end - link.start);
    const auto found = target(*parts.target);
    if (!found) {
      // The link stays in the text, because copied does not advance, and its full source is
      // reported to the caller.
      result.unmatched.emplace_back(whole);
      continue;
    }
    out.append(text, copied, link.start - copied);
    // A label written in the link is made fit for a mention first. The lookup's own label goes in
    // unchanged, so the lookup must supply one that can stand between brackets.
    append_mention(out, parts.label ? mention_label_from_link(*parts.label) : found->label, found->kind, found->id);
    copied = link.end;
  }
  out.append(text, copied);
  return result;
}

}  // namespace tw::folder
