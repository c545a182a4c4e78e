// Running commands and reading files from tests: the built karvel binary, tmux, and what they leave.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace karvel::test {

struct ShellResult {
    int status = -1;     // the exit code, or 128 + the signal that ended the command
    std::string output;  // standard output and standard error together
};

// Runs a shell command line with its standard error folded into the output.
ShellResult shell(const std::string& command);
// A word for the shell: single-quoted, with inner quotes escaped.
std::string quoted(const std::string& s);
// The whole file as bytes; empty when it cannot be read.
std::string fileText(const std::filesystem::path& file);
// How many times `what` occurs in `text`, overlapping ones too (log lines, screens).
int countIn(std::string_view text, std::string_view what);

}  // namespace karvel::test
