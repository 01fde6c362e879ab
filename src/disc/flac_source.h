// The PCM of a FLAC file, decoded with libFLAC as it is read.
//
// The client scanned the file's frames and sent a thinned list of them (about one a
// second, the closing entry {totalSamples, file size} last); every frame holds blockSize
// samples but the last, so frame k starts at sample k * blockSize. To read a frame the
// decoder is put on the nearest seek point at or before it (its input flushed and fed
// from the point's offset) and decodes forward; a sequential read just goes on with the
// next frame. A frame whose CRC fails, that libFLAC loses sync in, or that does not
// hold the samples its place promises fails the read of its sectors.
#pragma once

#include "common/seek_point.h"
#include "disc/sector_source.h"

#include <cstdint>
#include <memory>
#include <span>

namespace nimbrova {

// kindData: a FlacKindData record. Null when it does not describe 16-bit stereo with a
// usable seek point list, or when the file's STREAMINFO disagrees with it.
std::unique_ptr<SectorSource> OpenFlacSectorSource(const DiscFile& file, std::span<const std::uint8_t> kindData,
                                                   std::span<const SeekPoint> seekPoints);

}  // namespace nimbrova
