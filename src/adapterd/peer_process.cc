#include "adapterd/peer_process.h"

#include <cerrno>
#include <cstring>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <unistd.h>

#ifndef SO_PEERPIDFD
#define SO_PEERPIDFD 77
#endif

namespace nimbrova::adapterd {

namespace {

std::string ErrnoText(int error) {
  std::string text = std::strerror(error);
  if (error == EPERM || error == EACCES) {
    text += " (the adapter needs ptrace rights over the client: run it as root)";
  }
  return text;
}

}  // namespace

PeerProcess::~PeerProcess() {
  if (pidFd_ >= 0) ::close(pidFd_);
}

std::unique_ptr<PeerProcess> PeerProcess::Open(int connectionFd, pid_t sender, std::uint32_t processId,
                                               std::string* why) {
  ucred credentials{};
  socklen_t length = sizeof(credentials);
  if (::getsockopt(connectionFd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0 ||
      credentials.pid <= 0) {
    *why = "cannot tell which process sent the request";
    return nullptr;
  }
  // SO_PEERCRED names the process that connected; any process that holds the connection
  // can write to it. The request must have come from the peer itself.
  if (sender != credentials.pid) {
    if (sender == kSeveralSenders) {
      *why = "the request was sent by more than one process";
    } else if (sender <= 0) {
      *why = "the request came without the sender's credentials";
    } else {
      *why = "the request was sent by process " + std::to_string(sender) +
             ", not by the process that connected (" + std::to_string(credentials.pid) + ")";
    }
    return nullptr;
  }
  if (static_cast<std::uint32_t>(credentials.pid) != processId) {
    // Only the sender's own handles and memory are taken, never another process's.
    *why = "processId " + std::to_string(processId) + " is not the sender (process " +
           std::to_string(credentials.pid) + ")";
    return nullptr;
  }
  // The pidfd of the connection itself cannot name a recycled process id; pidfd_open is
  // the fallback for kernels before 6.5, safe here because the sender is blocked in the
  // request until it is answered.
  int pidFd = -1;
  length = sizeof(pidFd);
  if (::getsockopt(connectionFd, SOL_SOCKET, SO_PEERPIDFD, &pidFd, &length) != 0) {
    pidFd = static_cast<int>(::syscall(SYS_pidfd_open, credentials.pid, 0));
  }
  if (pidFd < 0) {
    *why = "cannot open process " + std::to_string(credentials.pid) + ": " + ErrnoText(errno);
    return nullptr;
  }
  return std::unique_ptr<PeerProcess>(new PeerProcess(credentials.pid, pidFd));
}

bool PeerProcess::ReadBlock(std::uint64_t address, void* out, std::size_t length) {
  if (address == 0) {
    lastFailure_ = "null address";
    return false;
  }
  auto* bytes = static_cast<std::uint8_t*>(out);
  std::size_t done = 0;
  while (done < length) {
    iovec local{bytes + done, length - done};
    iovec remote{reinterpret_cast<void*>(static_cast<std::uintptr_t>(address + done)), length - done};
    const ssize_t got = ::process_vm_readv(pid_, &local, 1, &remote, 1, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      lastFailure_ = "process_vm_readv of " + std::to_string(length) + " bytes at " +
                     std::to_string(address) + ": " + ErrnoText(errno);
      return false;
    }
    if (got == 0) {
      lastFailure_ = "block ends before " + std::to_string(length) + " bytes";
      return false;
    }
    done += static_cast<std::size_t>(got);
  }
  return true;
}

int PeerProcess::TakeFile(std::uint64_t handle) {
  const int fd = static_cast<int>(::syscall(SYS_pidfd_getfd, pidFd_, static_cast<int>(handle), 0));
  if (fd < 0) {
    lastFailure_ = "pidfd_getfd of handle " + std::to_string(handle) + ": " + ErrnoText(errno);
    return -1;
  }
  return fd;
}

}  // namespace nimbrova::adapterd
