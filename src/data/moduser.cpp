// Writing MODUSER.DAT: the text, then a temporary file in the same folder, flushed to the disk and
// renamed over the old one.
#include "data/moduser.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <stdexcept>

namespace karvel::bbs {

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
    const std::filesystem::path temporary = folder / fmt::format(".{}.{}", moduserFileName, ::getpid());
    const auto fail = [&](const char* doing) {
        const int error = errno;
        ::unlink(temporary.c_str());
        throw std::runtime_error(
            fmt::format("{}: cannot {}: {}", file.string(), doing, std::strerror(error)));
    };
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) fail("write it");
    const std::string text = moduserText(net);
    std::string_view left = text;
    while (!left.empty()) {
        const ssize_t n = ::write(fd, left.data(), left.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ::close(fd);
            fail("write it");
        }
        left.remove_prefix(static_cast<std::size_t>(n));
    }
    if (::fsync(fd) != 0) {
        ::close(fd);
        fail("write it");
    }
    if (::close(fd) != 0) fail("write it");
    if (::rename(temporary.c_str(), file.c_str()) != 0) fail("replace it");
}

}  // namespace karvel::bbs
