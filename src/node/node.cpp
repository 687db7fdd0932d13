// Starting the node and building its parts, server creation, and the operations that involve
// more than one part.
#include "node/node.h"

#include <utility>

#include "model/admission.h"
#include "model/mailbox_url.h"
#include "node/native_transport.h"
#include "store/contacts.h"
#include "store/servers.h"
#include "store/settings.h"

namespace qv {
namespace {

// The signaling secret is made once per profile and kept: the rendezvous key on every card we
// hand out is derived from it, so changing it would make us unreachable through signals.
Result<X25519KeyPair> load_or_create_signaling_secret(Store& store, RandomSource& random) {
  QV_TRY(std::optional<SecretArray<32>> stored,
         store.get_secret_setting<32>(setting_key::kRtcSecret));
  if (stored) return X25519KeyPair::from_secret(stored->array());
  X25519KeyPair pair = X25519KeyPair::generate(random);
  QV_CHECK(store.set_setting(setting_key::kRtcSecret, pair.secret().array()));
  return pair;
}

// The stored port is only a preference: when something else took it since, any free port is
// better than not starting at all.
Result<std::unique_ptr<NodeTransport>> start_transport(const TransportStarter& starter,
                                                       const SigningKey& identity,
                                                       std::uint16_t stored_port,
                                                       RandomSource& random) {
  auto first = starter(identity, stored_port, random);
  if (first || stored_port == 0) return first;
  return starter(identity, 0, random);
}

}  // namespace

// What start() read from the profile and the transport, for the constructor.
struct Node::Loaded {
  Store store;
  SigningKey device_key;
  X25519KeyPair signaling;
  std::string mailbox_base_url;
  std::unique_ptr<NodeTransport> transport;
  std::uint16_t port = 0;
  ServerMap servers;
  Profile profile;
  bool away = false;
  std::optional<SocketAddress> public_address;
  bool adaptive_video = true;
  std::vector<SocketAddress> local_addresses;
};

Node::Node(Loaded loaded, NodeEnvironment env, Instant now)
    : store_(std::move(loaded.store)),
      clock_(env.clock),
      random_(env.random),
      device_key_(std::move(loaded.device_key)),
      signaling_(std::move(loaded.signaling)),
      mailbox_base_url_(std::move(loaded.mailbox_base_url)),
      transport_(std::move(loaded.transport)),
      servers_(std::move(loaded.servers)),
      context_{store_,   *transport_, links_,      servers_,          clock_,         random_,
               notices_, device_key_, signaling_, mailbox_base_url_, change_counter_},
      mail_lanes_(env.mailbox ? std::move(env.mailbox) : https_mail_lanes(MailClientOptions{})),
      mailboxes_(context_),
      calls_(context_, *mail_lanes_),
      cards_(context_, std::move(loaded.profile), loaded.public_address,
             std::move(loaded.local_addresses), now),
      voice_(context_),
      streams_(context_, presences_, loaded.adaptive_video),
      presences_(context_, voice_, streams_, loaded.away),
      posting_(context_, presences_, mailboxes_, *mail_lanes_),
      history_(context_, posting_),
      files_(context_, posting_),
      dialer_(context_, cards_, calls_),
      membership_(context_, cards_, dialer_, mailboxes_),
      calendar_(context_, now),
      mailbox_step_(context_, mailboxes_, posting_, *mail_lanes_,
                    [this](MailResult result) { handle_signal(std::move(result)); }),
      media_(env.media ? std::move(env.media) : std::make_unique<NullMediaEngine>()),
      port_(loaded.port),
      last_maintenance_(now - std::chrono::seconds(1)),
      last_keep_alive_(now) {}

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

  // A bad address is the caller's mistake, found before anything is made: the profile folder
  // and its database are left as they were, or left unmade.
  QV_CHECK(check_mailbox_base_url(mailbox_base_url));
  QV_TRY(Store store, Store::open(profile_folder));
  QV_TRY(X25519KeyPair signaling, load_or_create_signaling_secret(store, random));
  QV_TRY(SigningKey device_key, store.device_key(random));
  QV_TRY(std::optional<Profile> stored_profile, store.get_setting<Profile>(setting_key::kProfile));
  Profile profile =
      stored_profile ? std::move(*stored_profile) : default_profile(device_key.public_key());

  ServerMap loaded;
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
         start_transport(env.start_transport, device_key, stored_port.value_or(0), env.random));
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

  Loaded state{std::move(store),
               std::move(device_key),
               std::move(signaling),
               std::move(mailbox_base_url),
               // The node owns the transport now; its destructor shuts it down.
               std::move(transport),
               port,
               std::move(loaded),
               std::move(profile),
               away.value_or(false),
               public_address,
               adaptive.value_or(true),
               std::move(local_addresses)};
  const Instant now = clock.now();
  std::unique_ptr<Node> node(new Node(std::move(state), std::move(env), now));

  std::vector<std::uint64_t> ids;
  for (const auto& [id, server] : node->servers_) ids.push_back(id);
  for (const std::uint64_t id : ids) {
    const ServerState& server = node->servers_.at(id);
    const auto& mailbox = server.policy.policy.mailbox_url;
    if (node->is_owner(server) && mailbox != node->mailbox_base_url_) {
      QV_CHECK(node->adopt_configured_mailbox(id));
    } else {
      node->mailboxes_.track(id);
    }
    QV_CHECK(node->cards_.publish(id));
  }
  return node;
}

Result<const ServerState*> Node::server_state(std::uint64_t server) const {
  return context_.server_state(server);
}

Result<std::uint64_t> Node::create_server(std::string name, std::uint8_t icon,
                                          const SecretArray<32>& owner_secret) {
  QV_TRY(SignedPolicy base,
         create_default(device_key_, cards_.profile(), std::move(name), icon, clock_, random_));
  const std::uint64_t id = base.policy.server_id;
  if (servers_.count(id) != 0) return fail("Please try creating this server again");

  // The key goes into the store before any policy that needs it is signed: a stored server
  // that names a mailbox but has no key could never change its mailbox again.
  OwnerKey key;
  key.kind = OwnerKeyKind::Random;
  key.key = owner_secret.clone();
  QV_CHECK(mailboxes_.keep_owner_key(id, key));

  auto with_mailbox = apply_action(base, device_key_, device_public_key(),
                                   PolicyAction{PolicyAction::SetMailbox{mailbox_base_url_}},
                                   OwnerMailboxKey(key.key.span()), clock_, random_);
  if (!with_mailbox) {
    mailboxes_.forget_owner_key(id);
    return tl::unexpected(with_mailbox.error());
  }
  if (Status applied = apply_owner_policy(*with_mailbox); !applied) {
    mailboxes_.forget_owner_key(id);
    return tl::unexpected(applied.error());
  }
  presences_.announce();
  QV_CHECK(cards_.publish(id));
  return id;
}

Result<std::uint64_t> Node::create_server_with_new_key(std::string name, std::uint8_t icon) {
  SecretArray<32> secret;
  random_.fill(secret.span());
  return create_server(std::move(name), icon, secret);
}

Status Node::join_voice(std::optional<VoiceSeat> target) {
  QV_CHECK(voice_.join(target));
  presences_.announce();
  note_change();
  return {};
}

void Node::set_mute_deafen(bool muted, bool deafened) {
  voice_.set_mute_deafen(muted, deafened);
  presences_.announce();
  note_change();
}

void Node::revalidate_media_permissions() {
  streams_.check_pending();
  voice_.revalidate();
  streams_.revalidate();
}

Result<std::uint64_t> Node::start_broadcast(std::uint64_t server, std::uint64_t channel,
                                            std::string title, std::uint8_t level) {
  return streams_.start_broadcast(server, channel, std::move(title), level);
}

std::vector<std::pair<PublicKey, std::uint8_t>> Node::stream_viewers() const {
  std::vector<std::pair<PublicKey, std::uint8_t>> viewers;
  viewers.reserve(4);
  for (const auto& [id, link] : links_) {
    if (link.media.watch_quality != kNotWatching) {
      viewers.emplace_back(link.peer, link.media.watch_quality);
    }
  }
  return viewers;
}

}  // namespace qv
