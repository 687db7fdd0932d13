// The QUIC endpoint as the node's transport.
//
// Thread-safety: as NativeNet (net/native/endpoint.h).
#pragma once

#include "net/native/endpoint.h"
#include "node/node_transport.h"

namespace qv {

// Starts a NativeNet with `options` for each start of a node.
TransportStarter native_transport(NativeNetOptions options = {});

}  // namespace qv
