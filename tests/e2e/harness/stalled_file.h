// A file whose pages never arrive: a FUSE file system, served by a child process, with
// one file whose reads are never answered. A process that maps the file and hands the
// address to another (the adapter copying a mount's blocks) stalls that other process's
// copy until the server goes away.
//
//   StalledFile stalled;
//   ASSERT_TRUE(stalled.Mount(root.scratch() + "/stalled", &why)) << why;
//   mount.fullTocMappedFrom = stalled.path();
//   ...
//   stalled.Release();  // every read waiting on it fails at once
//
// Release it before waiting for any process that may wait on the file (the destructor
// does, but runs after those of objects declared later).
// Needs libfuse3 and the right to mount (root, or fusermount3).
#pragma once

#include <string>
#include <sys/types.h>

namespace nimbrova::e2e {

class StalledFile {
 public:
  StalledFile() = default;
  ~StalledFile();
  StalledFile(const StalledFile&) = delete;
  StalledFile& operator=(const StalledFile&) = delete;

  // Mounts the file system at folder (created when missing) and returns once the file is
  // there; false and *why when FUSE cannot be used here.
  bool Mount(const std::string& folder, std::string* why);
  // The file: 64 KiB, readable by everyone, whose reads never end.
  std::string path() const { return folder_ + "/stalled"; }
  // Ends the server, so that every read waiting on the file fails, and unmounts.
  void Release();

 private:
  std::string folder_;
  pid_t server_ = -1;
};

}  // namespace nimbrova::e2e
