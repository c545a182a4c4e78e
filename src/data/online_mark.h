// The mark that a caller is on a node, taken by every host for the length of a visit, so that one
// caller never plays two visits at once whichever way each came in.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>
#include <utility>

namespace karvel::host {

// The mark that an account is on a node: an exclusive lock on a file of its own in `folder`, so
// the kernel lets go of it however the node's process ends.
class OnlineMarker {
  public:
    // nullopt while another process holds the mark for this name (in any case).
    static std::optional<OnlineMarker> claim(const std::filesystem::path& folder, std::string_view name);
    ~OnlineMarker();
    OnlineMarker(OnlineMarker&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    OnlineMarker& operator=(OnlineMarker&& other) noexcept {
        std::swap(fd_, other.fd_);
        return *this;
    }
    OnlineMarker(const OnlineMarker&) = delete;
    OnlineMarker& operator=(const OnlineMarker&) = delete;

  private:
    explicit OnlineMarker(int fd) : fd_(fd) {}
    int fd_;
};

}  // namespace karvel::host
