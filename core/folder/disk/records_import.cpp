/*
 * Turns import requests, reports and answers into JSON and back by handing them to the JSON codec,
 * which works from the key lists in records_json.h. The answer alone is taken apart by hand, since
 * it has two shapes: its reader parses a tree, looks through the root's members and gives the
 * chosen node to the report's codec. Text that cannot be read comes back as the outer error, and a
 * refusal sent by the owner as the inner one.
 */
#include "core/folder/disk/records_import.h"

#include <string>
#include <utility>

#include "core/folder/disk/records_json.h"
#include "core/json/codec.h"
#include "core/json/tree.h"

namespace tw::folder {

void add_row_error(ImportReport& report, std::string_view row, std::string_view message) {
  // Counted before the cap is looked at, so 250 calls on an empty report leave `failed` at 250 and
  // 200 errors kept.
  ++report.failed;
  if (report.errors.size() < kMaxRowErrors) report.errors.push_back(RowError{std::string(row), std::string(message)});
}

std::string write_import_request_json(const ImportRequest& request) { return json::to_json(request); }

json::JsonResult<ImportRequest> import_request_from_json(std::string_view text) {
  return json::from_text<ImportRequest>(text);
}

std::string write_import_report_json(const ImportReport& report) { return json::to_json(report); }

void write_import_report_json(std::string& out, const ImportReport& report) { json::write_json(out, report); }

json::Value import_report_to_json(const ImportReport& report) { return json::to_value(report); }

json::JsonResult<ImportReport> import_report_from_json(std::string_view text) {
  return json::from_text<ImportReport>(text);
}

json::JsonResult<ImportReport> import_report_from_value(const json::Value& value) {
  return json::from_value<ImportReport>(value);
}

std::string write_import_result_json(const ImportResult& result) {
  std::string out;
  if (result) {
    out += R"({"ok":)";
    json::write_json(out, *result);
  } else {
    out += R"({"error":)";
    json::write_string(out, result.error());
  }
  out += '}';
  return out;
}

json::JsonResult<ImportResult> import_result_from_json(std::string_view text) {
  auto tree = json::Tree::parse(text);
  if (!tree) return std::unexpected(std::move(tree.error()));
  // `root` points into `tree`, so the tree has to live until the last read below.
  const json::In root{&*tree, tree->root(), json::Source::Text};
  const json::Node& node = root.node();
  // A refusal wins wherever its key stands; the first text under "error" is the one kept, as
  // the owner writes only one.
  std::optional<uint32_t> ok;
  // A root of another kind leaves `ok` unset and is refused below just as `{}` is.
  if (node.kind == json::NodeKind::Object) {
    for (uint32_t k = 0; k < node.size; ++k) {
      const json::Member& m = tree->member(node, k);
      const std::string_view key = tree->key(m);
      const json::Node& value = tree->node(m.value);
      if (key == "error" && value.kind == json::NodeKind::String) {
        return ImportResult(std::unexpect, std::string(tree->string(value)));
      }
      // The loop goes on after "ok", because an "error" text may still follow and would win.
      if (key == "ok" && !ok) ok = m.value;
    }
  }
  if (!ok) {
    // No report at all reads as a null one, which the report's reader refuses in its own words.
    const json::Tree null_tree = json::Tree::from_value(json::Value());
    auto report = json::Codec<ImportReport>::read(json::In{&null_tree, null_tree.root(), json::Source::Document});
    if (!report) return std::unexpected(std::move(report.error()));
    return ImportResult(std::move(*report));
  }
  auto report = json::Codec<ImportReport>::read(root.child(*ok));
  if (!report) return std::unexpected(std::move(report.error()));
  return ImportResult(std::move(*report));
}

}  // namespace tw::folder
