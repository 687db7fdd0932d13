/*
 * Plays scripted packet arrivals and mixer calls against a VoiceReceiver and checks what each mix
 * produced. The receiver owns a scripted decoder that writes its calls into a log the test also
 * holds, so comparing the log's length before and after a mix tells a played, rebuilt or concealed
 * frame from silence. Time is passed in with the calls, so no test waits on a real clock. Two
 * further tests read the receiver's arrival, held and voiced state directly.
 */
#include "media/audio/voice_receiver.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace qv {
namespace {

using std::chrono::milliseconds;

// A decoder that writes down what it was asked to do. A payload is a label; "bad" fails to
// decode, "quiet" decodes to a level just under the speaking threshold, anything else to 0.5.
class ScriptDecoder final : public FrameDecoder {
 public:
  explicit ScriptDecoder(std::vector<std::string>& log) : log_(log) {}

  bool decode(ByteSpan payload, AudioFrame& out) override {
    return write("play " + std::string(as_chars(payload)), payload, out);
  }
  bool decode_fec(ByteSpan next, AudioFrame& out) override {
    return write("fec " + std::string(as_chars(next)), next, out);
  }
  bool conceal(AudioFrame& out) override {
    log_.push_back("conceal");
    out.fill(0.25f);
    return true;
  }

 private:
  // The entry is logged before the outcome is known, so a failed decode still appears as "play
  // bad" and can be told from a mix that never reached the decoder.
  bool write(std::string entry, ByteSpan payload, AudioFrame& out) {
    log_.push_back(std::move(entry));
    const std::string_view label = as_chars(payload);
    if (label == "bad") {
      out.fill(0.9f);  // whatever a failed decode leaves must not be played
      return false;
    }
    out.fill(label == "quiet" ? 0.0079f : 0.5f);
    return true;
  }
  // Borrowed, so the log must outlive the receiver that owns this decoder; the tests declare the
  // log first, which destroys it last.
  std::vector<std::string>& log_;
};

struct Step {
  char op;  // 'p' push, 'm' mix
  std::uint32_t sequence;
  int at_ms;
  std::string label;  // the payload; the sequence's digits when empty
};

Step push(std::uint32_t sequence, int at_ms, std::string label = {}) {
  return {'p', sequence, at_ms, std::move(label)};
}
Step mix(int at_ms) { return {'m', 0, at_ms, {}}; }

// Pushes add nothing to mixes: it holds one entry per 'm' step, in step order.
struct Case {
  const char* name;
  std::vector<Step> steps;
  std::vector<std::string> mixes;  // what each mix played: a decoder call, or "silence"
};

// Once kLast - 2 has played, the next sequence is kLast - 1, and 0 lies two ahead of it in 32-bit
// arithmetic; a plain less-than would take 0 for an old packet.
constexpr std::uint32_t kLast = 4'294'967'295u;

// In the pause rows the last arrival is at 0, so a push at 302 restarts the stream and one at 300
// does not. Without the restart, sequence 0 would count as older than 11 and be dropped.
const std::vector<Case>& cases() {
  // With 5, 7 and 8 held, the second mix wants 6 and hands 7's payload to decode_fec, yet 7 stays
  // held and the third mix plays it. In the row with three misses, priming counts from the mix at
  // 121, not from packet 3 at 130: 141 is 20 ms in and silent, 171 is 50 ms in and plays. Jumps
  // are measured from the next expected sequence: once 0 has played that is 1, so 12 is a jump of
  // 11 and 11 a jump of 10.
  static const std::vector<Case> all = {
      {"three packets start playout at the next mix",
       {push(0, 0), push(1, 2), push(2, 4), mix(5)},
       {"play 0"}},
      {"a single packet starts playout 50 ms after priming began",
       {push(0, 0), mix(20), mix(49), mix(50), mix(70)},
       {"silence", "silence", "play 0", "conceal"}},
      {"two packets wait the 50 ms too",
       {push(0, 0), push(1, 1), mix(20), mix(50), mix(70)},
       {"silence", "play 0", "play 1"}},
      {"packets out of order play in order",
       {push(5, 0), push(7, 1), push(6, 2), mix(3), mix(23), mix(43)},
       {"play 5", "play 6", "play 7"}},
      {"a lost packet is rebuilt from its successor's redundancy",
       {push(5, 0), push(7, 1), push(8, 2), mix(3), mix(23), mix(43), mix(63)},
       {"play 5", "fec 7", "play 7", "play 8"}},
      {"three misses are concealed, the fourth primes again",
       {push(0, 0), push(1, 0), push(2, 0), mix(1), mix(21), mix(41), mix(61), mix(81), mix(101),
        mix(121), push(3, 130), mix(141), mix(171)},
       {"play 0", "play 1", "play 2", "conceal", "conceal", "conceal", "silence", "silence",
        "play 3"}},
      {"a restart at 0 after a pause of more than 300 ms plays from 0",
       {push(10, 0), push(11, 0), push(12, 0), mix(1), push(0, 302), push(1, 303), push(2, 304),
        mix(305), mix(325)},
       {"play 10", "play 0", "play 1"}},
      {"a pause of exactly 300 ms keeps the stream",
       {push(10, 0), push(11, 0), push(12, 0), mix(1), push(13, 300), mix(301), mix(321), mix(341)},
       {"play 10", "play 11", "play 12", "play 13"}},
      {"a jump of 11 empties the buffer and primes again",
       {push(0, 0), push(1, 0), push(2, 0), mix(1), push(12, 5), mix(21), mix(55)},
       {"play 0", "silence", "play 12"}},
      {"a jump of 10 is kept",
       {push(0, 0), push(1, 0), push(2, 0), mix(1), push(11, 5), mix(21), mix(41), mix(61), mix(81),
        mix(101), mix(121), mix(171)},
       {"play 0", "play 1", "play 2", "conceal", "conceal", "conceal", "silence", "play 11"}},
      {"a ninth held packet while priming drops the oldest",
       {push(0, 0), push(1, 0), push(2, 0), push(3, 0), push(4, 0), push(5, 0), push(6, 0),
        push(7, 0), push(8, 0), push(9, 1), mix(2), mix(22)},
       {"play 1", "play 2"}},
      {"a packet arriving while more than 8 are held restarts playout from the oldest left",
       {push(0, 0), push(1, 0), push(2, 0), mix(1), push(3, 2), push(4, 2), push(5, 2), push(6, 2),
        push(7, 2), push(8, 2), push(9, 2), push(10, 3), mix(21), mix(41)},
       {"play 0", "play 2", "play 3"}},
      {"the sequence wraps from 4294967295 to 0",
       {push(kLast - 2, 0), push(kLast - 1, 0), push(kLast, 0), mix(1), push(0, 5), mix(21),
        mix(41), mix(61)},
       {"play 4294967293", "play 4294967294", "play 4294967295", "play 0"}},
      {"a packet older than the next sequence is dropped",
       {push(5, 0), push(6, 0), push(7, 0), mix(1), mix(21), push(5, 22), mix(41), mix(61)},
       {"play 5", "play 6", "play 7", "conceal"}},
      {"a duplicate replaces the held packet",
       {push(5, 0, "first"), push(5, 1, "second"), push(6, 2), push(7, 3), mix(4)},
       {"play second"}},
      {"a failed decode is silent and playout moves on",
       {push(0, 0, "bad"), push(1, 0), push(2, 0), mix(1), mix(21)},
       {"play bad", "play 1"}},
  };
  return all;
}

TEST(VoiceReceiver, PlayoutRules) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    const auto start = AudioInstant{} + std::chrono::hours(1);
    std::vector<std::string> log;
    VoiceReceiver receiver(std::make_unique<ScriptDecoder>(log), start);
    std::vector<std::string> played;
    for (const Step& step : c.steps) {
      const AudioInstant at = start + milliseconds(step.at_ms);
      if (step.op == 'p') {
        const std::string label = step.label.empty() ? std::to_string(step.sequence) : step.label;
        receiver.push(VoicePacket{7, step.sequence, Bytes(label.begin(), label.end())}, at);
        continue;
      }
      const std::size_t before = log.size();
      const AudioFrame frame = receiver.next_frame(at);
      // At most one decoder call per mix is what makes log.back() the answer for this mix; with
      // two, the first would go unseen.
      ASSERT_LE(log.size(), before + 1);
      played.push_back(log.size() == before ? "silence" : log.back());
      // The failing decoder fills the frame with 0.9, so zeros here prove the receiver did not
      // pass that on.
      if (log.size() == before || log.back() == "play bad") {
        for (float x : frame) ASSERT_EQ(x, 0.0f) << played.back();
      }
    }
    EXPECT_EQ(played, c.mixes);
  }
}

// The mixes at 1 and 21 play 4 and 5, so 6 is the one packet held and the second 4 comes too late
// to matter.
TEST(VoiceReceiver, ALatePacketDoesNotCountAsArrival) {
  const auto start = AudioInstant{} + std::chrono::hours(1);
  std::vector<std::string> log;
  VoiceReceiver receiver(std::make_unique<ScriptDecoder>(log), start);
  for (std::uint32_t s : {4u, 5u, 6u}) receiver.push(VoicePacket{1, s, Bytes{'x'}}, start);
  receiver.next_frame(start + milliseconds(1));
  receiver.next_frame(start + milliseconds(21));
  receiver.push(VoicePacket{1, 4, Bytes{'x'}}, start + milliseconds(30));
  EXPECT_EQ(receiver.last_arrival(), start);
  EXPECT_EQ(receiver.held(), 1u);
}

TEST(VoiceReceiver, LastVoicedMovesOnlyForFramesAboveTheThreshold) {
  const auto start = AudioInstant{} + std::chrono::hours(1);
  std::vector<std::string> log;
  VoiceReceiver receiver(std::make_unique<ScriptDecoder>(log), start);
  for (std::uint32_t s : {0u, 1u, 2u}) {
    // Only sequence 1 is loud. The mix at 21 sets the time, and the quiet frame at 41 must neither
    // clear it nor move it on.
    receiver.push(VoicePacket{1, s, s == 1 ? Bytes{'x'} : Bytes{'q', 'u', 'i', 'e', 't'}}, start);
  }
  receiver.next_frame(start + milliseconds(1));  // under the threshold: not speaking
  EXPECT_FALSE(receiver.last_voiced());
  receiver.next_frame(start + milliseconds(21));
  EXPECT_EQ(receiver.last_voiced(), start + milliseconds(21));
  receiver.next_frame(start + milliseconds(41));
  EXPECT_EQ(receiver.last_voiced(), start + milliseconds(21));
}

}  // namespace
}  // namespace qv
