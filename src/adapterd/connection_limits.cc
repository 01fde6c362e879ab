/*
 * Computes the connection limits' decisions from plain ConnectionLoad values: how many bytes one
 * connection may read now, whether it has waited too long, and whether a new connection is
 * admitted and which open one is closed for it. No state is kept between calls.
 */
#include "adapterd/connection_limits.h"

#include <map>

namespace nimbrova::adapterd {

std::size_t ReadAllowance(std::size_t held, std::size_t totalHeld) {
  const std::size_t share = held < kSmallShare ? kSmallShare - held : 0;
  const std::size_t left = totalHeld < kMaxBufferedBytes ? kMaxBufferedBytes - totalHeld : 0;
  // Takes the larger of the two: with 1000 bytes held and the budget spent, share is kSmallShare -
  // 1000 and left is 0, so the connection may still read kSmallShare - 1000.
  return share > left ? share : left;
}

bool OutOfTime(const ConnectionLoad& connection, Clock::time_point now) {
  if (connection.mountPending || (connection.held == 0 && connection.answered)) return false;
  return now - connection.since > kProgressTimeLimit;
}

Admission Admit(std::span<const ConnectionLoad> open, uid_t user) {
  std::map<uid_t, std::size_t> perUser;
  for (const ConnectionLoad& connection : open) ++perUser[connection.user];
  const bool userFull = perUser[user] >= kMaxConnectionsPerUser;
  if (!userFull && open.size() < kMaxConnections) return Admission{true, std::nullopt};

  // Room is made at the expense of the user over its share, or of the one holding most.
  uid_t loser = user;
  if (!userFull) {
    std::size_t most = 0;
    // Ties go to the lowest uid, since the map is in uid order and only a strictly larger count
    // replaces the choice.
    for (const auto& [owner, count] : perUser) {
      if (count > most) {
        most = count;
        loser = owner;
      }
    }
  }
  std::optional<std::size_t> oldest;
  for (std::size_t i = 0; i < open.size(); ++i) {
    const ConnectionLoad& connection = open[i];
    if (connection.user != loser || connection.mountPending) continue;
    if (!oldest || connection.since < open[*oldest].since) oldest = i;
  }
  return Admission{oldest.has_value(), oldest};
}

}  // namespace nimbrova::adapterd
