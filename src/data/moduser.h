// MODUSER.DAT, the file Synchronet reads back from a door's drop-file folder after the door exits
// (with its "Modify User Data" option on, and only for drop file types other than DOOR.SYS,
// DORINFO and PCBOARD): line 1 a signed credits adjustment in bytes, line 9 a signed adjustment of
// the caller's time bank (the user record's minutes, which Synchronet adds to every call's time
// left), every other line empty so that nothing else of the caller changes. A won Time stake
// reaches the bank in full; a lost one takes from it only what it holds, since Synchronet never
// lets the bank go below 0. The game's own counters still charge the whole loss against the
// caller's daily minutes here, and no stake can exceed the call's time left at the BBS, so the
// door keeps Time stakes under Synchronet too. Written whole through a temporary file and a
// rename, so the BBS finds either the last net or the one before it, never half a file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "host/host_services.h"

namespace karvel::host {

inline constexpr const char* moduserFileName = "MODUSER.DAT";

// What a visit won or lost, as the caller's BBS should count it: positive is given to the caller.
struct VisitNet {
    std::int64_t minutes = 0;
    std::int64_t kb = 0;
};

// The game's net from the caller's counters: what it added to them (stakes) less what it took
// off (payouts), with the minutes the caller merely spent online taken out, since the BBS counts
// those itself.
VisitNet visitNet(const UserAccount& now, const UserAccount& atStart, std::int64_t minutesOnline);

// The file's text: Kb × 1024 on line 1, minutes on line 9, lines 2 to 8 empty.
std::string moduserText(const VisitNet& net);

// Replaces folder/MODUSER.DAT; throws std::runtime_error naming the file.
void writeModuser(const std::filesystem::path& folder, const VisitNet& net);

}  // namespace karvel::host
