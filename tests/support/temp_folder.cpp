// TempFolder: mkdtemp under the system's temporary folder (TMPDIR when set), remove_all at the end.
#include "support/temp_folder.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <system_error>
#include <vector>

namespace karvel::test {

// Makes a uniquely named folder on construction and deletes the tree on destruction, in the owning
// process alone.
TempFolder::TempFolder(std::string_view tag) : owner_(::getpid()) {
    const std::string pattern =
        (std::filesystem::temp_directory_path() / ("karvel-" + std::string(tag) + "-XXXXXX")).string();
    // mkdtemp writes the final name over the X's, so it needs a writable, NUL-terminated copy.
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (::mkdtemp(name.data()) == nullptr)
        throw std::system_error(errno, std::generic_category(), pattern + ": cannot make the folder");
    path_ = name.data();
}

TempFolder::~TempFolder() {
    if (::getpid() != owner_) return;
    // The error_code overload reports failure without throwing, which a destructor must not do.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

}  // namespace karvel::test
