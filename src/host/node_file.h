// The node activity file, one for all the nodes of a system: its name in the system folder, the
// size and place of each node's record, and its creation and opening, shared by the game's writer
// and every host so that the file is made one way, whichever of them comes first.
#pragma once

#include <sys/types.h>

#include <cstdint>

namespace karvel {

inline constexpr const char* nodeActivityFileName = "TAVREN.ON";
inline constexpr int nodeRecordSize = 31;

// The file's mode, set as given whatever the umask. Every node and every host of a system runs as
// the one system user (a server's own user, or the BBS's for a door), and so do the BBS programs
// that read it, so the owner's read and write is all any of them needs. Others may not write it: any
// local account could then blank or forge the record of every node, which is what the system shows
// as who is on. Nor read it: it sits in the data folder, this user's only, beside the store, and it
// names what each caller is doing.
inline constexpr mode_t nodeFileMode = 0600;

// Where node `node`'s record begins; nodes count from 1.
constexpr off_t nodeRecordOffset(std::uint16_t node) {
    return (static_cast<off_t>(node) - 1) * nodeRecordSize;
}

// Creates the file at `path` with nodeCount empty records, at nodeFileMode. Another node may be
// creating it at the same moment, and a half-filled file must never be seen by a node that then
// writes its record into it, or the creator's zeros would wipe that record: so the file is filled
// under a temporary name and linked into place, which fails harmlessly when another node was first.
// True when the file is there now, made by this call or by another node's; false only when it could
// not be made at all. Leaves a file already at `path` as it is.
bool createNodeFile(const char* path, int nodeCount);

// The file opened for reading and writing one record, without creating it: a descriptor, or -1 with
// errno set. Async-signal-safe (open only), for a signal handler's emptying of its node's record.
int openNodeFile(const char* path) noexcept;

}  // namespace karvel
