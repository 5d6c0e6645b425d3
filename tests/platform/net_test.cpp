// The network interface queries on the simulated board: the board's sysfs
// files answer, and a missing or malformed one is refused.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "platform/plat_net.h"
#include "support/board_fixture.h"

namespace {

using NetIfTest = BoardTest;

TEST_F(NetIfTest, AddressesComeFromTheBoardsSysfs) {
  const struct {
    const char *ip, *mac;  // file contents, null: no file
    int ipResult, macResult;
  } cases[] = {
      {"192.168.42.1\n", "02:11:22:aa:bb:cc\n", 0, 0},
      {nullptr, nullptr, -1, -2},
      {"192.168.42\n", "02:11:22:aa:bb\n", -1, -2},
      {"not an address", "zz:11:22:aa:bb:cc", -1, -2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ip ? c.ip : "no files");
    const std::string ipFile = Path("/sys/class/net/wlan0/ipaddr"), macFile = Path("/sys/class/net/wlan0/address");
    std::remove(ipFile.c_str());
    std::remove(macFile.c_str());
    if (c.ip) WriteFile(ipFile, c.ip);
    if (c.mac) WriteFile(macFile, c.mac);
    in_addr addr{};
    unsigned char mac[6] = {};
    EXPECT_EQ(c.ipResult, PLAT_NetIfAddr("wlan0", &addr));
    EXPECT_EQ(c.macResult, PLAT_NetIfMac("wlan0", mac));
    if (c.ipResult == 0) {
      EXPECT_STREQ("192.168.42.1", inet_ntoa(addr));
    }
    if (c.macResult == 0) {
      const unsigned char want[6] = {0x02, 0x11, 0x22, 0xaa, 0xbb, 0xcc};
      EXPECT_EQ(0, std::memcmp(want, mac, sizeof want));
    }
  }
}

}  // namespace
