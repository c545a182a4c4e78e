// Writing MODUSER.DAT: the text, then the safe write (a fresh temporary file in the same folder,
// flushed to the disk and renamed over the old one).
#include "data/moduser.h"

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <stdexcept>

#include "data/safe_write.h"

namespace karvel::host {

namespace {

// The BBS reads each adjustment into an int.
std::int64_t asInt(std::int64_t value) {
    return std::clamp<std::int64_t>(value, std::numeric_limits<std::int32_t>::min() + 1,
                                    std::numeric_limits<std::int32_t>::max());
}

}  // namespace

VisitNet visitNet(const UserAccount& now, const UserAccount& atStart, std::int64_t minutesOnline) {
    const std::int64_t minutesAdded = static_cast<std::int64_t>(now.timeCounter) - atStart.timeCounter;
    const std::int64_t kbAdded = static_cast<std::int64_t>(now.kbCounter) - atStart.kbCounter;
    return {.minutes = -(minutesAdded - minutesOnline), .kb = -kbAdded};
}

std::string moduserText(const VisitNet& net) {
    return fmt::format("{}\n\n\n\n\n\n\n\n{}\n", asInt(net.kb * 1024), asInt(net.minutes));
}

void writeModuser(const std::filesystem::path& folder, const VisitNet& net) {
    const std::filesystem::path file = folder / moduserFileName;
    try {
        writeFileSafely(file, moduserText(net));
    } catch (const SafeWriteError& e) {
        throw std::runtime_error(e.what());
    }
}

}  // namespace karvel::host
