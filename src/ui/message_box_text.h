// The portable part of the message window: which buttons a style shows, how a typed
// answer names one of them, and the text form of a box that the Linux build writes to
// standard error.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace nimbrova {

struct MessageBoxButtons {
  int count = 0;
  int ids[3] = {};  // left to right
};

// The button set of bits 0-3 of a style. The sets 7 to 15 have no buttons of their own;
// they are shown as a plain OK box.
MessageBoxButtons ButtonsOfStyle(std::uint32_t style);

// Where the default button lies in the set: bits 8-11 (MB_DEFBUTTONn), or 0 (the first
// button) when that index is beyond the set.
int DefaultButtonIndexOfStyle(std::uint32_t style);
// The button named by bits 8-11 (MB_DEFBUTTONn), or the first one when the index is
// beyond the set.
int DefaultButtonOfStyle(std::uint32_t style);

// The answer when none can be had: Cancel or No where the set has one, Abort for
// Abort/Retry/Ignore, else OK.
int SafeButtonOfStyle(std::uint32_t style);

// "OK", "Cancel", "Abort", "Retry", "Ignore", "Yes", "No", "Try Again", "Continue".
const char* ButtonLabel(int buttonId);

// "Error", "Question", "Warning", "Information", or null for a box without an icon.
const char* IconWord(std::uint32_t style);

// The text with link tags (<a ...> and </a>) removed; what they enclose stays.
std::u16string StripLinkMarkup(std::u16string_view text);

// The framed box as UTF-8 lines: caption and icon word, the text (each line behind a
// bar), and the buttons.
std::string RenderMessageBox(const char16_t* text, const char16_t* caption, std::uint32_t style);

// The button an answer names: a button's label or a prefix that only one button of the
// set starts with, without regard to case or surrounding blanks ("ok", "c", "try again",
// "tryagain"). An empty answer takes the default button. 0 when the answer names none.
int ParseMessageBoxAnswer(std::string_view answer, std::uint32_t style);

// The prompt shown on a terminal, for example "Answer (ok/cancel) [ok]: ".
std::string MessageBoxPrompt(std::uint32_t style);

}  // namespace nimbrova
