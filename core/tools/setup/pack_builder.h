// The make road's builder: from the account index and what make_setup picked, the setup pack
// with keys in place of ids. It chooses the collections (the picked ones, those a picked skill
// applies to, then every collection their relations and children reach, breadth first), gives
// every part a key and every id a reference, rewrites the documents, collects the tags they point
// at, and leaves out each picked automation that needs something outside the pack.
//
// Building only reads the index and cannot fail: what the pack cannot carry is dropped, and only a
// left-out automation is reported.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/tools/setup/account_index.h"
#include "core/tools/setup/pack_document.h"

namespace tw::tools {

// What make_setup asks for.
struct PackRequest {
  std::string name;  // trimmed, never empty
  std::string description;
  std::optional<std::string> icon;       // trimmed, never empty
  std::vector<std::string> collections;  // ids, each once, in order
  std::vector<std::string> skills;       // Skills entry ids (repeats allowed)
  std::vector<std::string> automations;  // automation ids or setting keys (repeats allowed)
};

// A collection the build added to the pick.
struct PackAddition {
  std::string name;  // the added collection
  std::string by;    // the collection whose property pulled it in, or the skill's title
  std::string why;   // "relation", "children" or "skill"
  bool operator==(const PackAddition&) const = default;
};

struct PackBuild {
  SetupPack pack;
  std::vector<PackAddition> added;
  std::vector<std::string> left;  // one line per picked automation that stayed out
};

// Keys the builder makes stay within 40 characters with their "-N" counter, so every key reads
// back unchanged and references keep matching.
PackBuild build_setup_pack(const AccountIndex& index, const PackRequest& request);

}  // namespace tw::tools
