/*
 * Cuts a stream of bytes into lines over one buffer. next() looks for a newline and calls fill()
 * for another chunk until it finds one or the input stops. pos_ and scanned_ must be kept in step
 * with each change to the buffer, or bytes would be skipped or searched twice. At the end of input
 * an unfinished last line is handed out before End; after a failure the error is returned instead.
 */
#include "core/twk/mcp/line_reader.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tw::cli {
namespace {
constexpr size_t kChunk = size_t{64} << 10;
}

LineReader::LineReader(Source source, size_t max_line) : source_(std::move(source)), max_line_(max_line) {}

LineReader LineReader::for_fd(int fd, size_t max_line) {
  return LineReader([fd](char* buffer, size_t n) { return ::read(fd, buffer, n); }, max_line);
}

bool LineReader::fill() {
  if (ended_) return false;
  // Drops the used bytes only once they are at least half the buffer, at 50 of 100 but not at 49,
  // so that short lines don't shift the rest each time. scanned_ counts from pos_ and stays right.
  if (pos_ > 0 && pos_ * 2 >= buf_.size()) {
    buf_.erase(0, pos_);
    pos_ = 0;
  }
  const size_t old = buf_.size();
  buf_.resize(old + kChunk);
  for (;;) {
    const ssize_t n = source_(buf_.data() + old, kChunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      buf_.resize(old);
      ended_ = true;
      if (n < 0) error_ = std::strerror(errno);
      return false;
    }
    buf_.resize(old + static_cast<size_t>(n));
    return true;
  }
}

LineRead LineReader::next() {
  bool dropping = false;
  for (;;) {
    const size_t nl = buf_.find('\n', pos_ + scanned_);
    if (nl != std::string::npos) {
      std::string line = buf_.substr(pos_, nl - pos_);
      pos_ = nl + 1;
      scanned_ = 0;
      // The "\r" does not count towards the cap: with a cap of 10, 11 bytes ending in "\r" pass as
      // a line of 10.
      if (dropping || line.size() > max_line_ + (line.ends_with('\r') ? 1 : 0)) return {LineRead::Kind::TooLong, {}};
      if (line.ends_with('\r')) line.pop_back();
      return {LineRead::Kind::Line, std::move(line)};
    }
    scanned_ = buf_.size() - pos_;
    // The spare byte is for a "\r" whose newline has not arrived yet.
    if (scanned_ > max_line_ + 1) {
      // Too long already: let it stream past without holding it.
      dropping = true;
      buf_.clear();
      pos_ = 0;
      scanned_ = 0;
    }
    if (!fill()) {
      if (!error_.empty()) return {LineRead::Kind::Error, error_};
      if (dropping) {
        buf_.clear();
        pos_ = scanned_ = 0;
        return {LineRead::Kind::TooLong, {}};
      }
      if (pos_ < buf_.size()) {
        std::string line = buf_.substr(pos_);
        pos_ = buf_.size();
        scanned_ = 0;
        if (line.size() > max_line_) return {LineRead::Kind::TooLong, {}};
        return {LineRead::Kind::Line, std::move(line)};
      }
      return {LineRead::Kind::End, {}};
    }
  }
}

}  // namespace tw::cli
