#include "core/tarnwick-core/e2e/recovery_file.h"

#include <string_view>

#include "core/json/codec.h"
#include "core/tarnwick-core/e2e/key_records_json.h"

namespace tw::json {

template <>
struct Record<core::RecoveryFile> {
  using T = core::RecoveryFile;
  static constexpr std::string_view name = "RecoveryFile";
  static constexpr auto fields = std::make_tuple(field<&T::v>("v"), field<&T::record>("record"),
                                                 field<&T::locked>("locked").defaulted());
};

}  // namespace tw::json

namespace tw::core {

json::JsonResult<RecoveryFile> recovery_file_from_json(std::span<const uint8_t> bytes) {
  // The text reader refuses bytes that are not UTF-8, so the bytes are read as text.
  return json::from_text<RecoveryFile>(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

std::optional<RecoveryFile> read_recovery_file(std::span<const uint8_t> bytes) {
  auto file = recovery_file_from_json(bytes);
  if (!file) return std::nullopt;
  return std::move(*file);
}

}  // namespace tw::core
