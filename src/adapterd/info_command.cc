#include "adapterd/info_command.h"

#include "adapterd/service_link.h"
#include "common/bytes.h"
#include "platform/posix/system_root.h"
#include "platform/system.h"
#include "protocol/protocol.h"

#include <vector>

namespace nimbrova::adapterd {

InfoResult ReadDiscInfo(std::uint32_t driveIndex, std::string* json) {
  const os::Handle adapter = OpenServiceAdapter();
  if (adapter == os::kInvalidHandle) return InfoResult::kNoAdapter;
  std::uint32_t room = 64 * 1024;
  InfoResult result = InfoResult::kNoDisc;
  // Twice at most: the first answer may say how much room the information needs.
  for (int attempt = 0; attempt < 2; ++attempt) {
    std::vector<std::uint8_t> request(sizeof(ControlHeader) + room);
    const auto length = static_cast<std::uint32_t>(request.size());
    const bool sent = ExchangeRequest(adapter, &request, length, kFunctionGetDiscInfo, driveIndex);
    const std::uint32_t needed =
        request.size() >= sizeof(ControlHeader) ? LoadLE32(request.data() + offsetof(ControlHeader, parameter)) : 0;
    if (sent && needed <= room && request.size() >= sizeof(ControlHeader) + needed) {
      json->assign(reinterpret_cast<const char*>(request.data() + sizeof(ControlHeader)), needed);
      result = InfoResult::kOk;
      break;
    }
    // The length the adapter asks for is taken only when one frame can carry it.
    if (sent || os::GetLastError() != os::kErrorInsufficientBuffer || needed <= room ||
        needed > os::kMaxFrameData - sizeof(ControlHeader)) {
      break;
    }
    room = needed;
  }
  os::CloseHandle(adapter);
  return result;
}

}  // namespace nimbrova::adapterd
