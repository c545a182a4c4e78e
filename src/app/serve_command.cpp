// karvel serve: callers over telnet, one node process each, like a multi-node BBS.
#include <fmt/format.h>

#include <csignal>
#include <filesystem>
#include <cstdio>
#include <memory>

#include "app/command_registry.h"
#include "server/caller_node.h"
#include "data/data_folder.h"
#include "server/server.h"
#include "lifecycle/entry.h"

namespace karvel::app {

namespace {

struct ServeOptions {
    std::string data = "karvel-data";
    std::string listen;
};

void runServe(const ServeOptions& options) {
    // A closed terminal or pipe on stdout must not kill the server mid-shutdown.
    std::signal(SIGPIPE, SIG_IGN);
    // A port that cannot be had is said before anything is made: a new data folder is listened for
    // on the default address unless --listen names one.
    if (!options.listen.empty() || !std::filesystem::exists(options.data)) {
        try {
            const bbs::ListenAddress address =
                options.listen.empty() ? bbs::ListenAddress{} : bbs::parseListenAddress(options.listen);
            bbs::Listener probe(address);
        } catch (const bbs::ServerError& e) {
            throw CommandFailure(e.what(), 2);
        }
    }
    bbs::DataFolder folder;
    try {
        folder = bbs::openDataFolder(options.data, true);
    } catch (const std::runtime_error& e) {
        throw CommandFailure(e.what());
    }
    for (const auto& made : folder.created) std::printf("karvel: %s\n", made.c_str());
    // The nodes open their own store; no database connection is carried across fork.
    folder.store.reset();

    bbs::ServerOptions server;
    server.dataDir = folder.dir;
    try {
        server.listen = options.listen.empty()
                            ? bbs::ListenAddress{folder.config.listenHost, folder.config.listenPort}
                            : bbs::parseListenAddress(options.listen);
    } catch (const bbs::ServerError& e) {
        throw CommandFailure(e.what(), 2);
    }
    const auto configFile = folder.dir / bbs::configFileName;
    bbs::HostLog& log = *folder.log;
    // Read at the start and at every SIGHUP; what the game will take otherwise than it looks is
    // logged each time, and said on the terminal at the start.
    server.loadConfig = [configFile, &log] {
        bbs::Config config = bbs::loadConfig(configFile);
        for (const auto& warning : config.warnings) log.write(0, "server", "warning: " + warning);
        return config;
    };
    for (const auto& warning : folder.config.warnings) std::printf("karvel: warning: %s\n", warning.c_str());
    server.log = [&log](std::uint16_t node, const std::string& text) { log.write(node, "server", text); };
    const bbs::CallerNodeOptions node{folder.dir, &karvel::extensionMain};
    server.body = [&node](bbs::NodeStart& start) { return bbs::runCallerNode(start, node); };
    server.onListening = [&](std::uint16_t port) {
        std::printf("karvel: listening on %s (data folder %s); SIGTERM stops, SIGHUP re-reads karvel.toml\n",
                    bbs::ListenAddress{server.listen.host, port}.text().c_str(), folder.dir.c_str());
        std::fflush(stdout);
    };
    int code = 0;
    try {
        code = bbs::runServer(server);
    } catch (const std::runtime_error& e) {
        throw CommandFailure(e.what());
    }
    if (code != 0) throw CommandFailure("the server ended with an error", code);
    std::printf("karvel: server stopped\n");
}

void setupServe(CLI::App& app) {
    auto options = std::make_shared<ServeOptions>();
    CLI::App* serve = app.add_subcommand("serve", "Serve callers over telnet, one node each");
    serve->add_option("--data", options->data, "The data folder (made on first use)")->capture_default_str();
    serve->add_option("--listen", options->listen,
                      "ADDR:PORT to listen on (default: the configured address, 127.0.0.1:2323, this machine "
                      "only); 0.0.0.0:PORT listens on every IPv4 interface, [::]:PORT on every IPv6 one");
    serve->callback([options] { runServe(*options); });
}

CommandRegistration registration{20, &setupServe};

}  // namespace

}  // namespace karvel::app
