/*
 * ORs the state of every link into one byte, so a set bit means at least one link qualifies;
 * without links the result is 0.
 */
#include "client/presence_mask.h"

namespace qv {

std::uint8_t presence_mask(const Node& node) {
  std::uint8_t mask = 0;
  for (const auto& [id, link] : node.links()) {
    if (link.is_open()) mask |= 1u << 0;
    if (link.confirmed) mask |= 1u << 1;
    if (link.awaiting_welcome) mask |= 1u << 2;
    if (link.media.carries_media) mask |= 1u << 3;
    if (link.media.watch_quality != kNotWatching) mask |= 1u << 4;
    if (!link.sync.queue.empty()) mask |= 1u << 5;
  }
  return mask;
}

}  // namespace qv
