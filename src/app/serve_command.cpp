// karvel serve: callers over telnet, one node process each, like a multi-node BBS.
#include <fmt/format.h>

#include <csignal>
#include <cstdio>
#include <memory>
#include <optional>

#include "app/command_registry.h"
#include "data/data_folder.h"
#include "lifecycle/entry.h"
#include "server/caller_node.h"
#include "server/server.h"
#include "server/web_node.h"

namespace karvel::app {

namespace {

struct ServeOptions {
    std::string data = "karvel-data";
    std::string listen;
    std::string web;
};

// The web page's files: the data folder's own web/ when it has one, else the build's.
std::filesystem::path webPageDir(const std::filesystem::path& dataDir) {
    if (std::filesystem::exists(dataDir / "web" / "index.html")) return dataDir / "web";
    return KARVEL_WEB_DIR;
}

void runServe(const ServeOptions& options) {
    // A closed terminal or pipe on stdout must not kill the server mid-shutdown.
    std::signal(SIGPIPE, SIG_IGN);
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
    const std::string webListen = options.web.empty() ? folder.config.webListen : options.web;
    std::optional<bbs::ListenAddress> webAddress;
    try {
        if (!webListen.empty()) webAddress = bbs::parseListenAddress(webListen);
    } catch (const bbs::ServerError& e) {
        throw CommandFailure(e.what(), 2);
    }
    const auto configFile = folder.dir / bbs::configFileName;
    server.loadConfig = [configFile] { return bbs::loadConfig(configFile); };
    bbs::HostLog& log = *folder.log;
    server.log = [&log](std::uint16_t node, const std::string& text) { log.write(node, "server", text); };
    const bbs::CallerNodeOptions node{folder.dir, &karvel::extensionMain};
    server.body = [&node](bbs::NodeStart& start) { return bbs::runCallerNode(start, node); };
    if (webAddress) {
        // Telnet and the web page: two ways in to the same nodes.
        server.waysIn.push_back(bbs::WayIn{"telnet", server.listen, server.body});
        server.waysIn.push_back(bbs::WayIn{
            "web", *webAddress, [&node](bbs::NodeStart& start) { return bbs::runWebNode(start, node); },
            webPageDir(folder.dir)});
        server.onWayInListening = [&](const std::string& kind, std::uint16_t port) {
            if (kind != "web") return;
            std::printf("karvel: web page on http://%s/\n",
                        bbs::ListenAddress{webAddress->host, port}.text().c_str());
            std::fflush(stdout);
        };
    }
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
                      "ADDR:PORT to listen on (default: the configured address, 127.0.0.1:2323)");
    serve->add_option("--web", options->web,
                      "ADDR:PORT to serve the web page on, whose terminal is a caller's (default: web_listen "
                      "in karvel.toml; none when empty)");
    serve->callback([options] { runServe(*options); });
}

CommandRegistration registration{20, &setupServe};

}  // namespace

}  // namespace karvel::app
