// What the four management pages share: the server being managed, this device's standing in
// it, where a change goes, and the glyphs and colours of their rows.
//
// A page never edits the server's policy: every change leaves as one PolicyAction through the
// ChangeSink (the node in the program), which applies it when this device owns the server and
// otherwise carries it to the owner.
//
// Thread-safety: interface thread, inside the frame that holds the client's lock.
#pragma once

#include <cstdint>
#include <string>

#include "model/community.h"
#include "model/policy_actions.h"
#include "node/server_state.h"
#include "platform/result.h"
#include "ui/dialogs/dialog_outcome.h"
#include "ui/dialogs/manage/page_ui.h"
#include "ui/style/theme.h"

namespace qv {

class App;
struct ClientState;

// Where a submitted change goes: success, or the sentence that refuses it.
class ChangeSink {
 public:
  virtual ~ChangeSink() = default;
  virtual Status change(PolicyAction action) = 0;
};

// This device's standing in a server, recomputed every frame.
struct ManageGates {
  bool owner = false;
  bool manage_server = false;
  bool invite = false;
  bool kick = false;
  bool ban = false;
  bool manage_channels = false;
  bool manage_roles = false;
  bool administrator = false;

  friend bool operator==(const ManageGates&, const ManageGates&) = default;
};
ManageGates manage_gates(const Policy& policy, const PublicKey& self);

// Whether `self` may change the roles of, time out or remove `member`: the owner anyone but
// itself; anyone else only a member who is neither owner nor self, not an administrator, and
// holds no server-wide bit that `self` lacks.
bool manageable(const Policy& policy, const PublicKey& self, const PublicKey& member);

struct ManageContext {
  App& app;
  ClientState& state;  // the node, the audio settings
  const ServerState& server;
  const PublicKey& self;
  PageUi& ui;
  ChangeSink& sink;
  std::int64_t now_ms = 0;

  const Policy& policy() const { return server.policy.policy; }
  ManageGates gates() const { return manage_gates(policy(), self); }
  // Submits the change: the dialog closes when it is taken, and shows the refusal otherwise.
  DialogOutcome submit(PolicyAction action);
};

// The first 5 bytes of a device key as 10 lower-case hexadecimal digits; all 32 as 64.
std::string short_device_id(const PublicKey& key);
std::string full_device_id(const PublicKey& key);

// Glyphs and colours of the pages' rows.
namespace manage_icon {
inline constexpr std::uint16_t kUserPlus = 2385;
inline constexpr std::uint16_t kMail = 1386;
inline constexpr std::uint16_t kUsers = 2412;
inline constexpr std::uint16_t kPlus = 1734;
inline constexpr std::uint16_t kShield = 1917;
inline constexpr std::uint16_t kUserCheck = 2372;
inline constexpr std::uint16_t kTrash = 2320;
inline constexpr std::uint16_t kLogOut = 1380;
inline constexpr std::uint16_t kFingerprint = 953;
inline constexpr std::uint16_t kSettings = 1910;
inline constexpr std::uint16_t kClock = 628;
inline constexpr std::uint16_t kUserMinus = 2382;
inline constexpr std::uint16_t kBan = 194;
inline constexpr std::uint16_t kLock = 1376;
inline constexpr std::uint16_t kVolume = 2443;
inline constexpr std::uint16_t kHash = 1144;
}  // namespace manage_icon

// The rows' other colours are the theme's (colour::).
namespace manage_colour {
inline constexpr Rgba kBlue{120, 190, 253, 255};
}  // namespace manage_colour

}  // namespace qv
