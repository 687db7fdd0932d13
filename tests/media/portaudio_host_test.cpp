// The program's own device layer, as far as a machine without sound lets a test go: listing
// the devices must return, with or without any, and never open a stream.
#include "media/audio/portaudio_host.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace qv {
namespace {

TEST(PortAudioHost, ListsDevicesWithoutOpeningAny) {
  // Asking the JACK client for its devices must not start a JACK server on the build machine.
  ::setenv("JACK_NO_START_SERVER", "1", 1);
  PortAudioHost host;
  auto devices = host.devices();
  if (!devices) GTEST_SKIP() << devices.error().message;  // no audio system at all
  for (const AudioDevice& device : *devices) {
    EXPECT_FALSE(device.name.empty());
    EXPECT_TRUE(device.input || device.output) << device.name;
  }
  if (devices->empty()) {
    EXPECT_FALSE(host.default_device(AudioDirection::Output));
    EXPECT_FALSE(host.default_device(AudioDirection::Input));
  }
}

}  // namespace
}  // namespace qv
