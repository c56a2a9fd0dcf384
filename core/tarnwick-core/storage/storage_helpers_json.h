// The JSON form of HexKeyId, for records that hold key ids: 32 hexadecimal digits in a string
// (written in lower case). Include only from .cpp files and other *_json.h headers.
#pragma once

#include "core/json/codec.h"
#include "core/tarnwick-core/e2e/key_id_text.h"
#include "core/tarnwick-core/storage/storage_helpers.h"

namespace tw::core::detail {
// The 16 bytes of a key id's text, or nothing when it is not one.
std::optional<HexKeyId> parse_key_id(std::string_view text);
}  // namespace tw::core::detail

namespace tw::json {

template <>
struct Codec<tw::core::HexKeyId> {
  static JsonResult<tw::core::HexKeyId> read(const In& in) {
    auto text = Codec<std::string>::read(in);
    if (!text) return std::unexpected(std::move(text.error()));
    auto id = tw::core::detail::parse_key_id(*text);
    if (!id) return std::unexpected(error_at(in, std::string(tw::core::kKeyIdError), in.node().end));
    return *id;
  }
  static void write(std::string& out, const tw::core::HexKeyId& id) {
    std::string text;
    tw::core::show_key_id(id.bytes, text);
    write_string(out, text);
  }
};

}  // namespace tw::json
