// AudioMedia: the media engine of the client, driving one AudioEngine while the user is in voice.
//
// Each tick under the lock it works out the configuration the user wants: the seat, the
// microphone and speakers by name, and whether the microphone should be open (not muted, not
// deafened, and allowed to speak in the channel). While that matches the running engine it runs
// the engine's steps in their order: encode to the node's send_voice_packet, copy the level, hand
// over what the node received, mix, copy the speaking times, take a device error. When the
// configuration changes it clears the speaking times and the level and leaves the restart to
// open_devices(), which drops the old engine and host and starts afresh without the lock: a new
// host sees devices plugged in since the last one. Leaving voice drops the engine the same way.
//
// The voice settings ask for the system's devices through ClientState::audio_devices_wanted;
// the next tick takes the request, open_devices() lists them without the lock (through the
// running host, or a host made for the listing alone), and publish_decoded_video() puts the
// names into ClientState::audio_devices with the lock held again, in the same worker pass.
//
// What a start leaves behind is handled by the next tick, with the lock held again:
//   - a failed start leaves voice, with the engine's text as a notice;
//   - a start without the microphone (listening only) mutes the user, which the peers hear of,
//     and shows the engine's text; the engine then counts as one with the microphone closed,
//     so unmuting (wanting to transmit again) restarts it, which retries the microphone;
//   - a device error while running leaves voice, with "Voice device disconnected. " and its text.
//
// Thread-safety: every member runs on the worker. tick() is called with the client's lock held
// and reads and writes the ClientState it was built with; open_devices() runs without the lock
// and touches only this object. The engine and the host are not behind the lock.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "media/audio/audio_engine.h"
#include "media/audio/audio_host.h"
#include "node/media_interface.h"
#include "node/voice.h"
#include "platform/clock.h"

namespace qv {

struct ClientState;

// The names of the system's devices that can record and that can play, in the host's order.
struct AudioDeviceNames {
  std::vector<std::string> inputs;
  std::vector<std::string> outputs;
  friend bool operator==(const AudioDeviceNames&, const AudioDeviceNames&) = default;
};

// The devices `host` lists; a host that cannot list them gives empty lists (the voice settings
// then offer the system default and the saved names).
AudioDeviceNames list_audio_devices(AudioHost& host);

// Makes the audio host a (re)start opens its devices through.
using AudioHostFactory = std::function<std::unique_ptr<AudioHost>()>;

// The program's hosts: a fresh PortAudioHost each time.
AudioHostFactory portaudio_hosts();

class AudioMedia final : public MediaEngine {
 public:
  // `state` and `clock` must outlive the engine; `state` is the one behind the lock under which
  // tick() runs.
  AudioMedia(ClientState& state, Clock& clock, AudioHostFactory hosts);
  ~AudioMedia() override;

  void tick(Node& node, std::chrono::steady_clock::time_point now) override;
  void open_devices() override;
  void decode_received_video() override {}
  // Hands over a device listing that open_devices() made.
  void publish_decoded_video(Node& node) override;

  // The running engine, none while out of voice or between a change and its restart.
  const AudioEngine* engine() const { return engine_.get(); }

 private:
  struct Configuration {
    VoiceSeat seat;
    std::string input_device;
    std::string output_device;
    bool open_microphone = false;
    friend bool operator==(const Configuration&, const Configuration&) = default;
  };

  std::optional<Configuration> wanted(Node& node) const;
  void take_start_outcome(Node& node);
  void run_engine(Node& node);

  ClientState& state_;
  Clock& clock_;
  AudioHostFactory hosts_;
  // What the engine was (or is about to be) started for; none while out of voice.
  std::optional<Configuration> configured_;
  bool restart_due_ = false;
  std::optional<std::string> start_error_;
  bool listing_due_ = false;
  std::optional<AudioDeviceNames> listed_;
  // The host is declared before the engine so that the engine, which holds streams of the
  // host, goes first.
  std::unique_ptr<AudioHost> host_;
  std::unique_ptr<AudioEngine> engine_;
};

}  // namespace qv
