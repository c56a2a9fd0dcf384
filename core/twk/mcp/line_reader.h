// Reads the MCP client's input one line at a time, holding at most `max_line` bytes of a line:
// a longer line is dropped as it streams past (never held whole) and reported as too long, so a
// client cannot make the server hold more than the cap, and the next line is served as usual.
// Bytes are handed on as they came; checking them is the JSON reader's work.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <string>

namespace tw::cli {

// 256 MiB: far above any message a client sends; bigger files go to the tools by path.
inline constexpr size_t kMaxMcpLine = size_t{256} << 20;

struct LineRead {
  enum class Kind { Line, TooLong, End, Error };
  Kind kind = Kind::End;
  std::string text;  // Line: without its "\n" and a "\r" before it; Error: what failed
};

class LineReader {
 public:
  // Reads up to n bytes into the buffer; 0 at the end of input, -1 on failure (errno set).
  using Source = std::function<ssize_t(char* buffer, size_t n)>;

  LineReader(Source source, size_t max_line);
  // A reader of a file descriptor.
  static LineReader for_fd(int fd, size_t max_line);

  LineRead next();
  size_t max_line() const { return max_line_; }

 private:
  // Reads one more chunk into buf_; false at the end of input or on failure.
  bool fill();

  Source source_;
  size_t max_line_;
  std::string buf_;
  size_t pos_ = 0;     // start of the unread part of buf_
  size_t scanned_ = 0; // bytes after pos_ known to hold no "\n"
  bool ended_ = false;
  std::string error_;
};

}  // namespace tw::cli
