// READ TOC/PMA/ATIP (MMC, command 43h): the answers of formats 0000b (TOC), 0001b
// (session information), 0010b (full TOC) and 0101b (CD-TEXT).
#include "disc/disc.h"

#include "common/bytes.h"
#include "common/msf.h"
#include "toc/full_toc.h"

namespace nimbrova {

namespace {

constexpr std::uint8_t kAdrPosition = 0x10;  // ADR 1 in the high nibble
constexpr std::uint8_t kLeadOutTrack = 0xAA;

// A track descriptor of formats 0 and 1: reserved, ADR/control, track number, reserved,
// and the start address as an LBA (big-endian) or as 0, M, S, F.
void AppendTrackDescriptor(std::vector<std::uint8_t>* answer, std::uint8_t control, std::uint8_t track,
                           std::uint32_t lba, bool msf) {
  std::uint8_t d[8] = {0, static_cast<std::uint8_t>(kAdrPosition | (control & 0x0F)), track, 0};
  if (msf) {
    const Msf time = LbaToMsf(static_cast<std::int32_t>(lba));
    d[5] = time.minute;
    d[6] = time.second;
    d[7] = time.frame;
  } else {
    StoreBE32(d + 4, lba);
  }
  answer->insert(answer->end(), d, d + sizeof(d));
}

void SetLength(std::vector<std::uint8_t>* answer) {
  StoreBE16(answer->data(), static_cast<std::uint16_t>(answer->size() - 2));
}

}  // namespace

Sense Disc::ReadToc(std::uint8_t format, bool msf, std::uint8_t number, std::vector<std::uint8_t>* answer) const {
  answer->clear();
  if (tracks_.empty() || sessions_.empty()) return kSenseInvalidField;
  switch (format) {
    case kTocFormatToc: {
      const DiscTrack& first = tracks_.front();
      const DiscTrack& last = tracks_.back();
      if (number != kLeadOutTrack && number > last.number) return kSenseInvalidField;
      *answer = {0, 0, first.number, last.number};
      if (number != kLeadOutTrack) {
        for (const DiscTrack& t : tracks_) {
          if (t.number >= number) AppendTrackDescriptor(answer, t.control, t.number, t.start, msf);
        }
      }
      AppendTrackDescriptor(answer, last.control, kLeadOutTrack, sessions_.back().leadOut, msf);
      SetLength(answer);
      return kSenseOk;
    }
    case kTocFormatSessionInfo: {
      // The first track of the last complete session.
      const DiscSession& lastSession = sessions_.back();
      const DiscTrack* first = nullptr;
      for (const DiscTrack& t : tracks_) {
        if (t.session == lastSession.number && (first == nullptr || t.number < first->number)) first = &t;
      }
      if (first == nullptr) first = &tracks_.back();
      *answer = {0, 0, sessions_.front().number, lastSession.number};
      AppendTrackDescriptor(answer, first->control, first->number, first->start, msf);
      SetLength(answer);
      return kSenseOk;
    }
    case kTocFormatFullToc: {
      if (!isCd()) return kSenseInvalidField;
      const std::vector<std::uint8_t>& block = description_.fullToc.empty() ? builtToc_ : description_.fullToc;
      std::uint8_t firstSession = 1;
      std::uint8_t lastSession = 1;
      std::vector<TocDescriptor> descriptors;
      if (!ReadFullToc(block, &firstSession, &lastSession, &descriptors)) return kSenseInvalidField;
      if (number > lastSession) return kSenseInvalidField;
      if (number <= firstSession) {
        *answer = std::vector<std::uint8_t>(block.begin(), block.begin() + kTocHeaderBytes +
                                                               descriptors.size() * kTocDescriptorBytes);
        return kSenseOk;
      }
      // From the given session on.
      std::vector<TocDescriptor> kept;
      for (const TocDescriptor& d : descriptors) {
        if (d.session >= number) kept.push_back(d);
      }
      *answer = WriteFullToc(lastSession, kept);
      (*answer)[2] = number;
      return kSenseOk;
    }
    case kTocFormatCdText:
      if (!isCd()) return kSenseInvalidField;
      if (description_.cdText.empty()) {
        *answer = {0, 2, 0, 0};  // the header alone: the disc has no CD-TEXT
      } else {
        *answer = description_.cdText;
      }
      return kSenseOk;
    default:
      return kSenseInvalidField;
  }
}

}  // namespace nimbrova
