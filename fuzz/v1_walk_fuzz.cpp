// The conversion walk over any small v1 database: each input line "<table>\t<row id>\t<JSON>" is
// one row, the tables the walk reads among them. The walk never crashes and never fails, and two
// walks over the same rows give the same commands. The check of where every value went runs over
// the same rows and never counts more missing values than it looked for.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/importer/source/v1_copy.h"
#include "core/importer/verify/import_verify.h"
#include "core/importer/walk/convert_walk.h"
#include "core/json/codec.h"
#include "core/json/value.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tw;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  importer::V1Copy copy;
  size_t rows = 0;
  while (!text.empty() && rows < 200) {
    const size_t end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    const size_t tab1 = line.find('\t');
    const size_t tab2 = tab1 == std::string_view::npos ? tab1 : line.find('\t', tab1 + 1);
    if (tab2 == std::string_view::npos) continue;
    auto doc = json::from_text<json::Value>(line.substr(tab2 + 1));
    if (!doc) continue;
    auto& table = copy.tables[std::string(line.substr(0, tab1))];
    table.push_back(importer::V1Row{std::string(line.substr(tab1 + 1, tab2 - tab1 - 1)), std::move(*doc), std::nullopt});
    ++rows;
  }
  for (auto& [name, list] : copy.tables) {
    std::stable_sort(list.begin(), list.end(), [](const auto& a, const auto& b) { return a.id < b.id; });
  }
  const importer::ConversionResult first = importer::convert_v1_rows(copy, {});
  const importer::ConversionResult second = importer::convert_v1_rows(copy, {});
  if (first.commands != second.commands || first.report != second.report) std::abort();
  const importer::VerifyReport verified = importer::verify_import(copy, first);
  if (verified.missing > verified.checked) std::abort();
  return 0;
}
