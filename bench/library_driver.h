#pragma once
// The general-purpose CRDT library's side of a benchmark: a driver script run under node with the
// modules scripts/bench-setup installs, which prints one JSON object of its measurements. Shared by
// every benchmark that sets our engine beside the library.
#include <array>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>

#include "core/json/tree.h"

namespace tw::bench {

// One timed phase as the driver reports it.
struct LibraryPhase {
  double wall_ms = 0, cpu_ms = 0;
};

inline const tw::json::Node* json_member(const tw::json::Tree& t, const tw::json::Node& object, std::string_view key) {
  for (std::uint32_t k = 0; k < object.size; ++k) {
    const tw::json::Member& m = t.member(object, k);
    if (t.key(m) == key) return &t.node(m.value);
  }
  return nullptr;
}

// A number of the driver's output whatever form it took; 0 when it is missing.
inline double json_number(const tw::json::Node* n) {
  if (!n) return 0.0;
  if (n->kind == tw::json::NodeKind::Float) return n->d;
  if (n->kind == tw::json::NodeKind::Int) return static_cast<double>(n->i);
  return static_cast<double>(n->u);
}

inline LibraryPhase library_phase_of(const tw::json::Tree& t, const tw::json::Node& root, std::string_view name) {
  const tw::json::Node* p = json_member(t, root, name);
  return p ? LibraryPhase{json_number(json_member(t, *p, "wall_ms")), json_number(json_member(t, *p, "cpu_ms"))}
           : LibraryPhase{};
}

// Runs `driver` with `args` (already quoted) and hands its parsed output to `read`, which is called
// only when the library is installed, node ran, the driver succeeded and printed JSON, and the
// driver says its texts matched ours. Otherwise `note` says why the library's side is left out;
// `failed` names what failed in that case. The tree points into the text it was parsed from, so it
// lives only for the call.
inline bool run_library_driver_with(const std::string& driver, const std::string& args, std::string& note,
                                    std::string_view failed, std::string_view texts_differ,
                                    const std::function<void(const tw::json::Tree&, const tw::json::Node&)>& read) {
  const std::string modules = TWK_BENCH_NODE_MODULES;
  if (std::FILE* probe = std::fopen((modules + "/yjs/package.json").c_str(), "r")) {
    std::fclose(probe);
  } else {
    note = "yjs is not installed in " + modules + " (scripts/bench-setup installs it): its side is left out";
    return false;
  }
  const std::string command = "NODE_PATH='" + modules + "' node '" + driver + "' " + args;
  std::FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) {
    note = "node could not be started: the library's side is left out";
    return false;
  }
  std::string out;
  std::array<char, 4096> buf;
  while (std::size_t n = std::fread(buf.data(), 1, buf.size(), pipe)) out.append(buf.data(), n);
  const int status = pclose(pipe);
  out.erase(out.find_last_not_of('\n') + 1);
  auto tree = tw::json::Tree::parse(out);
  if (status != 0 || !tree) {
    note = std::string(failed);
    return false;
  }
  const tw::json::Tree& t = *tree;
  const tw::json::Node& root = t.node(t.root());
  const tw::json::Node* matches = json_member(t, root, "matches");
  if (!matches || !matches->flag) {
    note = std::string(texts_differ);
    return false;
  }
  read(t, root);
  return true;
}

}  // namespace tw::bench
