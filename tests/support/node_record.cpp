// nodeRecord and recordOf: one read at the record's offset, the same layout the game writes.
#include "support/node_record.h"

#include <fstream>

#include "host/node_file.h"

namespace karvel::test {

std::optional<std::string> nodeRecord(const std::filesystem::path& folder, int node) {
    std::ifstream file(folder / nodeActivityFileName, std::ios::binary);
    if (!file) return std::nullopt;
    std::string bytes(nodeRecordSize, '\0');
    file.seekg(static_cast<std::streamoff>(node - 1) * nodeRecordSize);
    if (!file.read(bytes.data(), nodeRecordSize)) return std::nullopt;
    return bytes;
}

std::string recordOf(const std::string& text) {
    std::string record = text.substr(0, nodeRecordSize - 1);
    record.resize(nodeRecordSize, '\0');
    return record;
}

}  // namespace karvel::test
