// The system root: the one folder where the Linux back end keeps what Windows keeps in
// its object namespace.
//
//   dosdevices/NAME   a symbolic link whose target text is the NT device name of the DOS
//                     device NAME ("Scsi0:" -> "\Device\Scsi\nimbrova0", "D:" -> "\Device\CdRom0")
//   devices/FILE      one Unix stream socket per NT device; FILE is DeviceSocketFileName()
//   state/            records of the installed adapter (pid file, service records)
//
// The root is $NIMBROVA_ROOT when set, else /run/nimbrova for root, else
// $XDG_RUNTIME_DIR/nimbrova. A \\.\NAME handle is a connected socket of the device behind
// NAME; DeviceIoControl is one frame exchange on it (docs/adapter.md).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace nimbrova::os {

// The root folder, UTF-8 and without a trailing '/'; empty when none can be worked out
// (no $NIMBROVA_ROOT, not root and no $XDG_RUNTIME_DIR).
std::string SystemRootPath();
// $NIMBROVA_ROOT alone, without a trailing '/'; empty when it is unset or empty. Tests set
// it to stand in for the machine, so what it names stands in for machine-wide folders too.
std::string SystemRootVariable();
std::string DosDevicesPath();  // <root>/dosdevices
std::string DevicesPath();     // <root>/devices
std::string StatePath();       // <root>/state

// The file name under devices/ of an NT device name. Backslashes become '!' and every
// byte outside [A-Za-z0-9._-] (as UTF-8) becomes %XX, so "\Device\Scsi\nimbrova0" is
// "!Device!Scsi!nimbrova0" and distinct names never share a file.
std::string DeviceSocketFileName(std::u16string_view ntDeviceName);

// The NT device name that dosdevices/<name> points to. An exact name is tried first,
// then the names of the folder compared without regard to ASCII case, as Windows does.
bool ReadDosDeviceTarget(std::u16string_view name, std::u16string* target);

// The text of the symbolic link at path (UTF-8, not followed); false when path is no link
// or its text is 4 KiB or longer.
bool ReadLinkText(const std::string& path, std::string* text);

// Every DOS device name in the folder (unsorted; the order of the folder).
bool ListDosDevices(std::vector<std::u16string>* names);

// Unix stream sockets by path. Paths longer than sockaddr_un holds are reached through
// their folder (/proc/self/fd/N/NAME). Both return a descriptor (close-on-exec) or -1
// with errno set.
int ConnectUnixSocket(const std::string& path);
int ListenUnixSocket(const std::string& path, int backlog);

// The frame of one DeviceIoControl exchange (little-endian):
//   request: u32 controlCode, u32 inLength, u32 outLength, inLength bytes
//   answer:  u32 success (0 or 1), u32 error (a Windows code), u32 length, length bytes
// with length <= outLength. Both ends refuse a frame whose lengths exceed kMaxFrameData.
inline constexpr std::size_t kFrameHeaderSize = 12;
inline constexpr std::uint32_t kMaxFrameData = 16u << 20;

}  // namespace nimbrova::os
