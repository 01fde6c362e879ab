#include "adapterd/info_command.h"

#include "adapter/link.h"
#include "adapter/protocol.h"
#include "adapterd/adapter.h"
#include "common/bytes.h"
#include "platform/posix/system_root.h"
#include "platform/system.h"

#include <vector>

namespace nimbrova::adapterd {

InfoResult ReadDiscInfo(std::uint32_t driveIndex, std::string* json) {
  const os::Handle adapter = FindAdapter();
  if (adapter == os::kInvalidHandle) return InfoResult::kNoAdapter;
  std::uint32_t room = 64 * 1024;
  InfoResult result = InfoResult::kNoDisc;
  // Twice at most: the first answer may say how much room the information needs.
  for (int attempt = 0; attempt < 2; ++attempt) {
    std::vector<std::uint8_t> request(sizeof(ControlHeader) + room);
    const bool sent = SendControlRequest(adapter, request.data(), static_cast<std::uint32_t>(request.size()),
                                         kFunctionGetDiscInfo, driveIndex);
    const std::uint32_t length = LoadLE32(request.data() + offsetof(ControlHeader, parameter));
    if (sent && length <= room) {
      json->assign(reinterpret_cast<const char*>(request.data() + sizeof(ControlHeader)), length);
      result = InfoResult::kOk;
      break;
    }
    // The length the adapter asks for is taken only when one frame can carry it.
    if (sent || os::GetLastError() != os::kErrorInsufficientBuffer || length <= room ||
        length > os::kMaxFrameData - sizeof(ControlHeader)) {
      break;
    }
    room = length;
  }
  os::CloseHandle(adapter);
  return result;
}

}  // namespace nimbrova::adapterd
