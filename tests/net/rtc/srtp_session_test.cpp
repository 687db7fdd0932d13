/*
 * Runs two SRTP sessions built from one block of keying material, one as DTLS client and one as
 * DTLS server, against each other. Packets are made in clear by rtp() or write_pli_compound(),
 * protected in place by one side and unprotected in place by the other, so a test that compares
 * contents keeps a copy from before protection. The refusal tests keep one pair of sessions per
 * profile, because they also show that a refusal leaves the existing streams readable.
 */
#include "net/rtc/srtp_session.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "net/rtc/rtcp_feedback.h"
#include "net/rtc/rtp_packet.h"

namespace qv {
namespace {

// Both sides must hold the same bytes, so they come from a fixed pattern. The cast wraps at 256:
// index 20 gives 261, stored as 5. No value repeats within the 60 or 56 bytes, so the client's and
// the server's parts differ.
Bytes material(SrtpProfile profile) {
  Bytes m(srtp_keying_material_bytes(profile));
  for (std::size_t i = 0; i < m.size(); ++i) m[i] = static_cast<std::uint8_t>(i * 13 + 1);
  return m;
}

Bytes rtp(std::uint16_t sequence, std::size_t payload = 80, std::uint32_t ssrc = 0x5150) {
  RtpSender sender(ssrc, 111, sequence);
  Bytes out;
  append_rtp_packet(sender.next_header(960u * sequence, false), Bytes(payload, 0x77), out);
  return out;
}

struct Pair {
  std::unique_ptr<SrtpSession> client;
  std::unique_ptr<SrtpSession> server;
};

// The material is the same on both sides; only the key side differs, and it decides which part a
// session sends with and which it reads with.
Pair pair_for(SrtpProfile profile) {
  auto client = SrtpSession::create(profile, SrtpKeySide::DtlsClient, material(profile));
  auto server = SrtpSession::create(profile, SrtpKeySide::DtlsServer, material(profile));
  EXPECT_TRUE(client && server);
  return {std::move(*client), std::move(*server)};
}

const std::vector<SrtpProfile> kProfiles = {SrtpProfile::Aes128CmSha1_80,
                                            SrtpProfile::AeadAes128Gcm};

// Both profiles, both directions, RTP and RTCP: what one side protects the other takes back
// unchanged, within the overhead we reserve.
TEST(SrtpSession, EachSideReadsWhatTheOtherProtects) {
  for (SrtpProfile profile : kProfiles) {
    SCOPED_TRACE(static_cast<int>(profile));
    Pair p = pair_for(profile);
    for (const bool from_client : {true, false}) {
      SrtpSession& sender = from_client ? *p.client : *p.server;
      SrtpSession& receiver = from_client ? *p.server : *p.client;
      const Bytes plain = rtp(from_client ? 1 : 2);
      Bytes packet = plain;
      ASSERT_TRUE(sender.protect_rtp(packet));
      EXPECT_NE(packet, plain);
      EXPECT_LE(packet.size(), plain.size() + kMaxSrtpOverhead);
      ASSERT_TRUE(receiver.unprotect_rtp(packet));
      EXPECT_EQ(packet, plain);

      const Bytes report = write_pli_compound(1, 2);
      Bytes control = report;
      ASSERT_TRUE(sender.protect_rtcp(control));
      // SRTCP adds an index word that RTP packets do not carry, so control packets need their own
      // check against the reserved overhead.
      EXPECT_LE(control.size(), report.size() + kMaxSrtpOverhead);
      ASSERT_TRUE(receiver.unprotect_rtcp(control));
      EXPECT_EQ(control, report);
    }
  }
}

// Packets that must not get through: each is refused and the session reads the next good
// packet as before.
TEST(SrtpSession, RefusesForgedReplayedAndCutPackets) {
  for (SrtpProfile profile : kProfiles) {
    SCOPED_TRACE(static_cast<int>(profile));
    Pair p = pair_for(profile);
    Bytes first = rtp(10);
    ASSERT_TRUE(p.server->protect_rtp(first));
    // The copy must be taken before unprotect_rtp, which turns the buffer back into the plain
    // packet.
    Bytes replay = first;
    ASSERT_TRUE(p.client->unprotect_rtp(first));

    Bytes tampered = rtp(11);
    ASSERT_TRUE(p.server->protect_rtp(tampered));
    // Offset 20 lies past the twelve-byte fixed RTP header, so the sequence number and SSRC stay
    // as sent and authentication has to notice the change.
    tampered[20] ^= 1;
    Bytes cut = rtp(12);
    ASSERT_TRUE(p.server->protect_rtp(cut));
    cut.resize(cut.size() - 1);
    Bytes own = rtp(13);  // protected with our own outbound keys, not the peer's
    ASSERT_TRUE(p.client->protect_rtp(own));
    Bytes control = write_pli_compound(1, 2);
    ASSERT_TRUE(p.server->protect_rtcp(control));
    control[10] ^= 0x80;

    std::vector<std::pair<const char*, Bytes>> rtp_cases = {
        {"replayed", replay}, {"tampered", tampered},       {"cut", cut},
        {"our own", own},     {"garbage", Bytes(40, 0x80)}, {"empty", {}}};
    for (auto& [name, packet] : rtp_cases) {
      SCOPED_TRACE(name);
      auto outcome = p.client->unprotect_rtp(packet);
      ASSERT_FALSE(outcome);
      EXPECT_EQ(outcome.error().message, "Media packet failed authentication");
    }
    EXPECT_FALSE(p.client->unprotect_rtcp(control));
    Bytes short_control{0x80, 201};
    EXPECT_FALSE(p.client->unprotect_rtcp(short_control));

    // Sequence numbers 11 to 13 were never accepted; the gap from 10 to 14 must not matter.
    Bytes next = rtp(14);
    const Bytes plain = next;
    ASSERT_TRUE(p.server->protect_rtp(next));
    ASSERT_TRUE(p.client->unprotect_rtp(next));
    EXPECT_EQ(next, plain);
  }
}

// A browser that sends authenticated packets under ever new SSRCs gets no new streams past
// the limit, in RTP or SRTCP, while the sources it had keep flowing.
TEST(SrtpSession, FreshSourcesPastTheLimitAreRefused) {
  for (SrtpProfile profile : kProfiles) {
    SCOPED_TRACE(static_cast<int>(profile));
    Pair p = pair_for(profile);
    // Gives back the client's outcome. A source that is used again needs a higher sequence number,
    // or its packet would be refused as a replay.
    const auto send_rtp = [&](std::uint32_t ssrc, std::uint16_t sequence) {
      Bytes packet = rtp(sequence, 80, ssrc);
      EXPECT_TRUE(p.server->protect_rtp(packet));
      return p.client->unprotect_rtp(packet);
    };
    // The first sources: RTP from the audio and video ones, a report from the receive-only one.
    ASSERT_TRUE(send_rtp(0xA0D10, 1));
    ASSERT_TRUE(send_rtp(0x71DE0, 1));
    Bytes report = write_pli_compound(1, 2);
    ASSERT_TRUE(p.server->protect_rtcp(report));
    ASSERT_TRUE(p.client->unprotect_rtcp(report));
    // Fills whatever room the first sources left, so the test need not know how many streams they
    // took. Counting from 100 keeps clear of SSRC 1, which the report used.
    for (std::uint32_t ssrc = 100; p.client->inbound_streams() < kMaxInboundStreams; ++ssrc) {
      ASSERT_TRUE(send_rtp(ssrc, 1));
    }

    // The server protects all of these without complaint, so the limit binds only what a session
    // takes in. The RTP refusal has its own message, distinct from failed authentication.
    for (std::uint32_t fresh = 0; fresh < 200; ++fresh) {
      auto refused = send_rtp(0x10000 + fresh, 1);
      ASSERT_FALSE(refused);
      EXPECT_EQ(refused.error().message, kSrtpTooManyStreams);
      Bytes control = write_pli_compound(0x20000 + fresh, 2);
      ASSERT_TRUE(p.server->protect_rtcp(control));
      ASSERT_FALSE(p.client->unprotect_rtcp(control));
    }
    EXPECT_EQ(p.client->inbound_streams(), kMaxInboundStreams);

    // A refused source stays refused; the accepted ones go on where they were.
    EXPECT_FALSE(send_rtp(0x10000, 2));
    for (std::uint16_t sequence = 2; sequence < 10; ++sequence) {
      ASSERT_TRUE(send_rtp(0xA0D10, sequence));
      ASSERT_TRUE(send_rtp(0x71DE0, sequence));
    }
    Bytes later = write_pli_compound(1, 2);
    ASSERT_TRUE(p.server->protect_rtcp(later));
    EXPECT_TRUE(p.client->unprotect_rtcp(later));
  }
}

TEST(SrtpSession, KeyingMaterialMustFitTheProfile) {
  // Each direction needs a 16-byte key and a salt, 14 bytes for the first profile and 12 for GCM:
  // 2 × (16 + 14) = 60 and 2 × (16 + 12) = 56.
  EXPECT_EQ(srtp_keying_material_bytes(SrtpProfile::Aes128CmSha1_80), 60u);
  EXPECT_EQ(srtp_keying_material_bytes(SrtpProfile::AeadAes128Gcm), 56u);
  // Material that is too long, 60 bytes where 56 are due, is refused and not cut to fit.
  auto wrong = SrtpSession::create(SrtpProfile::AeadAes128Gcm, SrtpKeySide::DtlsClient,
                                   material(SrtpProfile::Aes128CmSha1_80));
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().message, "Wrong SRTP keying material size");
  EXPECT_EQ(srtp_profile_from_id(1), SrtpProfile::Aes128CmSha1_80);
  EXPECT_EQ(srtp_profile_from_id(7), SrtpProfile::AeadAes128Gcm);
  EXPECT_EQ(srtp_profile_from_id(2), std::nullopt);
}

}  // namespace
}  // namespace qv
