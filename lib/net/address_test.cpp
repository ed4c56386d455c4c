/*
 * Checks the address functions against fixed inputs: addresses on both sides of the refused
 * blocks, URLs with a port, brackets or user name, and names to resolve. The resolver cases use
 * only numeric addresses, localhost and a name that cannot exist, so they need no outside host.
 */
#include "net/address.hpp"

#include <gtest/gtest.h>

namespace net {
namespace {

TEST(IsPublicAddress, RefusesThisComputerTheLocalNetworkAndTheLink) {
  for (const char* address : {"93.184.216.34", "8.8.8.8", "172.15.255.255", "172.32.0.1", "100.63.255.255",
                              "2606:4700::1111", "::ffff:93.184.216.34"})
    EXPECT_TRUE(is_public_address(address)) << address;
  for (const char* address : {"127.0.0.1",
                              "127.0.0.2",
                              "0.0.0.0",
                              "10.1.2.3",
                              "172.16.0.1",
                              "172.31.255.255",
                              "192.168.1.1",
                              "169.254.169.254",
                              "100.64.0.1",
                              "224.0.0.1",
                              "255.255.255.255",
                              "::1",
                              "::",
                              "fe80::1",
                              "fd00::1",
                              "fc00::1",
                              "ff02::1",
                              "::ffff:127.0.0.2",
                              "::ffff:10.0.0.1",
                              "localhost",
                              "",
                              "1.2.3",
                              "93.184.216.34:80"})
    EXPECT_FALSE(is_public_address(address)) << address;
}

TEST(UrlHost, GivesTheHostWithoutBrackets) {
  EXPECT_EQ(url_host("https://fal.run/fal-ai/flux/dev"), "fal.run");
  EXPECT_EQ(url_host("http://127.0.0.1:8080/x"), "127.0.0.1");
  EXPECT_EQ(url_host("http://[::1]:8080/x"), "::1");
  // The user name, password and port are left out of the host, and its letter case is kept.
  EXPECT_EQ(url_host("http://user:pw@Example.com/x"), "Example.com");
  EXPECT_EQ(url_host("not a url"), std::nullopt);
}

TEST(ResolvesTo, MatchesANameOrAnAddressToAnAddress) {
  EXPECT_TRUE(resolves_to("127.0.0.1", "127.0.0.1"));
  EXPECT_FALSE(resolves_to("127.0.0.1", "127.0.0.2"));
  // Either family will do, since a machine may map localhost to IPv4, IPv6 or both.
  EXPECT_TRUE(resolves_to("localhost", "127.0.0.1") || resolves_to("localhost", "::1"));
  // The .invalid domain is reserved and never resolves, which exercises the failure path of
  // getaddrinfo.
  EXPECT_FALSE(resolves_to("name.that.does.not.resolve.invalid", "127.0.0.1"));
}

}  // namespace
}  // namespace net
