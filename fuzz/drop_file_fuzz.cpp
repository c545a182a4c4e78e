// Fuzz target: a drop file as a BBS (or anyone who can write to its folder) might leave it. The
// first byte picks the format, the rest is the file. The parser either gives a caller whose fields
// passed their checks or names the line at fault; a crash, a throw or a field out of range is a
// fault.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <variant>

#include "codec/drop_file.h"
#include "support/fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace karvel::host;
    if (size == 0) return 0;
    static constexpr DropFormat formats[] = {DropFormat::Door32, DropFormat::DoorSys, DropFormat::DorInfo,
                                             DropFormat::ChainTxt};
    const DropFormat format = formats[data[0] % 4];
    const std::string_view content(reinterpret_cast<const char*>(data) + 1, size - 1);
    const auto parsed = parseDropFile(format, content);
    if (const auto* error = std::get_if<DropFileError>(&parsed)) {
        KARVEL_FUZZ_CHECK(error->line >= 1);
        KARVEL_FUZZ_CHECK(!error->what.empty());
        return 0;
    }
    const DropFile& drop = std::get<DropFile>(parsed);
    KARVEL_FUZZ_CHECK(!drop.callerName().empty());
    KARVEL_FUZZ_CHECK(drop.secondsLeft >= 0);
    KARVEL_FUZZ_CHECK(!drop.node || (*drop.node >= 1 && *drop.node <= 65535));
    return 0;
}
