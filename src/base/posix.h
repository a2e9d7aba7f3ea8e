#pragma once
// The small pieces every folder that talks to the operating system needs: the one form of its
// failures, an owner for a file descriptor and a guard that runs a step on every way out of a
// scope.
#include <string>
#include <string_view>
#include <utility>

#include "base/error.h"

namespace tessary {

// strerror(err) with its first letter in lower case, as the rest of the program's messages are.
std::string ErrnoText(int err);

// The errno an ErrnoError carries, for callers that tell one failure from another.
struct Errno {
  int value;
};

// "<op> <path>: <reason>", carrying Errno.
Error ErrnoError(std::string_view op, std::string_view path, int err);

// Owns a file descriptor and closes it when dropped. Release hands it over; Close reports what
// close(2) said, for the writes whose failure shows only there.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& o) noexcept : fd_(o.Release()) {}
  UniqueFd& operator=(UniqueFd&& o) noexcept {
    if (this != &o) Reset(o.Release());
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { Reset(); }

  int Get() const { return fd_; }
  bool Valid() const { return fd_ >= 0; }
  int Release() { return std::exchange(fd_, -1); }
  void Reset(int fd = -1);
  // Closes the descriptor now; false (errno set) when close(2) failed.
  bool Close();

 private:
  int fd_ = -1;
};

// Runs `f` when the scope is left, unless Dismiss was called.
template <class F>
class ScopeGuard {
 public:
  explicit ScopeGuard(F f) : f_(std::move(f)) {}
  ScopeGuard(const ScopeGuard&) = delete;
  ScopeGuard& operator=(const ScopeGuard&) = delete;
  ~ScopeGuard() {
    if (armed_) f_();
  }
  void Dismiss() { armed_ = false; }

 private:
  F f_;
  bool armed_ = true;
};

}  // namespace tessary
