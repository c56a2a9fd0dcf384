// The install planner: turns a checked setup pack and one read of the account into the list of
// commands that installs it, with the lists and counts of install_setup's answer. It decides
// every id and name the install gives (which tags join the person's, which collections are made
// or merged, which properties meet existing ones) and the order of the commands: tags, made
// collections, properties (scaler and formula ones last), settings, skills, automations.
//
// The planner writes nothing; it builds JSON command objects that install_setup reads back as
// commands and applies as one batch. Nothing is kept between calls.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/json/value.h"
#include "core/tools/setup/account_index.h"
#include "core/tools/setup/pack_document.h"
#include "core/tools/setup/pack_refs.h"

namespace tw::tools {

// What the planner gives install_setup.
struct SetupInstallPlan {
  std::vector<json::Value> commands;  // each an object with its "op", in the order they run
  std::vector<std::string> made;      // names of the collections the install makes
  std::vector<std::string> merged;    // names of the person's collections it adds to
  std::vector<std::string> left;      // notes on what stayed out or needs the person
  uint32_t skills = 0;                // Skills entries added
  uint32_t automations = 0;           // automations added
  std::optional<std::string> landing;  // the collection of the pack's first collection
};

// A tag name, trimmed and lower-cased, to a tag id: the person's live tags (the oldest of a name
// wins) and every tag the install makes. The skills step reads and extends it.
using TagNameMap = std::unordered_map<std::string, std::string>;

// One pack collection as the install places it: the id it becomes (the person's collection when
// merged, else a new one).
struct CollectionPlan {
  std::string id;
  const PackCollection* pack = nullptr;
  const core::CollectionRow* existing = nullptr;  // set when merged into it
};

// One pack property as the install places it: the existing property it meets (same name and
// kind) or a new id and a name made unique within the collection.
struct PropertyPlan {
  std::string id;
  std::string name;
  std::string collection_id;
  const PackProperty* pack = nullptr;
  const core::PropertyRow* existing = nullptr;
};

// The whole plan. `time_zone` and `now` (UTC milliseconds) go into the automations' records.
SetupInstallPlan plan_setup_install(const SetupPack& pack, const AccountIndex& account, bool merge,
                                    std::string_view time_zone, int64_t now);

// The collections' places, filling the key map's "c:{key}" entries.
std::vector<CollectionPlan> plan_collection_ids(const SetupPack& pack, const AccountIndex& account, bool merge,
                                                PackKeyMap& keys);
// The properties' places per collection plan, filling the key map's "p:{collection}/{property}".
std::vector<std::vector<PropertyPlan>> plan_property_ids(const std::vector<CollectionPlan>& collections,
                                                         const AccountIndex& account, PackKeyMap& keys);

// The texts as a JSON array, in order: the id and name lists of commands and answers.
json::Value json_text_array(std::span<const std::string> texts);

// The id the tag-name map holds for `name` (trimmed, lower-cased); else a new tag: its createTag
// (the name as given, the colour or null) goes to the plan and its name into the map.
std::string tag_id_for_name(std::string_view name, const std::optional<std::string>& color, TagNameMap& tag_names,
                            SetupInstallPlan& plan);

}  // namespace tw::tools
