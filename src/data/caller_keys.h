// The public keys a caller may log in with over SSH: OpenSSH authorized_keys lines, kept per
// caller in their own table of karvel.db. Each is stored as its key type, its base64 body, its
// comment and its SHA256 fingerprint; authorized_keys options (from=, command=, ...) are refused,
// since nothing here would honour them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "data/account_store.h"

namespace karvel::host {

struct CallerKey {
    std::string type;     // "ssh-ed25519", "ssh-rsa", ...
    std::string base64;   // the key itself
    std::string comment;  // "" when the line had none
    std::string fingerprint;
    std::string added;  // UTC, YYYY-MM-DD HH:MM:SS; "" before it is stored

    std::string line() const;  // as an authorized_keys line
};

// One authorized_keys line, checked by loading the key; the problem in words otherwise.
std::variant<CallerKey, std::string> parseAuthorizedKey(std::string_view line);

class CallerKeys {
  public:
    // Uses the store's connection; makes the table on first use.
    explicit CallerKeys(AccountStore& store);

    // Adds a key of our own caller `name` (origin ''); false when the caller has it already.
    bool add(const std::string& name, const CallerKey& key);
    // The caller's keys, oldest first.
    std::vector<CallerKey> list(const std::string& name);
    // Removes the key with this fingerprint, or the n-th of list() (from 1); false when none is.
    bool remove(const std::string& name, const std::string& which);
    // True when `base64` (a key's public blob, which names its type) is one of the caller's keys.
    bool holds(const std::string& name, const std::string& base64);

  private:
    Database& db_;
};

}  // namespace karvel::host
