// Standard output and standard error through the C runtime's streams. On Windows stdout
// is in text mode, so "\n" is written as "\r\n", exactly as printf would.
#include "platform/console.h"

#include <cstdio>

namespace nimbrova::os {

void WriteStandardOutput(std::string_view bytes) {
  std::fwrite(bytes.data(), 1, bytes.size(), stdout);
  std::fflush(stdout);
}

void WriteStandardError(std::string_view bytes) {
  // Standard output is flushed after every write, so the two streams interleave in the
  // order the lines were written.
  std::fflush(stdout);
  std::fwrite(bytes.data(), 1, bytes.size(), stderr);
  std::fflush(stderr);
}

}  // namespace nimbrova::os
