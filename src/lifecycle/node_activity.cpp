// The node activity record in TAVREN.ON, shared by every node of the system: each node writes only
// its own 31 bytes and never truncates the file, so the other nodes' records survive every write.
// Failures are silent by design; the visit goes on as if the record had been written. The file's
// name, layout and creation are the ones every host uses (host/node_file.h).
#include "lifecycle/node_activity.h"

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <string>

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
    const off_t offset = nodeRecordOffset(nodeNumber());
    const int nodeCount = hostConfig().nodeCount;

    // No pause between attempts: another node's write lasts only a moment.
    for (int attempt = 0; attempt < writeAttempts; ++attempt) {
        if (!fileExists(name) && !createNodeFile(name.c_str(), nodeCount)) return 0;
        Descriptor file(openNodeFile(name.c_str()));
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
