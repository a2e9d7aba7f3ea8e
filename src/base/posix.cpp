/*
 * Implements the errno message helpers and UniqueFd's two ways of giving up its descriptor.
 */
#include "base/posix.h"

#include <unistd.h>

#include <cctype>
#include <cstring>

#include "base/format.h"

namespace tessary {

std::string ErrnoText(int err) {
  std::string reason = std::strerror(err);
  if (!reason.empty()) reason[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(reason[0])));
  return reason;
}

Error ErrnoError(std::string_view op, std::string_view path, int err) {
  return Error(Sprintf("%s %s: %s", op, path, ErrnoText(err)), Errno{err});
}

void UniqueFd::Reset(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

bool UniqueFd::Close() {
  const int fd = Release();
  // Release comes first, so the object is empty whatever close reports; holding nothing counts as
  // success.
  return fd < 0 || ::close(fd) == 0;
}

}  // namespace tessary
