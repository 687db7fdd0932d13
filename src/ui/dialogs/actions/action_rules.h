// What the action dialogs offer, as pure functions of the server's data: the voice channels to
// join, a new voice channel, the quality rows of a stream and the actions on one message.
//
// Thread-safety: pure functions; the rows borrow nothing.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "media/video/frame_source.h"
#include "model/post.h"
#include "model/signed_policy.h"
#include "node/server_state.h"
#include "platform/clock.h"
#include "platform/random_source.h"

namespace qv {

struct VoiceChannelRow {
  std::uint64_t channel = 0;
  std::string label;  // "name    ·    N in voice"
  bool joined = false;
};

// The voice channels of `server` that `self` may join, in the policy's order; `seat` is the
// voice channel of the server `self` sits in, if any.
std::vector<VoiceChannelRow> voice_channel_rows(const ServerState& server, const PublicKey& self,
                                                std::optional<std::uint64_t> seat, Clock& clock);

// A new voice channel for "Channel settings": no name, a random id, one position past the
// highest of the server's channels (1 without any, at most 65535).
Channel new_voice_channel(const SignedPolicy& policy, RandomSource& random);

// Whether the screen warning shows for the chosen source.
bool shows_screen_warning(const std::vector<CaptureSource>& sources,
                          std::optional<std::size_t> chosen);

// The quality levels a watcher may pick from a stream limited to `limit` (0 HD, 1 Mobile,
// 2 Saver): HD only when HD is allowed, Mobile unless only Saver is, Saver always.
std::vector<std::uint8_t> playback_levels(std::uint8_t limit);

// "HD · 720p   ·   30 fps   ·   1800 kbps" and the others.
std::string playback_row_label(std::uint8_t level);

// "The host is sharing up to Saver · 240p." for a limit below HD, none for HD.
std::optional<std::string> host_limit_line(std::uint8_t limit);

// The actions the "Message" dialog offers on `post` in `channel` to `self`.
struct MessageActions {
  bool card = false;    // the author and the message card (View channels)
  bool react = false;   // the reaction row (React to messages)
  bool reply = false;   // "Reply" (Send messages)
  bool copy = false;    // "Copy message" (the post has text)
  bool pin = false;     // "Pin message" / "Unpin message" (Pin messages)
  bool edit = false;    // "Edit message" (own post, Send messages)
  bool remove = false;  // "Delete message" (own post, or Moderate messages and events)
};
MessageActions message_actions(const Policy& policy, const Channel& channel, const PublicKey& self,
                               const Post& post, Clock& clock);

// The edit of one's own post is refused while a message of the channel waits for its mailbox
// receipt, or while the composer holds a draft of the channel.
Status check_edit_allowed(bool send_waits, bool draft_held);

}  // namespace qv
