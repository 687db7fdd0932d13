// The presence mask: one byte that sums up the state of the device's links for the interface,
// so that a frame can tell from a single comparison whether the connection indicators changed.
//
//   bit  set while
//   0    some link is open
//   1    some link is confirmed
//   2    some link we dialled still waits for its welcome
//   3    some link carries media
//   4    some peer watches our stream
//   5    some link has a history exchange in progress
//
// Thread-safety: a pure function over the node, read under the client's lock.
#pragma once

#include <cstdint>

#include "node/node.h"

namespace qv {

std::uint8_t presence_mask(const Node& node);

}  // namespace qv
