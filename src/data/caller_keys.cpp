// The caller_keys table, beside the store's own tables in karvel.db.
#include "data/caller_keys.h"

#include <libssh/libssh.h>

#include <cctype>

#include "data/host_key.h"

namespace karvel::host {

namespace {

// Turns an authorized_keys line into a checked key and keeps such keys per caller in a table on
// the store's connection. Parsing takes the type and the base64 text off the front of the line,
// keeps the remainder as the comment, and lets libssh load the key before a fingerprint is made.
// Stored keys are identified by name and base64 text; remove first goes through list, so its
// numbers are those list shows.
std::string_view word(std::string_view& rest) {
    while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t')) rest.remove_prefix(1);
    std::size_t end = 0;
    while (end < rest.size() && rest[end] != ' ' && rest[end] != '\t') ++end;
    const std::string_view out = rest.substr(0, end);
    rest.remove_prefix(end);
    return out;
}

// The casts matter: isspace is undefined for a negative char, which a UTF-8 byte in a comment can
// be.
std::string trimmed(std::string_view text) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
    return std::string(text);
}

}  // namespace

std::string CallerKey::line() const {
    return comment.empty() ? type + " " + base64 : type + " " + base64 + " " + comment;
}

std::variant<CallerKey, std::string> parseAuthorizedKey(std::string_view line) {
    std::string_view rest = line;
    const std::string text = trimmed(line);
    if (text.empty() || text.front() == '#') return std::string("the line holds no key");
    // The trimmed text is tested, so a line ending does no harm, but a line break inside is
    // refused and a stored key stays one line. Tabs pass because word() accepts them as
    // separators.
    for (char c : text)
        if (static_cast<unsigned char>(c) < 0x20 && c != '\t')
            return std::string("the line holds control characters");
    CallerKey key;
    key.type = std::string(word(rest));
    const enum ssh_keytypes_e type = ssh_key_type_from_name(key.type.c_str());
    // Options stand before the type, so they arrive here as the first word. One such as
    // no-pty,command=... is recognised by its comma or equals sign and gets its own message; a
    // bare no-pty is reported as an unknown type.
    if (type == SSH_KEYTYPE_UNKNOWN) {
        if (key.type.find('=') != std::string::npos || key.type.find(',') != std::string::npos)
            return std::string(
                "authorized_keys options (from=, command=, ...) are not taken: give the key type, the key "
                "and a comment only");
        return "\"" + key.type +
               "\" is not a key type (expected ssh-ed25519, ssh-rsa, ecdsa-sha2-nistp256, ...)";
    }
    key.base64 = std::string(word(rest));
    // Everything after the key belongs to the comment, inner spaces included: "ssh-rsa KEY my
    // laptop" gives "my laptop".
    key.comment = trimmed(rest);
    ssh_key loaded = nullptr;
    if (key.base64.empty() || ssh_pki_import_pubkey_base64(key.base64.c_str(), type, &loaded) != SSH_OK)
        return std::string("the key itself is damaged (its base64 text does not load as a ") + key.type +
               " key)";
    // A successful import hands over a key that must be freed; the owner does so on return, once
    // the fingerprint is taken.
    const SshKey owned(loaded);
    key.fingerprint = keyFingerprint(owned.get());
    return key;
}

// The reference is to the store's own connection object. After a release it stays closed until a
// call on the store opens it again, so such a call must come before the next use here. NOCASE
// makes the UNIQUE rule treat names differing only in ASCII case as one caller, while two callers
// may share a key.
CallerKeys::CallerKeys(AccountStore& store) : db_(store.database()) {
    db_.exec(R"(CREATE TABLE IF NOT EXISTS caller_keys (
                  id INTEGER PRIMARY KEY,
                  name TEXT NOT NULL COLLATE NOCASE,
                  type TEXT NOT NULL,
                  key TEXT NOT NULL,
                  comment TEXT NOT NULL,
                  fingerprint TEXT NOT NULL,
                  added TEXT NOT NULL DEFAULT (datetime('now')),
                  UNIQUE (name, key)))");
}

// A key the caller already has is ignored by the insert, which then counts 0 changes. The old row
// stays, with its old comment.
bool CallerKeys::add(const std::string& name, const CallerKey& key) {
    Statement insert(db_,
                     "INSERT OR IGNORE INTO caller_keys (name, type, key, comment, fingerprint) "
                     "VALUES (?, ?, ?, ?, ?)");
    insert.bind(1, name).bind(2, key.type).bind(3, key.base64).bind(4, key.comment).bind(5, key.fingerprint);
    insert.step();
    return sqlite3_changes(db_.handle()) == 1;
}

std::vector<CallerKey> CallerKeys::list(const std::string& name) {
    Statement select(db_,
                     "SELECT type, key, comment, fingerprint, added FROM caller_keys WHERE name = ? "
                     "ORDER BY id");
    select.bind(1, name);
    std::vector<CallerKey> keys;
    while (select.step())
        keys.push_back(
            CallerKey{select.text(0), select.text(1), select.text(2), select.text(3), select.text(4)});
    return keys;
}

// Numbers follow the present list: once key 1 is removed, the former key 2 is number 1. The
// comparison is by text, so "2" matches and "02" does not. The DELETE uses the key text found, not
// the number, so a list changed in between cannot cost another key.
bool CallerKeys::remove(const std::string& name, const std::string& which) {
    const auto keys = list(name);
    std::string base64;
    for (std::size_t i = 0; i < keys.size(); ++i)
        if (keys[i].fingerprint == which || std::to_string(i + 1) == which) base64 = keys[i].base64;
    if (base64.empty()) return false;
    Statement erase(db_, "DELETE FROM caller_keys WHERE name = ? AND key = ?");
    erase.bind(1, name).bind(2, base64);
    erase.step();
    return sqlite3_changes(db_.handle()) == 1;
}

bool CallerKeys::holds(const std::string& name, const std::string& base64) {
    Statement select(db_, "SELECT 1 FROM caller_keys WHERE name = ? AND key = ?");
    select.bind(1, name).bind(2, base64);
    return select.step();
}

}  // namespace karvel::host
