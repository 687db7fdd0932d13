#include "node/native_transport.h"

#include <utility>

namespace qv {
namespace {

class NativeTransport final : public NodeTransport {
 public:
  explicit NativeTransport(std::unique_ptr<NativeNet> net) : net_(std::move(net)) {}

  std::uint16_t port() const override { return net_ ? net_->port() : 0; }
  std::vector<SocketAddress> local_addresses() override {
    return net_ ? net_->local_addresses() : std::vector<SocketAddress>{};
  }
  NetEventReceiver& events() override { return net_ ? net_->events() : no_events_; }
  void dial(const PublicKey& peer, std::vector<SocketAddress> addresses, std::uint64_t server,
            ContactHello own) override {
    if (net_) net_->dial_peer(peer, std::move(addresses), server, std::move(own));
  }
  void want_datagrams_from(std::vector<PublicKey> peers) override {
    if (net_) net_->want_datagrams_from(std::move(peers));
  }
  // The endpoint closes its connections and stops its runtime as it goes.
  void shutdown() override { net_.reset(); }

 private:
  std::unique_ptr<NativeNet> net_;
  NetEventReceiver no_events_;
};

}  // namespace

TransportStarter native_transport(NativeNetOptions options) {
  return [options](const SigningKey& identity, std::uint16_t port,
                   RandomSource& random) -> Result<std::unique_ptr<NodeTransport>> {
    QV_TRY(std::unique_ptr<NativeNet> net, NativeNet::start(identity, port, random, options));
    return std::unique_ptr<NodeTransport>(std::make_unique<NativeTransport>(std::move(net)));
  };
}

}  // namespace qv
