// The paired-AI record and the key a paired AI presents.
//
// Pairing an AI stores the setting "Privacy/paired/<id>" (the id: 12 lower-case hexadecimal
// characters) holding exactly {"version": 1, "id", "name", "hash", "createdAt"}; "hash" is the
// lower-case hexadecimal SHA-256 of the AI's key, which itself is never stored. The key is 47
// characters: kPairingKeyPrefix and 43 characters from A-Z, a-z, 0-9, "-" and "_".
#pragma once

#include <optional>
#include <string_view>

#include "core/json/value.h"
#include "core/schema/error.h"

namespace tw::schema {

// The fixed start of every pairing key, the same in every program and app that makes or checks
// keys.
inline constexpr std::string_view kPairingKeyPrefix = "twk_";
inline constexpr std::string_view kPairedSettingPrefix = "Privacy/paired/";

// Whether the setting key begins with "Privacy/paired/" in any ASCII case. Every such key goes
// through check_paired_ai, which wants the exact case, so a look-alike key is refused there.
bool is_paired_setting_key(std::string_view key);

// Nothing when `document` is a sound paired-AI record for the setting `key`; otherwise the
// reason of the first check that fails (key form, object, known keys only, version 1, id equal
// to the key's, hash form, plain name, createdAt an i64).
std::optional<std::string_view> check_paired_ai(std::string_view key, const json::Value& document);

// The refusal of a paired-AI record that fails the check: invalid, "This paired AI could not be
// saved: " and the reason, with the fix that leads back to pairing.
EngineError paired_ai_refusal(std::string_view reason);

// Whether `text` has the form of a pairing key (only then is it worth looking up).
bool is_pairing_key_form(std::string_view text);

}  // namespace tw::schema
