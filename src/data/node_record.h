// Reading and emptying node records in the node activity file, as a host does: what a node's
// record says, the records that hold anything, and emptying one when a visit ended without the
// game's own way out (a lost line, a killed node, an ending signal). The file's name, layout and
// creation are host/node_file.h's.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace karvel::host {

// The bytes of node `node`'s record in `file` as far as the file holds them (nodeRecordSize, fewer
// for a record cut short by the file's end, none past it); nothing when the file cannot be read.
std::optional<std::string> readNodeRecord(const std::filesystem::path& file, std::uint16_t node);

// Writes 31 zero bytes over node `node`'s record in `file` when the record holds anything; true
// when it held something and was emptied. A record past the end of the file is left absent, and the
// other nodes' records are left alone. Async-signal-safe (open, pread, pwrite and close only), so a
// signal handler may call it with a path it prepared beforehand.
bool emptyNodeRecord(const char* file, std::uint16_t node) noexcept;

// The numbers of the nodes whose record in `file` holds anything, lowest first, read in one pass
// (nothing when the file is missing). A number past 65535 is not a node's and is left out.
std::vector<std::uint16_t> nodesWithRecords(const std::filesystem::path& file);

}  // namespace karvel::host
