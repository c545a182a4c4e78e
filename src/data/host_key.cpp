// The host key file: written once by the safe write at mode 0600, never over anything already
// there, read back through libssh, checked for its mode and type on every start.
#include "data/host_key.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <libssh/libssh.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "data/safe_write.h"

namespace karvel::host {

// Lets an SshKey give its key back to libssh on every way out, including the throws from fail().
void SshKeyFree::operator()(ssh_key_struct* key) const {
    ssh_key_free(key);
}

namespace {

// Does not close any descriptor, so a caller holding one has to close it before or while the
// exception passes. [[noreturn]] lets callers go straight on after a failed check.
[[noreturn]] void fail(const std::filesystem::path& file, const std::string& what) {
    throw HostKeyError(fmt::format("{}: {}", file.string(), what));
}

// Reads from the descriptor until end of file, and leaves closing it to the caller even when it
// throws.
std::string readWhole(int fd, const std::filesystem::path& file) {
    std::string text;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        // A signal that interrupts the read is no failure; the read is simply tried again.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) fail(file, fmt::format("cannot be read ({})", std::strerror(errno)));
        if (n == 0) return text;
        text.append(buffer, static_cast<std::size_t>(n));
        // Tested after each piece, so a huge file is given up once it passes 65536 bytes, with at
        // most one 4096-byte buffer read beyond that.
        if (text.size() > 64 * 1024) fail(file, "is far too long for a host key; it is damaged");
    }
}

void makeKey(const std::filesystem::path& file) {
    ssh_key raw = nullptr;
    if (ssh_pki_generate(SSH_KEYTYPE_ED25519, 0, &raw) != SSH_OK)
        fail(file, "a new Ed25519 key could not be made");
    // Takes ownership before the export, so that a failure there still frees the key.
    const SshKey key(raw);
    char* text = nullptr;
    // No passphrase is given, so the key is written unencrypted, which is the form loadHostKey can
    // read back without asking.
    if (ssh_pki_export_privkey_base64(key.get(), nullptr, nullptr, nullptr, &text) != SSH_OK)
        fail(file, "the new key could not be written out");
    const std::string body(text);
    ssh_string_free_char(text);
    // Made whole beside it and put in place only where no key (nor a link) is there already.
    try {
        // The mode has to be exact, as loadHostKey refuses a file with any group or other bits
        // set.
        writeFileSafely(file, body, {.mode = 0600, .exactMode = true, .keepExisting = true});
    } catch (const SafeWriteError& e) {
        throw HostKeyError(e.what());
    }
}

}  // namespace

// Gives "?" instead of throwing when libssh cannot make the hash or its text. Both are libssh's
// allocations, each released by its own call, so the text is copied before it is freed.
std::string keyFingerprint(ssh_key_struct* key) {
    unsigned char* hash = nullptr;
    size_t length = 0;
    if (ssh_get_publickey_hash(key, SSH_PUBLICKEY_HASH_SHA256, &hash, &length) != SSH_OK) return "?";
    char* text = ssh_get_fingerprint_hash(SSH_PUBLICKEY_HASH_SHA256, hash, length);
    ssh_clean_pubkey_hash(&hash);
    if (text == nullptr) return "?";
    std::string out(text);
    ssh_string_free_char(text);
    return out;
}

SshKey loadHostKey(const std::filesystem::path& file) {
    // With O_NOFOLLOW a link in the file's place fails to open. The checks below go through this
    // descriptor, not the path, so they hold for the very file that is read, even if the name is
    // given to another meanwhile.
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) fail(file, fmt::format("cannot be opened ({})", std::strerror(errno)));
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        fail(file, "is not a regular file");
    }
    // Any right for group or others is refused: 0640 & 077 leaves 040, while 0600 and 0400 leave
    // nothing.
    if ((info.st_mode & 077) != 0) {
        ::close(fd);
        fail(file, fmt::format("is open to other users (mode {:04o}); only the owner may read a host key: "
                               "chmod 600 it",
                               info.st_mode & 07777));
    }
    std::string text;
    // The plain descriptor is not closed by unwinding, so it is closed here before the exception
    // goes on.
    try {
        text = readWhole(fd, file);
    } catch (...) {
        ::close(fd);
        throw;
    }
    ::close(fd);
    ssh_key raw = nullptr;
    if (ssh_pki_import_privkey_base64(text.c_str(), nullptr, nullptr, nullptr, &raw) != SSH_OK)
        fail(file,
             "is damaged: it does not hold an unencrypted OpenSSH private key. Move it away to have a "
             "new one made (callers will see a new host key)");
    // Owned from here on, so the type check below can throw without leaking the key.
    SshKey key(raw);
    if (ssh_key_type(key.get()) != SSH_KEYTYPE_ED25519)
        fail(file, fmt::format("holds a {} key, not an Ed25519 one",
                               ssh_key_type_to_char(ssh_key_type(key.get()))));
    return key;
}

HostKeyInfo ensureHostKey(const std::filesystem::path& dataDir) {
    HostKeyInfo info;
    info.file = dataDir / hostKeyFileName;
    std::error_code error;
    // Looks at the name itself without following a link, so even a dangling link counts as there:
    // no key is made and loadHostKey refuses it. A status that cannot be read counts as there too,
    // and the open then reports the trouble.
    const bool there =
        std::filesystem::symlink_status(info.file, error).type() != std::filesystem::file_type::not_found;
    if (!there) {
        makeKey(info.file);
        info.made = true;
    }
    // Even a key just made is read back from the file, so it passes the same checks and the
    // fingerprint is that of what is stored.
    info.fingerprint = keyFingerprint(loadHostKey(info.file).get());
    return info;
}

// Unlike ensureHostKey, makes nothing: a missing file gives nullopt, while one that is there but
// unfit throws HostKeyError.
std::optional<std::string> hostKeyFingerprint(const std::filesystem::path& dataDir) {
    const auto file = dataDir / hostKeyFileName;
    std::error_code error;
    if (std::filesystem::symlink_status(file, error).type() == std::filesystem::file_type::not_found)
        return std::nullopt;
    return keyFingerprint(loadHostKey(file).get());
}

}  // namespace karvel::host
