// File transfer between member devices: the node's answers to a request for a part of a shared
// file and to a part that arrived.
//
// The sharer keeps nothing per transfer: each FilePartRequest is served from the stored file.
// The receiver drives the pace: one request until the first part has come, then a few parts
// asked for ahead, in order, so the link carries the next parts while this one is stored
// (Node::download_file, Node::receive_file_part, file_download.h).
//
// Both handlers are called by the packet dispatch once the packet passed the checks every
// packet passes. A refusal is returned as the sentence for the peer; a system text never goes
// back to a peer.
//
// Thread-safety: as the Node, called with the client's lock held.
#pragma once

#include <cstdint>

#include "model/control_packet.h"
#include "platform/result.h"

namespace qv {

class Node;

// Kind 17: serves the part with Node::serve_file_part.
Status handle_file_part_request(Node& node, std::uint64_t link_id,
                                const ControlPacket::FilePartRequest& request);
// Kind 18: checks that the part belongs to a download asked of this link and still valid, then
// takes it with Node::receive_file_part. A refused part ends its download.
Status handle_file_part(Node& node, std::uint64_t link_id, const ControlPacket::FilePart& part);

}  // namespace qv
