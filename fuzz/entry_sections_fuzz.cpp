// Entry files as a person or an editor may have left them: the front-matter fence is found or
// refused, and the body splits into sections against fixed document and grid properties, or
// gives a message, without crashing or hanging. The fence split is lossless, and a successful
// split laid out again as the folder writes bodies splits back into the same texts.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/folder/format/entry_sections.h"

namespace {

using tw::folder::SectionMap;
using tw::folder::SectionProperty;
using tw::folder::SectionText;

void check_fence(std::string_view text) {
  const auto split = tw::folder::split_front_matter(text);
  if (!split) return;
  std::string again = "---\n";
  again += split->front_matter;
  again += "---";
  if (text.size() != again.size()) again += '\n';
  again += split->body;
  if (again != text) std::abort();
}

void check_sections(std::span<const SectionProperty> documents, std::span<const SectionProperty> grids,
                    std::string_view body) {
  const auto split = tw::folder::split_body_sections(documents, grids, body);
  if (!split) {
    if (split.error().empty()) std::abort();
    return;
  }
  if (documents.size() == 1 && grids.empty()) {
    if (split->size() != 1 || split->begin()->second != body) std::abort();
    return;
  }
  // Every property written, the unmarked ones empty: the same texts come back.
  std::vector<SectionText> docs, grid_texts;
  SectionMap want;
  auto lay_out = [&](std::span<const SectionProperty> properties, std::vector<SectionText>& out) {
    for (const SectionProperty& p : properties) {
      const auto found = split->find(p.id);
      const std::string_view text = found == split->end() ? std::string_view() : std::string_view(found->second);
      out.push_back(SectionText{p.name, text});
      want.emplace(p.id, std::string(text));
    }
  };
  lay_out(documents, docs);
  lay_out(grids, grid_texts);
  for (const auto& [id, text] : *split) {
    if (!want.contains(id)) std::abort();
  }
  if (documents.empty() && grids.empty()) return;
  const std::string again = tw::folder::entry_body_text(docs, grid_texts);
  const auto resplit = tw::folder::split_body_sections(documents, grids, again);
  if (!resplit || *resplit != want) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  static const std::vector<SectionProperty> kNone;
  static const std::vector<SectionProperty> kOneDocument = {{"p-notes", "Notes"}};
  static const std::vector<SectionProperty> kDocuments = {{"p-notes", "Notes"}, {"p-log", " Log "}, {"p-street", "Straße"}};
  static const std::vector<SectionProperty> kGrids = {{"p-board", "Board"}};

  check_fence(text);
  const auto split = tw::folder::split_front_matter(text);
  const std::string_view body = split ? split->body : text;
  check_sections(kNone, kNone, body);
  check_sections(kOneDocument, kNone, body);
  check_sections(kDocuments, kGrids, body);
  check_sections(kNone, kGrids, body);
  return 0;
}
