// The adapter's own commands (info, read, toc) as clients of a running adapter: find it
// in the system root and exchange requests with it through platform/.
#pragma once

#include "platform/file.h"

#include <cstdint>
#include <vector>

namespace nimbrova::adapterd {

// The adapter of this system root: the first SCSI port name that leads to one of our
// adapters and answers Ping; the invalid handle when none does.
os::Handle OpenServiceAdapter();

// Frames request (whose first 16 bytes are the ControlHeader) with function and parameter
// and exchanges it; the answer, up to outLength bytes, replaces it. False with the last
// error set when the call failed; the answer's bytes are kept even then.
bool ExchangeRequest(os::Handle adapter, std::vector<std::uint8_t>* request, std::uint32_t outLength,
                     std::uint32_t function, std::uint32_t parameter);

// The same with the answer in *answer, which is grown to outLength when it is smaller and
// kept between calls, so that large reads neither allocate nor clear memory each time;
// *returned is the number of bytes answered.
bool ExchangeRequest(os::Handle adapter, std::vector<std::uint8_t>* request, std::uint32_t outLength,
                     std::uint32_t function, std::uint32_t parameter, std::vector<std::uint8_t>* answer,
                     std::uint32_t* returned);

}  // namespace nimbrova::adapterd
