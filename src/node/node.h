// Node: the device node of one open profile.
//
// The node owns the profile's Store, the device identity, the live state of every server the
// profile belongs to, the transport with its peer links, and every timer of the device. It is
// driven from two places, both holding the client's one lock: the device worker calls step()
// on every tick, and the interface calls the operations its views and dialogs need. Nothing in
// here waits on the network: packets are queued on links, events are taken from the transport's
// queue without waiting.
//
// The operations are spread over files by concern:
//   node.cpp                    start-up, server creation, lookups
//   node_step.cpp               the event drain, the link walk, first contact, dropping links
//   packet_gate.cpp             the flood meter and the checks every packet passes first
//   maintenance.cpp             the pass every 250 ms: keep-alive, addresses, closed links,
//                               calendar notices
//   owner_changes.cpp           owner policies, server changes, leaving a server, link service
//   owner_mailbox.cpp           the owner's mailbox key and the mailbox-address changes
//   mailbox_tracking.cpp        the per-server mailbox status
//   presence.cpp                announcing and recording presences, member cards, addresses
//   voice_state.cpp             the voice seat, mute and deafen
//   contact_card_publishing.cpp the device's own signed card per server
//   first_contact.cpp           greeting a new link, admitting a caller by its invitation
//   admission.cpp               the owner's checks of a caller's ticket, admitting members
//   invitations.cpp             making, requesting and receiving invitations
//   joining.cpp                 joining with an invitation, taking in received policies
//   dial_sweep.cpp              dialling the members we are not linked to
//   profile.cpp                 saving the profile and public address
//
// Thread-safety: none of its own. Exactly one thread at a time, the one holding the client's
// lock (client.h).
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/clock.h"
#include "crypto/ed25519.h"
#include "crypto/random.h"
#include "crypto/x25519.h"
#include "mail/owner_key.h"
#include "model/contact_card.h"
#include "model/control_packet.h"
#include "model/invite.h"
#include "model/policy_actions.h"
#include "model/profile.h"
#include "model/signed_policy.h"
#include "model/socket_address.h"
#include "net/net_event.h"
#include "model/entry.h"
#include "model/post.h"
#include "encoding/u128.h"
#include "node/file_download.h"
#include "node/link_state.h"
#include "node/mailbox_interface.h"
#include "node/mailbox_status.h"
#include "node/media_interface.h"
#include "node/node_transport.h"
#include "node/notices.h"
#include "node/server_state.h"
#include "platform/result.h"
#include "store/store.h"

namespace qv {

// Timings of the node, fixed here once.
inline constexpr std::size_t kMaxEventsPerStep = 96;
inline constexpr std::chrono::milliseconds kStepEventBudget{8};
inline constexpr std::chrono::milliseconds kMaintenanceInterval{250};
inline constexpr std::chrono::milliseconds kKeepAliveInterval{2500};
inline constexpr std::chrono::seconds kAddressCheckInterval{20};
inline constexpr std::chrono::seconds kPresenceDelay{3};
inline constexpr std::chrono::seconds kReplyTimeout{20};
inline constexpr std::chrono::seconds kActiveWindow{8};
inline constexpr std::chrono::seconds kDialRetryAfterFailure{5};
inline constexpr std::int64_t kCardAheadLimitMs = 119'000;
inline constexpr std::chrono::seconds kCalendarCheckInterval{15};
inline constexpr std::int64_t kCalendarLookAheadMs = 300'000;

// The server a fresh profile starts with, so that a new user is never looking at nothing.
inline constexpr std::string_view kStarterServerName = "Rov Aredoda";

// How the node is started: where its time, randomness, transport, media and mailbox work come
// from. The clock and the random source are always the caller's (the program passes
// system_clock() and system_random(), tests their doubles) and must outlive the node; the
// defaults of the rest are the QUIC endpoint and do-nothing media and mailbox work.
struct NodeEnvironment {
  NodeEnvironment(Clock& node_clock, RandomSource& node_random)
      : clock(node_clock), random(node_random) {}

  Clock& clock;
  RandomSource& random;
  TransportStarter start_transport;      // native_transport() when empty
  std::unique_ptr<MediaEngine> media;    // NullMediaEngine when null
  std::unique_ptr<MailboxWork> mailbox;  // NullMailboxWork when null
};

struct VoiceSeat {
  std::uint64_t server = 0;
  std::uint64_t channel = 0;
  friend bool operator==(const VoiceSeat&, const VoiceSeat&) = default;
};

class Node {
 public:
  using Instant = std::chrono::steady_clock::time_point;

  // Opens the profile in `profile_folder` and brings the node up with the mailbox service at
  // `mailbox_base_url`. The first failing step's sentence is the result, and whatever was
  // already built (the store and its lock, a started transport) is released.
  static Result<std::unique_ptr<Node>> start(const std::filesystem::path& profile_folder,
                                             std::string mailbox_base_url, NodeEnvironment env);

  // Shuts the transport down, then releases the store and with it the profile lock.
  ~Node();
  Node(const Node&) = delete;
  Node& operator=(const Node&) = delete;

  // --- Servers (node.cpp) ---

  // A new server owned by this device, named `name` with colour `icon`, whose mailbox is the
  // configured one and whose private mailbox key is `owner_secret`. Returns its identifier.
  Result<std::uint64_t> create_server(std::string name, std::uint8_t icon,
                                      const SecretArray<32>& owner_secret);
  // The same with a private mailbox key drawn here; the key is wiped once stored.
  Result<std::uint64_t> create_server_with_new_key(std::string name, std::uint8_t icon);

  const std::map<std::uint64_t, ServerState>& servers() const { return servers_; }
  // The server's state, or "Server not found".
  Result<const ServerState*> server_state(std::uint64_t server) const;
  bool is_owner(const ServerState& server) const;

  // --- The tick (node_step.cpp, maintenance.cpp) ---

  // Drains up to kMaxEventsPerStep events within kStepEventBudget, walks the links, and runs
  // maintenance when kMaintenanceInterval has passed since the last pass. Errors become
  // notices; nothing leaves this call.
  void step();
  Status handle_event(NetEvent event);
  // Handles one packet that arrived on `link_id` (packet_gate.cpp). An unknown link, or a link
  // the flood meter cut, is no error: the packet is gone and so is the link.
  Status handle_packet(std::uint64_t link_id, const ControlPacket& packet);
  void drop_link(std::uint64_t link_id);

  // --- Owner policy and server changes (owner_changes.cpp) ---

  // Applies `action` here when this device owns the server, else asks the owner for it.
  Status change_server(std::uint64_t server, PolicyAction action);
  // Sends an Action or InviteRequest to the owner over a live link.
  Status send_to_owner(std::uint64_t server, const ControlPacket& packet);
  // Stores a policy revision and hands it to every connected device of the server.
  Status apply_owner_policy(const SignedPolicy& signed_policy,
                            const std::optional<Bytes24>& invite_secret = std::nullopt);
  Status forget_server(std::uint64_t server);
  Status confirm_link(std::uint64_t link_id);
  void resync_link(std::uint64_t link_id);

  // --- The owner's mailbox key (owner_mailbox.cpp) ---

  Result<OwnerKey> owner_mailbox_key(std::uint64_t server);
  Status adopt_configured_mailbox(std::uint64_t server);
  Status apply_owner_action(std::uint64_t server, const PublicKey& signer, PolicyAction action);

  // --- Mailbox status (mailbox_tracking.cpp) ---

  void track_server_mailbox(std::uint64_t server);
  const std::map<std::uint64_t, MailboxStatus>& mailbox_status() const { return mailbox_status_; }
  const std::set<std::uint64_t>& awaiting_servers() const { return awaiting_servers_; }
  const std::string& mailbox_base_url() const { return mailbox_base_url_; }

  // --- Presence (presence.cpp) ---

  void announce_presence();
  // Announces at the next maintenance pass at least kPresenceDelay from now, so a burst of
  // changes goes out as one.
  void schedule_presence();
  Status set_away(bool away);
  bool away() const { return away_; }
  // Stores a member's newer card. True when the known cards changed.
  Result<bool> store_member_card(std::uint64_t server, const SignedContactCard& card);
  std::vector<SocketAddress> own_addresses() const;
  void relay_to_server(std::uint64_t server, const ControlPacket& packet,
                       std::optional<std::uint64_t> source_link);
  std::vector<std::pair<PublicKey, std::uint8_t>> stream_viewers() const;

  // --- Voice (voice_state.cpp) ---

  Status join_voice(std::optional<VoiceSeat> target);
  void set_mute_deafen(bool muted, bool deafened);
  void revalidate_media_permissions();
  const std::optional<VoiceSeat>& voice() const { return voice_; }
  bool muted() const { return muted_; }
  bool deafened() const { return deafened_; }

  // --- The own card (contact_card_publishing.cpp) ---

  Status publish_contact_card(std::uint64_t server);
  SignedContactCard own_contact_card(std::uint64_t server);
  SignedContactCard make_contact_card(std::uint64_t server, std::int64_t time_ms);

  // --- Invitations and joining (invitations.cpp, joining.cpp, admission.cpp) ---

  // A join under way: the invitation it follows and when it started.
  struct PendingJoin {
    Invite invite;
    Instant started{};
  };
  // The last invitation this device made or received, for the invitation dialog.
  struct KnownInvite {
    std::uint64_t server = 0;
    std::string code;
  };

  // An invitation to this device's `server` for `requester`, as its code.
  Result<std::string> issue_invite(std::uint64_t server, const PublicKey& requester,
                                   std::uint16_t uses, std::uint16_t lifetime_hours);
  // Makes an invitation here when we own the server, else asks the owner for one.
  Status create_invite(std::uint64_t server, std::uint16_t uses, std::uint16_t lifetime_hours);
  // Keeps the code the owner sent back for our request, once it is the owner's and for `server`.
  Status accept_invite_reply(std::uint64_t server, const PublicKey& sender, std::string_view code);
  // Starts joining with a pasted invitation; the join ends with the owner's welcome, or with a
  // notice when the owner refuses, the link closes or the dial gives up. At most 4 at a time.
  Status join_with_invite(std::string_view text);
  // Dials `owner` (a server's owner, or a member for the dial sweep) on `addresses`,
  // introducing ourselves with `join_card`. Returns at once; the link arrives as an event.
  Status start_call(const PublicKey& owner, std::vector<SocketAddress> addresses,
                    const Bytes32& rendezvous_key, ContactHello join_card);
  // Whether a caller's card and ticket let it be admitted to `server`.
  Status check_invite_digest(std::uint64_t server, const PublicKey& caller,
                             const std::optional<Bytes32>& rendezvous_key,
                             const ContactHello& join_card);
  // Admits the card's device by `ticket` (owner only), spending one use with the new policy,
  // and stores its card; a member's card is only stored.
  Status admit_contact(std::uint64_t server, const SignedContactCard& card,
                       const std::optional<Bytes24>& ticket);
  // Takes a policy a peer sent for `server`: the owner's signature for this device, newer or
  // with channels we lack; older copies are ignored, and one that drops us forgets the server.
  Status receive_policy(const SignedPolicy& policy, const PublicKey& sender, std::uint64_t server);
  const std::map<std::uint64_t, PendingJoin>& pending_joins() const { return pending_joins_; }
  const std::optional<KnownInvite>& last_created_invite() const { return last_created_invite_; }
  const std::optional<KnownInvite>& last_received_invite() const { return last_received_invite_; }
  // The server a join just completed, for the interface to select; taken once.
  std::optional<std::uint64_t> take_just_joined() { return std::exchange(just_joined_, {}); }

  // --- Profile (profile.cpp) ---

  Status save_profile(Profile profile, std::optional<SocketAddress> public_address);

  // --- Posting and channel delivery (posting.cpp) ---

  enum class DeliveryRoute { Direct, MailboxOnly, None };

  // Signs `body` as a new entry of `channel`, checks it against this device's permissions and
  // delivers it; a message or an edit that finds no route stays the channel's draft.
  Status submit_post(std::uint64_t server, std::uint64_t channel, EntryBody body);
  // Direct when a member who may view the channel is on a confirmed link that delivered a
  // packet less than kActiveWindow ago; mailbox only when just the mailbox can take it.
  DeliveryRoute channel_delivery_route(std::uint64_t server, std::uint64_t channel);
  // Appends the entry and queues it, with `reached`, on the links of the members who may view
  // its channel and are active, skipping `arriving_link`. An entry already stored is done.
  Status send_to_channel_members(std::uint64_t server, const Entry& entry,
                                 std::optional<std::uint64_t> arriving_link, U128 reached);
  // The post when it is stored and `viewer` may view its channel; none otherwise.
  Result<std::optional<Post>> load_post(std::uint64_t server, const Id16& post,
                                        const PublicKey& viewer);
  // The record of a link, for the packet handlers that change it; null when it is gone.
  LinkState* find_link(std::uint64_t link_id);

  // --- File transfer (file_transfer.cpp) ---

  Status share_file(std::uint64_t server, std::uint64_t channel, const std::filesystem::path& path,
                    std::string text);
  Status download_file(std::uint64_t server, const Id16& message);
  Status serve_file_part(std::uint64_t link_id, const Id16& message, std::uint64_t offset);
  Status receive_file_part(std::uint64_t link_id, const Id16& message, std::uint64_t offset,
                           ByteSpan data);
  bool download_still_valid(const Id16& message, const FileDownload& download);
  // Ends every download that made no progress for kDownloadStallTimeout or is no longer valid,
  // with one notice for all of them.
  void sweep_downloads();
  // The share of the file received so far; none when no download of it is running.
  std::optional<float> download_progress(const Id16& message) const;
  std::map<Id16, FileDownload>& downloads() { return downloads_; }
  // The first confirmed, open link of `server` to `device` that was active within
  // kActiveWindow; none when the device cannot be reached now.
  std::optional<std::uint64_t> usable_link(std::uint64_t server, const PublicKey& device);

  // --- What the interface and the worker read ---

  Store& store() { return store_; }
  NodeTransport& transport() { return *transport_; }
  const SigningKey& device_key() const { return device_key_; }
  const PublicKey& device_public_key() const { return device_key_.public_key(); }
  const X25519KeyPair& signaling_secret() const { return signaling_; }
  const Profile& profile() const { return profile_; }
  std::uint16_t port() const { return port_; }
  const std::optional<SocketAddress>& public_address() const { return public_address_; }
  bool adaptive_video() const { return adaptive_video_; }
  const std::map<std::uint64_t, LinkState>& links() const { return links_; }
  // Distinct peers of the server on confirmed, open links.
  std::size_t connected_peers(std::uint64_t server) const;
  bool any_connected_peers() const;
  bool join_pending() const { return !pending_joins_.empty(); }
  bool watching() const { return false; }      // streams arrive with the stream code
  bool broadcasting() const { return false; }
  std::uint64_t change_counter() const { return change_counter_; }
  void note_change() { ++change_counter_; }
  NoticeRing& notices() { return notices_; }
  MediaEngine& media() { return *media_; }
  Clock& clock() { return clock_; }
  RandomSource& random() { return random_; }

 private:
  struct DialKey {
    std::uint64_t server = 0;
    PublicKey device;
    friend auto operator<=>(const DialKey&, const DialKey&) = default;
  };

  Node(Store store, Clock& clock, RandomSource& random, SigningKey device_key,
       X25519KeyPair signaling, std::string mailbox_base_url);

  // node_step.cpp
  void drain_events(Instant start);
  void walk_links(Instant start);
  Status register_link(NetEvent::LinkUp up);
  Status greet_link(std::uint64_t link_id, const std::optional<ContactHello>& hello);
  void handle_dial_failed(const NetEvent::DialFailed& failed);

  // first_contact.cpp, joining.cpp, dial_sweep.cpp
  Status admit_caller(std::uint64_t link_id, const ContactHello& hello);
  void end_join(std::uint64_t server, std::string_view notice);
  // The pending join's server when `link` is the one it waits on.
  std::optional<std::uint64_t> join_waiting_on(const LinkState& link) const;
  void complete_join(std::uint64_t server);
  void join_link_closed(std::uint64_t server);
  void join_dial_ended(std::uint64_t server, const PublicKey& peer);
  void sweep_dials(Instant now);

  // packet_gate.cpp
  Status handle_removed(LinkState& link, const ControlPacket::Removed& removed);
  Status handle_error(std::uint64_t link_id, const ControlPacket::Error& error);
  Status handle_policy(std::uint64_t link_id, const ControlPacket::Policy& packet);
  Status handle_welcome(std::uint64_t link_id, const ControlPacket::Welcome& welcome);
  Status handle_member_packet(std::uint64_t link_id, const ControlPacket& packet);
  Status handle_contacts(std::uint64_t link_id, const ControlPacket::Contacts& contacts);
  Status handle_presence(LinkState& link, const ControlPacket::Presence& presence);

  // maintenance.cpp
  void maintain(Instant now);
  Status check_addresses(Instant now);
  void send_keep_alive();
  Status announce_calendar(Instant now);

  // owner_changes.cpp
  void hand_out_policy(ServerState& state);
  void reduce_presences(ServerState& state);

  // presence.cpp
  Presence own_presence_for(std::uint64_t server) const;

  // mailbox_tracking.cpp
  void erase_server_mailbox(std::uint64_t server);

  Store store_;
  Clock& clock_;
  RandomSource& random_;
  SigningKey device_key_;
  X25519KeyPair signaling_;

  Profile profile_;
  bool away_ = false;
  std::optional<SocketAddress> public_address_;
  bool adaptive_video_ = true;

  std::unique_ptr<NodeTransport> transport_;
  std::uint16_t port_ = 0;
  std::vector<SocketAddress> local_addresses_;

  std::string mailbox_base_url_;
  std::unique_ptr<MailboxWork> mailbox_;
  std::map<std::uint64_t, MailboxStatus> mailbox_status_;
  std::set<std::uint64_t> awaiting_servers_;

  std::map<std::uint64_t, ServerState> servers_;
  std::map<std::uint64_t, LinkState> links_;

  std::map<DialKey, Instant> dialing_;
  std::map<DialKey, Instant> retry_at_;
  // Dials that ended within kRecentDialWindow, for the membership-request follow-up.
  std::map<DialKey, Instant> recent_dials_;

  std::map<std::uint64_t, PendingJoin> pending_joins_;
  std::optional<KnownInvite> last_created_invite_;
  std::optional<KnownInvite> last_received_invite_;
  std::optional<std::uint64_t> just_joined_;

  std::unique_ptr<MediaEngine> media_;
  std::optional<VoiceSeat> voice_;
  bool muted_ = false;
  bool deafened_ = false;

  NoticeRing notices_;
  std::uint64_t change_counter_ = 0;

  Instant last_maintenance_{};
  Instant last_keep_alive_{};
  Instant last_address_check_{};
  std::optional<Instant> presence_due_;
  Instant next_calendar_check_{};
  // Events already announced, with the instant (Unix ms) each one ends.
  std::map<Id16, std::int64_t> announced_events_;

  // Files being fetched, by the identifier of the message that offers each one.
  std::map<Id16, FileDownload> downloads_;
};

}  // namespace qv
