// The task that serves one browser session: sockets, the WebRTC stack, and the link.
//
// rtc_session_task binds one UDP socket per candidate address, answers the browser's offer
// (the answer goes to the node as BrowserAnswer), then loops: received datagrams go to the
// stack, the stack's datagrams go out on the socket they name, its events go through
// dispatch_data_channel (the browser's voice, video and key-frame requests become the node's
// events), and write_media moves the link's outbound control packets onto the data channel in
// chunks and its voice and video onto the media tracks, with the node's key-frame requests as
// picture-loss indications. The loop runs whenever a datagram arrives, the stack's timer is due,
// or the node sends on the link (its wake signal). It ends when the node clears the alive
// flag or drops the link it was handed, the browser goes away, or anything fails; the link end
// is then dropped, which tells the node (BrowserFailed).
//
// Only one data channel is taken: reliable, ordered and labelled kDataChannelLabel. Any other
// channel, a second one, or a message that is not binary on that channel ends the session.
//
// Thread-safety: everything of one session runs on its own strand of the runtime; the node
// reaches it only through the link's queues, flags and wake signal.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <asio/any_io_executor.hpp>

#include "model/socket_address.h"
#include "net/peer_link.h"
#include "net/rtc/media_budget.h"
#include "net/rtc/rtc_stack.h"
#include "platform/bytes.h"
#include "platform/result.h"

namespace qv {

inline constexpr std::string_view kDataChannelLabel = "quorveline-v3";
inline constexpr std::string_view kUnexpectedDataChannel = "Unexpected data channel";
inline constexpr std::string_view kUnknownDataChannel = "Unknown data channel";
inline constexpr std::string_view kChannelClosed = "WebRTC channel closed";
inline constexpr std::string_view kNoUdpSocket = "No UDP socket for WebRTC";

inline constexpr std::size_t kDatagramChannelCapacity = 256;
inline constexpr std::size_t kMaxDatagramBytes = 2048;
inline constexpr int kMaxChunksPerRound = 6;

struct BrowserSessionState {
  bool channel_open = false;
  std::uint16_t channel_id = 0;
  // The offer holds audio: only then is the voice queue read.
  bool has_audio = false;
  // Set when the channel opens and the offer's video has a codec we take: only then is the
  // video queue read.
  bool video_out = false;
  // A chunk the data channel did not take yet.
  std::optional<Bytes> held_chunk;
  std::chrono::steady_clock::time_point started{};
  // What of the browser's media may still go to the node.
  MediaBudget media_budget;
};

enum class SessionFlow { Continue, Stop };

// What the session does with one event of the stack, received at `now`. The browser's voice,
// video and key-frame requests go to the node within the state's media budget; the rest is
// dropped.
Result<SessionFlow> dispatch_data_channel(BrowserSessionState& state, ChannelLinkEnd& link,
                                          RtcStack& stack, const RtcEvent& event,
                                          std::chrono::steady_clock::time_point now);

// Writes what the link has queued: control chunks on the data channel, then (once the media
// keys are in place) one voice packet, a picture-loss indication when the node wants a key
// frame, and one video frame. True when anything was written. Errors end the session:
// kChannelClosed, "Opus is required", kNoVoiceTrack, kNoVideoTrack.
Result<bool> write_media(BrowserSessionState& state, RtcStack& stack, ChannelLinkEnd& link);

// ICE credentials of our side, drawn by whoever opens the session.
struct IceCredentials {
  std::string ufrag;
  std::string password;
};

// Starts the session on `executor` and returns at once. `random` draws the media streams'
// numbers when the session starts on its strand, so it must outlive the runtime's threads.
void rtc_session_task(asio::any_io_executor executor, std::unique_ptr<ChannelLinkEnd> link,
                      std::string offer, std::vector<SocketAddress> candidates,
                      IceCredentials credentials, RandomSource& random);

}  // namespace qv
