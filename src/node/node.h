// Node: the device node of one open profile.
//
// The node owns the profile's Store, the device identity, the live state of every server the
// profile belongs to, the transport with its peer links, and every timer of the device. It is
// driven from two places, both holding the client's one lock: the device worker calls step()
// on every tick, and the interface calls the operations its views and dialogs need. Nothing in
// here waits on the network: packets are queued on links, events are taken from the transport's
// queue without waiting.
//
// The node is a facade over parts that each own their state. A part reaches the store, the
// transport, the links, the servers, the clock, the random source and the notices through the
// one context the node gives it (node_context.h); it reaches another part only through that
// part's public interface, handed to it when the node builds it:
//
//   ServerMailboxes  server_mailboxes.h  mailbox status per server, the owner's mailbox key
//   Calls            calls.h             calls through the mailbox's signals, the signal poll
//   MailboxStep      mailbox_step.h      the periodic mailbox work, entries from the mailbox
//   ContactCards     contact_cards.h     profile, addresses, our card per server, member cards
//   Voice            voice.h             the voice seat, mute and deafen
//   Streams          streams.h           our broadcast, the stream we watch, its quality
//   Presences        presence.h          our presence towards each peer, the members' presences
//   Posting          posting.h           signing, storing and delivering entries
//   HistorySync      history_sync.h      catching up on channel logs with each peer
//   FileTransfers    files/file_transfers.h  sharing, serving and fetching files
//   Dialer           dialer.h            the dial table, the dial sweep and its tie-break
//   Membership       membership.h        invitations, joins, the owner's ticket checks
//   CalendarNotices  calendar_notices.h  notices of events about to start
//   MembershipRequests membership_requests.h  when membership requests go, tickets not shown
//   FailedChanges    failed_changes.h    changes to the owner whose answer came too late
//
// What reaches every part stays with the node itself: a link's life (node_step.cpp: the event
// drain, the link walk, dropping links; first_contact.cpp: greeting a link and putting it into
// service; packet_gate.cpp: the checks every packet passes and the dispatch to the parts), the
// maintenance pass (maintenance.cpp), and the server changes that every part must hear of
// (owner_changes.cpp, received_policies.cpp, owner_mailbox.cpp). node.cpp starts the node and
// builds the parts.
//
// Thread-safety: none of its own. Exactly one thread at a time, the one holding the client's
// lock (client.h); the same holds for every part.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "crypto/ed25519.h"
#include "crypto/random.h"
#include "crypto/x25519.h"
#include "encoding/u128.h"
#include "mail/owner_key.h"
#include "model/contact_card.h"
#include "model/control_packet.h"
#include "model/entry.h"
#include "model/invite.h"
#include "model/policy_actions.h"
#include "model/post.h"
#include "model/profile.h"
#include "model/setting_values.h"
#include "model/signed_policy.h"
#include "model/socket_address.h"
#include "net/net_event.h"
#include "node/calendar_notices.h"
#include "node/calls.h"
#include "node/contact_cards.h"
#include "node/dialer.h"
#include "node/failure_notices.h"
#include "node/files/file_transfers.h"
#include "node/history_sync.h"
#include "node/link_state.h"
#include "node/link_table.h"
#include "node/mailbox_interface.h"
#include "node/mailbox_status.h"
#include "node/mailbox_step.h"
#include "node/media_interface.h"
#include "node/membership.h"
#include "node/node_context.h"
#include "node/node_transport.h"
#include "node/notices.h"
#include "node/posting.h"
#include "node/presence.h"
#include "node/server_mailboxes.h"
#include "node/server_state.h"
#include "node/streams.h"
#include "node/voice.h"
#include "node/failed_changes.h"
#include "node/membership_requests.h"
#include "platform/clock.h"
#include "platform/result.h"
#include "store/settings.h"
#include "store/store.h"

namespace qv {

// Timings of the node's tick, fixed here once.
inline constexpr std::size_t kMaxEventsPerStep = 96;
inline constexpr std::chrono::milliseconds kStepEventBudget{8};
inline constexpr std::chrono::milliseconds kMaintenanceInterval{250};
inline constexpr std::chrono::milliseconds kKeepAliveInterval{2500};
// How long a peer may owe us its welcome, or the answer to a history request.
inline constexpr std::chrono::seconds kReplyTimeout{20};
// How long a retired link must have been retired, and silent, before it is dropped: long enough
// for the peer to retire it too and for what it sent there before to arrive.
inline constexpr std::chrono::seconds kRetiredLinkQuiet{2};

// The server a fresh profile starts with, so that a new user is never looking at nothing.
inline constexpr std::string_view kStarterServerName = "Rov Aredoda";

// How the node is started: where its time, randomness, transport, media and mailbox lanes come
// from. The clock and the random source are always the caller's (the program passes
// system_clock() and system_random(), tests their doubles) and must outlive the node; the
// defaults of the rest are the QUIC endpoint, do-nothing media and the mail client's HTTPS
// lanes, which check the service's certificate against the system's trust store.
struct NodeEnvironment {
  NodeEnvironment(Clock& node_clock, RandomSource& node_random)
      : clock(node_clock), random(node_random) {}

  Clock& clock;
  RandomSource& random;
  TransportStarter start_transport;      // native_transport() when empty
  std::unique_ptr<MediaEngine> media;    // NullMediaEngine when null
  std::unique_ptr<MailLanes> mailbox;    // https_mail_lanes() when null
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

  // --- Servers (node.cpp, owner_changes.cpp, received_policies.cpp, owner_mailbox.cpp) ---

  // A new server owned by this device, named `name` with colour `icon`, whose mailbox is the
  // configured one and whose private mailbox key is `owner_secret`. Returns its identifier.
  Result<std::uint64_t> create_server(std::string name, std::uint8_t icon,
                                      const SecretArray<32>& owner_secret);
  // The same with a private mailbox key drawn here; the key is wiped once stored.
  Result<std::uint64_t> create_server_with_new_key(std::string name, std::uint8_t icon);
  const ServerMap& servers() const { return servers_; }
  // The server's state, or "Server not found".
  Result<const ServerState*> server_state(std::uint64_t server) const;
  bool is_owner(const ServerState& server) const { return context_.is_owner(server); }
  // Applies `action` here when this device owns the server, else asks the owner for it.
  Status change_server(std::uint64_t server, PolicyAction action);
  // Sends an Action or InviteRequest to the owner over a live link.
  Status send_to_owner(std::uint64_t server, const ControlPacket& packet);
  // Stores a policy revision and hands it to every connected device of the server; with
  // `invite_secret`, spends one use of that ticket in the same transaction.
  Status apply_owner_policy(const SignedPolicy& signed_policy,
                            const std::optional<Bytes24>& invite_secret = std::nullopt);
  // Takes a policy a peer sent for `server`: the owner's signature for this device, newer or
  // with channels we lack; older copies are ignored, and one that drops us forgets the server.
  Status receive_policy(const SignedPolicy& policy, const PublicKey& sender, std::uint64_t server);
  // Leaves the server here: its store rows, links, dials and mailbox go.
  Status forget_server(std::uint64_t server);
  // The private mailbox key of a server this device owns.
  Result<OwnerKey> owner_mailbox_key(std::uint64_t server) {
    return mailboxes_.owner_key(server);
  }
  // Admits the card's device by `ticket` (owner only), spending one use with the new policy,
  // and stores its card; a member's card is only stored.
  Status admit_contact(std::uint64_t server, const SignedContactCard& card,
                       const std::optional<Bytes24>& ticket);

  // --- The tick and the links (node_step.cpp, first_contact.cpp, packet_gate.cpp) ---

  // Drains up to kMaxEventsPerStep events within kStepEventBudget, walks the links, and runs
  // maintenance when kMaintenanceInterval has passed since the last pass. Errors become
  // notices; nothing leaves this call.
  void step();
  void drop_link(std::uint64_t link_id);
  // Starts the history exchange on the link over.
  void resync_link(std::uint64_t link_id);
  const LinkTable::Map& links() const { return links_.entries(); }
  // The record of a link; null when it is gone.
  LinkState* find_link(std::uint64_t link_id) { return links_.find(link_id); }
  // Distinct peers of the server on confirmed, open links.
  std::size_t connected_peers(std::uint64_t server) const {
    return links_.connected_peers(server);
  }
  bool any_connected_peers() const { return links_.any_connected(); }

  // --- Posting (Posting) ---

  // The new entry's identifier.
  Result<Id16> submit_post(std::uint64_t server, std::uint64_t channel, EntryBody body) {
    return posting_.submit_post(server, channel, std::move(body));
  }
  DeliveryRoute channel_delivery_route(std::uint64_t server, std::uint64_t channel) {
    return posting_.channel_delivery_route(server, channel);
  }
  Result<std::optional<Post>> load_post(std::uint64_t server, const Id16& post,
                                        const PublicKey& viewer) {
    return posting_.load_post(server, post, viewer);
  }

  // --- File transfer (FileTransfers) ---

  // Copies the file and posts its offer, all under the lock; the interface shares through
  // Client::share_file, which copies without it.
  Status share_file(std::uint64_t server, std::uint64_t channel, const std::filesystem::path& path,
                    std::string text) {
    return files_.share_file(server, channel, path, std::move(text));
  }
  Status check_share(std::uint64_t server, std::uint64_t channel, const std::string& text) {
    return files_.check_share(server, channel, text);
  }
  Status post_shared_file(std::uint64_t server, std::uint64_t channel, FileOffer offer,
                          std::string text) {
    return files_.post_shared_file(server, channel, std::move(offer), std::move(text));
  }
  Status download_file(std::uint64_t server, const Id16& message) {
    return files_.download_file(server, message);
  }
  std::optional<float> download_progress(const Id16& message) const {
    return files_.download_progress(message);
  }
  void sweep_downloads() { files_.sweep_downloads(); }
  std::map<Id16, FileDownload>& downloads() { return files_.downloads(); }

  // --- Invitations and joining (Membership) ---

  // Makes the invitation here when we own the server, else asks the owner (send_to_owner).
  Status create_invite(std::uint64_t server, std::uint16_t uses, std::uint16_t lifetime_hours);
  // The join ends with the owner's welcome, or with a notice when the owner refuses, the link
  // closes or the dial gives up.
  Status join_with_invite(std::string_view text) { return membership_.join_with_invite(text); }
  const std::map<std::uint64_t, PendingJoin>& pending_joins() const {
    return membership_.pending_joins();
  }
  bool join_pending() const { return !membership_.pending_joins().empty(); }
  const std::optional<KnownInvite>& last_created_invite() const {
    return membership_.last_created_invite();
  }
  // Forgets the invitation made last, so that the invite dialog opens without a link.
  void clear_last_created_invite() { membership_.clear_last_created_invite(); }
  const std::optional<KnownInvite>& last_received_invite() const {
    return membership_.last_received_invite();
  }
  std::optional<std::uint64_t> take_just_joined() { return membership_.take_just_joined(); }

  // --- Presence and voice (Presences, Voice) ---

  void announce_presence() { presences_.announce(); }
  void schedule_presence() { presences_.schedule(); }
  Status set_away(bool away) { return presences_.set_away(away); }
  bool away() const { return presences_.away(); }
  Status join_voice(std::optional<VoiceSeat> target);
  void set_mute_deafen(bool muted, bool deafened);
  // The audio engine's encoded frame, to the members of our voice channel (Voice::send).
  void send_voice_packet(std::uint32_t sequence, ByteSpan payload) {
    voice_.send(sequence, payload);
  }
  // The oldest received voice frame the audio engine has not taken yet.
  std::optional<HeardVoice> take_received_voice() { return voice_.take_received(); }
  std::size_t received_voice_count() const { return voice_.received_count(); }
  // Stores the audio settings under "audio".
  Status save_audio_settings(const AudioSettings& audio) {
    return store_.set_setting(setting_key::kAudio, audio);
  }
  const std::optional<VoiceSeat>& voice() const { return voice_.seat(); }
  bool muted() const { return voice_.muted(); }
  bool deafened() const { return voice_.deafened(); }
  std::vector<std::pair<PublicKey, std::uint8_t>> stream_viewers() const;
  bool watching() const { return streams_.watched().has_value(); }
  bool broadcasting() const { return streams_.broadcast().has_value(); }
  // Voice seat, broadcast, viewers and watched stream against the current policies.
  void revalidate_media_permissions();

  // --- Streams (Streams) ---

  // Goes live in the voice channel with `title` at `level`; the new stream id.
  Result<std::uint64_t> start_broadcast(std::uint64_t server, std::uint64_t channel,
                                        std::string title, std::uint8_t level);
  void end_broadcast() { streams_.end_broadcast(); }
  void send_video_frame(const VideoPacket& frame) { streams_.send_video_frame(frame); }
  std::uint8_t stream_slot_mask() const { return streams_.slot_mask(); }
  bool take_keyframe_needed() { return streams_.take_keyframe_needed(); }
  Status watch_stream(std::uint64_t server, const PublicKey& streamer, std::uint8_t level) {
    return streams_.watch(server, streamer, level);
  }
  void stop_watching() { streams_.stop_watching(); }
  void request_keyframe() { streams_.request_keyframe(); }
  void adapt_stream_quality(bool shown) { streams_.adapt(shown); }
  Status set_adaptive_video(bool on) { return streams_.set_adaptive(on); }
  void check_pending_watch() { streams_.check_pending(); }
  std::optional<VideoPacket> take_received_video() { return streams_.take_received(); }
  const Streams& streams() const { return streams_; }

  // --- Profile and cards (ContactCards) ---

  Status save_profile(Profile profile, std::optional<SocketAddress> public_address) {
    return cards_.save_profile(std::move(profile), public_address);
  }
  const Profile& profile() const { return cards_.profile(); }
  const std::optional<SocketAddress>& public_address() const { return cards_.public_address(); }
  std::vector<SocketAddress> own_addresses() const { return cards_.own_addresses(); }
  Status publish_contact_card(std::uint64_t server) { return cards_.publish(server); }
  SignedContactCard own_contact_card(std::uint64_t server) const {
    return cards_.own_card(server);
  }
  // Stores a member's newer card. True when the known cards changed.
  Result<bool> store_member_card(std::uint64_t server, const SignedContactCard& card) {
    return cards_.store_member_card(server, card);
  }

  // --- Mailbox (ServerMailboxes) ---

  const std::map<std::uint64_t, MailboxStatus>& mailbox_status() const {
    return mailboxes_.statuses();
  }
  const std::set<std::uint64_t>& awaiting_servers() const {
    return mailboxes_.awaiting_servers();
  }
  const std::string& mailbox_base_url() const { return mailbox_base_url_; }
  bool mailbox_tracks_server(std::uint64_t server) const { return mailboxes_.tracks(server); }
  std::optional<std::string> mailbox_last_error(std::uint64_t server) const {
    return mailboxes_.last_error(server);
  }
  bool mailbox_has_error(std::uint64_t server) const { return mailboxes_.has_error(server); }
  bool channel_mailbox_full(std::uint64_t server, std::uint64_t channel) const {
    return mailboxes_.channel_full(server, channel);
  }
  bool channel_needs_key_refresh(std::uint64_t server, std::uint64_t channel) const {
    return mailboxes_.channel_refused(server, channel);
  }
  std::size_t mailbox_full_channel_count(std::uint64_t server) const {
    return mailboxes_.full_channel_count(server);
  }
  std::size_t mailbox_refused_channel_count(std::uint64_t server) const {
    return mailboxes_.refused_channel_count(server);
  }
  bool mailbox_send_pending(const Id16& entry) const { return mailboxes_.send_pending(entry); }
  bool mailbox_ready(std::uint64_t server, std::uint64_t channel) const {
    return mailboxes_.ready(server, channel);
  }
  void retry_mailbox_now(std::uint64_t server) { mailboxes_.retry_now(server); }
  const std::map<std::uint64_t, Instant>& owner_refresh_due() {
    return mailboxes_.owner_refresh_due();
  }
  // The oldest outcome of a mailbox post the composer has not taken yet.
  std::optional<ChannelActivity> take_channel_activity() { return mailboxes_.take_activity(); }
  // Records an outcome as the mailbox step does (tests of the interface stand in for it).
  void push_channel_activity(const ChannelActivity& activity) {
    mailboxes_.push_activity(activity);
  }
  // One pass of the periodic mailbox work (MailboxStep::step), run by maintenance.
  void mailbox_step() { mailbox_step_.step(); }
  Status send_via_mailbox(std::uint64_t server, const Entry& entry) {
    return posting_.send_via_mailbox(server, entry);
  }
  Status accept_mailbox_entry(const Entry& entry, const std::optional<SenderProof>& proof) {
    return mailbox_step_.accept_mailbox_entry(entry, proof);
  }
  // The results of connection-signal jobs: fetched signals are opened and acted on, a failed
  // post ends its call (mailbox_node.cpp).
  void handle_signal(MailResult result);

  // --- Calls through the mailbox (Calls; mailbox_node.cpp) ---

  Status send_sealed_signal(std::uint64_t attempt, std::uint64_t server, const PublicKey& recipient,
                            const Bytes32& rendezvous, IntroductionBody body) {
    return calls_.send_sealed_signal(attempt, server, recipient, rendezvous, std::move(body));
  }
  const std::map<std::uint64_t, PendingCall>& pending_calls() const { return calls_.calls(); }
  // Ends a call that failed; `message` is the notice of a join it stood for.
  void fail_pending_call(std::uint64_t call, std::string_view message);
  // Sends `body` to the peer of the pending call `call`; kCallNoLongerPending when it ended.
  Status send_call_introduction(std::uint64_t call, IntroductionBody body);
  // Acts on one opened introduction; the refusal of one that fits no pending attempt.
  Status handle_introduction(const Introduction& introduction);
  // Takes a browser caller's offer in: only a caller without addresses that sends an offer,
  // admissible by its card and ticket, gets a browser session (none when it is linked already),
  // kept as a pending call under the call's identifier until its link comes up.
  Status accept_call(std::uint64_t call, std::uint64_t server, const PublicKey& caller,
                     const Bytes32& caller_rendezvous, const ContactHello& card,
                     const std::optional<std::string>& offer);

  // --- What the interface and the worker read ---

  Store& store() { return store_; }
  NodeTransport& transport() { return *transport_; }
  const SigningKey& device_key() const { return device_key_; }
  const PublicKey& device_public_key() const { return device_key_.public_key(); }
  const X25519KeyPair& signaling_secret() const { return signaling_; }
  std::uint16_t port() const { return port_; }
  bool adaptive_video() const { return streams_.adaptive(); }
  std::uint64_t change_counter() const { return change_counter_; }
  void note_change() { context_.note_change(); }
  NoticeRing& notices() { return notices_; }
  MediaEngine& media() { return *media_; }
  Clock& clock() { return clock_; }
  RandomSource& random() { return random_; }

  // The parts whose packet handlers tests drive directly.
  HistorySync& history() { return history_; }
  FileTransfers& files() { return files_; }

 private:
  struct Loaded;
  Node(Loaded loaded, NodeEnvironment env, Instant now);

  // node_step.cpp
  void drain_events(Instant start);
  Status handle_event(NetEvent event);
  void walk_links(Instant start);
  Status register_link(NetEvent::LinkUp up);
  void handle_dial_failed(const NetEvent::DialFailed& failed);

  // first_contact.cpp
  Status greet_link(std::uint64_t link_id, const std::optional<ContactHello>& hello);
  Status admit_caller(std::uint64_t link_id, const ContactHello& hello);
  Status handle_welcome(std::uint64_t link_id, const ControlPacket::Welcome& welcome);
  Status confirm_link(std::uint64_t link_id);

  // doubled_links.cpp
  // Once `confirmed_link` is confirmed: with another confirmed link to the same peer for the
  // same server, retires the one the larger key dialled, or this one when both are our dials.
  void retire_doubled_links(std::uint64_t confirmed_link);
  // Drops the retired links that have gone quiet, and puts one back into service when the
  // link that took over from it is gone.
  void settle_retired_links(Instant now);

  // packet_gate.cpp
  // Handles one packet that arrived on `link_id`. An unknown link, or a link the flood meter
  // cut, is no error: the packet is gone and so is the link.
  Status handle_packet(std::uint64_t link_id, const ControlPacket& packet);
  Status handle_member_packet(std::uint64_t link_id, const ControlPacket& packet);
  Status handle_removed(LinkState& link, const ControlPacket::Removed& removed);
  Status handle_error(std::uint64_t link_id, const ControlPacket::Error& error);
  Status handle_policy(std::uint64_t link_id, const ControlPacket::Policy& packet);
  Status handle_contacts(std::uint64_t link_id, const ControlPacket::Contacts& contacts);

  // maintenance.cpp
  void maintain(Instant now);

  // mailbox_node.cpp: the kinds of signal, by who receives them.
  Status answer_admission_request(const Introduction& introduction, const ContactHello& hello,
                                  bool membership_request);
  Status admit_member(const Introduction& introduction, PendingCall call);
  Status answer_challenge(const Introduction& introduction, const Bytes32& challenge);
  Status take_fragment(const Introduction& introduction,
                       const IntroductionBody::MembershipFragment& fragment);
  Status answer_management_request(const Introduction& introduction,
                                   const IntroductionBody::ManagementRequest& request);
  Status take_action_result(const Introduction& introduction,
                            const IntroductionBody::ActionResult& result);
  // The pending call `introduction` answers: of one of `purposes`, to its sender, for its
  // server. kMismatchedAnswer when it names a call that does not fit, `unexpected` when none.
  Result<PendingCall*> answered_call(const Introduction& introduction,
                                     std::initializer_list<CallPurpose> purposes,
                                     std::string_view unexpected);
  // After a failed direct dial of a joining server's owner: asks through the mailbox.
  bool request_membership(std::uint64_t server, const PublicKey& owner);

  // owner_changes.cpp, owner_mailbox.cpp
  void hand_out_policy(ServerState& state);
  Status adopt_configured_mailbox(std::uint64_t server);
  Status apply_owner_action(std::uint64_t server, const PublicKey& signer, PolicyAction action);

  // What the parts share, each reached through context_.
  Store store_;
  Clock& clock_;
  RandomSource& random_;
  const SigningKey device_key_;
  const X25519KeyPair signaling_;
  const std::string mailbox_base_url_;
  std::unique_ptr<NodeTransport> transport_;
  ServerMap servers_;
  LinkTable links_;
  NoticeRing notices_;
  std::uint64_t change_counter_ = 0;
  NodeContext context_;
  // Before the parts: posting and the mailbox step submit to it.
  std::unique_ptr<MailLanes> mail_lanes_;

  // The parts, each built with the context and the parts before it that it talks to.
  ServerMailboxes mailboxes_;
  Calls calls_;
  ContactCards cards_;
  Voice voice_;
  Streams streams_;  // announces through presences_, built after it
  Presences presences_;
  Posting posting_;
  HistorySync history_;
  FileTransfers files_;
  Dialer dialer_;
  Membership membership_;
  CalendarNotices calendar_;
  MailboxStep mailbox_step_;

  std::unique_ptr<MediaEngine> media_;
  const std::uint16_t port_;

  // The tick's own timers.
  Instant last_maintenance_;
  Instant last_keep_alive_;
  FailureNotices maintenance_failures_;

  // Membership requests through the mailbox and late answers to changes (mailbox_node.cpp).
  MembershipRequests membership_requests_;
  FailedChanges failed_changes_;
  // The maintenance pass's turn: follows up the dials that ended moments ago and asks the
  // owners of joins still without admission, when their time comes.
  void follow_up_memberships(Instant now);
  // A browser caller whose card and ticket admit it to nothing (mailbox_node.cpp).
  void answer_unadmitted_caller(std::uint64_t call, std::uint64_t server, const PublicKey& caller,
                                const Bytes32& caller_rendezvous, const ContactHello& card);
};

}  // namespace qv
