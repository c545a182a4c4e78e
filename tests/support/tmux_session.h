// A detached 80 × 24 tmux session on a tmux server of its own (its own socket, so tests never meet
// another tmux), killed with the object: a real terminal for end-to-end tests.
#pragma once

#include <filesystem>
#include <string>

namespace karvel::test {

class Tmux {
  public:
    // Starts `command` (one shell word list) in `cwd`, in a UTF-8 locale.
    Tmux(const std::filesystem::path& cwd, const std::string& command);
    ~Tmux();
    Tmux(const Tmux&) = delete;
    Tmux& operator=(const Tmux&) = delete;

    // Any tmux command line for this server ("set-option status off"); returns its output.
    std::string run(const std::string& args) const;
    std::string screen() const;                            // the pane as text
    void keys(const std::string& names) const;             // send-keys with key names ("Enter", "Right")
    void type(const std::string& literal) const;           // send-keys -l: the text as typed
    int panePid() const;                                   // the pid of the pane's command
    void pipeTo(const std::filesystem::path& file) const;  // every byte the pane gets, appended
    // Waits (bounded) until the screen shows `text`.
    bool waitFor(const std::string& text, int seconds = 20) const;

  private:
    std::string prefix() const;
    std::string socket_;
};

}  // namespace karvel::test

#define ASSERT_SHOWN(tmux, text) \
    ASSERT_TRUE((tmux).waitFor(text)) << "waited for: " << (text) << "\n" << (tmux).screen()
