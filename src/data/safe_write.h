// Writing a file the operator's tools make (a report, the bulletin, MODUSER.DAT, the host key, the
// default karvel.toml) so that no link planted in its folder is ever written through: the bytes go
// to a fresh name made with O_CREAT|O_EXCL|O_NOFOLLOW in the target's folder, reach the disk, and
// are renamed over the target. A folder that other users may write to is refused unless its
// sticky bit keeps them from renaming or removing what is not theirs.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <stdexcept>
#include <string_view>

namespace karvel::host {

// The file could not be written; what() names the file or the folder and the reason.
struct SafeWriteError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct SafeWriteOptions {
    // The new file's mode. With `exactMode` it is set as given; otherwise the umask narrows it.
    mode_t mode = 0644;
    bool exactMode = false;
    // True: a file already at the target is left as it is and the call fails (EEXIST).
    bool keepExisting = false;
};

// With `keepExisting`, the target was there already (a file, a link or anything else).
struct SafeWriteExists : SafeWriteError {
    using SafeWriteError::SafeWriteError;
};

// Writes `bytes` to `target` as above. Throws SafeWriteError; nothing is left at a temporary name.
void writeFileSafely(const std::filesystem::path& target, std::string_view bytes,
                     SafeWriteOptions options = {});

}  // namespace karvel::host
