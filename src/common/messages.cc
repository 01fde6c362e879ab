/*
 * Maps each message number to a constant UTF-16 text. Texts 27 and 30 hold %s and %d conversions
 * for the wide formatter, where %s means UTF-16 text.
 */
#include "common/messages.h"

namespace nimbrova {

const char16_t* GetMessageText(std::uint32_t number) {
  switch (number) {
    case kMessageInstallDriver:
      return u"Nimbrova will now install its driver which is required to create a virtual CD-ROM.\n\n"
             u"Do you want to continue?";
    case kMessageRestartRequired:
      return u"You need to restart your computer to use Nimbrova!";
    case kMessageCantFindFile:
      return u"Can't find the file %s.";
    case kMessageUnrecognizedMedia:
      return u"Unrecognized media or invalid format.";
    case kMessageUnsupportedAudio:
      return u"This file format is not supported. The audio CD image should be 16-bit/44.1 kHz stereo.\n\n"
             u"File: %s\nBit depth: %d-bit\nSampling rate: %s kHz\nChannel(s): %d";
    case kMessageCouldntMount:
      return u"Couldn't Mount File";
    // Unknown numbers get an empty literal, never null, so callers can show the result without
    // checking it.
    default:
      return u"";
  }
}

}  // namespace nimbrova
