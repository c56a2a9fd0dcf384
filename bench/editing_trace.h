// The recorded editing sessions of the shared benchmark data, read into plain patches: each
// deletes `deleted` code points at `pos` and then inserts `inserted` there. The files are gzip'd
// JSON ({"endContent": ..., "txns": [{"patches": [[pos, deleted, "inserted"], ...]}, ...]}); they
// are read through `zcat` and scanned by hand, and the patches replayed over an empty text must
// give the file's end content, which `load_editing_trace` checks so that a misread trace stops
// the program instead of timing the wrong edits.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/bench_data.h"

namespace tw::bench {

// The path of the editing trace `file` in the shared data; a missing one ends the program with a
// line that says so.
inline std::string editing_trace_path(const std::string& file) { return shared_data_file("editing-traces/" + file); }

struct TracePatch {
  std::uint32_t pos = 0;  // code points
  std::uint32_t deleted = 0;
  std::string inserted;   // UTF-8
};

namespace trace_detail {

inline void put_utf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// The JSON string starting at text[at] (its opening quote); `at` ends past the closing quote.
inline std::string read_string(const std::string& text, std::size_t& at) {
  if (text[at] != '"') throw std::runtime_error("editing trace: string expected");
  std::string out;
  ++at;
  auto hex4 = [&](std::size_t p) { return static_cast<std::uint32_t>(std::stoul(text.substr(p, 4), nullptr, 16)); };
  while (at < text.size() && text[at] != '"') {
    if (text[at] != '\\') {
      out += text[at++];
      continue;
    }
    const char e = text[at + 1];
    at += 2;
    switch (e) {
      case 'n': out += '\n'; break;
      case 't': out += '\t'; break;
      case 'r': out += '\r'; break;
      case 'b': out += '\b'; break;
      case 'f': out += '\f'; break;
      case 'u': {
        std::uint32_t cp = hex4(at);
        at += 4;
        if (cp >= 0xD800 && cp < 0xDC00 && text.compare(at, 2, "\\u") == 0) {
          cp = 0x10000 + ((cp - 0xD800) << 10) + (hex4(at + 2) - 0xDC00);
          at += 6;
        }
        put_utf8(out, cp);
        break;
      }
      default: out += e;  // \" \\ \/
    }
  }
  ++at;
  return out;
}

// Byte offset of code point `cp` in `s` (its size when `cp` is the end).
inline std::size_t byte_at(const std::string& s, std::size_t cp) {
  std::size_t seen = 0;
  for (std::size_t b = 0; b < s.size(); ++b) {
    if ((static_cast<unsigned char>(s[b]) & 0xC0) == 0x80) continue;
    if (seen++ == cp) return b;
  }
  return s.size();
}

}  // namespace trace_detail

// The patches of trace `file` (a file name in the shared data's editing traces), in the order they apply.
inline std::vector<TracePatch> load_editing_trace(const std::string& file) {
  const std::string path = editing_trace_path(file);
  std::FILE* f = popen(("zcat '" + path + "'").c_str(), "r");
  if (!f) throw std::runtime_error("cannot read " + path);
  std::string text;
  char buf[1 << 16];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) text.append(buf, n);
  if (pclose(f) != 0 || text.empty()) throw std::runtime_error("cannot read " + path);

  std::size_t at = text.find("\"endContent\"");
  if (at == std::string::npos) throw std::runtime_error("editing trace: no end content");
  at = text.find('"', at + 12);
  const std::string end = trace_detail::read_string(text, at);

  std::vector<TracePatch> patches;
  at = text.find("\"txns\"");
  while (true) {
    const std::size_t p = text.find("\"patches\"", at);
    if (p == std::string::npos) break;
    at = text.find('[', p) + 1;
    while (true) {
      at = text.find_first_of("[]", at);
      if (text[at] == ']') break;
      // [position, deleted, "inserted"]; strtoul rather than sscanf, which measures the whole
      // remaining text on every call.
      TracePatch patch;
      char* end = nullptr;
      patch.pos = static_cast<std::uint32_t>(std::strtoul(text.c_str() + at + 1, &end, 10));
      if (*end != ',') throw std::runtime_error("editing trace: bad patch");
      patch.deleted = static_cast<std::uint32_t>(std::strtoul(end + 1, &end, 10));
      if (*end != ',') throw std::runtime_error("editing trace: bad patch");
      at = text.find('"', at);
      patch.inserted = trace_detail::read_string(text, at);
      at = text.find(']', at) + 1;
      patches.push_back(std::move(patch));
    }
  }

  // Replay on plain text: the result must be the recorded end. Code-point positions are mapped to
  // bytes with a scan, so this is quadratic in the worst case but fast on these files' ASCII.
  std::string replay;
  bool ascii = true;
  for (const TracePatch& p : patches) {
    for (char c : p.inserted) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
    if (ascii) {
      replay.erase(p.pos, p.deleted);
      replay.insert(p.pos, p.inserted);
    } else {
      const std::size_t from = trace_detail::byte_at(replay, p.pos);
      const std::size_t to = trace_detail::byte_at(replay, p.pos + p.deleted);
      replay.replace(from, to - from, p.inserted);
    }
  }
  if (replay != end) throw std::runtime_error("editing trace " + file + ": the patches do not give the end content");
  return patches;
}

}  // namespace tw::bench
