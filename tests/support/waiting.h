// Small helpers of end-to-end tests: waiting (bounded) for a condition that another process makes
// true, the running test's name for its data folder, and whether a node file is all zero bytes.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

namespace karvel::test {

// Polls `condition` every 20 ms until it holds (true) or `limit` has passed (false).
template <typename Condition>
bool eventually(Condition condition, std::chrono::milliseconds limit = std::chrono::seconds(15)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

inline std::string testName() {
    return ::testing::UnitTest::GetInstance()->current_test_info()->name();
}

inline bool allZero(const std::string& bytes) {
    return bytes.find_first_not_of('\0') == std::string::npos;
}

}  // namespace karvel::test
