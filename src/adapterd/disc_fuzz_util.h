// What the fuzz targets do with a disc the adapter accepted (not part of the program):
// every kind of read a drive answers, over a bounded part of the disc, so that a disc that
// claims millions of sectors stays quick; its information as `info` prints it; and the
// folder the view would show for it, each file read at its start and its end.
#pragma once

#include "adapterd/disc_export.h"
#include "adapterd/disc_info.h"
#include "common/ecma130.h"
#include "disc/disc.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

namespace nimbrova::adapterd {

inline void ReadAcrossDisc(const std::shared_ptr<const Disc>& disc) {
  constexpr std::uint32_t kRun = 16;
  std::vector<std::uint8_t> out(std::size_t{kRun} * ecma130::kRawWithSubchannelBytes);
  const std::uint32_t sectors = disc->sectorCount();
  for (const std::uint32_t start : {0u, kRun, sectors / 3, sectors / 2, sectors > kRun ? sectors - kRun : 0u}) {
    const std::uint32_t count = std::min(kRun, sectors - std::min(start, sectors));
    if (count == 0) continue;
    (void)disc->ReadUserData(start, count, out.data());
    (void)disc->ReadCd(start, count, false, out.data());
    (void)disc->ReadCd(start, count, true, out.data());
    std::uint64_t offset = 0;
    (void)disc->UserDataInFile(start, count, &offset);
    (void)disc->RawInFile(start, count, &offset);
  }
  std::vector<std::uint8_t> answer;
  for (const std::uint8_t format : {kTocFormatToc, kTocFormatSessionInfo, kTocFormatFullToc, kTocFormatCdText}) {
    for (const bool msf : {false, true}) (void)disc->ReadToc(format, msf, 1, &answer);
  }
  (void)DiscInfoJson(*disc, 0);

  const DiscExport view(disc, 0);
  constexpr std::size_t kPiece = 3 * ecma130::kRawSectorBytes + 7;
  std::vector<std::uint8_t> piece(kPiece);
  for (const ExportFile& file : view.files()) {
    const std::uint64_t size = file.kind == ExportKind::kInfo ? 0 : file.size;
    (void)view.Read(file, 0, kPiece, piece.data());
    (void)view.Read(file, size > kPiece ? size - kPiece : 0, kPiece, piece.data());
    (void)view.WholeFileOf(file);
  }
}

}  // namespace nimbrova::adapterd
