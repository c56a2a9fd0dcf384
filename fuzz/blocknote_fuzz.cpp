// Any bytes as a BlockNote document: the Markdown writer and the text pieces never crash, the
// Markdown is empty or ends in one line break, and every counter stays within what the document
// could hold (no block is counted twice beyond the columns of a column list).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/importer/blocknote/blocks_markdown.h"
#include "core/json/tree.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  auto tree = tw::json::Tree::parse(text);
  if (!tree) return 0;
  const tw::json::Value value = tree->to_value(tree->root());
  const tw::json::Array blocks = value.is_array() ? value.as_array() : tw::json::Array{value};
  const tw::importer::PictureResolver pictures = [](std::string_view url) -> std::optional<std::string> {
    if (url.size() % 2 == 1) return std::string(url.substr(0, 8));
    return std::nullopt;
  };
  tw::importer::DocumentStats stats;
  const std::string markdown = tw::importer::blocknote_document_to_markdown(blocks, pictures, stats);
  if (!markdown.empty() && markdown.back() != '\n') std::abort();
  if (markdown.ends_with("\n\n")) std::abort();
  if (stats.styled_blocks > stats.blocks || stats.unknown_blocks > stats.blocks || stats.pictures > stats.blocks) std::abort();
  std::vector<std::string> pieces;
  tw::importer::blocknote_text_pieces(blocks, pieces);
  return 0;
}
