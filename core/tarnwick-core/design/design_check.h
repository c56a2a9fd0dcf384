// The gate that keeps broken or unsafe designs out of the data. A design is a JSON document kept
// in the setting "Design/<id>": a look (theme values, a background, per-part styles, conditions,
// rules, events and CSS) or a skin (markup that replaces the inside of one part, plus CSS). The
// design options live in the setting "designOptions".
//
// The engine's setting write calls check_design_setting before it puts such a row (never when it
// removes one), inside the write transaction; a refusal fails the whole batch. Every other key
// passes untouched. The checks only read: they never rewrite or clean a design, and they keep no
// state between calls.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include "core/schema/error.h"
#include "core/tarnwick-core/design/design_problems.h"

namespace tw::json {
class Value;
}

namespace tw::core::design {

inline constexpr std::string_view kDesignOptionsKey = "designOptions";
inline constexpr std::string_view kDesignKeyPrefix = "Design/";
// The newest design contract a design may name.
inline constexpr uint64_t kNewestDesignContract = 1;
// The largest design, as compact JSON text; a larger one gets only the size problem.
inline constexpr size_t kMaxDesignBytes = 262144;

// The check of one setting write. `writer_is_person`: the change's actor is the person (kind
// user). `old_value` is the value stored under the key before this write, or null.
// `stored_options` gives the "designOptions" value the write connection holds now (so options
// written earlier in the same batch count), none when there is none or it cannot be read; it is
// asked only when a design's CSS needs it. Runs the actions guard first and
// returns its refusal unchanged (notAllowed); refuses a change of Free CSS by anyone but the
// person (notAllowed); otherwise refuses a design or options with problems with one invalid error
// that names the first problem and counts the rest.
Result<void> check_design_setting(bool writer_is_person, std::string_view key, const json::Value& new_value,
                                  const json::Value* old_value,
                                  const std::function<std::optional<json::Value>()>& stored_options);

// The refusal of a "Design/" key whose id is not 1 to 80 ASCII letters, digits, "-" and "_" (the
// refusal check_design_setting gives it); none for any other key. The setting write asks it before
// its own rules on keys, so that "Design/" alone gets the design's own message.
std::optional<EngineError> design_key_refusal(std::string_view key);

// The problems of a "designOptions" value: an object of "version" (not looked at) and "freeCss"
// (true or false).
DesignProblems check_design_options(const json::Value& value);

// Every problem of a design, in the order found: the whole value, then the header (kind, version,
// contract, name, enabled, place), then, only when the header is sound, the body. A switched-off
// design ("enabled": false) skips the markup, layer and CSS checks but keeps the size and shape
// rules. `free_css` is handed to the CSS text check only.
DesignProblems check_design(const json::Value& value, bool free_css);

// The refusal built from a non-empty list: code invalid, “Design "<key>" was not saved: ” the
// first problem's message without its closing dots, its place, and the count of the others.
EngineError design_refusal(std::string_view key, const DesignProblems& problems);

}  // namespace tw::core::design
