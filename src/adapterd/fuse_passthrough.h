// Passthrough of the view's files to the files they are (docs/export.md): when a file of
// the view is, byte for byte, a whole file the disc holds (data.iso of a plain image), the
// kernel reads that file itself, at the speed of the file and from its page cache, and the
// view's threads never see the reads.
//
// The kernel offers this at the start of a connection (FUSE_PASSTHROUGH, Linux 6.9 and
// later) to a server that may open "backing" files (CAP_SYS_ADMIN). libfuse 3.14 neither
// asks for it nor can name a backing file in its answer to an open, so the view sends its
// answers through these functions (libfuse's custom I/O), which add the two fields the
// kernel reads: the flag and stack depth in the answer to INIT, the flag and backing id in
// the answer to an OPEN. A kernel or a server without it is answered as before.
#pragma once

#include <sys/uio.h>

#include <cstddef>
#include <cstdint>

namespace nimbrova::adapterd {

// Whether a request read from /dev/fuse is the INIT of a kernel that offers passthrough.
bool InitOffersPassthrough(const void* request, std::size_t length);

// Rewrites the answer to INIT (out header and fuse_init_out, as libfuse writes it) so that
// it asks for passthrough; false when the answer is not one (an error, or too short).
bool AskForPassthrough(std::uint8_t* initAnswer, std::size_t length);

// Rewrites the answer to an OPEN (fuse_open_out) to read through backing file backingId.
bool PassOpenThrough(std::uint8_t* openAnswer, std::size_t length, std::int32_t backingId);

// Registers fd as a backing file of the connection of device (the /dev/fuse descriptor):
// its id, or -errno (EPERM without CAP_SYS_ADMIN, ELOOP when fd lies in a stacked file
// system such as the view itself).
int OpenBackingFile(int device, int fd);
void CloseBackingFile(int device, int backingId);

// The custom I/O the view's session runs with; the hooks keep their state in thread-local
// variables set by the view's init and open handlers on the thread that answers.
struct PassthroughIo {
  static ssize_t Read(int fd, void* buffer, std::size_t length, void* userdata);
  static ssize_t Writev(int fd, struct iovec* iov, int count, void* userdata);
  // Without it libfuse would not splice answers on a session with custom I/O.
  static ssize_t SpliceSend(int in, off_t* inOffset, int out, off_t* outOffset, std::size_t length,
                            unsigned flags, void* userdata);

  // Set by the INIT handler when the kernel offered passthrough: the answer sent next on
  // this thread asks for it.
  static void AskInAnswer();
  // Set by the OPEN handler: the answer sent next on this thread reads through backingId.
  static void PassNextAnswer(std::int32_t backingId);
  // Whether the INIT request this thread read last offers passthrough (libfuse answers a
  // request on the thread that read it).
  static bool InitOffered();
};

}  // namespace nimbrova::adapterd
