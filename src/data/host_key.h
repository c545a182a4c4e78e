// The SSH server's host key: one Ed25519 key in the data folder, made on the first start with SSH
// turned on, readable by the folder's owner only, and reused on every start after. A key file that
// cannot be read or does not hold an Ed25519 key stops the server; it is never replaced.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

struct ssh_key_struct;

namespace karvel::host {

inline constexpr const char* hostKeyFileName = "ssh_host_ed25519_key";

// A host key that cannot be used; what() names the file and what is wrong with it.
struct HostKeyError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct SshKeyFree {
    void operator()(ssh_key_struct* key) const;
};
using SshKey = std::unique_ptr<ssh_key_struct, SshKeyFree>;

struct HostKeyInfo {
    std::filesystem::path file;
    std::string fingerprint;  // "SHA256:..." as OpenSSH shows it
    bool made = false;        // made by this call
};

// Makes the key when the data folder has none, else checks the one there. Throws HostKeyError.
HostKeyInfo ensureHostKey(const std::filesystem::path& dataDir);
// The key in the file; throws HostKeyError when it is missing, open to others, unreadable or not an
// Ed25519 private key.
SshKey loadHostKey(const std::filesystem::path& file);
// The fingerprint of a key already there; nullopt when there is none yet. Throws HostKeyError.
std::optional<std::string> hostKeyFingerprint(const std::filesystem::path& dataDir);
// "SHA256:..." of any key, public or private.
std::string keyFingerprint(ssh_key_struct* key);

}  // namespace karvel::host
