// The inline content of a BlockNote block (styled text runs, links, page mentions) as one
// Markdown text, and its plain text where no Markdown is wanted. Texts are copied as they are:
// nothing is escaped and line breaks stay (the block writer splits lines).
#pragma once

#include <string>

#include "core/importer/blocknote/blocknote_read.h"
#include "core/json/value.h"

namespace tw::importer {

// Inline content (absent: null pointer) as Markdown; counts mentions and coloured runs.
std::string inline_to_markdown(const json::Value* content, DocumentStats& stats);
// One inline item as Markdown.
std::string blocknote_inline(const json::Value& item, DocumentStats& stats);
// The words of inline content without styles; touches no counter.
std::string inline_plain_text(const json::Value* content);

}  // namespace tw::importer
