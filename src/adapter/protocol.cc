// The wire records are checked at compile time in protocol.h.
#include "adapter/protocol.h"
