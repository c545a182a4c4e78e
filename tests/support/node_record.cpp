// nodeRecord and recordOf: the host's own read of a record, whole or not at all, and a record laid
// out as the game writes it.
#include "support/node_record.h"

#include "data/node_record.h"
#include "host/node_file.h"

namespace karvel::test {

std::optional<std::string> nodeRecord(const std::filesystem::path& folder, int node) {
    auto record = host::readNodeRecord(folder / nodeActivityFileName, static_cast<std::uint16_t>(node));
    if (!record || record->size() < static_cast<std::size_t>(nodeRecordSize)) return std::nullopt;
    return record;
}

std::string recordOf(const std::string& text) {
    std::string record = text.substr(0, nodeRecordSize - 1);
    record.resize(nodeRecordSize, '\0');
    return record;
}

}  // namespace karvel::test
