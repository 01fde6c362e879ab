// The list command (-l): one line per virtual drive with its letter and image.
#pragma once

namespace nimbrova {

void ListDrives();

}  // namespace nimbrova
