// Writing the forfeit and void lines, in the settlement line's words (host/vocabulary.h).
#include "data/hand_text.h"

#include <fmt/format.h>

namespace karvel::host {

std::string forfeitText(WagerKind kind, std::int32_t stake) {
    return fmt::format("Karvel {} : hand not finished, stake of {} {} forfeited", versionText, stake,
                       unitName(kind));
}

std::string voidText(WagerKind kind, std::int32_t stake) {
    return fmt::format("Karvel {} : hand cut short by the system's stop, stake of {} {} given back",
                       versionText, stake, unitName(kind));
}

}  // namespace karvel::host
