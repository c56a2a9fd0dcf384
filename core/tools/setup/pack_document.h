// A setup pack as one record, and its JSON document: what make_setup answers under "pack" and
// what install_setup takes back, as an object or as the text of a "<key>.tarnwick.json" file.
//
// Writing copies the record into sorted maps (every object of the document comes out with its
// keys in byte order) and cannot fail. Reading is lenient, by the element rules of
// pack_records.h: a missing member or one of another type takes its default, and no limit or id
// is checked here. Whether a document may be installed (format, version, size, ids, counts,
// unknown settings) is the install tool's decision.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/value.h"
#include "core/tools/setup/pack_records.h"

namespace tw::tools {

inline constexpr std::string_view kSetupFormat = "tarnwick-setup";
inline constexpr std::string_view kSetupFileSuffix = ".tarnwick.json";

// What install accepts: the pack's JSON text at most 512 KB, and at most these many parts.
inline constexpr size_t kSetupMaxBytes = 524288;
inline constexpr size_t kSetupMaxCollections = 40;
inline constexpr size_t kSetupMaxProperties = 400;  // over all collections together
inline constexpr size_t kSetupMaxSkills = 100;
inline constexpr size_t kSetupMaxAutomations = 40;

// The refusals of a pack past those limits, shared by make and install so both say the same.
inline constexpr std::string_view kSetupTooBigMessage = "This setup is too big to be a Tarnwick setup (at most 512 KB).";
inline constexpr std::string_view kSetupOverLimitsMessage =
    "This setup holds more than a setup may: at most 40 collections, 400 properties, 100 skills and 40 automations.";
inline constexpr std::string_view kSetupSplitFix = "Split it into smaller setups.";

struct SetupPack {
  uint64_t version = 1;  // of the document format
  std::string name;
  std::optional<std::string> icon;
  std::string description;
  uint64_t pack_version = 1;  // "packVersion": edition of this pack's content
  std::vector<PackCollection> collections;
  std::vector<PackSkill> skills;
  std::vector<PackAutomation> automations;
  std::vector<PackTag> tags;  // every tag the pack's parts point at
  bool operator==(const SetupPack&) const = default;
};

// The document: "format": "tarnwick-setup", "kind": "setup", the record's fields, and one object
// per element, each written by its element writer below.
json::Value setup_pack_to_value(const SetupPack& pack);
json::Value pack_collection_to_value(const PackCollection& collection);
// "tagOptions" is written only when the property has them (an empty list as []).
json::Value pack_property_to_value(const PackProperty& property);
json::Value pack_skill_to_value(const PackSkill& skill);
json::Value pack_automation_to_value(const PackAutomation& automation);
json::Value pack_tag_to_value(const PackTag& tag);

// Reads a document by the pack's reading rules, checking nothing: "name" trimmed or "A setup";
// "icon" when a text (also empty); "description" when a text, else empty; "version" a number's
// whole part (negatives 0), else 0; "packVersion" a number above 0 rounded down (saturating),
// else 1; the four lists by the element readers. A value that is no object reads as an empty
// pack named "A setup".
SetupPack setup_pack_from_value(const json::Value& document);

// Whether the value holds an object whose "op" is a text that, lower-cased, contains "script",
// "html" or "code" (at any depth, through objects and arrays).
bool runs_code(const json::Value& value);

// "<make_pack_key of the name>.tarnwick.json".
std::string setup_file_name(std::string_view pack_name);

// The number of properties over all collections.
size_t pack_property_count(const SetupPack& pack);
// Whether the pack holds more collections, properties, skills or automations than install takes.
bool pack_over_limits(const SetupPack& pack);

}  // namespace tw::tools
