/*
 * Writes a data channel open message, parses it back field by field, and checks that malformed
 * input is refused.
 */
#include <gtest/gtest.h>

#include "net/rtc/dcep.h"

namespace qv {
namespace {

TEST(Dcep, OpenRoundTripsAndBadLengthsAreRefused) {
  DataChannelOpen open;
  // The high bit means unordered and the low bits a partly reliable channel, so reliable_ordered()
  // must be false.
  open.channel_type = 0x81;
  open.priority = 256;
  open.reliability = 0x01020304;
  open.label = "quorveline-v3";
  open.protocol = "p";
  const Bytes message = make_dcep_open(open);
  auto parsed = parse_dcep_open(message);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->channel_type, 0x81);
  EXPECT_EQ(parsed->priority, 256);
  EXPECT_EQ(parsed->reliability, 0x01020304u);
  EXPECT_EQ(parsed->label, "quorveline-v3");
  EXPECT_EQ(parsed->protocol, "p");
  EXPECT_FALSE(parsed->reliable_ordered());

  Bytes longer = message;
  longer.push_back(0);
  Bytes ack = make_dcep_ack();
  // One byte short, one byte over, another message type, and nothing at all.
  for (const Bytes& bad : {Bytes(message.begin(), message.end() - 1), longer, ack, Bytes{}}) {
    EXPECT_FALSE(parse_dcep_open(bad));
  }
}

}  // namespace
}  // namespace qv
