// BlockNote blocks to Markdown lines. Consecutive items of one list family form one list (no
// blank line between them); every other pair of neighbouring blocks gets a blank line.
#include "core/importer/blocknote/blocks_markdown.h"

#include <algorithm>
#include <limits>

#include "core/importer/blocknote/block_marker.h"
#include "core/importer/blocknote/inline_markdown.h"
#include "core/schema/unicode_text.h"

namespace tw::importer {

namespace {

// None marks a block that is no list item; it ends the list before it, so the next item starts a
// new one.
enum class ListFamily : uint8_t { None, Bullet, Number };

// Bullet, check and toggle items all start with a hyphen in Markdown, so they can follow each
// other in one list. A numbered item after any of them starts another list.
ListFamily list_family(std::string_view type) {
  if (type == "bulletListItem" || type == "checkListItem" || type == "toggleListItem") return ListFamily::Bullet;
  if (type == "numberedListItem") return ListFamily::Number;
  return ListFamily::None;
}

// True for an empty line and for one of spaces alone, such as an indent with no text after it.
bool bn_blank_line(std::string_view line) { return schema::trim_unicode_space(line).empty(); }

// The empty string is static so that the returned reference stays valid after the call; callers
// keep it as a reference while they build a line.
const std::string& bn_text_or_empty(const std::string* s) {
  static const std::string kEmpty;
  return s != nullptr ? *s : kEmpty;
}

// Takes the result of bn_props as it comes: null for a block without properties, otherwise known
// to be an object.
const json::Value* bn_prop(const json::Value* props, std::string_view key) {
  return props != nullptr ? props->find(key) : nullptr;
}

// Three backticks, or one more than the longest run of backticks in the code, so that no line
// of the code can close the fence early.
std::string code_fence(std::string_view code) {
  size_t longest = 0;
  size_t run = 0;
  for (char c : code) {
    // Any other character sets the run back to 0, so only backticks in an unbroken row add up.
    run = c == '`' ? run + 1 : 0;
    longest = std::max(longest, run);
  }
  // A longest run of two gives max(3, 3), so three backticks; a run of four gives five.
  return std::string(std::max<size_t>(3, longest + 1), '`');
}

// A cell may be bare inline content or an object that wraps it under "content". An object without
// that member, unless it is a "tableCell", is passed on whole as an inline item itself.
std::string table_cell_text(const json::Value& cell, DocumentStats& stats) {
  const json::Value* content = &cell;
  if (cell.is_object()) {
    const std::string* type = bn_text(cell.find("type"));
    if (type != nullptr && *type == "tableCell") {
      // This may set content to null: a "tableCell" without content must not be read as an inline
      // item in its own right.
      content = cell.find("content");
    } else if (const json::Value* c = cell.find("content")) {
      content = c;
    }
  }
  // The escaping comes after the conversion, so that it also covers bars and line breaks the
  // conversion leaves in its result.
  return table_cell_form(inline_to_markdown(content, stats));
}

// Writes a pipe table whose first row serves as the header. All rows get the width of the widest
// one, with empty cells filling up the shorter: with a width of 3, a row of a and b becomes "| a |
// b |  |".
void write_table(const json::Value& block, std::string_view indent, DocumentStats& stats,
                 std::vector<std::string>& lines) {
  std::vector<std::vector<std::string>> rows;
  const json::Value* content = bn_member(block, "content");
  const json::Value* row_list = content != nullptr ? bn_member(*content, "rows") : nullptr;
  if (row_list != nullptr && row_list->is_array()) {
    for (const json::Value& row : row_list->as_array()) {
      // The row is added before its cells are looked at, so a row without a cell array still takes
      // a line of empty cells.
      std::vector<std::string>& cells = rows.emplace_back();
      const json::Value* cell_list = bn_member(row, "cells");
      if (cell_list == nullptr || !cell_list->is_array()) continue;
      for (const json::Value& cell : cell_list->as_array()) cells.push_back(table_cell_text(cell, stats));
    }
  }
  // Starting at 1 keeps a column even when no row has a cell, since a table line needs at least
  // one.
  size_t width = 1;
  for (const auto& r : rows) width = std::max(width, r.size());
  const std::string indent_text(indent);
  // A table without rows still gets a header and a rule, so the block leaves an empty table and
  // not nothing.
  if (rows.empty()) {
    lines.push_back(indent_text + "| |");
    lines.push_back(indent_text + "| --- |");
    return;
  }
  for (size_t i = 0; i < rows.size(); ++i) {
    std::string line = indent_text + "| ";
    for (size_t c = 0; c < width; ++c) {
      if (c > 0) line += " | ";
      if (c < rows[i].size()) line += rows[i][c];
    }
    line += " |";
    lines.push_back(std::move(line));
    // The rule must stand directly under the first row, or Markdown does not read the lines as a
    // table.
    if (i == 0) {
      std::string rule = indent_text + "|";
      for (size_t c = 0; c < width; ++c) rule += " --- |";
      lines.push_back(std::move(rule));
    }
  }
}

void write_bookmark(const json::Value* props, std::string_view indent, std::vector<std::string>& lines) {
  const std::string& url = bn_text_or_empty(bn_text(bn_prop(props, "url")));
  const std::string* given_title = bn_non_empty_text(bn_prop(props, "title"));
  const std::string& title = given_title != nullptr ? *given_title : url;
  std::string line(indent);
  line += '[';
  line += title;
  line += "](";
  line += url;
  line += ')';
  if (const std::string* d = bn_non_empty_text(bn_prop(props, "description"))) {
    line += " \u2014 ";
    line += *d;
  }
  lines.push_back(std::move(line));
  MarkerEntries marker;
  marker.emplace_back("type", json::Value("bookmark"));
  // The texts are compared, so this holds for a missing or empty title, which fell back to the URL
  // above, as well as for a title that was given as the URL.
  if (title == url) marker.emplace_back("title", json::Value(url));
  for (std::string_view key : {"image", "favicon", "siteName"}) {
    if (const std::string* s = bn_non_empty_text(bn_prop(props, key))) marker.emplace_back(std::string(key), json::Value(*s));
  }
  // The marker joins the last line in the list, so the link line has to be pushed before this
  // call.
  append_block_marker(lines, marker);
}

void write_image(const json::Value* props, std::string_view indent, const PictureResolver& pictures,
                 DocumentStats& stats, std::vector<std::string>& lines) {
  const std::string& url = bn_text_or_empty(bn_text(bn_prop(props, "url")));
  std::string line(indent);
  line += "![";
  line += bn_text_or_empty(bn_text(bn_prop(props, "caption")));
  line += "](";
  std::optional<std::string> attachment;
  // Calling an empty std::function throws, so the resolver is tested first. Without one, or when
  // it names no attachment, the block's own URL is written and no picture is counted.
  if (pictures) attachment = pictures(url);
  if (attachment) {
    ++stats.pictures;
    line += "twk://attachment/";
    line += *attachment;
  } else {
    line += url;
  }
  if (const std::string* name = bn_non_empty_text(bn_prop(props, "name"))) {
    line += " \"";
    // A double quote would end the quoted title early, so each one in the name becomes a single
    // quote.
    for (char c : *name) line += c == '"' ? '\'' : c;
    line += '"';
  }
  line += ')';
  lines.push_back(std::move(line));
}

// Declared ahead because write_nested and write_blocks call each other.
void write_blocks(const json::Array& blocks, std::string_view indent, const PictureResolver& pictures,
                  DocumentStats& stats, std::vector<std::string>& lines, size_t depth);

// Every step down into nested blocks goes through here, which bounds the recursion. Blocks at
// depth kMaxBlockNesting are still written; their children are left out and do not reach the
// counters either.
void write_nested(const json::Array* children, std::string_view indent, const PictureResolver& pictures,
                  DocumentStats& stats, std::vector<std::string>& lines, size_t depth) {
  if (children == nullptr || depth >= kMaxBlockNesting) return;
  write_blocks(*children, indent, pictures, stats, lines, depth + 1);
}

// Writes one list of sibling blocks. The separator state and the item number are local to the
// call, so a nested list counts on its own and does not disturb the numbering around it. The lines
// and counters are shared by the whole recursion.
void write_blocks(const json::Array& blocks, std::string_view indent, const PictureResolver& pictures,
                  DocumentStats& stats, std::vector<std::string>& lines, size_t depth) {
  bool first = true;
  ListFamily previous = ListFamily::None;
  int64_t counter = 0;
  const std::string indent_text(indent);
  for (const json::Value& block : blocks) {
    const std::string_view type = bn_block_type(block);
    const ListFamily family = list_family(type);
    // Reads the family of the block before, so it must run before previous is updated below. For a
    // bullet, a check item and a numbered item in a row, only the numbered one gets a blank line
    // above it.
    if (!first && !(family != ListFamily::None && family == previous)) lines.emplace_back();
    if (family == ListFamily::Number) {
      if (previous == ListFamily::Number) {
        // Stops at the largest value, because overflow of a signed integer is undefined.
        if (counter < std::numeric_limits<int64_t>::max()) ++counter;
      } else {
        const json::Value* props = bn_props(block);
        // Only the first item of a run has its "start" read: a start of 3 numbers three items 3, 4
        // and 5, whatever the later two say. A block of any other type in between makes the next
        // item read its own.
        counter = bn_whole_number(bn_prop(props, "start")).value_or(1);
      }
    }
    first = false;
    previous = family;
    ++stats.blocks;
    if (bn_block_is_styled(block)) ++stats.styled_blocks;

    const json::Value* props = bn_props(block);
    const json::Value* content = bn_member(block, "content");
    // Two spaces are the width of the hyphen and space before an item, so children line up with
    // its text; numbered items replace this below.
    std::string child_indent = indent_text + "  ";
    if (type == "heading") {
      // A missing level counts as 1, and one out of range moves to the nearest heading Markdown
      // has: 0 becomes 1 and 9 becomes 6.
      const int64_t level = std::clamp<int64_t>(bn_whole_number(bn_prop(props, "level")).value_or(1), 1, 6);
      const std::string prefix = std::string(static_cast<size_t>(level), '#') + " ";
      push_prefixed_lines(lines, indent, prefix, "", inline_to_markdown(content, stats));
      // Must come after the heading's own lines and before its children, since the marker goes
      // onto whatever line is last at that moment.
      if (bn_true(bn_prop(props, "isToggleable"))) append_block_marker(lines, {{"isToggleable", json::Value(true)}});
    } else if (type == "bulletListItem" || type == "toggleListItem") {
      push_prefixed_lines(lines, indent, "- ", "  ", inline_to_markdown(content, stats));
      if (type == "toggleListItem") append_block_marker(lines, {{"type", json::Value("toggleListItem")}});
    } else if (type == "checkListItem") {
      push_prefixed_lines(lines, indent, bn_true(bn_prop(props, "checked")) ? "- [x] " : "- [ ] ", "  ",
                          inline_to_markdown(content, stats));
    } else if (type == "numberedListItem") {
      const std::string prefix = std::to_string(counter) + ". ";
      push_prefixed_lines(lines, indent, prefix, std::string(prefix.size(), ' '), inline_to_markdown(content, stats));
      // The indent follows the number's width: "9. " needs three spaces and "10. " four for the
      // children to belong to the item.
      child_indent = indent_text + std::string(prefix.size(), ' ');
    } else if (type == "quote") {
      push_prefixed_lines(lines, indent, "> ", "> ", inline_to_markdown(content, stats));
    } else if (type == "codeBlock") {
      // The code is taken without inline Markdown, since a fence would show such marks as part of
      // the code.
      const std::string code =
          content != nullptr && content->is_string() ? content->as_string() : inline_plain_text(content);
      const std::string fence = code_fence(code);
      lines.push_back(indent_text + fence + bn_text_or_empty(bn_text(bn_prop(props, "language"))));
      push_prefixed_lines(lines, indent, "", "", code);
      lines.push_back(indent_text + fence);
    } else if (type == "divider") {
      lines.push_back(indent_text + "---");
    } else if (type == "image") {
      write_image(props, indent, pictures, stats, lines);
    } else if (type == "embed") {
      const std::string* target = bn_non_empty_text(bn_prop(props, "url"));
      // An empty "url" falls back to "src" as well as a missing one; with neither, the line is an
      // image with an empty target.
      if (target == nullptr) target = bn_text(bn_prop(props, "src"));
      lines.push_back(indent_text + "![](" + bn_text_or_empty(target) + ")");
    } else if (type == "bookmark") {
      write_bookmark(props, indent, lines);
    } else if (type == "table") {
      write_table(block, indent, stats, lines);
    } else if (type == "column") {
      // A column met outside a column list adds no line of its own, only its children at the same
      // indent. The continue keeps the code after the branches from writing those children again.
      write_nested(bn_children(block), indent, pictures, stats, lines, depth);
      continue;
    } else if (type == "columnList") {
      lines.push_back(indent_text + "<!-- columns -->");
      if (const json::Array* columns = bn_children(block)) {
        for (const json::Value& column : *columns) {
          // The columns are walked here and not by write_blocks, so they have to be counted here.
          // The list itself was counted above.
          ++stats.blocks;
          lines.push_back(indent_text + "<!-- column -->");
          // Passes the list's own depth, so a column list and its columns together use up one
          // level of nesting.
          write_nested(bn_children(column), indent, pictures, stats, lines, depth);
        }
      }
      lines.push_back(indent_text + "<!-- /columns -->");
      continue;
    } else {
      // A block with no type reads as "paragraph" and is not counted as unknown. An unknown type
      // is counted, but its inline text is still written.
      if (type != "paragraph") ++stats.unknown_blocks;
      push_prefixed_lines(lines, indent, "", "", inline_to_markdown(content, stats));
    }

    const json::Array* children = bn_children(block);
    if (children == nullptr || children->empty()) continue;
    // Markdown can nest blocks in a list item by indent alone. Other blocks have no such form, so
    // their children stay at the same indent between a pair of comments.
    if (family != ListFamily::None) {
      write_nested(children, child_indent, pictures, stats, lines, depth);
      continue;
    }
    // The blank line ends the table before the comment line starts.
    if (type == "table") lines.emplace_back();
    lines.push_back(indent_text + "<!-- children -->");
    write_nested(children, indent, pictures, stats, lines, depth);
    lines.push_back(indent_text + "<!-- /children -->");
  }
}

// Collects raw texts by walking strings, arrays and objects alike, with no Markdown and no
// counters. One object can give several pieces: a link with an "href" and a "content" array gives
// the address first, then the texts inside. Null adds nothing, so lookups can be passed straight
// in.
void append_inline_pieces(const json::Value* content, std::vector<std::string>& pieces) {
  if (content == nullptr) return;
  if (content->is_string()) {
    pieces.push_back(content->as_string());
  } else if (content->is_array()) {
    for (const json::Value& item : content->as_array()) append_inline_pieces(&item, pieces);
  } else if (content->is_object()) {
    if (const std::string* t = bn_text(content->find("text"))) pieces.push_back(*t);
    if (const std::string* h = bn_text(content->find("href"))) pieces.push_back(*h);
    const std::string* type = bn_text(content->find("type"));
    if (type != nullptr && *type == "pageLink") {
      const json::Value* props = content->find("props");
      if (const std::string* id = props != nullptr ? bn_text(bn_member(*props, "id")) : nullptr) pieces.push_back(*id);
    }
    append_inline_pieces(content->find("content"), pieces);
    // Table content is an object with rows. Each cell goes through this same function, so a cell
    // may be a string, an array or an object.
    const json::Value* rows = content->find("rows");
    if (rows != nullptr && rows->is_array()) {
      for (const json::Value& row : rows->as_array()) {
        const json::Value* cells = bn_member(row, "cells");
        if (cells == nullptr || !cells->is_array()) continue;
        for (const json::Value& cell : cells->as_array()) append_inline_pieces(&cell, pieces);
      }
    }
  }
}

// Adds a block's inline texts, then its properties, then its children, so the pieces keep the
// order of the document. The depth bounds the recursion: blocks at kMaxBlockNesting still give
// their pieces, their children do not.
void append_block_pieces(const json::Array& blocks, std::vector<std::string>& pieces, size_t depth) {
  for (const json::Value& block : blocks) {
    append_inline_pieces(bn_member(block, "content"), pieces);
    if (const json::Value* props = bn_props(block)) {
      for (std::string_view key : {"caption", "title", "description"}) {
        if (const std::string* s = bn_text(props->find(key))) pieces.push_back(*s);
      }
      const std::string_view type = bn_block_type(block);
      // The address counts as text for these two types only, so the URL of an image is not
      // collected although its caption is.
      if (type == "bookmark" || type == "embed") {
        if (const std::string* url = bn_text(props->find("url"))) pieces.push_back(*url);
      }
    }
    if (const json::Array* children = bn_children(block); children != nullptr && depth < kMaxBlockNesting) {
      append_block_pieces(*children, pieces, depth + 1);
    }
  }
}

}  // namespace

// A bare bar would end the cell and a line break would end the row, so the first gets a backslash
// and the second becomes an HTML break.
std::string table_cell_form(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '|') {
      out += "\\|";
    } else if (c == '\n') {
      out += "<br>";
    } else {
      out += c;
    }
  }
  return out;
}

// Splits the text at line breaks and pushes at least one line, even for empty text, so a marker
// appended afterwards lands on this block. The text a, break, b with the prefixes of a bullet item
// gives "- a" and "  b".
void push_prefixed_lines(std::vector<std::string>& lines, std::string_view indent, std::string_view first_prefix,
                         std::string_view next_prefix, std::string_view text) {
  bool first = true;
  while (true) {
    const size_t end = text.find('\n');
    const std::string_view piece = text.substr(0, end);
    std::string line;
    const std::string_view prefix = first ? first_prefix : next_prefix;
    line.reserve(indent.size() + prefix.size() + piece.size());
    line.append(indent).append(prefix).append(piece);
    lines.push_back(std::move(line));
    first = false;
    if (end == std::string_view::npos) break;
    // Must stay after the break: npos + 1 wraps to 0, which would remove nothing and repeat the
    // last piece forever.
    text.remove_prefix(end + 1);
  }
}

// Appends to the caller's lines without a blank line before the first block and without trimming
// the end, so the caller separates the result from what surrounds it.
void blocknote_to_markdown(const json::Array& blocks, std::string_view indent, const PictureResolver& pictures,
                           DocumentStats& stats, std::vector<std::string>& lines) {
  write_blocks(blocks, indent, pictures, stats, lines, 0);
}

std::string blocknote_document_to_markdown(const json::Array& blocks, const PictureResolver& pictures,
                                           DocumentStats& stats) {
  std::vector<std::string> lines;
  write_blocks(blocks, "", pictures, stats, lines, 0);
  while (!lines.empty() && bn_blank_line(lines.back())) lines.pop_back();
  std::string out;
  // Blank lines at the end are gone by now, so the text ends in one line break, and a document of
  // blank lines alone gives an empty string.
  for (const std::string& line : lines) {
    out += line;
    out += '\n';
  }
  return out;
}

// Adds to the pieces already there without clearing them, so one vector can gather several
// documents.
void blocknote_text_pieces(const json::Array& blocks, std::vector<std::string>& pieces) {
  append_block_pieces(blocks, pieces, 0);
}

void inline_text_pieces(const json::Value* content, std::vector<std::string>& pieces) {
  append_inline_pieces(content, pieces);
}

}  // namespace tw::importer
