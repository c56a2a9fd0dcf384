// Published test vectors for the end-to-end primitives, read where the machine keeps them: the
// project's shared vector data and Debian's python3-cryptography-vectors. A test whose file is
// missing skips and says which file it wanted.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/tree.h"
#include "core/json/value.h"
#include "core/testing/file_bytes.h"

namespace tw::core::crypto_vectors {

inline const std::filesystem::path kSharedVectors = "/work/shared/data/crypto-vectors/vectors.json";
inline const std::filesystem::path kDebianVectors = "/usr/lib/python3/dist-packages/cryptography_vectors";

// Hex digits (either case, blanks ignored) as bytes.
inline std::vector<uint8_t> hex_bytes(std::string_view hex) {
  std::vector<uint8_t> out;
  int high = -1;
  for (char c : hex) {
    int v = -1;
    if (c >= '0' && c <= '9') v = c - '0';
    if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
    if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
    if (v < 0) continue;
    if (high < 0) {
      high = v;
    } else {
      out.push_back(static_cast<uint8_t>(high * 16 + v));
      high = -1;
    }
  }
  return out;
}

inline std::vector<uint8_t> text_bytes(std::string_view text) { return {text.begin(), text.end()}; }

// The shared vectors.json as a document; nothing when the file is missing or unreadable.
inline std::optional<json::Value> shared_vectors() {
  const std::string text = testing::read_file(kSharedVectors);
  if (text.empty()) return std::nullopt;
  auto tree = json::Tree::parse(text);
  if (!tree) return std::nullopt;
  return tree->to_value(tree->root());
}

// The cases of a "KEY = value" vector file (blank-line or COUNT separated), each a map of key to
// value; empty when the file is missing.
inline std::vector<std::map<std::string, std::string>> key_value_cases(const std::filesystem::path& file) {
  std::vector<std::map<std::string, std::string>> cases;
  const std::string text = testing::read_file(file);
  std::map<std::string, std::string> current;
  auto flush = [&] {
    if (!current.empty()) cases.push_back(std::move(current));
    current.clear();
  };
  size_t at = 0;
  while (at <= text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string_view line(text.data() + at, end - at);
    at = end + 1;
    if (line.starts_with('#')) continue;
    const size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    auto trim = [](std::string_view s) {
      while (!s.empty() && (s.front() == ' ' || s.front() == '\r' || s.front() == '\t')) s.remove_prefix(1);
      while (!s.empty() && (s.back() == ' ' || s.back() == '\r' || s.back() == '\t')) s.remove_suffix(1);
      return std::string(s);
    };
    std::string key = trim(line.substr(0, eq));
    if (key == "COUNT") flush();
    current[key] = trim(line.substr(eq + 1));
  }
  flush();
  return cases;
}

}  // namespace tw::core::crypto_vectors
