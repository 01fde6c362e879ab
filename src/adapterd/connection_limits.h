// The limits that keep any local user (the sockets are open to all) from taking the
// adapter's memory, descriptors or threads: how many connections there are in all and per
// user, how many bytes they may hold together, how long one may sit without progress, and
// how many mounts may be taken at once. The decisions are pure functions of what each
// connection holds, so that they can be tested apart from the sockets.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <span>
#include <sys/types.h>

namespace nimbrova::adapterd {

using Clock = std::chrono::steady_clock;

// Connections in all. Far more than the drives' clients ever need (nimbrovacmd holds one
// or two at a time), and far below the descriptor limit of a service (1024).
inline constexpr std::size_t kMaxConnections = 256;
// Connections of one user (the uid of SO_PEERCRED): a quarter of all, so that one user
// cannot take every place.
inline constexpr std::size_t kMaxConnectionsPerUser = 64;
// Bytes of unfinished requests and unread answers all connections may hold together. A
// mount request is 692 bytes and the largest answer (the disc information) some hundreds
// of KiB; the most a frame may carry is 16 MiB.
inline constexpr std::size_t kMaxBufferedBytes = 64u << 20;
// A connection holding less than this may always read, even with the budget spent, so that
// the small requests of ordinary clients are answered throughout. Together at most
// kMaxConnections x 64 KiB = 16 MiB on top of the budget.
inline constexpr std::size_t kSmallShare = 64u << 10;
// How long a connection may wait without progress before it is closed: silent since it was
// accepted, stalled in the middle of a frame, or not reading its answers. A connection
// that has been answered and is idle between requests holds nothing but its place, as an
// open device handle does: it stays until its place is needed (Admit), so a client may
// hold its handle while it prepares a mount for as long as that takes (a FLAC scan, a
// question to the user).
inline constexpr Clock::duration kProgressTimeLimit = std::chrono::seconds(5);
// How long a Mount may take to copy the client's blocks before it is refused.
inline constexpr Clock::duration kMountTimeLimit = std::chrono::seconds(5);
// Mounts being taken at once (a worker thread each), in all and per user. A worker stuck in
// memory that never answers cannot be stopped; it keeps its place until it returns.
inline constexpr std::size_t kMaxMountWorkers = 8;
inline constexpr std::size_t kMaxMountWorkersPerUser = 2;

// What the limits look at in one open connection.
struct ConnectionLoad {
  uid_t user = 0;
  std::size_t held = 0;  // bytes of its unfinished requests and unread answers
  // When its present wait began: the accept, the start of an unfinished frame, the latest
  // bytes of an answer it took, or the answer it last got.
  Clock::time_point since{};
  bool mountPending = false;  // waiting for its Mount to be taken: not idle
  bool answered = false;      // it has had an answer since it was accepted
};

// How many bytes a connection holding `held` may read now, when all of them hold
// `totalHeld` together: its small share, or what is left of the budget.
std::size_t ReadAllowance(std::size_t held, std::size_t totalHeld);

// True when the connection has waited without progress for longer than the limit, unless
// it has been answered and holds nothing (idle between requests) or its Mount is being taken.
bool OutOfTime(const ConnectionLoad& connection, Clock::time_point now);

// What to do with a new connection of `user`, given the open ones.
struct Admission {
  bool admit = false;
  // The open connection to close first, to make room: of the same user when it has its
  // full share, else of the user who holds the most connections; the one that has waited
  // longest without progress, never one waiting for its Mount.
  std::optional<std::size_t> close;
};
Admission Admit(std::span<const ConnectionLoad> open, uid_t user);

}  // namespace nimbrova::adapterd
