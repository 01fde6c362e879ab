// The drive commands: mount, unmount one drive, unmount by path, unmount all.
#pragma once

#include <cstdint>

namespace nimbrova {

// The text after "-m:" or "-u:": empty (first free drive), a number 0-9 (0 counts as 1)
// or a drive letter. True when understood and driveIndex set; false leaves it unchanged.
bool ParseDriveDesignation(const char16_t* designation, std::int32_t* driveIndex);

// Mount (mount true) or unmount; driveIndex -1 when no drive was named; imagePath null
// when none was given. Returns 0 when the path test stopped it, else 1.
int RunDriveCommand(bool mount, std::int32_t driveIndex, const char16_t* imagePath);

}  // namespace nimbrova
