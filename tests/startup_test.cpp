// What the karvel binary maps when it starts: not libssh, nor libcrypto and the Kerberos libraries
// behind it, which the SSH code loads the first time it calls libssh (the SSH tests show that
// it then works). Loading them at every start cost as much as the rest of the start-up.
#include <gtest/gtest.h>

#include <string>

#include "support/shell.h"

namespace karvel::test {
namespace {

TEST(Startup, TheBinaryStartsWithoutLibsshOrItsCryptoLibraries) {
    // The dynamic loader lists what it would map and stops (what ldd asks of it).
    const auto traced = shell("LD_TRACE_LOADED_OBJECTS=1 " + quoted(KARVEL_BINARY));
    ASSERT_EQ(traced.status, 0) << traced.output;
    // The listing is real: the C library and the libraries karvel does link are in it.
    EXPECT_NE(traced.output.find("libc.so"), std::string::npos) << traced.output;
    EXPECT_NE(traced.output.find("libsqlite3.so"), std::string::npos) << traced.output;
    for (const char* library : {"libssh.so", "libcrypto.so", "libgssapi_krb5.so", "libkrb5.so"})
        EXPECT_EQ(traced.output.find(library), std::string::npos) << library << " is mapped at start:\n"
                                                                  << traced.output;
}

}  // namespace
}  // namespace karvel::test
