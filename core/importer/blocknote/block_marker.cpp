// Block markers as HTML comments on a block's last line.
#include "core/importer/blocknote/block_marker.h"

#include "core/json/write.h"
#include "core/schema/unicode_text.h"

namespace tw::importer {

std::string block_marker_comment(const MarkerEntries& entries) {
  std::string json = "{";
  for (size_t i = 0; i < entries.size(); ++i) {
    if (i > 0) json += ',';
    json::write_string(json, entries[i].first);
    json += ':';
    json::write_value(json, entries[i].second);
  }
  json += '}';
  // An HTML comment may not hold "--"; the escaped hyphen reads back as the same JSON.
  std::string out = "<!-- twk ";
  for (size_t i = 0; i < json.size(); ++i) {
    if (json[i] == '-' && i + 1 < json.size() && json[i + 1] == '-') {
      out += "-\\u002d";
      ++i;
    } else {
      out += json[i];
    }
  }
  out += " -->";
  return out;
}

void append_block_marker(std::vector<std::string>& lines, const MarkerEntries& entries) {
  if (lines.empty()) return;
  std::string comment = block_marker_comment(entries);
  std::string& last = lines.back();
  if (!schema::trim_unicode_space(last).empty()) last += ' ';
  last += comment;
}

}  // namespace tw::importer
