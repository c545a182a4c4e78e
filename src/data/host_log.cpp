// Host log lines and their one-write appending.
#include "data/host_log.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <stdexcept>

#include "host/cp437.h"

namespace karvel::host {

// The upper half goes through cp437ToUnicode, so one byte in can become several bytes out. The
// unsigned cast keeps bytes from 0x80 up from turning into negative table indexes where char is
// signed.
std::string operatorText(std::string_view cp437) {
    std::string out;
    for (char c : cp437) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F)
            out += ' ';
        else if (byte < 0x80)
            out += c;
        else
            appendUtf8(out, cp437ToUnicode[byte]);
    }
    return out;
}

// Decodes one character at a time and looks it up backwards in the table operatorText reads
// forwards. Every failure returns the whole of typed, never a half-converted name.
std::string nameFromOperator(std::string_view typed) {
    std::string out;
    std::size_t i = 0;
    while (i < typed.size()) {
        const auto lead = static_cast<unsigned char>(typed[i]);
        if (lead < 0x80) {
            out += static_cast<char>(lead);
            ++i;
            continue;
        }
        // A lead byte 110xxxxx starts two bytes and 1110xxxx three. Anything else, a stray
        // continuation byte or a four-byte form included, gives 0 and ends the conversion.
        const std::size_t length = (lead & 0xE0) == 0xC0 ? 2 : (lead & 0xF0) == 0xE0 ? 3 : 0;
        if (length == 0 || i + length > typed.size()) return std::string(typed);
        // For ü, bytes C3 BC: 0x03 is kept from the lead, then 0x03 << 6 | 0x3C gives 0xFC, which
        // the table holds at 0x81.
        char32_t point = lead & (length == 2 ? 0x1F : 0x0F);
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(typed[i + k]);
            if ((next & 0xC0) != 0x80) return std::string(typed);
            point = (point << 6) | (next & 0x3F);
        }
        // Only the upper half is searched, since ASCII was copied above; reaching 0x100 means no
        // match.
        int byte = 0x80;
        while (byte < 0x100 && cp437ToUnicode[byte] != point) ++byte;
        if (byte == 0x100) return std::string(typed);
        out += static_cast<char>(byte);
        i += length;
    }
    return out;
}

std::string loggedValue(std::string_view value, std::size_t limit) {
    if (value.size() <= limit) return std::string(value);
    return fmt::format("{}...({} bytes)", value.substr(0, limit), value.size());
}

std::string formatLogLine(const std::tm& when, std::uint16_t node, std::string_view caller,
                          std::string_view text) {
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &when);
    // Values are cut before conversion, so the limits count CP437 bytes and no UTF-8 sequence is
    // split; the finished line can be longer.
    return fmt::format("{}  node {}  {}  {}\n", stamp, node,
                       operatorText(loggedValue(caller, maxLoggedCaller)),
                       operatorText(loggedValue(text, maxLoggedText)));
}

namespace {

// The log opened for appending; a new one is readable by this user only, whatever the umask: it
// names the callers. -1 with errno when it cannot be opened.
int openForAppending(const std::filesystem::path& file) {
    // O_EXCL makes this open succeed only for a new file, so fchmod never changes the mode of an
    // existing log.
    int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_APPEND | O_CLOEXEC, 0600);
    if (fd >= 0)
        (void)::fchmod(fd, 0600);
    else if (errno == EEXIST)
        fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    return fd;
}

}  // namespace

HostLog::HostLog(const std::filesystem::path& file) : file_(file) {
    const int fd = openForAppending(file);
    if (fd < 0)
        throw std::runtime_error(
            fmt::format("{}: cannot be opened: {}", file.string(), std::strerror(errno)));
    ::close(fd);
}

void HostLog::write(std::uint16_t node, std::string_view caller, std::string_view text) {
    const int fd = openForAppending(file_);
    if (fd < 0) return;
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    const std::string line = formatLogLine(local, node, caller, text);
    // O_APPEND with the whole line in one write keeps lines of several nodes from interleaving.
    std::size_t done = 0;
    // A short write resumes at done and EINTR retries; any other failure drops the rest of the
    // line.
    while (done < line.size()) {
        const ssize_t n = ::write(fd, line.data() + done, line.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
    ::close(fd);
}

}  // namespace karvel::host
