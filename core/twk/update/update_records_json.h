// The JSON descriptions of the self-update's records (the feed, its entries and the update
// state), for the sources that read and write them; not for wider inclusion.
#pragma once

#include <tuple>

#include "core/json/codec.h"
#include "core/twk/update/feed.h"
#include "core/twk/update/update_state.h"

namespace tw::json {

// The order of the fields is part of the format. An entry may also be an array read by position,
// so ["u","s",1] gives url, sha256 and size; moving a field would change what such arrays mean.
template <>
struct Record<update::FileRef> {
  static constexpr std::string_view name = "FileRef";
  static constexpr auto fields = std::make_tuple(
      field<&update::FileRef::url>("url"), field<&update::FileRef::sha256>("sha256"),
      field<&update::FileRef::size>("size"), field<&update::FileRef::signature>("signature").defaulted(),
      field<&update::FileRef::version>("version").defaulted(),
      field<&update::FileRef::notes>("notes").defaulted().when_set(),
      field<&update::FileRef::signatureV2>("signatureV2").defaulted().when_set());
};

// The version is the one field without a default; a feed that leaves out notes and minSupported
// still reads.
template <>
struct Record<update::Feed> {
  static constexpr std::string_view name = "Feed";
  static constexpr auto fields = std::make_tuple(
      field<&update::Feed::version>("version"), field<&update::Feed::notes>("notes").defaulted(),
      field<&update::Feed::minSupported>("minSupported").defaulted(),
      field<&update::Feed::files>("files").defaulted());
};

// The file field is itself a FileRef, read through the record above, so a nested entry may be an
// object or an array too.
template <>
struct Record<update::Staged> {
  static constexpr std::string_view name = "Staged";
  static constexpr auto fields =
      std::make_tuple(field<&update::Staged::version>("version"), field<&update::Staged::file>("file"),
                      field<&update::Staged::path>("path"), field<&update::Staged::notes>("notes").defaulted());
};

// The array form may stop early: ["0.1.6"] is a full record, with notes and at taking their
// defaults.
template <>
struct Record<update::Updated> {
  static constexpr std::string_view name = "Updated";
  static constexpr auto fields =
      std::make_tuple(field<&update::Updated::version>("version"),
                      field<&update::Updated::notes>("notes").defaulted(), field<&update::Updated::at>("at").defaulted());
};

// Each field has a default, so "{}" reads as a valid state. A field added here needs one as well,
// or state files written before it would no longer read.
template <>
struct Record<update::Seen> {
  static constexpr std::string_view name = "Seen";
  static constexpr auto fields = std::make_tuple(
      field<&update::Seen::checkedAt>("checkedAt").defaulted(), field<&update::Seen::latest>("latest").defaulted(),
      field<&update::Seen::notes>("notes").defaulted().when_set(),
      field<&update::Seen::minSupported>("minSupported").defaulted().when_set(),
      field<&update::Seen::skip>("skip").defaulted().when_set(),
      field<&update::Seen::staged>("staged").defaulted().when_set(),
      field<&update::Seen::updated>("updated").defaulted().when_set(),
      field<&update::Seen::failed>("failed").defaulted().when_set(),
      field<&update::Seen::notedAt>("notedAt").defaulted());
};

}  // namespace tw::json
