// PyYAML, Debian's python3-yaml, as the YAML 1.1 reader that the folder's front matter must also
// read right: each text is loaded with its safe loader, both the pure Python one and the one
// over libyaml, and the results come back as JSON values (every number as a float, a timestamp
// as {"$date": its ISO text}, a map key that is not a text as "$key:" and its repr, anything
// else as {"$other": its repr}, an error as {"$error": its text}). `scripts/setup` installs the
// package, so a machine without it fails the test rather than skipping it.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "core/folder/format/front_matter.h"
#include "core/json/tree.h"
#include "core/json/value.h"
#include "core/json/write.h"
#include "core/testing/temp_dir.h"

namespace tw::folder::test_support {

inline constexpr std::string_view kPyYamlReaderScript = R"PY(import datetime, json, math, sys
import yaml

def canon(v):
    if v is None or isinstance(v, (bool, str)):
        return v
    if isinstance(v, int):
        return float(v)
    if isinstance(v, float):
        return v if math.isfinite(v) else {"$other": repr(v)}
    if isinstance(v, (datetime.datetime, datetime.date)):
        return {"$date": v.isoformat()}
    if isinstance(v, list):
        return [canon(x) for x in v]
    if isinstance(v, dict):
        return {(k if isinstance(k, str) else "$key:" + repr(k)): canon(x) for k, x in v.items()}
    return {"$other": repr(v)}

def load(text, loader):
    try:
        return canon(yaml.load(text, Loader=loader))
    except Exception as e:
        return {"$error": str(e)}

loaders = [yaml.SafeLoader] + ([yaml.CSafeLoader] if getattr(yaml, "__with_libyaml__", False) else [])
out = []
for text in json.load(open(sys.argv[1], encoding="utf-8")):
    results = [load(text, loader) for loader in loaders]
    out.append(results[0] if all(r == results[0] for r in results) else {"$loaders differ": results})
json.dump(out, open(sys.argv[2], "w", encoding="utf-8"), ensure_ascii=True)
)PY";

// Each text as PyYAML reads it, in order; an empty list (and a failed test) when PyYAML could not
// be run.
inline std::vector<json::Value> read_with_pyyaml(const std::vector<std::string>& texts) {
  tw::testing::TempDir dir;
  {
    json::Array items;
    for (const std::string& text : texts) items.emplace_back(text);
    std::ofstream(dir / "in.json", std::ios::binary) << json::to_text(json::Value(std::move(items)));
    std::ofstream(dir / "read.py", std::ios::binary) << kPyYamlReaderScript;
  }
  // Debian's python3, which python3-yaml belongs to, whatever else is first on the PATH.
  const std::string command = "/usr/bin/python3 '" + (dir / "read.py").string() + "' '" + (dir / "in.json").string() +
                              "' '" + (dir / "out.json").string() + "'";
  const int status = std::system(command.c_str());
  if (status != 0) {
    ADD_FAILURE() << "PyYAML could not be run (" << command << " gave " << status
                  << "); scripts/setup installs python3-yaml";
    return {};
  }
  std::ifstream in(dir / "out.json", std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto tree = json::Tree::parse(text, 1000);
  if (!tree) {
    ADD_FAILURE() << "PyYAML's results do not read as JSON: " << text.substr(0, 200);
    return {};
  }
  json::Value all = tree->to_value(tree->root());
  if (!all.is_array() || all.as_array().size() != texts.size()) {
    ADD_FAILURE() << "PyYAML gave " << text.substr(0, 200);
    return {};
  }
  return all.as_array();
}

// Whether PyYAML's reading `theirs` holds the same texts, numbers, true, false and null as the
// folder's value `ours`; maps compare by key. `date` accepts a timestamp for a text.
//
// One known difference is let through: YAML 1.1 floats need a point and a signed exponent, so
// PyYAML reads a number the folder writes with an exponent but no point or no sign ("1e20",
// "5e-324", "1.2345678901234568e16") as that text. The folder's number form is its own.
inline bool pyyaml_reads_same(const json::Value& theirs, const json::Value& ours, bool date = false) {
  if (date && theirs.is_object() && theirs.find("$date") != nullptr) return ours.is_string();
  if (ours.is_number()) {
    if (theirs.is_string()) {
      const std::string written = number_text(ours.as_number());
      const size_t e = written.find('e');
      const bool one_one_float = e != std::string::npos && written.find('.') != std::string::npos &&
                                 (written[e + 1] == '+' || written[e + 1] == '-');
      return written == theirs.as_string() && e != std::string::npos && !one_one_float;
    }
    return theirs.is_number() && theirs.as_number() == ours.as_number();
  }
  if (ours.is_array()) {
    if (!theirs.is_array() || theirs.as_array().size() != ours.as_array().size()) return false;
    for (size_t i = 0; i < ours.as_array().size(); ++i) {
      if (!pyyaml_reads_same(theirs.as_array()[i], ours.as_array()[i])) return false;
    }
    return true;
  }
  if (ours.is_object()) {
    if (!theirs.is_object() || theirs.as_object().size() != ours.as_object().size()) return false;
    for (const auto& [key, member] : ours.as_object()) {
      const json::Value* found = theirs.find(key);
      if (found == nullptr || !pyyaml_reads_same(*found, member)) return false;
    }
    return true;
  }
  return theirs == ours;
}

}  // namespace tw::folder::test_support
