// The filters and sorts of a saved view. A filter is a tree: one whose op is "and" or "or" is a
// group holding its nested filters in `rules`; any other op tests `field` against `value`. The
// record does not enforce that split: every filter may carry any of its keys, and what a filter
// selects is decided where views are evaluated.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json/error.h"
#include "core/json/value.h"
#include "core/tarnwick-core/model/settings_enums.h"

namespace tw::core {

struct Filter {
  std::optional<std::string> field;
  FilterOp op = FilterOp::Eq;
  std::optional<json::Value> value;  // any JSON; a null value reads as none
  std::vector<Filter> rules;         // nested filters of a group, to any depth
  json::Unknown unknown;             // keys this version does not list, written back unchanged

  bool operator==(const Filter&) const = default;
};

struct Sort {
  std::string field;
  SortDir dir = SortDir::Asc;
  json::Unknown unknown;

  bool operator==(const Sort&) const = default;
};

}  // namespace tw::core
