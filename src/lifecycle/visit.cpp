// The visit's shared values and leaveGame.
#include "lifecycle/visit.h"

#include "host/host_services.h"
#include "lifecycle/node_activity.h"

namespace karvel {

std::int32_t maximumWageMin = 10;
std::int32_t maximumWageKb = 1000;
std::int16_t operatingSystem = 1;

void leaveGame() {
    writeNodeActivity("");
    hostCheckpoint();
    returnToHost();
}

}  // namespace karvel
