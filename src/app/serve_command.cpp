// karvel serve: callers over telnet, one node process each, like a multi-node BBS.
#include <fmt/format.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <system_error>
#include <vector>

#include "app/command_registry.h"
#include "data/data_folder.h"
#include "data/host_key.h"
#include "lifecycle/entry.h"
#include "server/rlogin_node.h"
#include "server/server.h"
#include "server/ssh_node.h"
#include "server/telnet_node.h"
#include "server/web_node.h"

namespace karvel::app {

namespace {

struct ServeOptions {
    std::string data = "karvel-data";
    std::string listen;
    std::string ssh;     // ADDR:PORT for SSH callers, else the configured one, else none
    std::string rlogin;  // ADDR:PORT for linked BBSes, likewise
    std::string web;     // ADDR:PORT for the web page, likewise
};

// The web page's files: the data folder's own web/ when it has one, else those installed beside
// this binary (PREFIX/share/karvel/web for PREFIX/bin/karvel), else those a build lays out next
// to the binary it builds. Found from where the binary is, so a moved or removed build tree is no
// matter; none of them holding the page stops the server before it listens.
std::filesystem::path webPageDir(const std::filesystem::path& dataDir) {
    std::vector<std::filesystem::path> places{dataDir / "web"};
    std::error_code error;
    const auto binary = std::filesystem::read_symlink("/proc/self/exe", error);
    if (!error) {
        places.push_back((binary.parent_path() / KARVEL_WEB_FROM_BINARY).lexically_normal());
        places.push_back(binary.parent_path() / "web");
    }
    for (const auto& place : places)
        if (std::filesystem::is_regular_file(place / "index.html", error)) return place;
    std::string tried;
    for (const auto& place : places) tried += (tried.empty() ? "" : ", ") + place.string();
    throw CommandFailure(
        fmt::format("the web page's files are missing: no index.html in {} (make install puts them in "
                    "PREFIX/share/karvel/web)",
                    tried));
}

// The listen address of a further way in: the command line's, else karvel.toml's, else none.
std::optional<host::ListenAddress> otherWayIn(const std::string& given, const std::string& configured) {
    const std::string& text = given.empty() ? configured : given;
    if (text.empty()) return std::nullopt;
    try {
        return host::parseListenAddress(text);
    } catch (const host::ServerError& e) {
        throw CommandFailure(e.what(), 2);
    }
}

bool isWellFormed(const std::string& address) {
    try {
        host::parseListenAddress(address);
        return true;
    } catch (const host::ServerError&) {
        return false;
    }
}

// What --help says of the host key: where it lives and, once it is made, its fingerprint.
std::string hostKeyHelp(const std::string& data) {
    const auto file = std::filesystem::path(data) / host::hostKeyFileName;
    std::string text = fmt::format(
        "SSH (--ssh or ssh_listen in karvel.toml) uses the Ed25519 host key in {}, made on the first start\n"
        "with SSH on (mode 0600) and kept; a damaged key stops the server and is never replaced.\n",
        file.string());
    try {
        if (const auto fingerprint = host::hostKeyFingerprint(data))
            text += fmt::format("Its fingerprint: {}\n", *fingerprint);
        else
            text += "It has not been made yet.\n";
    } catch (const host::HostKeyError& e) {
        text += fmt::format("It cannot be used: {}\n", e.what());
    }
    return text;
}

// SSH and rlogin beside telnet, when named. The host key is made or checked here, before the
// server starts, so that a damaged one stops it with one message.
void addOtherWaysIn(const ServeOptions& options, const host::DataFolder& folder,
                    host::ServerOptions& server) {
    if (const auto ssh = otherWayIn(options.ssh, folder.config.sshListen)) {
        host::HostKeyInfo key;
        try {
            key = host::ensureHostKey(folder.dir);
        } catch (const host::HostKeyError& e) {
            throw CommandFailure(e.what());
        }
        folder.log->write(0, "server",
                          fmt::format("SSH host key {}{}: {}", key.file.string(), key.made ? " made" : "",
                                      key.fingerprint));
        std::printf("karvel: SSH host key %s%s, fingerprint %s\n", key.file.c_str(), key.made ? " (new)" : "",
                    key.fingerprint.c_str());
        const host::SshNodeOptions node{
            .dataDir = folder.dir, .hostKeyFile = key.file, .game = &karvel::extensionMain};
        server.waysIn.push_back(
            {"ssh", *ssh, [node](host::NodeStart& start) { return host::runSshNode(start, node); }});
    }
    if (const auto rlogin = otherWayIn(options.rlogin, folder.config.rloginListen)) {
        if (folder.config.trustedBbses.empty())
            std::printf(
                "karvel: rlogin is on, but karvel.toml lists no [[trusted_bbs]]: every call will be "
                "refused\n");
        const host::RloginNodeOptions node{.dataDir = folder.dir, .game = &karvel::extensionMain};
        server.waysIn.push_back(
            {"rlogin", *rlogin, [node](host::NodeStart& start) { return host::runRloginNode(start, node); }});
    }
    if (const auto web = otherWayIn(options.web, folder.config.webListen)) {
        const host::CallerNodeOptions node{folder.dir, &karvel::extensionMain};
        server.waysIn.push_back({"web", *web,
                                 [node](host::NodeStart& start) { return host::runWebNode(start, node); },
                                 webPageDir(folder.dir)});
    }
}

void runServe(const ServeOptions& options) {
    // A closed terminal or pipe on stdout must not kill the server mid-shutdown.
    std::signal(SIGPIPE, SIG_IGN);
    // A port that cannot be had is said before anything is made: a new data folder is listened for
    // on the default address unless --listen names one.
    if (!options.listen.empty() || !std::filesystem::exists(options.data)) {
        try {
            const host::ListenAddress address =
                options.listen.empty() ? host::ListenAddress{} : host::parseListenAddress(options.listen);
            host::Listener probe(address);
        } catch (const host::ServerError& e) {
            // A well-formed address that cannot be had (in use, not this machine's) is a failure
            // of the run, not of the command line.
            throw CommandFailure(e.what(), options.listen.empty() || isWellFormed(options.listen) ? 1 : 2);
        }
    }
    host::DataFolder folder;
    try {
        folder = host::openDataFolder(options.data, true);
    } catch (const std::runtime_error& e) {
        throw CommandFailure(e.what());
    }
    for (const auto& made : folder.created) std::printf("karvel: %s\n", made.c_str());
    // The nodes and the store keeper open their own store; no database connection is carried
    // across a fork (SQLite's book of a connection's locks would be copied into the child, the
    // kernel's POSIX locks would not). The server refuses to start while this process holds it.
    folder.store.reset();

    host::ServerOptions server;
    server.dataDir = folder.dir;
    server.keptStore = folder.dir / host::storeFileName;
    host::ListenAddress telnet;
    try {
        telnet = options.listen.empty()
                     ? host::ListenAddress{folder.config.listenHost, folder.config.listenPort}
                     : host::parseListenAddress(options.listen);
    } catch (const host::ServerError& e) {
        throw CommandFailure(e.what(), 2);
    }
    const auto configFile = folder.dir / host::configFileName;
    host::HostLog& log = *folder.log;
    // Read at the start and at every SIGHUP; what the game will take otherwise than it looks is
    // logged each time, and said on the terminal at the start.
    server.loadConfig = [configFile, &log] {
        host::Config config = host::loadConfig(configFile);
        for (const auto& warning : config.warnings) log.write(0, "server", "warning: " + warning);
        return config;
    };
    for (const auto& warning : folder.config.warnings) std::printf("karvel: warning: %s\n", warning.c_str());
    server.log = [&log](std::uint16_t node, const std::string& text) { log.write(node, "server", text); };
    const host::CallerNodeOptions node{folder.dir, &karvel::extensionMain};
    server.waysIn.push_back(
        {"telnet", telnet, [&node](host::NodeStart& start) { return host::runTelnetNode(start, node); }});
    addOtherWaysIn(options, folder, server);
    // The further ways in first, telnet's line last: the tests and the service's start wait for it.
    server.onWaysInListening = [&](const std::vector<host::ListeningWayIn>& waysIn) {
        for (const auto& way : waysIn) {
            if (way.kind == "web")
                std::printf("karvel: web page on http://%s/\n", way.address.text().c_str());
            else if (way.kind != "telnet")
                std::printf("karvel: %s callers on %s\n", way.kind == "ssh" ? "SSH" : "rlogin (linked BBSes)",
                            way.address.text().c_str());
        }
        for (const auto& way : waysIn)
            if (way.kind == "telnet")
                std::printf(
                    "karvel: listening on %s (data folder %s); SIGTERM stops, SIGHUP re-reads "
                    "karvel.toml\n",
                    way.address.text().c_str(), folder.dir.c_str());
        std::fflush(stdout);
    };
    int code = 0;
    try {
        code = host::runServer(server);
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
    serve->add_option("--web", options->web,
                      "ADDR:PORT to serve the web page on, whose terminal is a caller's (default: web_listen "
                      "in karvel.toml; none when empty)");
    serve->add_option("--ssh", options->ssh,
                      "ADDR:PORT for callers by SSH (default: ssh_listen in karvel.toml; off when neither)");
    serve->add_option("--rlogin", options->rlogin,
                      "ADDR:PORT for the callers of linked BBSes by rlogin, from the [[trusted_bbs]] of "
                      "karvel.toml only (default: rlogin_listen; off when neither)");
    serve->footer([options] { return hostKeyHelp(options->data); });
    serve->callback([options] { runServe(*options); });
}

CommandRegistration registration{20, &setupServe};

}  // namespace

}  // namespace karvel::app
