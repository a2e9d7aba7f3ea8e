/*
 * Implements the streams over POSIX descriptors and over in-memory strings. Descriptor reads and
 * writes retry when a signal interrupts them (EINTR) and turn any other failure into an error
 * carrying strerror's text. The string streams never report a failure.
 */
#include "terminal/streams.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/format.h"

namespace tessary::terminal {

// isatty is only asked of a non-negative descriptor, so a descriptor of -1 is never a terminal.
FdInStream::FdInStream(int fd, Ownership own) : fd_(fd), own_(own), tty_(fd >= 0 && isatty(fd) == 1) {}

FdInStream::~FdInStream() {
  if (own_ == Ownership::kOwned && fd_ >= 0) close(fd_);
}

Result<size_t> FdInStream::Read(char* buf, size_t n) {
  for (;;) {
    ssize_t got = read(fd_, buf, n);
    // A read of zero bytes passes through unchanged and signals the end of input.
    if (got >= 0) return static_cast<size_t>(got);
    if (errno == EINTR) continue;
    return Fail(Errorf("read: %s", std::strerror(errno)));
  }
}

FdOutStream::FdOutStream(int fd, Ownership own) : fd_(fd), own_(own), tty_(fd >= 0 && isatty(fd) == 1) {}

FdOutStream::~FdOutStream() {
  if (own_ == Ownership::kOwned && fd_ >= 0) close(fd_);
}

Result<void> FdOutStream::Write(std::string_view text) {
  while (!text.empty()) {
    ssize_t put = write(fd_, text.data(), text.size());
    if (put < 0) {
      if (errno == EINTR) continue;
      return Fail(Errorf("write: %s", std::strerror(errno)));
    }
    // A short write only removes what was written, and the loop sends the remainder.
    text.remove_prefix(static_cast<size_t>(put));
  }
  return {};
}

Result<size_t> StringInStream::Read(char* buf, size_t n) {
  // Once pos_ reaches the end of the data, k is 0, which tells the reader that the input has
  // ended.
  size_t k = std::min(n, data_.size() - pos_);
  std::memcpy(buf, data_.data() + pos_, k);
  pos_ += k;
  return k;
}

Result<void> StringOutStream::Write(std::string_view text) {
  std::lock_guard lock(mu_);
  text_ += text;
  return {};
}

std::string StringOutStream::Text() const {
  std::lock_guard lock(mu_);
  return text_;
}

}  // namespace tessary::terminal
