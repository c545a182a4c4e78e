// The safe write: the folder opened once and every step taken relative to it, so the folder
// cannot be swapped between the check and the rename; the temporary name drawn at random and
// made exclusively, so nothing already there (a planted link least of all) is opened.
#include "data/safe_write.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include <fmt/format.h>

namespace karvel::host {

namespace {

struct Descriptor {
    int fd = -1;
    explicit Descriptor(int f) : fd(f) {}
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor() {
        if (fd >= 0) ::close(fd);
    }
};

std::string randomPart() {
    unsigned char raw[8];
    std::size_t got = 0;
    while (got < sizeof raw) {
        const ssize_t n = ::getrandom(raw + got, sizeof raw - got, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0)
            throw SafeWriteError(
                fmt::format("no random numbers for a temporary name: {}", std::strerror(errno)));
        got += static_cast<std::size_t>(n);
    }
    std::string text;
    for (unsigned char c : raw) text += fmt::format("{:02x}", c);
    return text;
}

bool writeAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// Renames without replacing: renameat2 where the file system has it, else a hard link, which
// fails just the same when the name is taken.
int renameNoReplace(int dir, const std::string& from, const std::string& to) {
    if (::renameat2(dir, from.c_str(), dir, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS) return -1;
    if (::linkat(dir, from.c_str(), dir, to.c_str(), 0) != 0) return -1;
    ::unlinkat(dir, from.c_str(), 0);
    return 0;
}

}  // namespace

void writeFileSafely(const std::filesystem::path& target, std::string_view bytes, SafeWriteOptions options) {
    const std::string name = target.filename().string();
    if (name.empty() || name == "." || name == "..")
        throw SafeWriteError(fmt::format("{}: is not a file name", target.string()));
    const std::filesystem::path folder = target.has_parent_path() ? target.parent_path() : ".";

    const Descriptor dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.fd < 0)
        throw SafeWriteError(fmt::format("{}: cannot write it: its folder cannot be opened: {}",
                                         target.string(), std::strerror(errno)));
    struct stat info {};
    if (::fstat(dir.fd, &info) != 0)
        throw SafeWriteError(fmt::format("{}: cannot be read: {}", folder.string(), std::strerror(errno)));
    // Anyone may rename or remove files in such a folder, so what is written there could be
    // swapped for a link between our steps, or ours taken over.
    if ((info.st_mode & S_IWOTH) != 0 && (info.st_mode & S_ISVTX) == 0)
        throw SafeWriteError(fmt::format(
            "{}: the folder is writable by every user and has no sticky bit (mode {:04o}), so {} will not "
            "be written there: \"chmod o-w\" or \"chmod +t\" it, or write elsewhere",
            folder.string(), static_cast<unsigned>(info.st_mode & 07777), name));

    // A short prefix of the name, so the temporary one stays within the file system's limit.
    const std::string stem = "." + name.substr(0, 200) + ".";
    std::string temporary;
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        temporary = stem + randomPart();
        fd = ::openat(dir.fd, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                      options.mode);
        if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0)
        throw SafeWriteError(fmt::format("{}: cannot write it: no temporary file can be made beside it: {}",
                                         target.string(), std::strerror(errno)));
    const Descriptor file(fd);
    const auto fail = [&](const char* doing) {
        const int error = errno;
        ::unlinkat(dir.fd, temporary.c_str(), 0);
        throw SafeWriteError(fmt::format("{}: cannot {}: {}", target.string(), doing, std::strerror(error)));
    };
    if (options.exactMode && ::fchmod(file.fd, options.mode) != 0) fail("set its mode");
    if (!writeAll(file.fd, bytes) || ::fsync(file.fd) != 0) fail("write it");

    if (options.keepExisting) {
        if (renameNoReplace(dir.fd, temporary, name) != 0) {
            const int error = errno;
            ::unlinkat(dir.fd, temporary.c_str(), 0);
            if (error == EEXIST)
                throw SafeWriteExists(
                    fmt::format("{}: is there already; it is left as it is", target.string()));
            errno = error;
            fail("put it in place");
        }
    } else if (::renameat(dir.fd, temporary.c_str(), dir.fd, name.c_str()) != 0) {
        fail("replace it");
    }
    // The rename itself reaches the disk with the folder's entry.
    ::fsync(dir.fd);
}

}  // namespace karvel::host
