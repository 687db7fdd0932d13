// The fake audio host of a plain desk: a 48 kHz mono microphone "Mic" and speakers "Speakers",
// each the system default, either of them missing when a test asks.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "support/fake_audio_host.h"

namespace qv::test {

inline std::unique_ptr<FakeAudioHost> desk_host(bool microphone = true, bool speakers = true) {
  auto host = std::make_unique<FakeAudioHost>();
  if (microphone) {
    host->add_device("Mic", kMono48k, std::nullopt);
    host->set_default(AudioDirection::Input, "Mic");
  }
  if (speakers) {
    host->add_device("Speakers", std::nullopt, kMono48k);
    host->set_default(AudioDirection::Output, "Speakers");
  }
  return host;
}

}  // namespace qv::test
