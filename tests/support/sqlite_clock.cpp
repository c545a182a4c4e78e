// SqliteClock: the default VFS copied, with its two clock entries answering from a set time.
#include "support/sqlite_clock.h"

#include <atomic>
#include <ctime>
#include <stdexcept>

namespace karvel::test {

namespace {

// Milliseconds since the Julian day epoch, as xCurrentTimeInt64 gives them; 0 for the real time.
std::atomic<sqlite3_int64> setTime{0};
sqlite3_vfs* realVfs = nullptr;

// The Unix epoch, 1970-01-01 00:00:00 UTC, in Julian day milliseconds.
constexpr sqlite3_int64 unixEpoch = 210866760000000;

int currentTimeInt64(sqlite3_vfs*, sqlite3_int64* now) {
    const sqlite3_int64 set = setTime.load();
    if (set == 0) return realVfs->xCurrentTimeInt64(realVfs, now);
    *now = set;
    return SQLITE_OK;
}

int currentTime(sqlite3_vfs* vfs, double* now) {
    sqlite3_int64 ms = 0;
    const int rc = currentTimeInt64(vfs, &ms);
    *now = static_cast<double>(ms) / 86400000.0;
    return rc;
}

}  // namespace

SqliteClock::SqliteClock() : real_(sqlite3_vfs_find(nullptr)), clocked_(*real_) {
    if (real_->iVersion < 2) throw std::runtime_error("the default VFS has no xCurrentTimeInt64");
    realVfs = real_;
    clocked_.zName = "karvel-test-clock";
    clocked_.pNext = nullptr;
    clocked_.xCurrentTime = &currentTime;
    clocked_.xCurrentTimeInt64 = &currentTimeInt64;
    sqlite3_vfs_register(&clocked_, 1);
}

SqliteClock::~SqliteClock() {
    sqlite3_vfs_register(real_, 1);
    sqlite3_vfs_unregister(&clocked_);
    setTime = 0;
}

void SqliteClock::set(const std::string& utc) {
    std::tm t{};
    const char* end = strptime(utc.c_str(), "%Y-%m-%d %H:%M:%S", &t);
    if (end == nullptr || *end != '\0') throw std::invalid_argument("not YYYY-MM-DD HH:MM:SS: " + utc);
    setTime = static_cast<sqlite3_int64>(timegm(&t)) * 1000 + unixEpoch;
}

}  // namespace karvel::test
