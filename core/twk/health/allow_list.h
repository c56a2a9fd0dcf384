// The one allow-list of a problem report: a JSON document built into the program that names
// every field a report may carry and how each is checked. A report is checked field by field
// before it is queued; one that fails any check is dropped without a word. No field takes free
// text: every string is an enumeration value, a lower-case hexadecimal id, a version or a place in
// the program's own sources.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/json/value.h"

namespace tw::health {

// The document's text, as built in.
std::string_view report_allow_list_text();
// The parsed document, parsed once on first use (safe from any thread) and shared read-only.
const json::Value& report_allow_list();

// True when `report` passes every check; `now_ms` bounds the "minute" fields. Changes nothing.
bool validate_report(const json::Value& report, int64_t now_ms);
// One field rule against one present, non-null value.
bool check_field(const json::Value& rule, const json::Value& value, int64_t now_ms);
// A relative place in our own sources: "core/twk/health/sender.cpp:12" or with ":column".
bool is_own_code_place(std::string_view text);
// `text` when the named list of "enums" holds it exactly, else "other".
std::string enum_or_other(std::string_view list, std::string_view text);

}  // namespace tw::health
