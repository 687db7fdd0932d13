#include "model/socket_address.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/hex.h"

namespace qv {
namespace {

using test::hex;

SocketAddress addr(std::string_view text) {
  auto parsed = parse_socket_address(text);
  if (!parsed) throw std::invalid_argument("bad address literal " + std::string(text));
  return *parsed;
}

TEST(SocketAddress, Layout) {
  EXPECT_EQ(to_bytes(addr("1.2.3.4:5")), hex("00 01020304 05"));
  EXPECT_EQ(to_bytes(addr("[::1]:443")), hex("01 00000000000000000000000000000001 BB03"));
  EXPECT_EQ(to_bytes(addr("10.0.0.1:65535")), hex("00 0A000001 FFFF03"));

  const std::vector<SocketAddress> list = {addr("1.2.3.4:5"), addr("[2001:db8::7]:9")};
  RecordWriter w;
  write_addresses(w, list);
  EXPECT_EQ(w.bytes(), hex("02 00 01020304 05 01 20010db8000000000000000000000007 09"));
  RecordReader r(w.bytes());
  auto decoded = read_addresses(r);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(*decoded, list);
  EXPECT_TRUE(r.at_end());
}

TEST(SocketAddress, OptionalForm) {
  EXPECT_EQ(to_bytes(std::optional<SocketAddress>{}), hex("00"));
  const std::optional<SocketAddress> some = addr("[::1]:1");
  auto decoded = from_bytes<std::optional<SocketAddress>>(to_bytes(some));
  ASSERT_TRUE(decoded);
  EXPECT_EQ(*decoded, some);
  EXPECT_EQ(from_bytes<std::optional<SocketAddress>>(hex("02")).error().kind,
            DecodeErrorKind::BadOption);
}

TEST(SocketAddress, DecodingRefusals) {
  struct Case {
    const char* bytes;
    DecodeErrorKind kind;
  };
  const Case cases[] = {
      {"02 01020304 05", DecodeErrorKind::Custom},       // no third variant
      {"00 01020304 808004", DecodeErrorKind::BadVarint},  // port 65536
      {"00 010203", DecodeErrorKind::UnexpectedEnd},
      {"01 01020304 05", DecodeErrorKind::UnexpectedEnd},  // IPv6 wants 16 bytes
      {"00 01020304", DecodeErrorKind::UnexpectedEnd},
      {"", DecodeErrorKind::UnexpectedEnd},
  };
  for (const Case& c : cases) {
    auto decoded = from_bytes<SocketAddress>(hex(c.bytes));
    ASSERT_FALSE(decoded) << c.bytes;
    EXPECT_EQ(decoded.error().kind, c.kind) << c.bytes;
  }
}

TEST(SocketAddress, TextForms) {
  struct Case {
    const char* input;
    const char* shown;
  };
  const Case cases[] = {
      {"1.2.3.4:5", "1.2.3.4:5"},
      {"255.255.255.255:65535", "255.255.255.255:65535"},
      {"[::1]:5", "[::1]:5"},
      {"[::]:80", "[::]:80"},
      {"[2001:DB8:0:0:0:0:0:1]:80", "[2001:db8::1]:80"},
      {"[2001:db8:0:0:1:0:0:1]:80", "[2001:db8::1:0:0:1]:80"},  // first of equal runs
      {"[2001:db8:0:1:0:0:0:1]:80", "[2001:db8:0:1::1]:80"},    // longest run, lone 0 kept
      {"[1:2:3:4:5:6:7:8]:1", "[1:2:3:4:5:6:7:8]:1"},
      {"[fe80::]:1", "[fe80::]:1"},
      {"[::ffff:192.0.2.1]:7", "[::ffff:192.0.2.1]:7"},
      {"[::ffff:c000:201]:7", "[::ffff:192.0.2.1]:7"},
      {"[1::2:3.4.5.6]:7", "[1::2:304:506]:7"},
  };
  for (const Case& c : cases) {
    auto parsed = parse_socket_address(c.input);
    ASSERT_TRUE(parsed) << c.input;
    EXPECT_EQ(format_socket_address(*parsed), c.shown) << c.input;
    EXPECT_EQ(parse_socket_address(format_socket_address(*parsed)), parsed) << c.input;
  }
}

TEST(SocketAddress, MalformedText) {
  const char* cases[] = {
      "",           "1.2.3.4",      "1.2.3.4:",        "1.2.3:5",        "1.2.3.4.5:6",
      "256.1.1.1:5", "01.2.3.4:5",  "1.2.3.4:65536",   "1.2.3.4:-1",     "1.2.3.4:5x",
      "::1:5",      "[::1]",        "[::1]:",          "[::1:5",         "[1::2::3]:5",
      "[12345::]:5", "[1:2:3:4:5:6:7:8:9]:5", "[1:2:3:4:5:6:7]:5", "[1:2:3:4::5:6:7:8]:5",
      "[:1::]:5",   "[1:]:5",       "[fe80::1%eth0]:5", "[::g]:5",       "[1.2.3.4::]:5",
      " 1.2.3.4:5",
  };
  for (const char* text : cases) EXPECT_FALSE(parse_socket_address(text)) << text;
}

TEST(SocketAddress, Usable) {
  struct Case {
    const char* address;
    bool usable;
  };
  const Case cases[] = {
      {"1.2.3.4:5", true},          {"127.0.0.1:5", true},       {"10.0.0.1:5", true},
      {"223.255.255.255:5", true},  {"240.0.0.1:5", true},       {"[::1]:5", true},
      {"[fe80::1]:5", true},        {"[fe00::1]:5", true},
      {"1.2.3.4:0", false},         {"[::1]:0", false},          {"0.0.0.0:5", false},
      {"255.255.255.255:5", false}, {"224.0.0.1:5", false},      {"239.1.2.3:5", false},
      {"[::]:5", false},            {"[ff02::1]:5", false},      {"[ff00::]:5", false},
  };
  for (const Case& c : cases) EXPECT_EQ(address_usable(addr(c.address)), c.usable) << c.address;
}

TEST(SocketAddress, DialListChecks) {
  std::vector<SocketAddress> list;
  EXPECT_TRUE(check_dial_addresses(list));
  for (int i = 1; i <= 12; ++i) list.push_back(addr("10.0.0." + std::to_string(i) + ":9"));
  EXPECT_TRUE(check_dial_addresses(list));
  list.push_back(addr("10.0.0.13:9"));
  EXPECT_EQ(check_dial_addresses(list).error().message, "No usable address");
  list.resize(3);
  list[1] = addr("239.1.2.3:9");
  EXPECT_EQ(check_dial_addresses(list).error().message, "No usable address");
}

TEST(SocketAddress, OrdersIpv4FirstThenBytesThenPort) {
  std::vector<SocketAddress> list = {addr("[::1]:1"), addr("9.9.9.9:1"), addr("1.2.3.4:9"),
                                     addr("1.2.3.4:2")};
  std::sort(list.begin(), list.end());
  const std::vector<SocketAddress> expected = {addr("1.2.3.4:2"), addr("1.2.3.4:9"),
                                               addr("9.9.9.9:1"), addr("[::1]:1")};
  EXPECT_EQ(list, expected);
}

}  // namespace
}  // namespace qv
