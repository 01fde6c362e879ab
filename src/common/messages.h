// The message table: numbered user-interface texts.
#pragma once

#include <cstdint>

namespace nimbrova {

inline constexpr std::uint32_t kMessageInstallDriver = 22;
inline constexpr std::uint32_t kMessageRestartRequired = 24;
inline constexpr std::uint32_t kMessageCantFindFile = 27;
inline constexpr std::uint32_t kMessageUnrecognizedMedia = 28;
inline constexpr std::uint32_t kMessageUnsupportedAudio = 30;
inline constexpr std::uint32_t kMessageCouldntMount = 31;

// Caption of every message window and dialog.
inline constexpr char16_t kWindowCaption[] = u"Nimbrova Lite";

// The text of a message number, or an empty string for a number the table does not have.
const char16_t* GetMessageText(std::uint32_t number);

}  // namespace nimbrova
