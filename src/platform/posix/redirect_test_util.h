// Test support: a standard stream's descriptor pointed at a file for the life of the
// object, for tests of what the program reads from and writes to its standard streams.
#pragma once

#include <cstdio>
#include <filesystem>
#include <unistd.h>

namespace nimbrova::testing {

class Redirect {
 public:
  Redirect(int fd, const std::filesystem::path& file, const char* mode) : fd_(fd) {
    std::fflush(nullptr);
    saved_ = ::dup(fd);
    FILE* opened = std::fopen(file.c_str(), mode);
    ::dup2(::fileno(opened), fd);
    std::fclose(opened);
  }
  ~Redirect() {
    std::fflush(nullptr);
    ::dup2(saved_, fd_);
    ::close(saved_);
  }
  Redirect(const Redirect&) = delete;
  Redirect& operator=(const Redirect&) = delete;

 private:
  int fd_;
  int saved_;
};

}  // namespace nimbrova::testing
