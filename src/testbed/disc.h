// What the test-bed driver keeps of a mounted disc: the image path, its own handles of the
// client's files and its own copies of every block the mount request pointed to. Nothing
// reads sectors from it yet.
#pragma once

#include "testbed/kernel.h"

#include "protocol/protocol.h"

namespace nimbrova::testbed {

// Where each copied block is kept in Disc::blocks.
enum BlockSlot : ULONG {
  kBlockExtentTable = 0,
  kBlockFullToc = 1,
  kBlockCdText = 2,
  // The kind's own table: ISZ chunk table, FLAC or Monkey's Audio seek points, or the
  // source table of a disc over several files.
  kBlockKindTable = 3,
  // Several files: the seek points of source N are in slot kBlockSourceSeekPoints + N.
  kBlockSourceSeekPoints = 4,
  kBlockSlots = kBlockSourceSeekPoints + kMaxSources,
};

struct DiscBlock {
  void* data;
  SIZE_T size;
};

struct Disc {
  WCHAR imagePath[kImagePathUnits];
  UCHAR imageKind;
  UCHAR mediaType;
  ULONG sectorCount;
  // Kernel handles: files[0] the image file, then the subchannel file (CloneCD) or the
  // files of sources 1 and on (several files), in that order.
  HANDLE files[1 + kMaxSources];
  ULONG fileCount;
  DiscBlock blocks[kBlockSlots];
};

// Takes a disc from a mount request's MountInfo (its own copy of the request buffer): the
// description is checked, the handles are duplicated out of info.processId and the blocks
// copied out of its memory. On failure nothing is kept and *disc stays nullptr.
NTSTATUS TakeDisc(const MountInfo& info, Disc** disc);

// Closes the disc's handles and frees its copies.
void ReleaseDisc(Disc* disc);

}  // namespace nimbrova::testbed
