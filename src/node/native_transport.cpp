/*
 * Adapts a NativeNet to the NodeTransport interface and supplies the starter that creates one.
 * Calls are forwarded while the endpoint exists. Once shutdown() has released it, they do nothing,
 * return empty values or fail, so late callers need no check of their own.
 */
#include "node/native_transport.h"

#include <utility>

#include "net/rtc/browser_session.h"

namespace qv {
namespace {

class NativeTransport final : public NodeTransport {
 public:
  explicit NativeTransport(std::unique_ptr<NativeNet> net) : net_(std::move(net)) {}

  std::uint16_t port() const override { return net_ ? net_->port() : 0; }
  std::vector<SocketAddress> local_addresses() override {
    return net_ ? net_->local_addresses() : std::vector<SocketAddress>{};
  }
  // The result is a reference, so the fallback receiver is a member; a local one would dangle.
  NetEventReceiver& events() override { return net_ ? net_->events() : no_events_; }
  void dial(const PublicKey& peer, std::vector<SocketAddress> addresses, std::uint64_t server,
            ContactHello own) override {
    if (net_) net_->dial_peer(peer, std::move(addresses), server, std::move(own));
  }
  void want_datagrams_from(std::vector<PublicKey> peers) override {
    if (net_) net_->want_datagrams_from(std::move(peers));
  }
  Result<std::shared_ptr<std::atomic<bool>>> open_browser_session(
      std::uint64_t link_id, const PublicKey& peer, std::uint64_t server,
      std::optional<ContactHello> hello, std::optional<std::string> offer) override {
    // Tested before the endpoint, so a missing offer gives the same error even after shutdown().
    if (!offer) return fail(std::string(kBrowsersInitiate));
    if (!net_) return fail(std::string(kBrowserServiceUnavailable));
    // Qualified to reach the free function; the plain name would find this method.
    return qv::open_browser_session(net_->executor(), net_->event_sender(), net_->random(),
                                    link_id, peer, server, std::move(hello), std::move(offer),
                                    net_->local_addresses());
  }
  // The endpoint closes its connections and stops its runtime as it goes.
  void shutdown() override { net_.reset(); }

 private:
  std::unique_ptr<NativeNet> net_;
  NetEventReceiver no_events_;
};

}  // namespace

TransportStarter native_transport(NativeNetOptions options) {
  // Options are captured by copy because the starter outlives this call and can run twice, as when
  // start_transport() retries with port 0.
  return [options](const SigningKey& identity, std::uint16_t port,
                   RandomSource& random) -> Result<std::unique_ptr<NodeTransport>> {
    QV_TRY(std::unique_ptr<NativeNet> net, NativeNet::start(identity, port, random, options));
    return std::unique_ptr<NodeTransport>(std::make_unique<NativeTransport>(std::move(net)));
  };
}

}  // namespace qv
