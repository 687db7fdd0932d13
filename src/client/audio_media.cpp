/*
 * Runs voice in two alternating halves: tick() decides and runs the engine, and open_devices()
 * does the slow work on devices. They talk through members only: tick() sets configured_ and the
 * due flags, open_devices() leaves an engine, an error or a device list behind, and the next
 * locked call picks that up. A change of seat, device or microphone state therefore always goes
 * through a full restart.
 */
#include "client/audio_media.h"

#include <utility>

#include "client/client.h"
#include "media/audio/portaudio_host.h"
#include "media/audio/voice_io.h"
#include "model/permissions.h"

namespace qv {
namespace {

// Hands each encoded frame straight to the node, which picks its listeners.
class NodeVoiceSink final : public VoiceSink {
 public:
  explicit NodeVoiceSink(Node& node) : node_(node) {}
  void send_voice_packet(std::uint32_t sequence, ByteSpan payload) override {
    node_.send_voice_packet(sequence, payload);
  }

 private:
  Node& node_;
};

}  // namespace

// A device that both records and plays appears in both lists.
AudioDeviceNames list_audio_devices(AudioHost& host) {
  AudioDeviceNames names;
  auto devices = host.devices();
  if (!devices) return names;
  for (AudioDevice& device : *devices) {
    if (device.input) names.inputs.push_back(device.name);
    if (device.output) names.outputs.push_back(device.name);
  }
  return names;
}

AudioHostFactory portaudio_hosts() {
  return [] { return std::unique_ptr<AudioHost>(std::make_unique<PortAudioHost>()); };
}

AudioMedia::AudioMedia(ClientState& state, Clock& clock, AudioHostFactory hosts)
    : state_(state), clock_(clock), hosts_(std::move(hosts)) {}

AudioMedia::~AudioMedia() = default;

// Without a seat there is nothing to run. A seat whose server is no longer known still gives a
// configuration, with the microphone closed.
std::optional<AudioMedia::Configuration> AudioMedia::wanted(Node& node) const {
  const std::optional<VoiceSeat>& seat = node.voice();
  if (!seat) return std::nullopt;
  const auto server = node.servers().find(seat->server);
  const bool may_speak =
      server != node.servers().end() &&
      server->second.policy.can_in_channel(node.device_public_key(), seat->channel, SPEAK,
                                           node.clock());
  return Configuration{*seat, state_.audio.input_device, state_.audio.output_device,
                       !node.muted() && !node.deafened() && may_speak};
}

// The outcome of the last start is taken before wanted() is asked, because it may mute the user or
// leave voice, and the comparison must already see that. When the configuration differs, the old
// engine is not run again.
void AudioMedia::tick(Node& node, std::chrono::steady_clock::time_point) {
  if (state_.audio_devices_wanted) {
    state_.audio_devices_wanted = false;
    listing_due_ = true;
  }
  take_start_outcome(node);
  const std::optional<Configuration> want = wanted(node);
  if (want != configured_) {
    configured_ = want;
    restart_due_ = true;
    state_.speaking_times.clear();
    state_.microphone_level = 0;
    return;
  }
  if (engine_ && !restart_due_) run_engine(node);
}

void AudioMedia::take_start_outcome(Node& node) {
  if (start_error_) {
    // The text is whole already ("Could not open speakers: " and why).
    (void)node.join_voice(std::nullopt);
    node.notices().push_owned(std::move(*start_error_));
    start_error_.reset();
    return;
  }
  if (!engine_) return;
  if (std::optional<std::string> text = engine_->take_status_text()) {
    // Listening only: muting says so to the peers, and the engine is now what a closed
    // microphone would have started, so that only unmuting restarts it.
    node.set_mute_deafen(true, node.deafened());
    // Muting makes wanted() return a closed microphone; without the same change here the two would
    // differ and the engine would restart at once.
    if (configured_) configured_->open_microphone = false;
    node.notices().push_owned(std::move(*text));
  }
}

void AudioMedia::run_engine(Node& node) {
  NodeVoiceSink sink(node);
  // Push-to-talk is applied here and is not part of the Configuration, so pressing the key
  // silences or opens the stream without restarting the devices.
  const bool silent = node.muted() || node.deafened() ||
                      (state_.audio.push_to_talk && !state_.talk_key_held);
  engine_->encode_tick(state_.audio.input_gain, silent, sink);
  state_.microphone_level = engine_->level();
  while (std::optional<HeardVoice> heard = node.take_received_voice()) {
    engine_->receive_voice(heard->peer, std::move(heard->packet));
  }
  engine_->mix_tick(state_.audio.output_volume, node.deafened(), state_.audio.member_volumes);
  for (const auto& [peer, receiver] : engine_->receivers()) {
    // A peer with no voiced packet yet leaves its entry untouched.
    if (const auto voiced = receiver.last_voiced()) state_.speaking_times[peer] = *voiced;
  }
  // The engine itself stays for now: the next tick finds no seat, and the restart that follows
  // drops it.
  if (std::optional<std::string> notice = engine_->take_device_disconnect_notice()) {
    (void)node.join_voice(std::nullopt);
    node.notices().push_owned(std::move(*notice));
  }
}

void AudioMedia::publish_decoded_video(Node& node) {
  if (!listed_) return;
  state_.audio_devices = std::move(*listed_);
  listed_.reset();
  // Raises the change counter, which the worker compares right after this call to decide on a
  // repaint.
  node.note_change();
}

void AudioMedia::open_devices() {
  if (listing_due_) {
    listing_due_ = false;
    if (host_) {
      listed_ = list_audio_devices(*host_);
    } else if (std::unique_ptr<AudioHost> host = hosts_()) {
      listed_ = list_audio_devices(*host);
    } else {
      // Empty lists still count as an answer, so the request is completed even without a host.
      listed_ = AudioDeviceNames{};
    }
  }
  if (!restart_due_) return;
  // Cleared before the attempt, so a failed start is not repeated until the configuration changes.
  restart_due_ = false;
  // The engine goes before the host whose streams it holds.
  engine_.reset();
  host_.reset();
  if (!configured_) return;
  host_ = hosts_();
  auto started = AudioEngine::start(*host_, clock_,
                                    DeviceNames{configured_->input_device,
                                                configured_->output_device},
                                    configured_->open_microphone);
  if (!started) {
    start_error_ = std::move(started.error().message);
    host_.reset();
    return;
  }
  engine_ = std::move(*started);
}

}  // namespace qv
