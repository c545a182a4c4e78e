// Online marks as flock()ed files: the kernel lets go of them however the process ends.
#include "data/online_mark.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <stdexcept>
#include <string>

namespace karvel::host {

namespace {

std::string lower(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

}  // namespace

std::optional<OnlineMarker> OnlineMarker::claim(const std::filesystem::path& folder, std::string_view name) {
    std::error_code ignored;
    std::filesystem::create_directories(folder, ignored);
    // Hex of the lower-cased name: one file per account whatever characters the name holds.
    std::string file;
    for (unsigned char c : lower(name)) file += fmt::format("{:02x}", c);
    const auto path = folder / (file + ".online");
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) throw std::runtime_error(fmt::format("{}: cannot open the online mark", path.string()));
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return std::nullopt;
    }
    return OnlineMarker(fd);
}

OnlineMarker::~OnlineMarker() {
    if (fd_ >= 0) ::close(fd_);
}

}  // namespace karvel::host
