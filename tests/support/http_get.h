// One HTTP/1.1 GET to karvel serve's web port on loopback, over a plain socket, for the tests of
// the page's files: the whole answer as bytes, read until the server closes or 10 s pass in silence.
#pragma once

#include <cstdint>
#include <string>

namespace karvel::test {

// `extraHeaders` are whole header lines, each ending in CRLF; "" when it cannot connect.
std::string httpGet(std::uint16_t port, const std::string& target, const std::string& extraHeaders = "");

}  // namespace karvel::test
