// One node's record of a node activity file (TAVREN.ON) as the file holds it now, for tests that
// check what the game or a host left there.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace karvel::test {

// The nodeRecordSize bytes of node `node` (1-based) in the TAVREN.ON of `folder`; nothing when the
// file is missing or too short to hold that record.
std::optional<std::string> nodeRecord(const std::filesystem::path& folder, int node = 1);

// A record as the game writes it: at most nodeRecordSize - 1 bytes of the text, NUL-padded.
std::string recordOf(const std::string& text);

}  // namespace karvel::test
