// The program's entry logic: the banner and usage text, the start-up checks and the walk
// over the switches, left to right.
#pragma once

#include "cli/operations.h"

namespace nimbrova {

inline constexpr char kProgramVersion[] = "2.2.2";
inline constexpr char kBuildDate[] = "2025-05-27";

// Prints the banner (title, notice, empty line) and the usage text.
void PrintBannerAndUsage();

// argv holds argc UTF-16 arguments, the program name first. Returns the process exit
// code, which is 0 whatever happened: results are reported in text and windows.
int RunCommandLine(int argc, const char16_t* const* argv, CommandOperations& ops);

}  // namespace nimbrova
