// Fuzz target: karvel.toml as a system operator might write it. The reader either returns a
// configuration that passed its checks or throws ConfigError naming the file; anything else it
// throws, or a crash, is a fault.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "data/config.h"
#include "support/fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    try {
        const karvel::host::Config config = karvel::host::parseConfig(text, "karvel.toml");
        KARVEL_FUZZ_CHECK(config.listenPort >= 1);
        KARVEL_FUZZ_CHECK(config.nodeCount >= 1);
    } catch (const karvel::host::ConfigError& error) {
        KARVEL_FUZZ_CHECK(std::string_view(error.what()).starts_with("karvel.toml:"));
    }
    return 0;
}
