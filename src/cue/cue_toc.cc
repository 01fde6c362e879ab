#include "cue/cue_toc.h"

#include "common/msf.h"
#include "loader/mount_info.h"
#include "toc/cd_text.h"
#include "toc/full_toc.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <string>
#include <vector>

namespace nimbrova {

namespace {

std::int32_t ClampToLba(std::uint32_t sector) {
  return sector > static_cast<std::uint32_t>(INT_MAX) ? INT_MAX : static_cast<std::int32_t>(sector);
}

// Frame sums of the sheet are at most 99 tracks of two-digit fields; 64 bits keep any
// sum exact before it is clamped to an address.
std::int32_t ClampToLba(std::int64_t sector) {
  if (sector > INT_MAX) return INT_MAX;
  if (sector < INT_MIN) return INT_MIN;
  return static_cast<std::int32_t>(sector);
}

std::uint8_t* StoreToc(std::uint8_t lastSession, const std::vector<TocDescriptor>& descriptors) {
  return CopyToHeapBlock(WriteFullToc(lastSession, descriptors));
}

}  // namespace

std::uint8_t* BuildAudioToc(const CueSheet& sheet, std::uint32_t discSectors) {
  const std::size_t trackCount = sheet.tracks.size();
  std::vector<TocDescriptor> descriptors;
  descriptors.reserve(trackCount + 3);

  TocDescriptor first = MakeTocDescriptor(1, kAdrControlAudioPoint, kPointFirstTrack);
  first.pMinute = 1;
  first.pSecond = kDiscTypeCdRom;
  descriptors.push_back(first);
  TocDescriptor last = MakeTocDescriptor(1, kAdrControlAudioPoint, kPointLastTrack);
  last.pMinute = static_cast<std::uint8_t>(trackCount);
  descriptors.push_back(last);
  TocDescriptor leadOut = MakeTocDescriptor(1, kAdrControlAudioPoint, kPointLeadOut);
  SetPointTime(&leadOut, LbaToMsf(ClampToLba(discSectors)));
  descriptors.push_back(leadOut);

  // Positions in the one audio file, as the sheet gives them; a PREGAP adds nothing here.
  for (std::size_t k = 0; k < trackCount; ++k) {
    TocDescriptor track = MakeTocDescriptor(1, kAdrControlAudioPoint, static_cast<std::uint8_t>(k + 1));
    SetPointTime(&track, LbaToMsf(sheet.tracks[k].index1));
    descriptors.push_back(track);
  }
  return StoreToc(1, descriptors);
}

std::uint8_t* BuildDataToc(const CueSheet& sheet, std::uint32_t leadOutSector, bool pointControlFromTracks) {
  const std::vector<CueTrack>& tracks = sheet.tracks;
  const std::size_t trackCount = tracks.size();
  const std::int32_t discLeadOut = ClampToLba(leadOutSector);
  const Msf discLeadOutMsf = LbaToMsf(discLeadOut);

  std::vector<TocDescriptor> descriptors;
  std::int32_t currentSession = 0;
  std::int64_t pregapSum = 0;
  // B0's next program area: where the first track after the counted tracks of a session
  // lies (its INDEX 01 and the PREGAPs up to its own). It is kept from one session to the
  // next, so a one-track session inherits it.
  std::int64_t nextArea = 0;

  for (std::size_t i = 0; i < trackCount; ++i) {
    const CueTrack& track = tracks[i];
    if (track.session != currentSession) {
      currentSession = track.session;
      std::size_t lastOfSession = i;
      // The PREGAPs up to and including lastOfSession: the next track's position adds its own.
      std::int64_t pregapsThrough = pregapSum + track.pregap;
      while (lastOfSession + 1 < trackCount && tracks[lastOfSession + 1].session == currentSession) {
        ++lastOfSession;
        pregapsThrough += tracks[lastOfSession].pregap;
        if (lastOfSession + 1 < trackCount) {
          const CueTrack& next = tracks[lastOfSession + 1];
          nextArea = next.index1 + pregapsThrough + next.pregap;
        }
      }
      // The session's lead-out: REM LEAD-OUT on its last track, else the disc's.
      std::int32_t sessionLeadOut = discLeadOut;
      if (tracks[lastOfSession].leadOut != 0) {
        sessionLeadOut = ClampToLba(pregapSum + tracks[lastOfSession].leadOut);
      }

      if (currentSession > 1) {
        TocDescriptor b0 = MakeTocDescriptor(static_cast<std::uint8_t>(currentSession), kAdrControlMultiSession, kPointNextProgramArea);
        SetAbsoluteTime(&b0, LbaToMsf(ClampToLba(nextArea)));
        b0.zero = 2;  // number of pointers in mode 5
        SetPointTime(&b0, discLeadOutMsf);
        descriptors.push_back(b0);
        TocDescriptor c0 = MakeTocDescriptor(static_cast<std::uint8_t>(currentSession), kAdrControlMultiSession, kPointFirstLeadIn);
        c0.pMinute = 95;
        descriptors.push_back(c0);
      }
      const auto controlOf = [&](const CueTrack& t) {
        return pointControlFromTracks && t.mode == kCueModeAudio ? kAdrControlAudioPoint : kAdrControlDataPoint;
      };
      TocDescriptor a0 = MakeTocDescriptor(static_cast<std::uint8_t>(currentSession), controlOf(track), kPointFirstTrack);
      a0.pMinute = static_cast<std::uint8_t>(i + 1);
      a0.pSecond = i == 0 ? kDiscTypeCdRom : kDiscTypeXa;
      descriptors.push_back(a0);
      const std::uint8_t lastControl = controlOf(tracks[lastOfSession]);
      TocDescriptor a1 = MakeTocDescriptor(static_cast<std::uint8_t>(currentSession), lastControl, kPointLastTrack);
      a1.pMinute = static_cast<std::uint8_t>(lastOfSession + 1);
      descriptors.push_back(a1);
      TocDescriptor a2 = MakeTocDescriptor(static_cast<std::uint8_t>(currentSession), lastControl, kPointLeadOut);
      SetPointTime(&a2, LbaToMsf(sessionLeadOut));
      descriptors.push_back(a2);
    }
    pregapSum += track.pregap;
    const std::uint8_t adrControl = track.mode == kCueModeAudio ? kAdrControlAudioPoint : kAdrControlDataPoint;
    TocDescriptor point = MakeTocDescriptor(static_cast<std::uint8_t>(track.session), adrControl, static_cast<std::uint8_t>(i + 1));
    SetPointTime(&point, LbaToMsf(ClampToLba(track.index1 + pregapSum)));
    descriptors.push_back(point);
  }
  const std::uint8_t lastSession = static_cast<std::uint8_t>(trackCount == 0 ? 1 : tracks.back().session);
  return StoreToc(lastSession, descriptors);
}

namespace {

// The texts of each pack type: the disc's first, then one per track.
std::vector<CdTextGroup> CollectGroups(const CueSheet& sheet) {
  std::vector<CdTextGroup> groups = {{kCdTextPackTitle, {sheet.title}},
                                     {kCdTextPackPerformer, {sheet.performer}},
                                     {kCdTextPackComposer, {sheet.composer}},
                                     {kCdTextPackCodes, {sheet.catalog}}};
  for (const CueTrack& track : sheet.tracks) {
    groups[0].texts.push_back(track.title);
    groups[1].texts.push_back(track.performer[0] != '\0' ? track.performer : sheet.performer);
    groups[2].texts.push_back(track.composer[0] != '\0' ? track.composer : sheet.composer);
    groups[3].texts.push_back(track.isrc);
  }
  return groups;
}

// Texts that do not fit one block. The groups a player shows least are given up first, in
// this order; the titles and performers stay.
constexpr std::uint8_t kGivenUpFirst[] = {kCdTextPackCodes, kCdTextPackComposer, kCdTextPackArranger,
                                          kCdTextPackMessage};

// Then the longest texts are cut, but none below this many bytes: a pack's text with its
// terminator, below which a title says too little to be worth showing. 99 tracks' titles
// and performers always fit at 14.
constexpr std::size_t kShortestCutBytes = kCdTextPackTextBytes - 1;

// Whole UTF-8 sequences only (lead bytes with their continuation bytes).
bool IsUtf8(const std::string& text) {
  std::size_t following = 0;
  for (const char c : text) {
    const unsigned byte = static_cast<unsigned char>(c);
    if (following > 0) {
      if ((byte & 0xC0) != 0x80) return false;
      --following;
    } else if (byte >= 0xF0 && byte <= 0xF4) {
      following = 3;
    } else if (byte >= 0xE0) {
      if (byte > 0xEF) return false;
      following = 2;
    } else if (byte >= 0xC2) {
      following = 1;
    } else if (byte >= 0x80) {
      return false;
    }
  }
  return following == 0;
}

// text cut to at most maxBytes. Sheets are read without conversion, so a text is UTF-8
// where its sheet was written so; a cut then ends before the character it would split.
// Any other text has one byte per character (ISO 8859-1 as the block declares it).
std::string CutText(const std::string& text, bool utf8, std::size_t maxBytes) {
  if (text.size() <= maxBytes) return text;
  std::size_t cut = maxBytes;
  while (utf8 && cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return text.substr(0, cut);
}

// The texts of groups, each cut to at most maxBytes, in storage that the returned groups
// point into.
std::vector<CdTextGroup> CutGroups(const std::vector<CdTextGroup>& groups, std::size_t maxBytes,
                                   std::vector<std::string>* storage) {
  storage->clear();
  for (const CdTextGroup& group : groups) {
    for (const char* text : group.texts) {
      const std::string whole(text);
      storage->push_back(CutText(whole, IsUtf8(whole), maxBytes));
    }
  }
  std::vector<CdTextGroup> cut;
  std::size_t next = 0;
  for (const CdTextGroup& group : groups) {
    cut.push_back({group.packType, {}});
    for (std::size_t k = 0; k < group.texts.size(); ++k) cut.back().texts.push_back((*storage)[next++].c_str());
  }
  return cut;
}

// Makes groups fit one block: gives up the least shown groups, then cuts the longest
// texts to the longest length that fits. False when even the shortest cut does not fit.
bool FitCdText(std::vector<CdTextGroup>* groups, std::vector<std::string>* storage) {
  for (const std::uint8_t packType : kGivenUpFirst) {
    if (CdTextPackCount(*groups) <= kCdTextMaxPacks) return true;
    std::erase_if(*groups, [packType](const CdTextGroup& group) { return group.packType == packType; });
  }
  if (CdTextPackCount(*groups) <= kCdTextMaxPacks) return true;
  std::size_t longest = 0;
  for (const CdTextGroup& group : *groups) {
    for (const char* text : group.texts) longest = std::max(longest, std::strlen(text));
  }
  // The packs grow with the length texts are cut to: search the longest that fits.
  const auto fits = [&](std::size_t maxBytes) {
    return CdTextPackCount(CutGroups(*groups, maxBytes, storage)) <= kCdTextMaxPacks;
  };
  if (longest <= kShortestCutBytes || !fits(kShortestCutBytes)) return false;
  std::size_t fitting = kShortestCutBytes;
  std::size_t tooLong = longest;
  while (tooLong - fitting > 1) {
    const std::size_t middle = fitting + (tooLong - fitting) / 2;
    (fits(middle) ? fitting : tooLong) = middle;
  }
  *groups = CutGroups(*groups, fitting, storage);
  return true;
}

}  // namespace

std::uint8_t* BuildCdText(const CueSheet& sheet) {
  if (sheet.fileType != kCueFileWave) return nullptr;
  std::vector<CdTextGroup> groups = CollectGroups(sheet);
  std::vector<std::string> cutTexts;
  if (!FitCdText(&groups, &cutTexts)) return nullptr;
  return CopyToHeapBlock(WriteCdTextBlock(groups, 1, static_cast<std::uint8_t>(sheet.tracks.size())));
}

}  // namespace nimbrova
