// The scan's progress on Windows. The dialog (SeekProgressMessage, SeekProgressLine and
// PlaceSeekProgressWindow give its texts and place) is not built yet: the scan runs
// unseen and cannot be cancelled.
#include "ui/seek_progress.h"

namespace nimbrova {

void ShowSeekProgress(SeekScanProgress* /*progress*/) {}

void CloseSeekProgress(SeekScanProgress* /*progress*/) {}

}  // namespace nimbrova
