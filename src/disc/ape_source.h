// The PCM of a Monkey's Audio file, decoded with libavcodec's APE decoder as it is read.
//
// The client sent the file's seek table: one point per APE frame {i * blocksPerFrame,
// the frame's offset} and a closing point {totalBlocks, file size}. Frames decode on
// their own, so a read takes each frame it covers straight from the file, wrapped in a
// packet as libavformat's APE demuxer forms it (see ape_source.cc). A frame that does
// not decode, fails its CRC or gives another number of samples fails the read of its
// sectors.
#pragma once

#include "common/seek_point.h"
#include "disc/sector_source.h"

#include <cstdint>
#include <memory>
#include <span>

namespace nimbrova {

// kindData: an ApeKindData record. Null when it does not describe 16-bit stereo, a format
// version the decoder reads (3.81 on), or a seek table that matches its frames.
std::unique_ptr<SectorSource> OpenApeSectorSource(const DiscFile& file, std::span<const std::uint8_t> kindData,
                                                  std::span<const SeekPoint> seekPoints);

}  // namespace nimbrova
