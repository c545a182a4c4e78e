// The node activity file as other programs read it: exact bytes of the 31-byte records, creation,
// records of other nodes left alone, nodes racing to create the file, attempts that fail and are
// made again, and the OS/2 title.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "data/node_record.h"
#include "lifecycle/node_activity.h"
#include "support/node_record.h"
#include "support/scripted_host.h"
#include "support/shell.h"

namespace karvel::test {
namespace {

void writeFile(const std::filesystem::path& file, const std::string& bytes) {
    std::ofstream(file, std::ios::binary) << bytes;
}

std::string record(const std::string& text) {
    std::string r = text.substr(0, 30);
    r.resize(31, '\0');
    return r;
}

class NodeFile : public ::testing::Test {
  protected:
    std::filesystem::path file() const { return host.path / "TAVREN.ON"; }
    int write(const char* text) {
        int result = -1;
        host.run([&] { result = writeNodeActivity(text); });
        return result;
    }
    ScriptedHost host;
};

TEST_F(NodeFile, NewFileHoldsEmptyRecordsForEveryNodeAndThisNodesText) {
    host.config.nodeCount = 4;
    host.node = 2;
    EXPECT_EQ(write("Using Karvel 1.1"), 1);
    const std::string bytes = fileText(file());
    ASSERT_EQ(bytes.size(), 124u);
    EXPECT_EQ(bytes.substr(0, 31), std::string(31, '\0'));
    EXPECT_EQ(bytes.substr(31, 16), "Using Karvel 1.1");
    EXPECT_EQ(bytes.substr(47, 15), std::string(15, '\0'));
    EXPECT_EQ(bytes.substr(62), std::string(62, '\0'));
}

// The game makes the file as every host does: this user's only, whatever the umask it runs under.
TEST_F(NodeFile, TheGameMakesTheFileForThisUserOnly) {
    host.config.nodeCount = 2;
    const mode_t old = ::umask(0);
    const int written = write("Using Karvel 1.1");
    ::umask(old);
    EXPECT_EQ(written, 1);
    struct stat info {};
    ASSERT_EQ(::stat(file().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(NodeFile, LongTextKeepsItsFirst30CharactersAndATerminator) {
    host.config.nodeCount = 1;
    const std::string forty = "0123456789abcdefghijABCDEFGHIJ!!!!!!!!!!";
    EXPECT_EQ(write(forty.c_str()), 1);
    const std::string bytes = fileText(file());
    ASSERT_EQ(bytes.size(), 31u);
    EXPECT_EQ(bytes.substr(0, 30), forty.substr(0, 30));
    EXPECT_EQ(bytes[30], '\0');
}

TEST_F(NodeFile, EmptyTextClearsOnlyThisNodesRecord) {
    host.config.nodeCount = 3;
    host.node = 2;
    const std::string others = record("Reading mail") + record("Using Karvel 1.1") + record("Downloading");
    writeFile(file(), others + "trailing bytes of a longer file");
    EXPECT_EQ(write(""), 1);
    EXPECT_EQ(fileText(file()), record("Reading mail") + std::string(31, '\0') + record("Downloading") +
                                    "trailing bytes of a longer file");
}

TEST_F(NodeFile, ShortTextLeavesNoRestOfTheOldText) {
    host.config.nodeCount = 1;
    ASSERT_EQ(write("Using Karvel 1.1 for a while"), 1);
    ASSERT_EQ(write("Chat"), 1);
    EXPECT_EQ(fileText(file()), record("Chat"));
}

TEST_F(NodeFile, NodeAboveNodeCountGrowsTheFileWithEmptyRecords) {
    host.config.nodeCount = 2;
    host.node = 5;
    EXPECT_EQ(write("Using Karvel 1.1"), 1);
    EXPECT_EQ(fileText(file()), std::string(4 * 31, '\0') + record("Using Karvel 1.1"));
}

TEST_F(NodeFile, NodeCountZeroOrBelowCreatesAnEmptyFileFirst) {
    for (std::int16_t count : {0, -3}) {
        std::filesystem::remove(file());
        host.config.nodeCount = count;
        host.node = 3;
        EXPECT_EQ(write("x"), 1);
        EXPECT_EQ(fileText(file()), std::string(62, '\0') + record("x")) << count;
    }
}

// The highest node a system may have: its record lands at the end of a file of 32767 records, and
// the host's emptying and search for records in use find it there.
TEST_F(NodeFile, TheHighestNodesRecordLandsAtTheEndOfAFileOfEveryNode) {
    host.config.nodeCount = 32767;
    host.node = 32767;
    EXPECT_EQ(write("Using Karvel 1.1"), 1);
    EXPECT_EQ(std::filesystem::file_size(file()), 31u * 32767u);
    EXPECT_EQ(nodeRecord(host.path, 32767), recordOf("Using Karvel 1.1"));
    const std::string bytes = fileText(file());
    EXPECT_EQ(bytes.substr(31u * 32766u, 16), "Using Karvel 1.1");
    EXPECT_EQ(bytes.find_first_not_of('\0'), 31u * 32766u) << "another node's record was written";
    EXPECT_EQ(host::nodesWithRecords(file()), std::vector<std::uint16_t>{32767});
    EXPECT_TRUE(host::emptyNodeRecord(file().c_str(), 32767));
    EXPECT_EQ(nodeRecord(host.path, 32767), std::string(31, '\0'));
    EXPECT_EQ(std::filesystem::file_size(file()), 31u * 32767u);
    EXPECT_TRUE(host::nodesWithRecords(file()).empty());
}

TEST_F(NodeFile, MissingFolderFailsSilently) {
    std::filesystem::remove_all(host.path);
    EXPECT_EQ(write("Using Karvel 1.1"), 0);
    EXPECT_TRUE(host.log.empty());
    EXPECT_TRUE(host.raw.empty());
    std::filesystem::create_directory(host.path);  // for the host's own clean-up
}

TEST_F(NodeFile, FileThatCannotBeOpenedFailsAfterItsAttempts) {
    std::filesystem::create_directory(file());  // exists, but no file to write into
    EXPECT_EQ(write("Using Karvel 1.1"), 0);
    EXPECT_TRUE(std::filesystem::is_directory(file()));
    EXPECT_TRUE(host.raw.empty());
}

TEST_F(NodeFile, LeavesNoTemporaryFileBehind) {
    host.config.nodeCount = 4;
    ASSERT_EQ(write("Using Karvel 1.1"), 1);
    int entries = 0;
    for (const auto& entry : std::filesystem::directory_iterator(host.path)) {
        EXPECT_EQ(entry.path().filename(), "TAVREN.ON");
        ++entries;
    }
    EXPECT_EQ(entries, 1);
}

// What happens under the file's own name, as the kernel reports it to a watcher of the folder.
std::vector<std::uint32_t> eventsOnNodeFile(int watch) {
    std::vector<std::uint32_t> events;
    alignas(inotify_event) char buffer[8192];
    for (;;) {
        const ssize_t n = ::read(watch, buffer, sizeof buffer);
        if (n <= 0) break;
        for (ssize_t at = 0; at < n;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            if (event->len > 0 && std::string(event->name) == "TAVREN.ON") events.push_back(event->mask);
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
    }
    return events;
}

// Another node that finds the file must find it whole: the empty records are never written under
// its name, where they could land over a record that node has just written. The file appears
// complete, and the one write under its name is this node's record.
TEST_F(NodeFile, FileAppearsWithItsEmptyRecordsAlreadyInIt) {
    host.config.nodeCount = 4;
    host.node = 3;
    const int watch = ::inotify_init1(IN_NONBLOCK);
    ASSERT_GE(watch, 0);
    ASSERT_GE(::inotify_add_watch(watch, host.path.c_str(),
                                  IN_CREATE | IN_OPEN | IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_TO),
              0);
    EXPECT_EQ(write("Using Karvel 1.1"), 1);
    const auto events = eventsOnNodeFile(watch);
    ::close(watch);
    EXPECT_EQ(events, (std::vector<std::uint32_t>{IN_CREATE, IN_OPEN, IN_MODIFY, IN_CLOSE_WRITE}));
    EXPECT_EQ(fileText(file()), std::string(62, '\0') + record("Using Karvel 1.1") + std::string(31, '\0'));
}

// Nodes are separate processes sharing one folder.
class SharedFolderHost : public ScriptedHost {
  public:
    std::string folder;
    std::string systemPath() override { return folder; }
};

// A creator that fills the new file in place can wipe a record another node has just written into
// it; the window is small, so many rounds are raced.
TEST(NodeFileRace, NodesCreatingTheFileAtOnceKeepEveryRecord) {
    constexpr int nodes = 12;
    ScriptedHost owner;  // owns the shared folder
    const std::string folder = owner.path.string() + "/";
    const auto file = owner.path / "TAVREN.ON";
    for (int round = 0; round < 200; ++round) {
        std::filesystem::remove(file);
        int gate[2];
        ASSERT_EQ(::pipe(gate), 0);
        std::vector<pid_t> children;
        for (int n = 1; n <= nodes; ++n) {
            const pid_t pid = ::fork();
            ASSERT_GE(pid, 0);
            if (pid == 0) {
                ::close(gate[1]);
                char c;
                (void)::read(gate[0], &c, 1);  // all start together when the gate closes
                SharedFolderHost node;
                node.folder = folder;
                node.node = static_cast<std::uint16_t>(n);
                node.config.nodeCount = nodes;
                int ok = 0;
                const std::string text = "Node " + std::to_string(n) + " playing";
                node.run([&] { ok = writeNodeActivity(text.c_str()); });
                std::error_code ignored;
                std::filesystem::remove_all(node.path, ignored);
                ::_exit(ok == 1 ? 0 : 1);
            }
            children.push_back(pid);
        }
        ::close(gate[0]);
        ::close(gate[1]);
        for (pid_t pid : children) {
            int status = 0;
            ASSERT_EQ(::waitpid(pid, &status, 0), pid);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        }
        std::string expected;
        for (int n = 1; n <= nodes; ++n) expected += record("Node " + std::to_string(n) + " playing");
        ASSERT_EQ(fileText(file), expected) << "round " << round;
    }
}

// Holds a read lease on the node file: a writer's open then waits inside the kernel until the
// lease is given back, and this process is told (SIGIO) the moment the open starts. That is the
// seam to change the world between the writer's attempts, with nothing left to timing.
class OpenWatch {
  public:
    explicit OpenWatch(const std::filesystem::path& file) {
        sigemptyset(&signals_);
        sigaddset(&signals_, SIGIO);
        ::pthread_sigmask(SIG_BLOCK, &signals_, &before_);
        fd_ = ::open(file.c_str(), O_RDONLY);
        leased_ = fd_ >= 0 && ::fcntl(fd_, F_SETLEASE, F_RDLCK) == 0;
    }
    ~OpenWatch() {
        release();
        if (fd_ >= 0) ::close(fd_);
        const timespec now{0, 0};
        while (::sigtimedwait(&signals_, nullptr, &now) == SIGIO) {
        }
        ::pthread_sigmask(SIG_SETMASK, &before_, nullptr);
    }
    OpenWatch(const OpenWatch&) = delete;
    OpenWatch& operator=(const OpenWatch&) = delete;

    bool leased() const { return leased_; }
    int fd() const { return fd_; }
    // True once a writer has begun to open the file; false when none did within the bound.
    bool waitForOpen() {
        const timespec bound{10, 0};
        return ::sigtimedwait(&signals_, nullptr, &bound) == SIGIO;
    }
    // Lets a waiting open go on, into the file it was opening.
    void release() {
        if (leased_) ::fcntl(fd_, F_SETLEASE, F_UNLCK);
        leased_ = false;
    }

  private:
    sigset_t signals_;
    sigset_t before_;
    int fd_ = -1;
    bool leased_ = false;
};

void interrupted(int) {}

// How the writer's first attempt is made to fail once its open has started.
enum class FirstAttempt {
    OpenFails,   // the open is interrupted (EINTR)
    WriteFails,  // the open goes on into a file that refuses every write (a sealed memfd)
};

// Node 2 writes its record in a child process; its first open of the file waits on the lease, and
// `meanwhile` runs while it waits. Then the first attempt is made to fail, and the writer is left
// to its further attempts. The result is writeNodeActivity's, -1 if the writer never opened the
// file.
class FailedFirstAttempt : public NodeFile {
  protected:
    int writeWithFailedFirstAttempt(FirstAttempt how, const std::function<void()>& meanwhile) {
        host.node = 2;
        OpenWatch watch(file());
        EXPECT_TRUE(watch.leased()) << "a read lease on " << file() << ": " << std::strerror(errno);
        if (!watch.leased()) return -1;
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::close(watch.fd());
            struct sigaction action {};
            action.sa_handler = interrupted;  // no SA_RESTART: the waiting open fails with EINTR
            ::sigaction(SIGUSR1, &action, nullptr);
            int result = -1;
            host.run([&] { result = writeNodeActivity("Using Karvel 1.1"); });
            ::_exit(10 + result);
        }
        EXPECT_GT(pid, 0) << "fork";
        if (pid <= 0) return -1;
        const bool opened = watch.waitForOpen();
        if (opened) meanwhile();
        if (!opened)
            ::kill(pid, SIGKILL);
        else if (how == FirstAttempt::OpenFails)
            ::kill(pid, SIGUSR1);
        else
            watch.release();
        int status = 0;
        EXPECT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(opened) << "the writer never opened the file";
        if (!opened || !WIFEXITED(status)) return -1;
        return WEXITSTATUS(status) - 10;
    }
};

// The first open fails while the file is being replaced by a whole new one: the next attempt finds
// the new file and writes into it. A writer with a single attempt, or one that gives up on a failed
// open, reports failure and the record is missing.
TEST_F(FailedFirstAttempt, AfterAFailedOpenTheNextAttemptWritesTheRecord) {
    host.config.nodeCount = 3;
    const std::string others = record("Reading mail") + record("") + record("Downloading");
    writeFile(file(), others);
    const int result = writeWithFailedFirstAttempt(FirstAttempt::OpenFails, [&] {
        std::filesystem::rename(file(), host.path / "TAVREN.OLD");
        writeFile(file(), others);
    });
    EXPECT_EQ(result, 1);
    EXPECT_EQ(fileText(file()), record("Reading mail") + record("Using Karvel 1.1") + record("Downloading"));
}

// The first attempt opens a file that takes no write (the name leads to a sealed memfd), and the
// name is given a good file meanwhile: the next attempt writes into that. A writer that gives up
// on a failed write reports failure and the record is missing.
TEST_F(FailedFirstAttempt, AfterAFailedWriteTheNextAttemptWritesTheRecord) {
    host.config.nodeCount = 3;
    const int sealed = ::memfd_create("sealed node file", MFD_ALLOW_SEALING);
    ASSERT_GE(sealed, 0);
    ASSERT_EQ(::fcntl(sealed, F_ADD_SEALS, F_SEAL_WRITE), 0);
    // Only readers may hold the file for a read lease to be taken: keep it by a read-only descriptor.
    const int reader = ::open(("/proc/self/fd/" + std::to_string(sealed)).c_str(), O_RDONLY);
    ::close(sealed);
    ASSERT_GE(reader, 0);
    const std::string target = "/proc/" + std::to_string(::getpid()) + "/fd/" + std::to_string(reader);
    std::filesystem::create_symlink(target, file());
    const std::string others = record("Reading mail") + record("") + record("Downloading");
    const int result = writeWithFailedFirstAttempt(FirstAttempt::WriteFails, [&] {
        std::filesystem::remove(file());
        writeFile(file(), others);
    });
    ::close(reader);
    EXPECT_EQ(result, 1);
    EXPECT_EQ(fileText(file()), record("Reading mail") + record("Using Karvel 1.1") + record("Downloading"));
}

// The file existed when the writer looked, and is gone after its first attempt (a sysop's clean-up
// script): the existence test is made anew in the next attempt, so the file is created again, with
// empty records for the other nodes.
TEST_F(FailedFirstAttempt, AFileRemovedBetweenAttemptsIsCreatedAgain) {
    host.config.nodeCount = 3;
    writeFile(file(), record("Reading mail") + record("") + record("Downloading"));
    const int result =
        writeWithFailedFirstAttempt(FirstAttempt::OpenFails, [&] { std::filesystem::remove(file()); });
    EXPECT_EQ(result, 1);
    EXPECT_EQ(fileText(file()), record("") + record("Using Karvel 1.1") + record(""));
}

class Os2Title : public NodeFile {
  protected:
    void TearDown() override { ::unsetenv("OS2DOING"); }
    std::size_t titleCalls() const {
        std::size_t n = 0;
        for (const auto& call : host.interrupts) n += call.number == 0x21;
        return n;
    }
};

TEST_F(Os2Title, UnderOs2WithTheVariableTheTitleIsTheFirst12Characters) {
    host.os2Present = true;
    ::setenv("OS2DOING", "", 1);  // defined, even if empty
    host.config.nodeCount = 1;
    EXPECT_EQ(write("Using Karvel 1.1"), 1);
    ASSERT_EQ(titleCalls(), 1u);
    const auto& call = host.interrupts.back();
    EXPECT_EQ(call.in.ax >> 8, 0x64);
    EXPECT_EQ(call.in.bx, 0x0000);
    EXPECT_EQ(call.in.cx, 0x636C);
    EXPECT_EQ(call.in.dx, 0x0001);
    EXPECT_EQ(call.in.di, 12);
    EXPECT_STREQ(os2Title, "Using Karvel");
    EXPECT_EQ(fileText(file()), record("Using Karvel 1.1"));
}

TEST_F(Os2Title, ShortTextIsTheWholeTitle) {
    host.os2Present = true;
    ::setenv("OS2DOING", "1", 1);
    EXPECT_EQ(write(""), 1);
    ASSERT_EQ(titleCalls(), 1u);
    EXPECT_EQ(host.interrupts.back().in.di, 0);
    EXPECT_STREQ(os2Title, "");
}

TEST_F(Os2Title, NoTitleWithoutOs2OrWithoutTheVariable) {
    host.config.nodeCount = 1;
    ::setenv("OS2DOING", "1", 1);
    EXPECT_EQ(write("Using Karvel 1.1"), 1);  // OS/2 absent
    EXPECT_EQ(titleCalls(), 0u);
    ::unsetenv("OS2DOING");
    host.os2Present = true;
    EXPECT_EQ(write("Using Karvel 1.1"), 1);
    EXPECT_EQ(titleCalls(), 0u);
    EXPECT_EQ(fileText(file()), record("Using Karvel 1.1"));
}

// Whether the node file existed when the title call was raised.
class TitleOrderHost : public ScriptedHost {
  public:
    std::vector<bool> fileAtTitle;
    void softwareInterrupt(int number, const RegisterBlock& in, RegisterBlock& out) override {
        if (number == 0x21) fileAtTitle.push_back(std::filesystem::exists(path / "TAVREN.ON"));
        ScriptedHost::softwareInterrupt(number, in, out);
    }
};

TEST_F(Os2Title, TitleIsSetBeforeTheFileIsTouched) {
    TitleOrderHost node;
    node.os2Present = true;
    node.config.nodeCount = 2;
    ::setenv("OS2DOING", "", 1);
    int result = -1;
    node.run([&] { result = writeNodeActivity("Using Karvel 1.1"); });
    EXPECT_EQ(result, 1);
    EXPECT_EQ(node.fileAtTitle, std::vector<bool>{false});
    EXPECT_EQ(fileText(node.path / "TAVREN.ON"), record("Using Karvel 1.1") + std::string(31, '\0'));
}

TEST_F(Os2Title, TitleIsSetEvenWhenTheFileCannotBeWritten) {
    host.os2Present = true;
    ::setenv("OS2DOING", "", 1);
    std::filesystem::create_directory(file());
    EXPECT_EQ(write("Using Karvel 1.1"), 0);
    EXPECT_EQ(titleCalls(), 1u);
}

TEST(IsOs2, AsksThePresenceTest) {
    for (bool present : {false, true}) {
        ScriptedHost host;
        host.os2Present = present;
        int result = -1;
        host.run([&] { result = isOs2(); });
        EXPECT_EQ(result, present ? 1 : 0);
        ASSERT_EQ(host.interrupts.size(), 1u);
        EXPECT_EQ(host.interrupts[0].number, 0x2F);
        EXPECT_EQ(host.interrupts[0].in.ax, 0x4010);
    }
}

// A host that has no such interrupt leaves every register as it was, as a PC does when no handler
// answers: the presence test must then say absent, and no title may be set.
class NoInterruptsHost : public ScriptedHost {
  public:
    int raised = 0;
    void softwareInterrupt(int, const RegisterBlock&, RegisterBlock&) override { ++raised; }
};

TEST(IsOs2, AHostThatDoesNotAnswerIsNotOs2) {
    NoInterruptsHost host;
    host.config.nodeCount = 1;
    ::setenv("OS2DOING", "", 1);
    int present = -1, written = -1;
    host.run([&] {
        present = isOs2();
        written = writeNodeActivity("Using Karvel 1.1");
    });
    ::unsetenv("OS2DOING");
    EXPECT_EQ(present, 0);
    EXPECT_EQ(written, 1);
    EXPECT_EQ(host.raised, 2) << "one presence test each, no title call";
}

}  // namespace
}  // namespace karvel::test
