// Reads arbitrary bytes as the texts an AI passes to the tools: a link or pasted id, a
// collection's Description, a fact to remember, a relative date word, a day, a pair of period
// days and a log cursor. None may fail on any input; an id read from a link must be the
// hyphenated lower-case form, which reads back as itself, and a day read must write back as the
// text it was read from.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include <string>

#include "core/core-pure/formula/civil_time.h"
#include "core/tools/dashboard/period_windows.h"
#include "core/tools/description/description_parts.h"
#include "core/tools/read/number_args.h"
#include "core/tools/read/recent_history_tools.h"
#include "core/tools/memory/fact_screening.h"
#include "core/tools/resolve/app_links.h"
#include "core/tools/values/value_words.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tw::tools;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto target = read_link_in_text(text)) {
    if (canonical_uuid(target->id) != target->id) std::abort();
  }
  if (auto id = any_uuid_form(text)) {
    if (any_uuid_form(*id) != *id) std::abort();
  }
  (void)collection_id_from_link(text);
  (void)check_entry_link(text);
  (void)description_parts(text);
  (void)screen_fact_text(text);
  (void)normalize_fact_text(text);
  (void)relative_date_word(text);
  (void)entry_field_key(text);
  if (auto day = plain_day_text(text)) {
    if (tw::pure::date_text(*day) != text) std::abort();
  }
  (void)parse_day_arg(text, "Day");
  const std::string owned(text);
  if (auto window = check_period_days(owned, owned, "from and to")) {
    if (window->last < window->first) std::abort();
  }
  (void)read_log_cursor(ToolArgs{"history", tw::json::Object{{"cursor", owned}}});
  return 0;
}
