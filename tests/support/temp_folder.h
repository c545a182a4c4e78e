// A fresh folder of a test's own under the system's temporary folder, removed with everything in it
// when the test is done. Its name, karvel-<tag>-XXXXXX, says which test made a folder that a
// crashed run left behind.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string_view>

namespace karvel::test {

class TempFolder {
  public:
    explicit TempFolder(std::string_view tag = "test");
    // Removes the folder, but only in the process that made it: a forked child that unwinds
    // must not take the folder from its parent.
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::filesystem::path& name) const { return path_ / name; }

  private:
    std::filesystem::path path_;
    pid_t owner_;
};

}  // namespace karvel::test
