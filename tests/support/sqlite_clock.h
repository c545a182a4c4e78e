// A clock for SQLite's 'now' in tests: while one is alive, every connection opened afterwards with
// the default VFS reads the time it is set to, so that hands journalled through the store's own
// statements (which date them with strftime(..., 'now')) fall on the days a test chooses.
#pragma once

#include <sqlite3.h>

#include <string>

namespace karvel::test {

class SqliteClock {
  public:
    // Registers a copy of the default VFS with this clock as the default; until set() it tells
    // the real time.
    SqliteClock();
    // Gives the default back to the VFS that had it; the connections opened while the clock was
    // the default must be closed by then.
    ~SqliteClock();
    SqliteClock(const SqliteClock&) = delete;
    SqliteClock& operator=(const SqliteClock&) = delete;

    // UTC, "YYYY-MM-DD HH:MM:SS"; throws std::invalid_argument for anything else.
    void set(const std::string& utc);

  private:
    sqlite3_vfs* real_;
    sqlite3_vfs clocked_;
};

}  // namespace karvel::test
