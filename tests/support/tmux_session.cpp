// The tmux session of end-to-end tests.
#include "support/tmux_session.h"

#include <chrono>
#include <cstdlib>
#include <random>
#include <thread>

#include "support/shell.h"

namespace karvel::test {

Tmux::Tmux(const std::filesystem::path& cwd, const std::string& command) {
    std::random_device device;
    // The random suffix gives each object a tmux server of its own, so tests that run side by side
    // don't meet on one socket.
    socket_ = "karvel-test-" + std::to_string(device());
    // -f /dev/null keeps the user's tmux settings out, and -d is needed because no terminal is
    // there to attach.
    shell(prefix() + "-f /dev/null new-session -d -x 80 -y 24 -c " + quoted(cwd.string()) + " " +
          quoted(command));
}

Tmux::~Tmux() {
    shell(prefix() + "kill-server");
}

std::string Tmux::prefix() const {
    return "LC_ALL=C.UTF-8 tmux -u -L " + socket_ + " ";
}

std::string Tmux::run(const std::string& args) const {
    return shell(prefix() + args).output;
}

std::string Tmux::screen() const {
    return run("capture-pane -p");
}

void Tmux::keys(const std::string& names) const {
    run("send-keys " + names);
}

void Tmux::type(const std::string& literal) const {
    // With -l tmux looks up no key names: "Enter" arrives as five letters, not as a key press.
    run("send-keys -l " + quoted(literal));
}

int Tmux::panePid() const {
    return std::atoi(run("display -p '#{pane_pid}'").c_str());
}

void Tmux::pipeTo(const std::filesystem::path& file) const {
    // Quoted twice because two shells read it: the inner quotes are for the one tmux starts for
    // cat, the outer for the one that starts tmux.
    run("pipe-pane -o " + quoted("cat >> " + quoted(file.string())));
}

bool Tmux::waitFor(const std::string& text, int seconds) const {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < until) {
        // Only what is on the screen at a capture counts; text that comes and goes within one 50
        // ms sleep is missed.
        if (screen().find(text) != std::string::npos) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

}  // namespace karvel::test
