// Reads arbitrary bytes as an import report, from the text and from the value the folder's text
// reader parses it into. What reads writes as compact text that reads back to the same report
// and the very same text. Both inputs read the same records: a report that reads from the text
// reads the same from its parsed value, where a key given twice has only kept its last value.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/folder/disk/records_import.h"
#include "core/folder/format/folder_json_text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tw::folder;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto from_text = import_report_from_json(text);
  if (from_text) {
    const std::string written = write_import_report_json(*from_text);
    const auto again = import_report_from_json(written);
    if (!again || !(*again == *from_text) || write_import_report_json(*again) != written) std::abort();
    const auto as_value = import_report_from_value(import_report_to_json(*from_text));
    if (!as_value || !(*as_value == *from_text)) std::abort();
  } else if (from_text.error().message.empty()) {
    std::abort();
  }
  const auto parsed = read_json_text(text);
  if (!parsed) return 0;
  const auto from_value = import_report_from_value(*parsed);
  if (from_value) {
    const auto again = import_report_from_json(write_import_report_json(*from_value));
    if (!again || !(*again == *from_value)) std::abort();
  } else if (from_value.error().message.empty() || from_value.error().has_position()) {
    std::abort();
  }
  if (from_text && !(from_value && *from_value == *from_text)) std::abort();
  return 0;
}
