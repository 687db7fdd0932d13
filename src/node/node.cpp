#include "node/node.h"

#include <utility>

#include "crypto/constant_time.h"
#include "model/admission.h"
#include "model/mailbox_url.h"
#include "node/native_transport.h"
#include "mail/store_owner_keys.h"
#include "store/contacts.h"
#include "store/servers.h"
#include "store/settings.h"

namespace qv {
namespace {

// The signaling secret is made once per profile and kept: the rendezvous key on every card we
// hand out is derived from it, so changing it would make us unreachable through signals.
Result<X25519KeyPair> load_or_create_signaling_secret(Store& store, RandomSource& random) {
  QV_TRY(std::optional<Bytes32> stored, store.get_setting<Bytes32>(setting_key::kRtcSecret));
  if (stored) {
    X25519KeyPair pair = X25519KeyPair::from_secret(*stored);
    secure_wipe(*stored);
    return pair;
  }
  X25519KeyPair pair = X25519KeyPair::generate(random);
  QV_CHECK(store.set_setting(setting_key::kRtcSecret, pair.secret().array()));
  return pair;
}

// The stored port is only a preference: when something else took it since, any free port is
// better than not starting at all.
Result<std::unique_ptr<NodeTransport>> start_transport(const TransportStarter& starter,
                                                       const SigningKey& identity,
                                                       std::uint16_t stored_port) {
  auto first = starter(identity, stored_port);
  if (first || stored_port == 0) return first;
  return starter(identity, 0);
}

}  // namespace

Node::Node(Store store, Clock& clock, RandomSource& random, SigningKey device_key,
           X25519KeyPair signaling, std::string mailbox_base_url)
    : store_(std::move(store)),
      clock_(clock),
      random_(random),
      device_key_(std::move(device_key)),
      signaling_(std::move(signaling)),
      mailbox_base_url_(std::move(mailbox_base_url)) {}

Node::~Node() {
  // Links first: their queues feed the transport's tasks, which end with the transport.
  links_.clear();
  if (transport_) transport_->shutdown();
  transport_.reset();
}

Result<std::unique_ptr<Node>> Node::start(const std::filesystem::path& profile_folder,
                                          std::string mailbox_base_url, NodeEnvironment env) {
  Clock& clock = env.clock;
  RandomSource& random = env.random;
  if (!env.start_transport) env.start_transport = native_transport();

  QV_TRY(Store store, Store::open(profile_folder));
  QV_CHECK(check_mailbox_base_url(mailbox_base_url));
  QV_TRY(X25519KeyPair signaling, load_or_create_signaling_secret(store, random));
  QV_TRY(SigningKey device_key, store.device_key(random));
  QV_TRY(std::optional<Profile> stored_profile, store.get_setting<Profile>(setting_key::kProfile));
  Profile profile =
      stored_profile ? std::move(*stored_profile) : default_profile(device_key.public_key());

  std::map<std::uint64_t, ServerState> loaded;
  QV_TRY(std::vector<SignedPolicy> policies, qv::servers(store));
  for (SignedPolicy& policy : policies) {
    const std::uint64_t id = policy.policy.server_id;
    QV_CHECK(policy.verify(policy.policy.owner, id, device_key.public_key()));
    ServerState state;
    state.policy = std::move(policy);
    QV_TRY(std::vector<SignedContactCard> cards, contacts(store, id));
    for (SignedContactCard& card : cards) {
      if (!state.is_member(card.card.device_key)) continue;
      const PublicKey key = card.card.device_key;
      state.cards[key] = std::move(card);
    }
    loaded.emplace(id, std::move(state));
  }

  QV_TRY(std::optional<std::uint16_t> stored_port,
         store.get_setting<std::uint16_t>(setting_key::kPort));
  QV_TRY(std::optional<bool> away, store.get_setting<bool>(setting_key::kAway));

  QV_TRY(std::unique_ptr<NodeTransport> transport,
         start_transport(env.start_transport, device_key, stored_port.value_or(0)));
  // From here on a failure must shut the transport down before it is dropped.
  struct TransportGuard {
    std::unique_ptr<NodeTransport>* transport;
    ~TransportGuard() {
      if (*transport) (*transport)->shutdown();
    }
  } guard{&transport};

  const std::uint16_t port = transport->port();
  QV_CHECK(store.set_setting(setting_key::kPort, port));
  std::vector<SocketAddress> local_addresses = transport->local_addresses();
  QV_TRY(std::optional<SocketAddress> public_address,
         store.get_setting<SocketAddress>(setting_key::kPublicAddress));
  QV_TRY(std::optional<bool> adaptive, store.get_setting<bool>(setting_key::kAdaptiveVideo));

  std::unique_ptr<Node> node(new Node(std::move(store), clock, random, std::move(device_key),
                                      std::move(signaling), std::move(mailbox_base_url)));
  node->profile_ = std::move(profile);
  node->away_ = away.value_or(false);
  node->public_address_ = public_address;
  node->adaptive_video_ = adaptive.value_or(true);
  node->port_ = port;
  node->local_addresses_ = std::move(local_addresses);
  node->servers_ = std::move(loaded);
  node->media_ = env.media ? std::move(env.media) : std::make_unique<NullMediaEngine>();
  node->mailbox_ = env.mailbox ? std::move(env.mailbox) : std::make_unique<NullMailboxWork>();
  const Instant now = clock.now();
  node->last_maintenance_ = now - std::chrono::seconds(1);
  node->last_keep_alive_ = now;
  node->last_address_check_ = now;
  node->next_calendar_check_ = now;
  // The node owns the transport now; its destructor shuts it down.
  node->transport_ = std::move(transport);

  std::vector<std::uint64_t> ids;
  for (const auto& [id, state] : node->servers_) ids.push_back(id);
  for (const std::uint64_t id : ids) {
    const ServerState& state = node->servers_.at(id);
    const auto& mailbox = state.policy.policy.mailbox_url;
    if (node->is_owner(state) && mailbox != node->mailbox_base_url_) {
      QV_CHECK(node->adopt_configured_mailbox(id));
    } else {
      node->track_server_mailbox(id);
    }
    QV_CHECK(node->publish_contact_card(id));
  }
  return node;
}

bool Node::is_owner(const ServerState& server) const {
  return constant_time_equal(server.owner().bytes, device_public_key().bytes);
}

Result<const ServerState*> Node::server_state(std::uint64_t server) const {
  const auto found = servers_.find(server);
  if (found == servers_.end()) return fail("Server not found");
  return &found->second;
}

Result<std::uint64_t> Node::create_server(std::string name, std::uint8_t icon,
                                          const SecretArray<32>& owner_secret) {
  QV_TRY(SignedPolicy base,
         create_default(device_key_, profile_, std::move(name), icon, clock_, random_));
  const std::uint64_t id = base.policy.server_id;
  if (servers_.count(id) != 0) return fail("Please try creating this server again");

  // The key goes into the store before any policy that needs it is signed: a stored server
  // that names a mailbox but has no key could never change its mailbox again.
  OwnerKey key;
  key.kind = OwnerKeyKind::Random;
  key.key = owner_secret.clone();
  StoreOwnerKeys keys(store_);
  QV_CHECK(store_owner_key(keys, device_key_, id, key, random_));

  auto forget_key = [&] { (void)store_.delete_setting(setting_key::mail_owner(id)); };
  auto with_mailbox = apply_action(base, device_key_, device_public_key(),
                                   PolicyAction{PolicyAction::SetMailbox{mailbox_base_url_}},
                                   OwnerMailboxKey(key.key.span()), clock_, random_);
  if (!with_mailbox) {
    forget_key();
    return tl::unexpected(with_mailbox.error());
  }
  if (Status applied = apply_owner_policy(*with_mailbox); !applied) {
    forget_key();
    return tl::unexpected(applied.error());
  }
  announce_presence();
  QV_CHECK(publish_contact_card(id));
  return id;
}

Result<std::uint64_t> Node::create_server_with_new_key(std::string name, std::uint8_t icon) {
  SecretArray<32> secret;
  random_.fill(secret.span());
  return create_server(std::move(name), icon, secret);
}

std::size_t Node::connected_peers(std::uint64_t server) const {
  std::set<PublicKey> peers;
  for (const auto& [id, link] : links_) {
    if (link.server_id == server && link.confirmed && link.is_open()) peers.insert(link.peer);
  }
  return peers.size();
}

bool Node::any_connected_peers() const {
  for (const auto& [id, link] : links_) {
    if (link.confirmed && link.is_open()) return true;
  }
  return false;
}

}  // namespace qv
