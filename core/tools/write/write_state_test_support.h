// The account's data as one comparable text, for the tests of the write tools: every row of the
// snapshot the person sees, with the clocks (hlc and the created and updated times) left out,
// since an undo restores what rows hold, not when they were written. Two texts are equal when
// the data is the same.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/json/codec.h"
#include "core/json/write.h"
#include "core/tarnwick-core/model/model_json.h"
#include "core/tarnwick-core/tool_host.h"
#include "core/tools/testing/seeded_account_test_support.h"

namespace tw::tools::test_support {

template <class Row>
void add_state_rows(std::string& out, std::string_view table, const std::vector<Row>& rows) {
  std::vector<std::string> lines;
  for (const Row& row : rows) {
    json::Value v = json::to_value(row);
    if (v.is_object()) {
      json::Object kept;
      for (const auto& [key, value] : v.as_object()) {
        if (key == "hlc" || key == "createdAt" || key == "updatedAt") continue;
        kept.emplace_back(key, value);
      }
      v = json::Value(std::move(kept));
    }
    lines.push_back(json::to_text(v));
  }
  std::sort(lines.begin(), lines.end());
  for (const std::string& l : lines) out += std::string(table) + " " + l + "\n";
}

inline std::string account_state(core::Engine& engine) {
  auto snap = core::host_snapshot(engine, user_actor());
  EXPECT_TRUE(snap) << snap.error().text();
  if (!snap) return {};
  std::string out;
  add_state_rows(out, "collection", snap->collections);
  add_state_rows(out, "property", snap->properties);
  add_state_rows(out, "entry", snap->entries);
  add_state_rows(out, "value", snap->values);
  add_state_rows(out, "member", snap->value_members);
  add_state_rows(out, "tag", snap->tags);
  add_state_rows(out, "property_tag", snap->property_tags);
  add_state_rows(out, "document", snap->documents);
  add_state_rows(out, "global", snap->global_collections);
  // The note of which outside programs called is kept even for a refused call; it is not data.
  std::vector<core::SettingRow> settings;
  for (const core::SettingRow& row : snap->settings) {
    if (!row.key.starts_with("Privacy/connected/")) settings.push_back(row);
  }
  add_state_rows(out, "setting", settings);
  add_state_rows(out, "attachment", snap->attachments);
  return out;
}

// The lines only one of two states holds, each marked "-" (only in `before`) or "+"; empty when
// the states are equal. Short enough to read in a failure.
inline std::string state_diff(const std::string& before, const std::string& after) {
  auto lines = [](const std::string& text) {
    std::vector<std::string> out;
    size_t start = 0;
    while (start < text.size()) {
      size_t end = text.find('\n', start);
      out.push_back(text.substr(start, end - start));
      start = end + 1;
    }
    return out;
  };
  const std::vector<std::string> a = lines(before), b = lines(after);
  std::string out;
  for (const std::string& l : a) {
    if (std::find(b.begin(), b.end(), l) == b.end()) out += "- " + l + "\n";
  }
  for (const std::string& l : b) {
    if (std::find(a.begin(), a.end(), l) == a.end()) out += "+ " + l + "\n";
  }
  return out;
}

}  // namespace tw::tools::test_support
