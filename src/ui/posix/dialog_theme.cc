// Linux shows no dialogs: there is nothing to theme.
#include "ui/dialog_theme.h"

namespace nimbrova {

void ApplyDialogTheme(WindowHandle /*dialog*/) {}

}  // namespace nimbrova
