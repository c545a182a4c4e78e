// karvel who: every node in use now, from the node claims and the node activity file of a data
// folder. It only reads, and takes no lock a visit could be waiting for, so it can run from any
// shell while servers and doors are running.
#include <fmt/chrono.h>
#include <fmt/format.h>

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "app/command_registry.h"
#include "data/host_log.h"
#include "data/node_claim.h"
#include "data/node_record.h"
#include "host/node_file.h"

namespace karvel::app {

namespace {

struct WhoOptions {
    std::string data = "karvel-data";
    bool json = false;
};

// What the node's record in the node activity file says, up to its first zero byte.
std::string activityOf(const std::filesystem::path& dir, std::uint16_t node) {
    return host::readNodeRecord(dir / nodeActivityFileName, node).value_or("").c_str();
}

std::string sinceText(std::time_t since, const char* format) {
    if (since == 0) return "";
    std::tm local{};
    localtime_r(&since, &local);
    return fmt::format(fmt::runtime(format), local);
}

void runWho(const WhoOptions& options) {
    const std::filesystem::path dir = options.data;
    if (!std::filesystem::is_directory(dir))
        throw CommandFailure(fmt::format("{}: there is no data folder here", dir.string()));
    const auto nodes = host::NodeClaim::heldNodes(dir);
    if (options.json) {
        nlohmann::json list = nlohmann::json::array();
        for (const auto& n : nodes)
            list.push_back({{"node", n.node},
                            {"caller", host::operatorText(n.caller)},
                            {"way_in", n.wayIn},
                            {"since", sinceText(n.since, "{:%FT%T%z}")},
                            {"doing", n.doing},
                            {"activity", host::operatorText(activityOf(dir, n.node))}});
        std::printf("%s\n", list.dump(2).c_str());
        return;
    }
    if (nodes.empty()) {
        std::printf("Nobody is on.\n");
        return;
    }
    // 80 columns: the activity text is cut to what is left of the row. Names and activities are
    // CP437, shown as every tool shows them (UTF-8, no control byte raw); widths count characters.
    fmt::print("{:<5} {:<20} {:<12} {:<11} {:<5} {}\n", "Node", "Caller", "Way in", "Since", "Doing",
               "Activity");
    for (const auto& n : nodes)
        fmt::print("{:>5} {:<20.20} {:<12.12} {:<11} {:<5.5} {:.22}\n", n.node,
                   n.caller.empty() ? "-" : host::operatorText(n.caller), host::operatorText(n.wayIn),
                   sinceText(n.since, "{:%m-%d %H:%M}"), host::operatorText(n.doing),
                   host::operatorText(activityOf(dir, n.node)));
    std::fflush(stdout);
}

void setupWho(CLI::App& app) {
    auto options = std::make_shared<WhoOptions>();
    CLI::App* who = app.add_subcommand(
        "who", "Show every node in use now: who, how they came in, since when, doing what");
    who->add_option("--data", options->data, "The data folder")->capture_default_str();
    who->add_flag("--json", options->json, "Print JSON for other programs");
    who->callback([options] { runWho(*options); });
}

CommandRegistration registration{25, &setupWho};

}  // namespace

}  // namespace karvel::app
