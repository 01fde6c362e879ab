#include "adapterd/info_command.h"

#include "common/bytes.h"
#include "platform/device.h"
#include "platform/file.h"
#include "platform/posix/system_root.h"
#include "platform/system.h"
#include "protocol/protocol.h"

#include <string>
#include <vector>

namespace nimbrova::adapterd {

namespace {

constexpr char16_t kAdapterTargetPrefix[] = u"\\Device\\Scsi\\nimbrova";

bool Exchange(os::Handle device, std::vector<std::uint8_t>* request, std::uint32_t function,
              std::uint32_t parameter) {
  const auto length = static_cast<std::uint32_t>(request->size());
  FillControlHeader(request->data(), length, function, parameter);
  std::uint32_t returned = 0;
  return os::DeviceIoControl(device, kControlIoctl, request->data(), length, request->data(), length, &returned);
}

// The adapter of this system root: the first SCSI port name that leads to one of our
// adapters and answers Ping.
os::Handle OpenServiceAdapter() {
  std::vector<std::u16string> names;
  if (!os::ListDosDevices(&names)) return os::kInvalidHandle;
  for (const std::u16string& name : names) {
    std::u16string target;
    if (!name.starts_with(u"Scsi") || !os::ReadDosDeviceTarget(name, &target)) continue;
    if (!target.starts_with(kAdapterTargetPrefix)) continue;
    const std::u16string path = u"\\\\.\\" + name;
    const os::Handle adapter =
        os::CreateFileW(path.c_str(), os::kGenericRead, os::kFileShareRead | os::kFileShareWrite, os::kOpenExisting);
    if (adapter == os::kInvalidHandle) continue;
    std::vector<std::uint8_t> ping(kPingLength);
    if (Exchange(adapter, &ping, kFunctionPing, 0)) return adapter;
    os::CloseHandle(adapter);
  }
  return os::kInvalidHandle;
}

}  // namespace

InfoResult ReadDiscInfo(std::uint32_t driveIndex, std::string* json) {
  const os::Handle adapter = OpenServiceAdapter();
  if (adapter == os::kInvalidHandle) return InfoResult::kNoAdapter;
  std::uint32_t room = 64 * 1024;
  InfoResult result = InfoResult::kNoDisc;
  // Twice at most: the first answer may say how much room the information needs.
  for (int attempt = 0; attempt < 2; ++attempt) {
    std::vector<std::uint8_t> request(sizeof(ControlHeader) + room);
    const bool sent = Exchange(adapter, &request, kFunctionGetDiscInfo, driveIndex);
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
