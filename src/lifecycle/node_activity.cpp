// The node activity record in TAVREN.ON, shared by every node of the system: each node writes only
// its own 31 bytes and never truncates the file, so the other nodes' records survive every write.
// Failures are silent by design; the visit goes on as if the record had been written.
#include "lifecycle/node_activity.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "host/host_services.h"

namespace karvel {

char os2Title[os2TitleLength + 1] = {};

namespace {

constexpr int writeAttempts = 10;

// Closes the descriptor on every way out of an attempt.
class Descriptor {
  public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }

  private:
    int fd_;
};

bool writeAll(int fd, const void* data, std::size_t size) {
    const auto* bytes = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = ::write(fd, bytes, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

bool fillWithEmptyRecords(int fd, int nodeCount) {
    if (nodeCount <= 0) return true;
    const std::vector<char> zeros(static_cast<std::size_t>(nodeCount) * nodeRecordSize, '\0');
    return writeAll(fd, zeros.data(), zeros.size());
}

// Creates the file with nodeCount empty records. Another node may be creating it at the same
// moment, and a half-filled file must never be seen by a node that then writes its record into
// it, or the creator's zeros would wipe that record. So the file is filled under a temporary name
// and linked into place, which fails harmlessly when another node was first. False only when the
// file could not be created at all.
bool createNodeFile(const std::string& name, int nodeCount) {
    // Named after this process: one node is one process, and a leftover of a dead process that had
    // the same id is ours to replace.
    const std::string temporary = name + "." + std::to_string(::getpid()) + ".new";
    ::unlink(temporary.c_str());
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
    if (fd >= 0) {
        bool filled;
        {
            Descriptor file(fd);
            filled = fillWithEmptyRecords(fd, nodeCount);
        }
        const int linked = filled ? ::link(temporary.c_str(), name.c_str()) : -1;
        const int linkError = errno;
        ::unlink(temporary.c_str());
        if (!filled) return false;
        if (linked == 0 || linkError == EEXIST) return true;
        // A file system without hard links: create in place, still never over another's file.
    }
    Descriptor file(::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666));
    if (!file.valid()) return errno == EEXIST;
    return fillWithEmptyRecords(file.get(), nodeCount);
}

bool fileExists(const std::string& name) {
    struct stat info;
    return ::stat(name.c_str(), &info) == 0;
}

}  // namespace

int writeNodeActivity(const char* text) {
    const std::string name = systemPath() + nodeActivityFileName;
    if (isOs2() == 1 && std::getenv("OS2DOING") != nullptr) setOs2Title(text);

    std::array<char, nodeRecordSize> record{};
    std::strncpy(record.data(), text, nodeRecordSize - 1);
    const off_t offset = (static_cast<off_t>(nodeNumber()) - 1) * nodeRecordSize;
    const int nodeCount = hostConfig().nodeCount;

    // No pause between attempts: another node's write lasts only a moment.
    for (int attempt = 0; attempt < writeAttempts; ++attempt) {
        if (!fileExists(name) && !createNodeFile(name, nodeCount)) return 0;
        Descriptor file(::open(name.c_str(), O_RDWR));
        if (!file.valid()) continue;
        if (::lseek(file.get(), offset, SEEK_SET) != offset) continue;
        if (::write(file.get(), record.data(), record.size()) == static_cast<ssize_t>(record.size()))
            return 1;
    }
    return 0;
}

// The registers come back as they went in unless a handler changes them, as on a PC: a host with
// no such interrupt must read as "not OS/2", never as a present one.
int isOs2() {
    RegisterBlock in;
    in.ax = 0x4010;
    RegisterBlock out = in;
    softwareInterrupt(0x2F, in, out);
    return out.ax == 0x4010 ? 0 : 1;
}

// We have no segment registers to point ES:DI at the title: it stays in os2Title for the host to
// read, and DI carries its length instead of its offset.
void setOs2Title(const char* text) {
    const std::size_t length = ::strnlen(text, os2TitleLength);
    std::memcpy(os2Title, text, length);
    os2Title[length] = '\0';
    RegisterBlock in;
    in.ax = 0x6400;
    in.bx = 0x0000;
    in.cx = 0x636C;
    in.dx = 0x0001;
    in.di = static_cast<std::uint16_t>(length);
    RegisterBlock out;
    softwareInterrupt(0x21, in, out);
}

}  // namespace karvel
