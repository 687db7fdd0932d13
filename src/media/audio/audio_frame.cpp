/*
 * Computes a frame's root mean square; a constant 0.5 frame gives 0.5.
 */
#include "media/audio/audio_frame.h"

#include <cmath>

namespace qv {

float frame_rms(const AudioFrame& frame) {
  float sum = 0;
  for (float x : frame) sum += x * x;
  return std::sqrt(sum / static_cast<float>(kAudioFrameSamples));
}

}  // namespace qv
