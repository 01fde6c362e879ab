/*
 * Builds the bytes and text that end-to-end tests turn into disc images: cue times, raw mode-1
 * sectors wrapped around ISO data, the data-sector scrambler, audio made by sox and padded to
 * whole sectors, and CloneCD control files. Each function stands alone and returns or rewrites its
 * result in memory, except CdAudioTone, which runs sox through the harness and leaves its output
 * at path.
 */
#include "disc_images.h"

#include "harness.h"

#include "disc/sector_codec.h"

#include <algorithm>
#include <cstdio>
#include <iterator>

namespace nimbrova::e2e {

// A sector is 1/75 s, so minutes are sectors / 4500; 4650 sectors give "01:02:00". No 150-sector
// lead-in is added here.
std::string Msf(std::uint64_t sectors) {
  char text[16];
  std::snprintf(text, sizeof(text), "%02u:%02u:%02u", static_cast<unsigned>(sectors / 4500),
                static_cast<unsigned>(sectors / 75 % 60), static_cast<unsigned>(sectors % 75));
  return text;
}

std::string Mode1Sectors(const std::string& iso, std::uint32_t first) {
  std::string raw;
  std::uint8_t sector[kRawSectorBytes];
  // Each 2048-byte step becomes one 2352-byte sector, and a short tail stays zero-padded: a
  // 5000-byte ISO gives three sectors (7056 bytes), the last with 904 bytes of data.
  for (std::size_t at = 0; at < iso.size(); at += 2048) {
    std::fill(std::begin(sector), std::end(sector), 0);
    // User data starts at byte 16, behind the sync and header that EncodeMode1Sector fills with
    // the address first + at / 2048.
    iso.copy(reinterpret_cast<char*>(sector + 16), 2048, at);
    EncodeMode1Sector(sector, static_cast<std::int32_t>(first + at / 2048));
    raw.append(reinterpret_cast<const char*>(sector), kRawSectorBytes);
  }
  return raw;
}

void Scramble(char* sector) {
  std::uint32_t reg = 1;
  // Bytes 0..11, the sync pattern, stay as they are.
  for (std::size_t i = 12; i < kRawSectorBytes; ++i) {
    std::uint8_t mask = 0;
    for (int bit = 0; bit < 8; ++bit) {
      // Output bits fill the mask from its lowest bit up, with one register shift per bit.
      mask |= static_cast<std::uint8_t>((reg & 1) << bit);
      const std::uint32_t feedback = (reg ^ (reg >> 1)) & 1;
      reg = (reg >> 1) | (feedback << 14);
    }
    sector[i] = static_cast<char>(sector[i] ^ mask);
  }
}

std::string CdAudioTone(const std::string& path, const std::string& seconds, const std::string& frequency) {
  // Going through /usr/bin/env lets sox be found on PATH, since argv[0] is run by its path.
  const RunResult sox = RunProgram({"/usr/bin/env", "sox", "-n", "-r", "44100", "-c", "2", "-b", "16", "-e",
                                    "signed-integer", "-L", "-t", "raw", path, "synth", seconds, "sine", frequency},
                                   "");
  if (sox.exitCode != 0) return {};
  std::string pcm = ReadWholeFile(path);
  // Rounds up to a multiple of 2352: half a second is 88200 bytes, padded to 38 sectors or 89376
  // bytes.
  pcm.resize((pcm.size() + kRawSectorBytes - 1) / kRawSectorBytes * kRawSectorBytes, '\0');
  return pcm;
}

std::string ControlFile(int version, int sessions, const std::vector<TocPoint>& points, const std::string& disc) {
  std::string text = "[CloneCD]\nVersion=" + std::to_string(version) + "\n[Disc]\nTocEntries=" +
                     std::to_string(points.size()) + "\nSessions=" + std::to_string(sessions) +
                     "\ncdtextlength=0\n" + disc;
  // Minutes, seconds and frames of a sector's time (the sector + 150).
  const auto time = [](std::int64_t sector, int* m, int* s, int* f) {
    const std::int64_t b = sector + 150;
    *m = static_cast<int>(b / 4500);
    *s = static_cast<int>(b / 75 % 60);
    *f = static_cast<int>(b % 75);
  };
  for (std::size_t i = 0; i < points.size(); ++i) {
    const TocPoint& p = points[i];
    int pMin = 0, pSec = 0, pFrame = 0, aMin = 0, aSec = 0, aFrame = 0;
    // A0, A1 and ADR-5 points with no aSector carry a raw minute in pValue with pSecond beside it;
    // PFrame stays 0.
    if (p.point == 0xA0 || p.point == 0xA1 || (p.adr == 5 && p.aSector < 0)) {
      pMin = static_cast<int>(p.pValue);
      pSec = p.pSecond;
    } else {
      // pValue 0 becomes 00:02:00.
      time(p.pValue, &pMin, &pSec, &pFrame);
    }
    // Without an aSector the A time stays 00:00:00 and ALBA is written as -150.
    if (p.aSector >= 0) time(p.aSector, &aMin, &aSec, &aFrame);
    char point[8];
    std::snprintf(point, sizeof(point), "0x%02x", p.point);
    // Entries are numbered from 0 in the order of points; PLBA carries pValue as given, a raw
    // minute included.
    text += "[Entry " + std::to_string(i) + "]\nSession=" + std::to_string(p.session) + "\nPoint=" + point +
            "\nADR=0x0" + std::to_string(p.adr) + "\nControl=0x0" + std::to_string(p.control) +
            "\nTrackNo=0\nAMin=" + std::to_string(aMin) + "\nASec=" + std::to_string(aSec) +
            "\nAFrame=" + std::to_string(aFrame) + "\nALBA=" + std::to_string(p.aSector < 0 ? -150 : p.aSector) +
            "\nZero=" + std::to_string(p.zero) + "\nPMin=" + std::to_string(pMin) + "\nPSec=" +
            std::to_string(pSec) + "\nPFrame=" + std::to_string(pFrame) + "\nPLBA=" + std::to_string(p.pValue) +
            "\n";
  }
  return text;
}

}  // namespace nimbrova::e2e
