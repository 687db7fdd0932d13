/*
 * Runs both ends of a live stream: it sends our broadcast's frames to the links that asked for
 * them, and follows one stream of another member, changing its level as frames arrive or stall. On
 * the sending side a watch request marks the link, send_video_frame serves the marked links, and a
 * flag records that a key frame is needed until take_keyframe_needed collects it. On the viewing
 * side watch sends the request, receive_video queues matching packets and adapt moves the level,
 * where 0 is the best and 2 the lowest. A dropped link turns the watched stream into a pending
 * one, which presence_received resumes.
 */
#include "node/streams.h"

#include <algorithm>
#include <utility>

#include "crypto/random.h"
#include "model/permissions.h"
#include "model/text_rules.h"
#include "node/presence.h"
#include "store/settings.h"

namespace qv {
namespace {

// Inner spaces stay: "  a b " has first 2 and last 4, which gives "a b". Text of nothing but
// spaces gives an empty string.
std::string trimmed(std::string text) {
  constexpr std::string_view kSpace = " \t\n\r\f\v";
  const std::size_t first = text.find_first_not_of(kSpace);
  if (first == std::string::npos) return {};
  const std::size_t last = text.find_last_not_of(kSpace);
  return text.substr(first, last - first + 1);
}

}  // namespace

// An unknown server or a channel without a record in our copy of the policy gives false, so
// callers need not check for either first.
bool Streams::may_go_live(const PublicKey& key, std::uint64_t server,
                          std::uint64_t channel) const {
  const auto state = context_.servers.find(server);
  return state != context_.servers.end() &&
         state->second.policy.channel_record(channel) != nullptr &&
         state->second.policy.can_in_channel(key, channel, GO_LIVE, context_.clock);
}

bool Streams::may_watch(const PublicKey& key, std::uint64_t server,
                        std::uint64_t channel) const {
  const auto state = context_.servers.find(server);
  return state != context_.servers.end() &&
         state->second.policy.channel_record(channel) != nullptr &&
         state->second.policy.can_in_channel(key, channel, WATCH_STREAMS, context_.clock);
}

// --- Streamer ---

Result<std::uint64_t> Streams::start_broadcast(std::uint64_t server, std::uint64_t channel,
                                               std::string title, std::uint8_t level) {
  title = trimmed(std::move(title));
  if (!text_ok(title, kMaxStreamTitle)) return fail("Enter a stream title of 1–80 characters");
  if (!may_go_live(context_.device_public_key(), server, channel)) {
    return fail("You cannot stream here");
  }
  // Ending the old broadcast clears the watch state of the links, so its viewers have to ask again
  // for the new stream.
  if (broadcast_) end_broadcast();
  // Levels above 2 are cut to 2, the lowest quality. The new random stream id makes requests and
  // frames that name an earlier broadcast fail the comparisons below.
  broadcast_ = Broadcast{server, channel, random_id(context_.random), std::move(title),
                         std::min<std::uint8_t>(level, 2)};
  presences_.announce();
  context_.note_change();
  return broadcast_->stream_id;
}

void Streams::end_broadcast() {
  broadcast_.reset();
  for (auto& [id, link] : context_.links) link.media.watch_quality = kNotWatching;
  presences_.announce();
  context_.note_change();
}

// Needs a running broadcast whose server is still in the map, since at() throws otherwise. Callers
// establish both through may_go_live before they come here.
bool Streams::viewer_allowed(const LinkState& link) const {
  // Checked again for every frame: rights change between watch requests.
  const ServerState& state = context_.servers.at(broadcast_->server);
  return state.is_member(link.peer) &&
         state.policy.can_in_channel(link.peer, broadcast_->channel,
                                     VIEW_CHANNELS | WATCH_STREAMS, context_.clock);
}

void Streams::send_video_frame(const VideoPacket& frame) {
  if (!broadcast_ || frame.stream_id != broadcast_->stream_id) return;
  if (!may_go_live(context_.device_public_key(), broadcast_->server, broadcast_->channel)) return;
  const std::uint8_t level = static_cast<std::uint8_t>(frame.quality);
  // Encoded for the first link that takes the frame and shared by the rest; with no taker, nothing
  // is encoded.
  std::optional<Bytes> encoded;
  for (auto& [id, link] : context_.links) {
    if (!link.confirmed || link.server_id != broadcast_->server ||
        link.media.watched_stream != broadcast_->stream_id || link.media.watch_quality != level ||
        link.link->vp8() != frame.vp8) {
      continue;
    }
    if (!viewer_allowed(link)) {
      // The link stays unmarked even if the right returns; the viewer has to send a new watch
      // request.
      link.media.watch_quality = kNotWatching;
      continue;
    }
    // Frames between key frames build on earlier ones, so a viewer who has just joined or missed a
    // frame could not decode this one.
    if (link.media.waits_for_keyframe && !frame.keyframe) continue;
    if (!encoded) encoded = encode_video_frame(frame);
    if (link.link->send_raw(*encoded)) {
      bytes_queued_ += encoded->size();
      link.media.waits_for_keyframe = false;
    } else {
      // The peer now has a gap, so it is skipped until a key frame gets through. Other links keep
      // receiving.
      ++frames_dropped_;
      link.media.waits_for_keyframe = true;
      keyframe_needed_ = true;
    }
  }
}

// A request without a watch part means stop. A refused request returns before anything is changed,
// so an earlier subscription of the link stays as it was.
Status Streams::handle_watch_request(LinkState& link, const ControlPacket::WatchRequest& request) {
  if (!request.watch) {
    link.media.watch_quality = kNotWatching;
  } else {
    if (!broadcast_ || broadcast_->server != link.server_id ||
        broadcast_->stream_id != request.watch->stream_id) {
      return fail("Stream ended");
    }
    if (!may_watch(link.peer, broadcast_->server, broadcast_->channel)) {
      return fail("This stream is private");
    }
    keyframe_needed_ = true;
    link.media.watched_stream = request.watch->stream_id;
    link.media.watch_quality =
        lower_quality(static_cast<std::uint8_t>(request.watch->quality), broadcast_->level);
    // A viewer starts on a key frame, also when merely changing level, because the frames of the
    // new level do not continue those of the old one.
    link.media.waits_for_keyframe = true;
  }
  link.media.viewer_changed = true;
  context_.note_change();
  return {};
}

// Requests for an earlier stream, or from a link that is not watching, are ignored and cost no key
// frame.
void Streams::handle_keyframe_request(const LinkState& link,
                                      const ControlPacket::KeyFrameRequest& ask) {
  if (broadcast_ && link.server_id == broadcast_->server &&
      ask.stream_id == broadcast_->stream_id && link.media.watched_stream == ask.stream_id &&
      link.media.watch_quality != kNotWatching) {
    keyframe_needed_ = true;
  }
}

void Streams::keyframe_wanted(LinkState& link) {
  if (broadcast_ && link.server_id == broadcast_->server &&
      link.media.watched_stream == broadcast_->stream_id &&
      link.media.watch_quality != kNotWatching) {
    // Unlike a peer's own key frame request, this also holds back the frames in between until the
    // key frame is sent.
    link.media.waits_for_keyframe = true;
    keyframe_needed_ = true;
  }
}

std::uint8_t Streams::slot_mask() const {
  if (!broadcast_) return 0;
  std::uint8_t mask = 0;
  for (const auto& [id, link] : context_.links) {
    if (link.server_id != broadcast_->server || link.media.watch_quality > 2 ||
        link.media.watched_stream != broadcast_->stream_id) {
      continue;
    }
    // Bits 0 to 2 are the levels for links without VP8, bits 3 to 5 those with it. A VP8 viewer at
    // level 1 sets bit 4 (16) and another viewer at level 0 sets bit 0 (1), giving 17.
    const unsigned slot = link.media.watch_quality + (link.link->vp8() ? 3u : 0u);
    mask |= static_cast<std::uint8_t>(1u << slot);
  }
  return mask;
}

// Reading clears the flag, so one key frame answers all requests gathered since the last call.
bool Streams::take_keyframe_needed() { return std::exchange(keyframe_needed_, false); }

// --- Viewer ---

const StreamInfo* Streams::streamer_stream(std::uint64_t server, const PublicKey& streamer) const {
  const auto state = context_.servers.find(server);
  if (state == context_.servers.end()) return nullptr;
  const auto presence = state->second.presences.find(streamer);
  if (presence == state->second.presences.end() || !presence->second.stream) return nullptr;
  return &*presence->second.stream;
}

std::optional<std::uint64_t> Streams::streamer_link() const {
  if (!watched_) return std::nullopt;
  return context_.links.usable_link(watched_->server, watched_->streamer, context_.clock.now());
}

bool Streams::send_watch_request(std::uint64_t stream_id, std::uint8_t level,
                                 std::uint64_t link_id) {
  LinkState* link = context_.links.find(link_id);
  using Watch = ControlPacket::WatchRequest::Watch;
  const Watch watch{stream_id, static_cast<VideoQuality>(level)};
  return link && link->link->send_control(ControlPacket::WatchRequest{watch});
}

// The count of steps up is left alone, so the growing wait in adapt carries over from one level to
// the next.
void Streams::reset_timers(Instant now) {
  last_shown_ = window_start_ = now;
  window_frames_ = 0;
  last_keyframe_request_.reset();
}

Status Streams::watch(std::uint64_t server, const PublicKey& streamer, std::uint8_t level) {
  if (context_.servers.find(server) == context_.servers.end()) return fail("Server not found");
  const StreamInfo* stream = streamer_stream(server, streamer);
  if (!stream) return fail("Stream offline");
  // Copied so that the calls below do not depend on a pointer into the presence map.
  const StreamInfo info = *stream;
  if (!may_watch(context_.device_public_key(), server, info.channel)) {
    return fail("You cannot watch this stream");
  }
  // After the checks above, a refusal leaves the current stream running. From here on a failure
  // leaves nothing watched and nothing pending.
  stop_watching();
  const Instant now = context_.clock.now();
  const std::optional<std::uint64_t> link = context_.links.usable_link(server, streamer, now);
  if (!link) return fail("Streamer offline");
  const std::uint8_t sent = lower_quality(level, static_cast<std::uint8_t>(info.quality));
  if (!send_watch_request(info.stream_id, sent, *link)) return fail("Connection lost");
  // Recorded once the request is on its way, so a failed send does not leave us waiting for a
  // stream nobody was asked for.
  watched_ = WatchedStream{streamer, server, info.stream_id, info.channel, sent};
  // The level granted at the start is the best that adapt may climb back to.
  ceiling_ = sent;
  reset_timers(now);
  changes_ = 0;
  presences_.announce();
  context_.note_change();
  return {};
}

void Streams::stop_watching() {
  // A pending resume is dropped even when nothing is being watched, or the stream would come back
  // after the user stopped it.
  if (pending_) {
    pending_.reset();
    context_.note_change();
  }
  if (!watched_) return;
  // streamer_link reads watched_, so the peer is told before the reset. Without a usable link the
  // stop is local.
  if (const std::optional<std::uint64_t> link = streamer_link()) {
    context_.links.find(*link)->link->send_control(ControlPacket::WatchRequest{});
  }
  watched_.reset();
  received_.clear();
  presences_.announce();
  context_.note_change();
}

void Streams::request_keyframe() {
  if (!watched_) return;
  if (const std::optional<std::uint64_t> link = streamer_link()) {
    context_.links.find(*link)->link->send_control(
        ControlPacket::KeyFrameRequest{watched_->stream_id});
  }
}

// Needs a watched stream. On false nothing has changed. Once the request is sent, queued packets
// of the old level are discarded, and receive_video accepts the new level from then on.
bool Streams::step_to(std::uint8_t level) {
  const StreamInfo* stream = streamer_stream(watched_->server, watched_->streamer);
  if (!stream || stream->stream_id != watched_->stream_id ||
      !may_watch(context_.device_public_key(), watched_->server, stream->channel)) {
    return false;
  }
  const std::optional<std::uint64_t> link = streamer_link();
  if (!link || !send_watch_request(watched_->stream_id, level, *link)) return false;
  received_.clear();
  watched_->level = level;
  context_.note_change();
  return true;
}

void Streams::adapt(bool shown) {
  if (!watched_) return;
  const Instant now = context_.clock.now();
  // A last shown time later than now counts as no gap.
  const auto gap = now > last_shown_ ? now - last_shown_ : Instant::duration::zero();
  if (shown) {
    // The window measures smooth playback, so a long enough gap starts the count towards a better
    // level again.
    if (gap > kSmoothWindowGap) {
      window_start_ = now;
      window_frames_ = 0;
    }
    last_shown_ = now;
    if (window_frames_ < UINT32_MAX) ++window_frames_;
    last_keyframe_request_.reset();
    // The wait doubles with each step up taken since watch(): 1, 2, 4, then 8 windows at most,
    // since the shift stops at 3. A connection that keeps falling back is thus tried at the better
    // level less and less often.
    const auto needed = kStepUpWindow * (1u << std::min<std::uint32_t>(changes_, 3));
    if (adaptive_ && window_frames_ >= kStepUpFrames && watched_->level != ceiling_ &&
        watched_->level != 0 && now - window_start_ >= needed) {
      // A step that could not be carried out (no usable link) is tried again with the next
      // frame; only a step taken restarts the timers and counts as a change.
      if (step_to(static_cast<std::uint8_t>(watched_->level - 1))) {
        reset_timers(now);
        ++changes_;
      }
    }
    return;
  }
  // Where stepping down is off, impossible or too early, a stall leads to a key frame request
  // instead, repeated no sooner than kKeyframeRequestGap after the last one.
  if (!adaptive_ || watched_->level >= 2 || gap < kStepDownGap) {
    if (gap >= kKeyframeRequestGap &&
        (!last_keyframe_request_ || now - *last_keyframe_request_ >= kKeyframeRequestGap)) {
      request_keyframe();
      last_keyframe_request_ = now;
    }
    return;
  }
  // Restarting the timers gives the lower level a full kStepDownGap to show a frame before the
  // next step down. A step that failed is tried again on the next call.
  if (step_to(static_cast<std::uint8_t>(watched_->level + 1))) reset_timers(now);
}

Status Streams::set_adaptive(bool on) {
  // Stored first: if that fails, the running behaviour stays as it was.
  QV_CHECK(context_.store.set_setting(setting_key::kAdaptiveVideo, on));
  adaptive_ = on;
  reset_timers(context_.clock.now());
  if (!on && watched_ && watched_->level != ceiling_) {
    // watch() resets watched_ on its way, so passing its streamer by reference would leave that
    // reference dangling.
    const WatchedStream again = *watched_;
    QV_CHECK(watch(again.server, again.streamer, ceiling_));
  }
  context_.note_change();
  return {};
}

void Streams::check_pending() {
  if (!pending_) return;
  const PendingWatch& p = *pending_;
  // Waiting makes sense while time is left, we may still watch and the streamer may still go live
  // in that channel.
  const bool kept = context_.clock.now() < p.deadline &&
                    may_watch(context_.device_public_key(), p.server, p.channel) &&
                    may_go_live(p.streamer, p.server, p.channel);
  if (!kept) {
    pending_.reset();
    context_.note_change();
  }
}

void Streams::receive_video(const LinkState& link, VideoPacket packet) {
  // Packets still arriving from a level or stream we have left are dropped here, so the queue does
  // not mix levels.
  if (!watched_ || !link.confirmed || link.server_id != watched_->server ||
      link.peer != watched_->streamer || packet.stream_id != watched_->stream_id ||
      static_cast<std::uint8_t>(packet.quality) != watched_->level) {
    return;
  }
  // When the queue is full the oldest packet makes room, which bounds memory and the delay behind
  // live.
  if (received_.size() == kReceivedVideoCapacity) received_.pop_front();
  received_.push_back(std::move(packet));
}

void Streams::receive_browser_video(const LinkState& link, NetEvent::BrowserVideo video) {
  // The fields below are filled from watched_, so this check cannot be left to receive_video.
  if (!watched_) return;
  // The track carries the stream we asked for at the level we asked for; its session's
  // numbering stands in for the frame counter, so a gap still waits for a key frame.
  VideoPacket packet;
  packet.stream_id = watched_->stream_id;
  packet.frame = video.sequence;
  packet.keyframe = video.key_frame != 0;
  packet.quality = static_cast<VideoQuality>(watched_->level);
  packet.payload = std::move(video.frame);
  packet.vp8 = video.vp8;
  receive_video(link, std::move(packet));
}

std::optional<VideoPacket> Streams::take_received() {
  if (received_.empty()) return std::nullopt;
  VideoPacket oldest = std::move(received_.front());
  received_.pop_front();
  return oldest;
}

void Streams::link_dropped(const LinkState& link) {
  if (!watched_ || link.server_id != watched_->server || link.peer != watched_->streamer) return;
  // Keeps ceiling_, not the current level: a stream that had fallen from 0 to 2 resumes at 0.
  pending_ = PendingWatch{context_.clock.now() + kPendingWatchTime, watched_->server,
                          watched_->streamer, watched_->stream_id, watched_->channel, ceiling_};
  watched_.reset();
  received_.clear();
  context_.note_change();
}

// The peer's new presence must already be stored, as the stream is looked up there. False means a
// resume was tried and failed; the pending watch then stays for another try.
bool Streams::presence_received(std::uint64_t server, const PublicKey& peer) {
  if (!pending_ || pending_->server != server || pending_->streamer != peer) return true;
  const StreamInfo* stream = streamer_stream(server, peer);
  // The streamer is back with another stream, another channel or none, so there is nothing left to
  // resume.
  if (!stream || stream->stream_id != pending_->stream_id || stream->channel != pending_->channel) {
    pending_.reset();
    context_.note_change();
    return true;
  }
  // The copy keeps the original deadline, so failed tries do not prolong the wait.
  const PendingWatch resumed = *pending_;
  if (Status watching = watch(server, peer, resumed.level); !watching) {
    pending_ = resumed;  // watch() cleared it on its way
    return false;
  }
  return true;
}

// Applies the current rights to all that runs: the pending watch, our broadcast, its viewers and
// the stream we watch. Losing our own right ends the broadcast, while a viewer's loss unmarks that
// link alone.
void Streams::revalidate() {
  check_pending();
  if (broadcast_) {
    if (!may_go_live(context_.device_public_key(), broadcast_->server, broadcast_->channel)) {
      end_broadcast();
    } else {
      for (auto& [id, link] : context_.links) {
        if (link.server_id == broadcast_->server && link.media.watch_quality != kNotWatching &&
            !viewer_allowed(link)) {
          link.media.watch_quality = kNotWatching;
        }
      }
    }
  }
  if (watched_) {
    // The right is checked in the channel the streamer announces now, so a presence that was
    // reduced or names another stream also ends the watching.
    const StreamInfo* stream = streamer_stream(watched_->server, watched_->streamer);
    if (!stream || stream->stream_id != watched_->stream_id ||
        !may_watch(context_.device_public_key(), watched_->server, stream->channel)) {
      stop_watching();
    }
  }
}

}  // namespace qv
