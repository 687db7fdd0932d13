// Voice: where this device sits in voice, and whether it is muted or deafened.
//
// Owns: the voice seat (a voice channel of one server, or none), the mute and deafen flags.
// The seat is checked against the policy when it is taken and again whenever rights may have
// changed (revalidate); the audio itself is the media engine's. What the members see of the
// seat goes out with our presence (presence.h), which the node announces after every change
// made here.
//
// Thread-safety: none of its own; used behind the client's lock, as the node is.
#pragma once

#include <cstdint>
#include <optional>

#include "node/node_context.h"
#include "platform/result.h"

namespace qv {

struct VoiceSeat {
  std::uint64_t server = 0;
  std::uint64_t channel = 0;
  friend bool operator==(const VoiceSeat&, const VoiceSeat&) = default;
};

class Voice {
 public:
  explicit Voice(NodeContext& context) : context_(context) {}
  Voice(const Voice&) = delete;
  Voice& operator=(const Voice&) = delete;

  // Takes the seat `target` (a voice channel we may join), or leaves voice with none.
  Status join(std::optional<VoiceSeat> target);
  void set_mute_deafen(bool muted, bool deafened);
  // Leaves the seat when its channel is gone or we may no longer join it. Says nothing: the
  // caller announces the change together with whatever else it changed.
  void revalidate();

  const std::optional<VoiceSeat>& seat() const { return seat_; }
  bool muted() const { return muted_; }
  bool deafened() const { return deafened_; }

 private:
  NodeContext& context_;
  std::optional<VoiceSeat> seat_;
  bool muted_ = false;
  bool deafened_ = false;
};

}  // namespace qv
