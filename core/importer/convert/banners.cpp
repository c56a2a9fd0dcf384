// Banners from a v1 row's loose columns.
#include "core/importer/convert/banners.h"

#include "core/importer/source/v1_columns.h"
#include "core/importer/convert/values.h"

namespace tw::importer {

// Gathers each column into an optional member, then lets the members that hold something decide
// whether there is a banner at all. Empty text counts as not set, because the two id columns are
// read with non_empty_text_member.
std::optional<core::Banner> banner_from_v1_row(const json::Value& document) {
  if (!document.is_object()) return std::nullopt;
  core::Banner banner;
  if (const std::string* a = non_empty_text_member(document, "banner_attachment_id")) banner.attachment_id = *a;
  if (const std::string* p = non_empty_text_member(document, "banner_preset_key")) banner.preset_key = *p;
  banner.position_x = v1_number(document.find("banner_position_x"));
  banner.position_y = v1_number(document.find("banner_position_y"));
  banner.scale = v1_number(document.find("banner_scale"));
  if (auto background = json_column(document, "page_background")) {
    const json::Value& b = *background;
    if (v1_value_has_content(b)) {
      // A plain text background is a preset name, so "dunes" becomes {"presetKey":"dunes"}. Values
      // of other kinds pass through as they are.
      if (b.is_string()) {
        json::Value preset(json::Object{});
        preset.set("presetKey", b);
        banner.page_background = std::move(preset);
      } else {
        banner.page_background = b;
      }
    }
  }
  // These test presence, not value: a position of 0 still makes a banner.
  if (!banner.attachment_id && !banner.preset_key && !banner.position_x && !banner.position_y && !banner.scale &&
      !banner.page_background)
    return std::nullopt;
  return banner;
}

}  // namespace tw::importer
