// Hands left open by a visit that died with its process (a node killed, the power gone): their
// stakes stay taken, and each is marked forfeited, with its log line, by the next host to start
// on the data folder, once no live visit holds the hand's node.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

#include "data/account_store.h"
#include "data/host_log.h"

namespace karvel::host {

// Forfeits every open hand whose node no live visit holds (its node claim can be taken now), and
// those of `ownNode`, which the calling visit holds itself. Returns how many it forfeited. Throws
// StoreError, or std::runtime_error when a node's lock file cannot be opened.
int forfeitAbandonedHands(AccountStore& store, HostLog& log, const std::filesystem::path& dataDir,
                          std::optional<std::uint16_t> ownNode = std::nullopt);

}  // namespace karvel::host
