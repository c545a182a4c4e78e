// Commands and files for tests.
#include "support/shell.h"

#include <sys/wait.h>

#include <cstdio>
#include <fstream>
#include <sstream>

namespace karvel::test {

// Runs shell command lines through popen, quotes words for them, and reads files and counts
// matches for checking what they left.
ShellResult shell(const std::string& command) {
    ShellResult r;
    std::FILE* p = ::popen((command + " 2>&1").c_str(), "r");
    // Leaves the status at -1.
    if (p == nullptr) return r;
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, p)) > 0;) r.output.append(buffer, n);
    const int status = ::pclose(p);
    // Exit code 3 gives 3; SIGKILL (9) gives 137.
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return r;
}

std::string quoted(const std::string& s) {
    std::string out = "'";
    // Closes the quotes, adds an escaped quote and reopens them: it's becomes 'it'\''s'.
    for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

std::string fileText(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

int countIn(std::string_view text, std::string_view what) {
    int n = 0;
    // Advancing by one finds "aa" twice in "aaa".
    for (auto at = text.find(what); at != std::string_view::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

}  // namespace karvel::test
