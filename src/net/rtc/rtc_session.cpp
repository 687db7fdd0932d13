/*
 * Runs one browser session over UDP sockets, carrying data-channel messages and media between the
 * browser and the node's link. Session::start parses the offer, binds the sockets and hands over
 * the answer; from then on a received datagram, the timer or the link's wake signal leads to
 * pump(). A pass of pump feeds datagrams to the stack, lets drain() send outputs and dispatch
 * events, calls write_media for the node's traffic, and drains again. This work runs on one
 * strand, so Session's members need no lock. finish() ends it and releases the stack and the link.
 */
#include "net/rtc/rtc_session.h"

#include <array>
#include <deque>
#include <utility>

#include <asio/bind_executor.hpp>
#include <asio/ip/udp.hpp>
#include <asio/ip/v6_only.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>

#include "model/media_packets.h"
#include "net/net_event.h"
#include "platform/random_source.h"

namespace qv {

// Applies one stack event to the session. A failure and SessionFlow::Stop both end the session in
// drain(); failures include a wrong or second channel and a message that is not binary, while
// media events return Continue whatever becomes of them.
Result<SessionFlow> dispatch_data_channel(BrowserSessionState& state, ChannelLinkEnd& link,
                                          RtcStack& stack, const RtcEvent& event,
                                          std::chrono::steady_clock::time_point now) {
  switch (event.kind) {
    case RtcEvent::Kind::IceDisconnected:
      return SessionFlow::Stop;
    case RtcEvent::Kind::ChannelOpened: {
      if (state.channel_open || event.open.label != kDataChannelLabel ||
          !event.open.reliable_ordered()) {
        return fail(std::string(kUnexpectedDataChannel));
      }
      QV_CHECK(stack.accept_channel(event.stream));
      state.channel_open = true;
      state.channel_id = event.stream;
      if (const auto& codec = stack.media().video_codec(); stack.media().has_video() && codec) {
        state.video_out = true;
        link.set_vp8(codec->kind == VideoCodec::Vp8);
      }
      QV_CHECK(link.flush_held_packet());
      return SessionFlow::Continue;
    }
    case RtcEvent::Kind::Message: {
      // WebRTC gives an empty binary message its own PPID, because SCTP cannot carry a message of
      // zero length. Text has other PPIDs and fails below.
      const bool binary = event.ppid == kPpidBinary || event.ppid == kPpidBinaryEmpty;
      if (!state.channel_open || event.stream != state.channel_id || !binary) {
        return fail(std::string(kUnknownDataChannel));
      }
      QV_CHECK(link.push_inbound_frame(event.data));
      return SessionFlow::Continue;
    }
    case RtcEvent::Kind::ChannelClosed:
      return SessionFlow::Stop;
    // Media before the channel opens has no link at the node yet: it is dropped, and so is
    // media past the session's budget. A refused event is dropped too; the next packet comes
    // soon enough.
    case RtcEvent::Kind::Voice:
      // The open check stands first so that packets dropped before the channel opens take nothing
      // from the budget.
      if (state.channel_open && state.media_budget.take_voice(now)) {
        (void)deliver_event_once(
            link.events(), NetEvent::BrowserVoice{event.data, link.link_id(),
                                                  static_cast<std::uint32_t>(event.sequence)});
      }
      return SessionFlow::Continue;
    case RtcEvent::Kind::Video:
      if (state.channel_open && state.media_budget.take_video(now, event.data.size())) {
        (void)deliver_event_once(link.events(),
                                 NetEvent::BrowserVideo{event.data, link.link_id(), event.sequence,
                                                        event.key_frame, event.vp8});
      }
      return SessionFlow::Continue;
    case RtcEvent::Kind::KeyFrameWanted:
      if (state.channel_open && state.media_budget.take_key_frame_request(now)) {
        (void)deliver_event_once(link.events(), NetEvent::KeyFrameWanted{link.link_id()});
      }
      return SessionFlow::Continue;
  }
  return SessionFlow::Continue;
}

namespace {

std::int64_t since_start(const BrowserSessionState& state, auto unit) {
  return std::chrono::duration_cast<decltype(unit)>(std::chrono::steady_clock::now() - state.started)
      .count();
}

// Steps after the control chunks: one voice packet, the node's key-frame request, one video
// frame.
Result<bool> write_tracks(BrowserSessionState& state, RtcStack& stack, ChannelLinkEnd& link) {
  bool wrote = false;
  MediaSession& media = stack.media();
  if (state.has_audio) {
    if (auto queued = link.voice_queue().try_pop()) {
      // The node made this packet; one that does not decode is dropped.
      if (auto voice = read_voice_frame(*queued)) {
        QV_TRY(Bytes datagram,
               media.write_voice(voice->payload, since_start(state, std::chrono::milliseconds{})));
        stack.send_media(std::move(datagram));
        wrote = true;
      }
    }
  }
  if (link.take_key_frame_wanted()) {
    // Nothing to ask for before the browser's video arrived: the request is spent anyway.
    if (auto pli = media.picture_loss_indication()) {
      stack.send_media(std::move(*pli));
      wrote = true;
    }
  }
  if (state.video_out) {
    if (auto queued = link.video_queue().try_pop()) {
      if (auto video = read_video_frame(*queued)) {
        QV_TRY(std::vector<Bytes> datagrams,
               media.write_video(video->payload, since_start(state, std::chrono::microseconds{})));
        for (Bytes& datagram : datagrams) stack.send_media(std::move(datagram));
        wrote = true;
      }
    }
  }
  return wrote;
}

}  // namespace

Result<bool> write_media(BrowserSessionState& state, RtcStack& stack, ChannelLinkEnd& link) {
  if (!state.channel_open) return false;
  bool wrote = false;
  // Bounded, so that a link with many chunks waiting still lets tracks, timers and received
  // datagrams have their turn.
  for (int i = 0; i < kMaxChunksPerRound; ++i) {
    Bytes chunk;
    // A chunk the stack had no room for goes before anything new from the link, which keeps the
    // byte order.
    if (state.held_chunk) {
      chunk = std::move(*state.held_chunk);
      state.held_chunk.reset();
    } else if (auto next = link.next_outbound_chunk()) {
      chunk = std::move(*next);
    } else {
      break;
    }
    // Passed without a move, because on Full the chunk is kept and offered again in a later round.
    auto sent = stack.send_binary(state.channel_id, chunk);
    if (!sent) return fail(std::string(kChannelClosed));
    if (*sent == SctpSend::Full) {
      state.held_chunk = std::move(chunk);
      break;
    }
    wrote = true;
  }
  // Before media is ready the queues are left unread, since write_voice and write_video fail
  // without keys and that would end the session.
  if (!stack.media_ready()) return wrote;
  QV_TRY(bool tracks, write_tracks(state, stack, link));
  return wrote || tracks;
}

namespace {

using asio::ip::udp;
using Strand = asio::strand<asio::any_io_executor>;

// An IPv4-mapped IPv6 address becomes plain IPv4, so that one peer has a single form wherever
// addresses are compared.
SocketAddress from_endpoint(const udp::endpoint& endpoint) {
  const auto address = endpoint.address();
  if (address.is_v4()) return SocketAddress::v4(address.to_v4().to_bytes(), endpoint.port());
  const auto v6 = address.to_v6();
  if (v6.is_v4_mapped()) {
    return SocketAddress::v4(asio::ip::make_address_v4(asio::ip::v4_mapped, v6).to_bytes(),
                             endpoint.port());
  }
  return SocketAddress::v6(v6.to_bytes(), endpoint.port());
}

udp::endpoint to_endpoint(const SocketAddress& address) {
  if (const auto* v4 = std::get_if<Ipv4Address>(&address.ip)) {
    return {asio::ip::address_v4(*v4), address.port};
  }
  return {asio::ip::address_v6(std::get<Ipv6Address>(address.ip)), address.port};
}

struct Received {
  Bytes bytes;
  SocketAddress source;
  SocketAddress local;
};

// One session's sockets, timer, link and stack. Pending receives and the timer hold it by
// shared_ptr, so it lives as long as one of them is outstanding; finish() cancels them and thereby
// lets it go.
class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(asio::any_io_executor executor, std::unique_ptr<ChannelLinkEnd> link,
          RandomSource& random)
      : strand_(asio::make_strand(executor)), timer_(strand_), link_(std::move(link)),
        random_(random) {}

  // Everything of the session runs on its strand, from the start.
  void launch(std::string offer, std::vector<SocketAddress> candidates,
              IceCredentials credentials) {
    asio::post(strand_, [self = shared_from_this(), offer = std::move(offer),
                         candidates = std::move(candidates),
                         credentials = std::move(credentials)]() mutable {
      self->start(std::move(offer), std::move(candidates), std::move(credentials));
    });
  }

 private:
  void start(std::string offer_text, std::vector<SocketAddress> candidates,
             IceCredentials credentials) {
    auto offer = parse_sdp_offer(offer_text);
    if (!offer) return finish();
    state_.started = std::chrono::steady_clock::now();
    auto stack = RtcStack::create(*offer, std::move(credentials.ufrag),
                                  std::move(credentials.password), random_);
    if (!stack) return finish();
    stack_ = std::move(*stack);
    state_.has_audio = stack_->media().has_audio();

    std::vector<SocketAddress> bound;
    for (const SocketAddress& candidate : candidates) {
      auto socket = std::make_unique<Socket>(strand_);
      asio::error_code error;
      const udp::endpoint endpoint = to_endpoint(candidate);
      socket->socket.open(endpoint.protocol(), error);
      // Without this an IPv6 socket on the wildcard address can, on some systems, also claim the
      // IPv4 port, and a separate IPv4 socket on that port would fail to bind.
      if (!error && !candidate.is_v4()) socket->socket.set_option(asio::ip::v6_only(true), error);
      if (!error) socket->socket.bind(endpoint, error);
      // receive() reads synchronously until the socket is empty, and a blocking socket would stall
      // the strand there.
      if (!error) socket->socket.non_blocking(true, error);
      udp::endpoint local;
      if (!error) local = socket->socket.local_endpoint(error);
      // A candidate that cannot be opened or bound is skipped; the session goes on with the rest
      // and ends here only when none is left.
      if (error) continue;
      socket->local = from_endpoint(local);
      bound.push_back(socket->local);
      sockets_.push_back(std::move(socket));
    }
    if (sockets_.empty()) return finish();

    std::string answer = stack_->answer(*offer, bound, link_->link_id());
    if (!deliver_event_once(link_->events(),
                            NetEvent::BrowserAnswer{std::move(answer), link_->link_id()})) {
      return finish();
    }
    for (std::size_t i = 0; i < sockets_.size(); ++i) receive(i);
    pump();
  }

  // buffer and source are written by the pending receive, so a socket has at most one at a time,
  // which `reading` guards.
  struct Socket {
    explicit Socket(Strand& strand) : socket(strand) {}
    udp::socket socket;
    SocketAddress local;
    std::array<std::uint8_t, kMaxDatagramBytes> buffer{};
    udp::endpoint source;
    bool parked = false;  // waiting for room in the datagram channel
    bool reading = false;
  };

  // One socket's reader: a datagram at a time into the session's channel, pausing while the
  // channel is full.
  void receive(std::size_t index) {
    Socket& socket = *sockets_[index];
    if (done_ || socket.reading) return;
    if (datagrams_.size() >= kDatagramChannelCapacity) {
      // pump() clears this once it has emptied the channel and starts the reader again.
      socket.parked = true;
      return;
    }
    socket.reading = true;
    socket.socket.async_receive_from(
        asio::buffer(socket.buffer), socket.source,
        asio::bind_executor(strand_, [self = shared_from_this(), index](asio::error_code error,
                                                                       std::size_t size) {
          Socket& reader = *self->sockets_[index];
          reader.reading = false;
          if (self->done_ || error) return;  // a receive error ends this reader only
          self->datagrams_.push_back(
              Received{Bytes(reader.buffer.begin(), reader.buffer.begin() + size),
                       from_endpoint(reader.source), reader.local});
          // Whatever else is already waiting on the socket comes along, so that one pass of
          // the loop serves a burst instead of one datagram each.
          while (self->datagrams_.size() < kDatagramChannelCapacity) {
            asio::error_code again;
            const std::size_t more =
                reader.socket.receive_from(asio::buffer(reader.buffer), reader.source, 0, again);
            if (again) break;
            self->datagrams_.push_back(
                Received{Bytes(reader.buffer.begin(), reader.buffer.begin() + more),
                         from_endpoint(reader.source), reader.local});
          }
          self->receive(index);
          self->pump();
        }));
  }

  // One pass of the session's loop. finish() clears stack_ and link_, so each step that can end
  // the session returns at once when it does.
  void pump() {
    if (done_) return;
    // The node ends a session by clearing the alive flag, or by dropping the link it was
    // handed (which wakes us as the link's queues lose their senders).
    if (!link_->alive() || link_->link_dropped()) return finish();
    const auto now = std::chrono::steady_clock::now();
    while (!datagrams_.empty()) {
      Received received = std::move(datagrams_.front());
      datagrams_.pop_front();
      if (!stack_->on_datagram(received.bytes, {received.source, received.local}, now)) {
        return finish();
      }
    }
    for (std::size_t i = 0; i < sockets_.size(); ++i) {
      if (sockets_[i]->parked) {
        sockets_[i]->parked = false;
        receive(i);
      }
    }
    // wakeup_ starts at the clock's epoch, so the first pass runs the stack's timer at once.
    if (now >= wakeup_ && !stack_->on_timer(now)) return finish();
    // First drain: events from the datagrams just read can open the channel, so that write_media
    // may send in this same pass.
    if (!drain()) return;
    auto wrote = write_media(state_, *stack_, *link_);
    if (!wrote) return finish();
    // Second drain: sends what write_media queued in the stack, before the closed check can end
    // the session.
    if (!drain()) return;
    if (stack_->closed()) return finish();

    wakeup_ = stack_->next_wakeup(now);
    // Setting a new expiry cancels the wait from the last pass, whose handler then gets an error
    // and does nothing, so waits do not pile up.
    timer_.expires_at(wakeup_);
    timer_.async_wait(asio::bind_executor(strand_, [self = shared_from_this()](asio::error_code error) {
      if (!error) self->pump();
    }));
    // Holds the session weakly, so a wait left in the link's signal does not keep the session
    // alive.
    link_->wake_signal().async_wait(strand_, [weak = weak_from_this()] {
      if (auto self = weak.lock()) self->pump();
    });
  }

  // Sends what the stack wants sent and hands its events on; false when the session ended.
  bool drain() {
    const auto now = std::chrono::steady_clock::now();
    // Dispatching an event can make the stack want to send again, as accepting a channel may, so
    // this repeats until both lists are empty.
    for (;;) {
      auto outputs = stack_->take_outputs();
      auto events = stack_->take_events();
      if (outputs.empty() && events.empty()) return true;
      // Sent before the events are looked at, so outputs still leave when one of the events ends
      // the session.
      for (const RtcOutput& output : outputs) send(output);
      for (const RtcEvent& event : events) {
        auto flow = dispatch_data_channel(state_, *link_, *stack_, event, now);
        if (!flow || *flow == SessionFlow::Stop) {
          finish();
          return false;
        }
      }
    }
  }

  void send(const RtcOutput& output) {
    // The datagram has to leave from the address the browser reached, so the path's local side
    // picks the socket. Without a match it is dropped.
    for (auto& socket : sockets_) {
      if (socket->local != output.path.local) continue;
      asio::error_code error;
      // A full send buffer drops the datagram, as the network itself might.
      socket->socket.send_to(asio::buffer(output.datagram), to_endpoint(output.path.remote), 0,
                             error);
      return;
    }
  }

  // Ends the session; further calls do nothing. done_ is set first, so handlers that still run
  // return early. Cancelling the timer and closing the sockets completes their waits with an
  // error, which releases the shared_ptr each holds.
  void finish() {
    if (done_) return;
    done_ = true;
    asio::error_code ignored;
    timer_.cancel();
    for (auto& socket : sockets_) socket->socket.close(ignored);
    if (link_) link_->wake_signal().cancel();
    stack_.reset();
    link_.reset();  // tells the node, and clears the alive flag
  }

  Strand strand_;
  asio::steady_timer timer_;
  std::unique_ptr<ChannelLinkEnd> link_;
  // Held by reference, so the source must outlive the session, which runs on after
  // rtc_session_task has returned.
  RandomSource& random_;
  std::unique_ptr<RtcStack> stack_;
  BrowserSessionState state_;
  std::vector<std::unique_ptr<Socket>> sockets_;
  // At most kDatagramChannelCapacity entries; readers pause at that size.
  std::deque<Received> datagrams_;
  std::chrono::steady_clock::time_point wakeup_{};
  bool done_ = false;
};

}  // namespace

// Starts the session and returns without waiting for it. The local shared_ptr ends here; the
// posted start, and later the pending receives and timer, keep the session alive.
void rtc_session_task(asio::any_io_executor executor, std::unique_ptr<ChannelLinkEnd> link,
                      std::string offer, std::vector<SocketAddress> candidates,
                      IceCredentials credentials, RandomSource& random) {
  auto session = std::make_shared<Session>(executor, std::move(link), random);
  session->launch(std::move(offer), std::move(candidates), std::move(credentials));
}

}  // namespace qv
