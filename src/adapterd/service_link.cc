/*
 * Finds a running adapter by walking the system root's DOS device names in sorted order and
 * opening the first "Scsi" name whose target begins with the adapter prefix and which answers a
 * ping. ExchangeRequest fills a request's control header and sends it through DeviceIoControl. The
 * short form hands the answer back in the request buffer, cut to the bytes returned.
 */
#include "adapterd/service_link.h"

#include "platform/device.h"
#include "platform/posix/system_root.h"
#include "platform/system.h"
#include "protocol/protocol.h"

#include <algorithm>
#include <string>

namespace nimbrova::adapterd {

namespace {

constexpr char16_t kAdapterTargetPrefix[] = u"\\Device\\Scsi\\nimbrova";

}  // namespace

os::Handle OpenServiceAdapter() {
  std::vector<std::u16string> names;
  if (!os::ListDosDevices(&names)) return os::kInvalidHandle;
  // Sorting fixes which adapter wins when several names qualify.
  std::sort(names.begin(), names.end());
  for (const std::u16string& name : names) {
    std::u16string target;
    if (!name.starts_with(u"Scsi") || !os::ReadDosDeviceTarget(name, &target)) continue;
    if (!target.starts_with(kAdapterTargetPrefix)) continue;
    const std::u16string path = u"\\\\.\\" + name;
    const os::Handle adapter =
        os::CreateFileW(path.c_str(), os::kGenericRead, os::kFileShareRead | os::kFileShareWrite, os::kOpenExisting);
    if (adapter == os::kInvalidHandle) continue;
    std::vector<std::uint8_t> ping(kPingLength);
    // The ping only proves the device answers; on failure the handle is closed and the next name
    // is tried.
    if (ExchangeRequest(adapter, &ping, kPingLength, kFunctionPing, 0)) return adapter;
    os::CloseHandle(adapter);
  }
  return os::kInvalidHandle;
}

bool ExchangeRequest(os::Handle adapter, std::vector<std::uint8_t>* request, std::uint32_t outLength,
                     std::uint32_t function, std::uint32_t parameter, std::vector<std::uint8_t>* answer,
                     std::uint32_t* returned) {
  const auto inLength = static_cast<std::uint32_t>(request->size());
  FillControlHeader(request->data(), inLength, function, parameter);
  // The buffer only grows, so repeated reads reuse its memory.
  if (answer->size() < outLength) answer->resize(outLength);
  *returned = 0;
  return os::DeviceIoControl(adapter, kControlIoctl, request->data(), inLength, answer->data(), outLength, returned);
}

bool ExchangeRequest(os::Handle adapter, std::vector<std::uint8_t>* request, std::uint32_t outLength,
                     std::uint32_t function, std::uint32_t parameter) {
  std::vector<std::uint8_t> answer;
  std::uint32_t returned = 0;
  // The answer buffer is at least as large as the request, so a 16-byte request with outLength 0
  // still gets 16 bytes.
  const bool ok = ExchangeRequest(adapter, request, std::max(outLength, static_cast<std::uint32_t>(request->size())),
                                  function, parameter, &answer, &returned);
  // The error is saved so the caller sees DeviceIoControl's error even after the buffer work
  // below.
  const std::uint32_t error = os::GetLastError();
  // A returned count above the buffer's size is clamped.
  answer.resize(std::min<std::size_t>(returned, answer.size()));
  *request = std::move(answer);
  os::SetLastError(error);
  return ok;
}

}  // namespace nimbrova::adapterd
