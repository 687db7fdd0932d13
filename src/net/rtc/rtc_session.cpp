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

#include "net/net_event.h"
#include "net/rtc/datagram_kind.h"
#include "platform/random_source.h"

namespace qv {

Result<SessionFlow> dispatch_data_channel(BrowserSessionState& state, ChannelLinkEnd& link,
                                          RtcStack& stack, const RtcEvent& event) {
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
      QV_CHECK(link.flush_held_packet());
      return SessionFlow::Continue;
    }
    case RtcEvent::Kind::Message: {
      const bool binary = event.ppid == kPpidBinary || event.ppid == kPpidBinaryEmpty;
      if (!state.channel_open || event.stream != state.channel_id || !binary) {
        return fail(std::string(kUnknownDataChannel));
      }
      QV_CHECK(link.push_inbound_frame(event.data));
      return SessionFlow::Continue;
    }
    case RtcEvent::Kind::ChannelClosed:
      return SessionFlow::Stop;
  }
  return SessionFlow::Continue;
}

Result<bool> write_media(BrowserSessionState& state, RtcStack& stack, ChannelLinkEnd& link) {
  if (!state.channel_open) return false;
  bool wrote = false;
  for (int i = 0; i < kMaxChunksPerRound; ++i) {
    Bytes chunk;
    if (state.held_chunk) {
      chunk = std::move(*state.held_chunk);
      state.held_chunk.reset();
    } else if (auto next = link.next_outbound_chunk()) {
      chunk = std::move(*next);
    } else {
      break;
    }
    auto sent = stack.send_binary(state.channel_id, chunk);
    if (!sent) return fail(std::string(kChannelClosed));
    if (*sent == SctpSend::Full) {
      state.held_chunk = std::move(chunk);
      break;
    }
    wrote = true;
  }
  return wrote;
}

namespace {

using asio::ip::udp;
using Strand = asio::strand<asio::any_io_executor>;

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

class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(asio::any_io_executor executor, std::unique_ptr<ChannelLinkEnd> link)
      : strand_(asio::make_strand(executor)), timer_(strand_), link_(std::move(link)) {}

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
    for (const SdpMedia& media : offer->media) {
      if (media.kind == "audio" && !state_.has_audio) {
        state_.has_audio = true;
        state_.audio_mid = media.mid;
      } else if (media.kind == "video" && !state_.has_video) {
        state_.has_video = true;
        state_.video_mid = media.mid;
      }
    }
    auto stack = RtcStack::create(*offer, std::move(credentials.ufrag),
                                  std::move(credentials.password));
    if (!stack) return finish();
    stack_ = std::move(*stack);

    std::vector<SocketAddress> bound;
    for (const SocketAddress& candidate : candidates) {
      auto socket = std::make_unique<Socket>(strand_);
      asio::error_code error;
      const udp::endpoint endpoint = to_endpoint(candidate);
      socket->socket.open(endpoint.protocol(), error);
      if (!error && !candidate.is_v4()) socket->socket.set_option(asio::ip::v6_only(true), error);
      if (!error) socket->socket.bind(endpoint, error);
      if (!error) socket->socket.non_blocking(true, error);
      udp::endpoint local;
      if (!error) local = socket->socket.local_endpoint(error);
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

  void pump() {
    if (done_) return;
    if (!link_->alive()) return finish();
    const auto now = std::chrono::steady_clock::now();
    while (!datagrams_.empty()) {
      Received received = std::move(datagrams_.front());
      datagrams_.pop_front();
      if (!classify_datagram(received.bytes)) continue;  // dropped; the session goes on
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
    if (now >= wakeup_ && !stack_->on_timer(now)) return finish();
    if (!drain()) return;
    auto wrote = write_media(state_, *stack_, *link_);
    if (!wrote) return finish();
    if (!drain()) return;
    if (stack_->closed()) return finish();

    wakeup_ = stack_->next_wakeup(now);
    timer_.expires_at(wakeup_);
    timer_.async_wait(asio::bind_executor(strand_, [self = shared_from_this()](asio::error_code error) {
      if (!error) self->pump();
    }));
    link_->wake_signal().async_wait(strand_, [weak = weak_from_this()] {
      if (auto self = weak.lock()) self->pump();
    });
  }

  // Sends what the stack wants sent and hands its events on; false when the session ended.
  bool drain() {
    for (;;) {
      auto outputs = stack_->take_outputs();
      auto events = stack_->take_events();
      if (outputs.empty() && events.empty()) return true;
      for (const RtcOutput& output : outputs) send(output);
      for (const RtcEvent& event : events) {
        auto flow = dispatch_data_channel(state_, *link_, *stack_, event);
        if (!flow || *flow == SessionFlow::Stop) {
          finish();
          return false;
        }
      }
    }
  }

  void send(const RtcOutput& output) {
    for (auto& socket : sockets_) {
      if (socket->local != output.path.local) continue;
      asio::error_code error;
      // A full send buffer drops the datagram, as the network itself might.
      socket->socket.send_to(asio::buffer(output.datagram), to_endpoint(output.path.remote), 0,
                             error);
      return;
    }
  }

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
  std::unique_ptr<RtcStack> stack_;
  BrowserSessionState state_;
  std::vector<std::unique_ptr<Socket>> sockets_;
  std::deque<Received> datagrams_;
  std::chrono::steady_clock::time_point wakeup_{};
  bool done_ = false;
};

}  // namespace

void rtc_session_task(asio::any_io_executor executor, std::unique_ptr<ChannelLinkEnd> link,
                      std::string offer, std::vector<SocketAddress> candidates,
                      IceCredentials credentials) {
  auto session = std::make_shared<Session>(executor, std::move(link));
  session->launch(std::move(offer), std::move(candidates), std::move(credentials));
}

}  // namespace qv
