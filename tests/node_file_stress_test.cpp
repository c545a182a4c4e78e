// The node activity file under load: fifty nodes, each its own process, writing their records into
// one shared TAVREN.ON at the same time and over and over, starting from no file at all. Whatever
// the interleaving, every node's last record must be there whole, and nothing else in the file.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "lifecycle/node_activity.h"
#include "support/scripted_host.h"
#include "support/shell.h"

namespace karvel::test {
namespace {

constexpr int nodes = 50;
constexpr int maxRounds = 2000;
constexpr auto maxTime = std::chrono::seconds(2);  // bounds the run; no result depends on it

// Texts of different lengths, so a record torn between two of them cannot pass for either.
std::string textOf(int node, int round) {
    static const char* const doing[] = {"Playing Karvel", "At the table", "Reading the tutor page",
                                        "Staking minutes on a hand"};
    return std::to_string(node) + " " + doing[round % 4];
}
std::string lastTextOf(int node) {
    return "Node " + std::to_string(node) + " leaving";
}

std::string record(const std::string& text) {
    std::string r = text.substr(0, 30);
    r.resize(31, '\0');
    return r;
}

class SharedFolderHost : public ScriptedHost {
  public:
    std::string folder;
    std::string systemPath() override { return folder; }
};

// One node's life in the child: the writes until the time or the rounds run out, then the last
// one. Exits 0 only when every write reported success.
[[noreturn]] void runNode(int node, const std::string& folder, int gate) {
    char go;
    (void)::read(gate, &go, 1);  // every node starts when the gate closes
    ::close(gate);
    int failures = 0;
    {
        SharedFolderHost host;
        host.folder = folder;
        host.node = static_cast<std::uint16_t>(node);
        // Nodes disagree on the count, as after an operator changed it: the file must still hold all.
        host.config.nodeCount = node % 2 == 0 ? nodes : nodes / 2;
        const auto until = std::chrono::steady_clock::now() + maxTime;
        host.run([&] {
            for (int round = 0; round < maxRounds && std::chrono::steady_clock::now() < until; ++round)
                failures += writeNodeActivity(textOf(node, round).c_str()) != 1;
            failures += writeNodeActivity(lastTextOf(node).c_str()) != 1;
        });
        std::error_code ignored;
        std::filesystem::remove_all(host.path, ignored);
    }
    ::_exit(failures == 0 ? 0 : 1);
}

TEST(NodeFileUnderLoad, FiftyNodesWritingAtOnceKeepEveryRecordWhole) {
    ScriptedHost owner;  // owns the shared folder
    const std::string folder = owner.path.string() + "/";
    int gate[2];
    ASSERT_EQ(::pipe(gate), 0);
    std::vector<pid_t> children;
    for (int node = 1; node <= nodes; ++node) {
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            ::close(gate[1]);
            runNode(node, folder, gate[0]);
        }
        children.push_back(pid);
    }
    ::close(gate[0]);
    ::close(gate[1]);
    int failed = 0;
    for (pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        failed += !(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    EXPECT_EQ(failed, 0) << "nodes with a write that reported failure";

    const std::string bytes = fileText(owner.path / "TAVREN.ON");
    ASSERT_EQ(bytes.size(), static_cast<std::size_t>(nodes) * 31);
    for (int node = 1; node <= nodes; ++node)
        EXPECT_EQ(bytes.substr(static_cast<std::size_t>(node - 1) * 31, 31), record(lastTextOf(node)))
            << "record of node " << node;
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(owner.path))
        names.push_back(entry.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"TAVREN.ON"}) << "no temporary file left behind";
}

}  // namespace
}  // namespace karvel::test
