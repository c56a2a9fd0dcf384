#include "core/tarnwick-core/documents/line_merge.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>

namespace tw::core {
namespace {

using Lines = std::vector<std::string_view>;

void append_range(Lines& out, const Lines& from, size_t begin, size_t end) {
  out.insert(out.end(), from.begin() + static_cast<std::ptrdiff_t>(begin), from.begin() + static_cast<std::ptrdiff_t>(end));
}

Lines apply_hunks(const Lines& old_lines, std::span<const TokenHunk> hunks, size_t from, size_t to) {
  Lines out;
  size_t at = from;
  for (const TokenHunk& h : hunks) {
    append_range(out, old_lines, at, h.start);
    out.insert(out.end(), h.tokens.begin(), h.tokens.end());
    at = h.end;
  }
  append_range(out, old_lines, at, to);
  return out;
}

std::string join_lines(const Lines& lines) {
  std::string out;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i) out += '\n';
    out += lines[i];
  }
  return out;
}

}  // namespace

std::vector<std::string_view> split_lines(std::string_view text) {
  Lines out;
  size_t at = 0;
  for (;;) {
    const size_t nl = text.find('\n', at);
    if (nl == std::string_view::npos) {
      out.push_back(text.substr(at));
      return out;
    }
    out.push_back(text.substr(at, nl - at));
    at = nl + 1;
  }
}

std::vector<TokenHunk> diff_token_runs(const Lines& old_lines, const Lines& new_lines) {
  const size_t n = old_lines.size(), m = new_lines.size();
  size_t p = 0;
  while (p < n && p < m && old_lines[p] == new_lines[p]) ++p;
  size_t s = 0;
  while (s < n - p && s < m - p && old_lines[n - 1 - s] == new_lines[m - 1 - s]) ++s;
  const size_t n2 = n - p - s, m2 = m - p - s;
  std::vector<TokenHunk> out;
  if (n2 == 0 && m2 == 0) return out;
  if (n2 != 0 && m2 > kMaxDiffCells / n2) {
    TokenHunk coarse{p, n - s, {}};
    append_range(coarse.tokens, new_lines, p, m - s);
    out.push_back(std::move(coarse));
    return out;
  }
  // L[i][j]: the longest common subsequence of the middles' suffixes from i and j.
  const size_t w = m2 + 1;
  std::vector<uint32_t> table((n2 + 1) * w, 0);
  auto L = [&](size_t i, size_t j) -> uint32_t& { return table[i * w + j]; };
  for (size_t i = n2; i-- > 0;)
    for (size_t j = m2; j-- > 0;)
      L(i, j) = old_lines[p + i] == new_lines[p + j] ? L(i + 1, j + 1) + 1 : std::max(L(i + 1, j), L(i, j + 1));

  std::optional<TokenHunk> open;
  auto close = [&] {
    if (open) out.push_back(std::move(*open));
    open.reset();
  };
  size_t i = 0, j = 0;
  while (i < n2 || j < m2) {
    if (i < n2 && j < m2 && old_lines[p + i] == new_lines[p + j]) {
      close();
      ++i;
      ++j;
    } else if (j == m2 || (i < n2 && L(i, j + 1) < L(i + 1, j))) {
      if (!open) open = TokenHunk{p + i, p + i, {}};
      open->end = p + i + 1;
      ++i;
    } else {
      if (!open) open = TokenHunk{p + i, p + i, {}};
      open->tokens.push_back(new_lines[p + j]);
      ++j;
    }
  }
  close();
  return out;
}

std::vector<std::string_view> apply_token_hunks(const Lines& old_lines, const std::vector<TokenHunk>& hunks, size_t from,
                                                size_t to) {
  return apply_hunks(old_lines, hunks, from, to);
}

std::string merge_document_text(std::string_view base, std::string_view ours, std::string_view theirs) {
  if (ours == theirs || theirs == base) return std::string(ours);
  if (ours == base) return std::string(theirs);
  const Lines b = split_lines(base), o = split_lines(ours), t = split_lines(theirs);
  const std::vector<TokenHunk> A = diff_token_runs(b, o), B = diff_token_runs(b, t);
  Lines out;
  size_t w = 0, ia = 0, ib = 0;
  auto alone = [&](const TokenHunk& h) {
    append_range(out, b, w, h.start);
    out.insert(out.end(), h.tokens.begin(), h.tokens.end());
    w = h.end;
  };
  while (ia < A.size() && ib < B.size()) {
    const TokenHunk &a = A[ia], &h = B[ib];
    if (h.end >= a.start && a.end >= h.start) {
      const size_t start = std::min(a.start, h.start);
      size_t J = std::max(a.end, h.end);
      size_t ea = ia + 1, eb = ib + 1;
      for (bool grown = true; grown;) {
        grown = false;
        for (; ea < A.size() && A[ea].start <= J; ++ea, grown = true) J = std::max(J, A[ea].end);
        for (; eb < B.size() && B[eb].start <= J; ++eb, grown = true) J = std::max(J, B[eb].end);
      }
      append_range(out, b, w, start);
      const Lines mine = apply_hunks(b, std::span(A).subspan(ia, ea - ia), start, J);
      const Lines other = apply_hunks(b, std::span(B).subspan(ib, eb - ib), start, J);
      out.insert(out.end(), mine.begin(), mine.end());
      if (other != mine) out.insert(out.end(), other.begin(), other.end());
      w = J;
      ia = ea;
      ib = eb;
    } else if (a.start < h.start) {
      alone(A[ia++]);
    } else {
      alone(B[ib++]);
    }
  }
  for (; ia < A.size(); ++ia) alone(A[ia]);
  for (; ib < B.size(); ++ib) alone(B[ib]);
  append_range(out, b, w, b.size());
  return join_lines(out);
}

}  // namespace tw::core
