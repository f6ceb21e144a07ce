/*
 * Checks which address strings parseAddress() accepts and which it rejects. Accepted forms include
 * IPv4 or bracketed IPv6 with a port, and a bare hostname or bare IPv6 literal that gets port
 * 47810. A bare literal such as fe80::1:2 is taken whole, not split at its last colon, and
 * surrounding spaces are trimmed. Rejected forms include empty parts, port 0 or a port above
 * 65535, non-digit ports, and malformed brackets.
 */
#include "transport/address.h"

#include <gtest/gtest.h>

namespace {

using koravent::core::transport::parseAddress;

TEST(Address, AcceptedForms) {
    EXPECT_EQ(parseAddress("192.168.1.5:5000")->host, "192.168.1.5");
    EXPECT_EQ(parseAddress("192.168.1.5:5000")->port, 5000);
    EXPECT_EQ(parseAddress("[fe80::1]:6000")->host, "fe80::1");
    EXPECT_EQ(parseAddress("[fe80::1]:6000")->port, 6000);
    EXPECT_EQ(parseAddress("[::1]")->port, 47810);
    EXPECT_EQ(parseAddress("fe80::1:2")->host, "fe80::1:2"); // bare IPv6 literal
    EXPECT_EQ(parseAddress("fe80::1:2")->port, 47810);
    EXPECT_EQ(parseAddress("myhost")->port, 47810);
    EXPECT_EQ(parseAddress(" host.lan:47811 ")->host, "host.lan");
}

TEST(Address, RejectedForms) {
    EXPECT_FALSE(parseAddress(""));
    EXPECT_FALSE(parseAddress(":5000"));
    EXPECT_FALSE(parseAddress("host:"));
    EXPECT_FALSE(parseAddress("host:0"));
    EXPECT_FALSE(parseAddress("host:65536"));
    EXPECT_FALSE(parseAddress("host:12ab"));
    EXPECT_FALSE(parseAddress("[::1"));
    EXPECT_FALSE(parseAddress("[]:5"));
    EXPECT_FALSE(parseAddress("[::1]5000"));
}

} // namespace
