// The client process of a connection, as a MountSource: its handles are duplicated with
// pidfd_getfd and its blocks copied with process_vm_readv. Both need ptrace rights over
// the client (the adapter runs as root, or as the client's user where ptrace allows it).
#pragma once

#include "adapterd/mount_description.h"

#include <cstdint>
#include <memory>
#include <string>
#include <sys/types.h>

namespace nimbrova::adapterd {

// The sender of a request whose bytes came from more than one process.
inline constexpr pid_t kSeveralSenders = -1;

class PeerProcess : public MountSource {
 public:
  ~PeerProcess() override;
  bool ReadBlock(std::uint64_t address, void* out, std::size_t length) override;
  int TakeFile(std::uint64_t handle) override;
  std::string LastFailure() const override { return lastFailure_; }

  // The process at the other end of a connected Unix socket (SO_PEERCRED), provided it
  // sent the request itself and is the process the request names; null and *why
  // otherwise. sender is the process the kernel's credentials name for every byte of
  // the request (SCM_CREDENTIALS): 0 when none came, kSeveralSenders when they differ.
  // A process that inherited the connection, or was passed it, is not the peer.
  static std::unique_ptr<PeerProcess> Open(int connectionFd, pid_t sender, std::uint32_t processId,
                                           std::string* why);

 private:
  PeerProcess(pid_t pid, int pidFd) : pid_(pid), pidFd_(pidFd) {}
  pid_t pid_;
  int pidFd_;
  std::string lastFailure_;
};

}  // namespace nimbrova::adapterd
