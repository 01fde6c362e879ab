// Whole writes and reads on a stream socket (Linux), retried across signals.
#pragma once

#include <cstddef>
#include <cstdint>

namespace nimbrova::os {

// Sends all length bytes (without SIGPIPE); false with errno set.
bool SendAll(int fd, const std::uint8_t* data, std::size_t length);
// Receives exactly length bytes; false with errno set, or with errno 0 when the other end
// closed the connection first.
bool ReceiveAll(int fd, std::uint8_t* data, std::size_t length);

}  // namespace nimbrova::os
