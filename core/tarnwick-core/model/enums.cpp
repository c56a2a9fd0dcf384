/*
 * Ties the enumerations to their JSON names and sorts property kinds by where their data is kept.
 * wire_name and enum_from_name both go through json::Codec, so writing and reading share one list
 * of names. The three kind functions do not overlap: a kind is claimed by at most one of them, and
 * Formula and Children by none.
 */
#include "core/tarnwick-core/model/enums.h"

#include <cctype>

#include "core/tarnwick-core/model/enum_from_name_json.h"
#include "core/tarnwick-core/model/model_json.h"

namespace tw::core {

// enums.h only declares the enum_from_name template, so the explicit instantiation here gives
// callers that include just that header something to link against.
#define TW_MODEL_ENUM(E)                                              \
  std::string_view wire_name(E v) { return json::Codec<E>::name(v); } \
  template json::JsonResult<E> enum_from_name<E>(std::string_view name);

TW_MODEL_ENUM(MemberKind)
TW_MODEL_ENUM(AiAccess)
TW_MODEL_ENUM(CollectionFolder)
TW_MODEL_ENUM(PropertyKind)
TW_MODEL_ENUM(MessageRole)
TW_MODEL_ENUM(RowOp)
TW_MODEL_ENUM(RowTimesTable)
TW_MODEL_ENUM(ItemKind)
TW_MODEL_ENUM(AnswerChoice)
TW_MODEL_ENUM(RowTable)
TW_MODEL_ENUM(schema::AiMode)
TW_MODEL_ENUM(schema::ActorKind)

#undef TW_MODEL_ENUM

bool holds_value_row(PropertyKind kind) {
  switch (kind) {
    case PropertyKind::Text:
    case PropertyKind::Number:
    case PropertyKind::Checkbox:
    case PropertyKind::Date:
    case PropertyKind::Json:
    case PropertyKind::Stopwatch:
    case PropertyKind::Scaler:
      return true;
    default:
      return false;
  }
}

std::optional<MemberKind> member_kind_of(PropertyKind kind) {
  switch (kind) {
    case PropertyKind::Tags:
      return MemberKind::Tag;
    case PropertyKind::Relation:
      return MemberKind::Relation;
    case PropertyKind::Media:
      return MemberKind::File;
    default:
      return std::nullopt;
  }
}

bool holds_document(PropertyKind kind) { return kind == PropertyKind::Document || kind == PropertyKind::Grid; }

std::string variant_name_of(std::string_view wire_name) {
  std::string out;
  out.reserve(wire_name.size());
  bool upper = true;
  for (char c : wire_name) {
    if (c == '_') {
      upper = true;
      continue;
    }
    // The cast to unsigned char is needed because toupper is undefined for negative char values.
    // Capitals already present stay, so "globalCollection" becomes "GlobalCollection".
    out += upper ? static_cast<char>(std::toupper(static_cast<unsigned char>(c))) : c;
    upper = false;
  }
  return out;
}

}  // namespace tw::core
