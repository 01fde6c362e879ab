/*
 * Loops send and recv until the whole buffer has moved, advancing past each partial transfer and
 * retrying on EINTR; any other failure stops at once.
 */
#include "platform/posix/stream_io.h"

#include <cerrno>
#include <sys/socket.h>

namespace nimbrova::os {

bool SendAll(int fd, const std::uint8_t* data, std::size_t length) {
  while (length > 0) {
    const ssize_t sent = ::send(fd, data, length, MSG_NOSIGNAL);
    if (sent < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += sent;
    length -= static_cast<std::size_t>(sent);
  }
  return true;
}

bool ReceiveAll(int fd, std::uint8_t* data, std::size_t length) {
  while (length > 0) {
    const ssize_t got = ::recv(fd, data, length, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // recv returning 0 means the peer closed the connection, so errno is cleared to tell this
    // apart from a real error.
    if (got == 0) {
      errno = 0;
      return false;
    }
    data += got;
    length -= static_cast<std::size_t>(got);
  }
  return true;
}

}  // namespace nimbrova::os
