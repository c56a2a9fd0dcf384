// BlockNote blocks as Markdown: one or more lines per block, nesting by indentation (list
// items) or by comment markers (children of other blocks, columns), blank lines between
// blocks, and a fixed form per block type. Never fails: whatever the JSON holds, some text
// comes out. Nesting deeper than kMaxBlockNesting blocks is not descended into.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "core/importer/blocknote/blocknote_read.h"
#include "core/json/value.h"

namespace tw::importer {

// Far beyond what a parsed document can hold; guards hand-built values only.
inline constexpr size_t kMaxBlockNesting = 200;

// The whole document: its lines joined by "\n", trailing blank lines removed, one "\n" at the
// end; the empty text when nothing but blank lines came out.
std::string blocknote_document_to_markdown(const json::Array& blocks, const PictureResolver& pictures,
                                           DocumentStats& stats);

// Appends the lines of `blocks`, each line starting with `indent`.
void blocknote_to_markdown(const json::Array& blocks, std::string_view indent, const PictureResolver& pictures,
                           DocumentStats& stats, std::vector<std::string>& lines);

// One line per "\n"-separated piece of `text`: the first is indent + first prefix + piece,
// the others indent + next prefix + piece.
void push_prefixed_lines(std::vector<std::string>& lines, std::string_view indent, std::string_view first_prefix,
                         std::string_view next_prefix, std::string_view text);

// The pieces of text a reader could look for after the conversion (words of every run, link
// targets, mentioned ids, cells, captions, titles, descriptions, bookmark addresses), in
// document order, as stored: not trimmed, not joined, empty ones kept.
// How a Markdown table cell holds a text: "|" escaped, line feeds as "<br>".
std::string table_cell_form(std::string_view text);

void blocknote_text_pieces(const json::Array& blocks, std::vector<std::string>& pieces);
void inline_text_pieces(const json::Value* content, std::vector<std::string>& pieces);

}  // namespace tw::importer
