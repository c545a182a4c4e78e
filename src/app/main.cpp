// The karvel command line.
#include <CLI/CLI.hpp>
#include <cstdio>

int main(int argc, char** argv) {
    CLI::App app{"Karvel 1.1: five-card draw poker for the callers of a BBS"};
    app.require_subcommand(0, 1);
    auto* play = app.add_subcommand("play", "play one visit in this terminal");
    CLI11_PARSE(app, argc, argv);
    if (play->parsed() || app.get_subcommands().empty())
        std::puts("karvel: the local terminal host is not built yet; `make test` runs what exists.");
    return 0;
}
