// FileTransfers: sharing a file with a message, serving its parts to the members, and fetching
// a shared file part by part into the attachment folder.
//
// The sharer keeps nothing per transfer: each FilePartRequest is served from the stored file.
// The receiver drives the pace: one request until the first part has come, then a few parts
// asked for ahead, in order, so the link carries the next parts while this one is stored.
//
// Owns: the downloads under way (file_download.h), by the identifier of the message that
// offers each file, at most kMaxDownloads at once. A message that offers a file is posted
// through posting (posting.h).
//
// The two packet handlers are called by the node's dispatch once the packet passed the checks
// every packet passes. A refusal is returned as the sentence for the peer; a system or
// database text never goes back to a peer, it stays with our user as a notice.
//
// Thread-safety: none of its own; used behind the client's lock, as the node is.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>

#include "model/control_packet.h"
#include "model/file_offer.h"
#include "node/files/file_download.h"
#include "node/files/part_request_pacer.h"
#include "node/node_context.h"
#include "node/posting.h"
#include "platform/result.h"

namespace qv {

class FileTransfers {
 public:
  FileTransfers(NodeContext& context, Posting& posting) : context_(context), posting_(posting) {}
  FileTransfers(const FileTransfers&) = delete;
  FileTransfers& operator=(const FileTransfers&) = delete;

  // Stores a copy of the file at `path` as an attachment and posts a message that offers it.
  // Needs a member of the channel online, since the bytes travel only between devices. The
  // copy is made here, with the lock held; the client shares a file in the two halves below
  // instead, copying it (shared_files.h store_shared_file) without the lock.
  Status share_file(std::uint64_t server, std::uint64_t channel, const std::filesystem::path& path,
                    std::string text);
  // Whether a file with `text` may be shared in the channel now: the right, a text channel, a
  // member online, the text's length.
  Status check_share(std::uint64_t server, std::uint64_t channel, const std::string& text);
  // Posts the message that offers a file already stored as an attachment, checking again.
  Status post_shared_file(std::uint64_t server, std::uint64_t channel, FileOffer offer,
                          std::string text);
  // Starts fetching the file that `message` offers from its sender, who must be online.
  Status download_file(std::uint64_t server, const Id16& message);
  // Ends every download that made no progress for kDownloadStallTimeout or is no longer valid,
  // with one notice for all of them, and asks the others for the parts their link's pace held
  // back.
  void sweep_downloads();
  // The share of the file received so far; none when no download of it is running.
  std::optional<float> download_progress(const Id16& message) const;
  std::map<Id16, FileDownload>& downloads() { return downloads_; }

  // Kind 17: serves the part from the stored file.
  Status handle_file_part_request(std::uint64_t link_id,
                                  const ControlPacket::FilePartRequest& request);
  // Kind 18: checks that the part belongs to a download asked of this link and still valid,
  // then takes it. A refused part ends its download.
  Status handle_file_part(std::uint64_t link_id, const ControlPacket::FilePart& part);

 private:
  Status serve_file_part(std::uint64_t link_id, const Id16& message, std::uint64_t offset);
  Status receive_file_part(std::uint64_t link_id, const Id16& message, std::uint64_t offset,
                           ByteSpan data);
  // Asks the download's link for the parts up to kPartsAhead beyond what has come (only the
  // first until it has come), as far as the link's pace allows.
  Status request_parts(const Id16& message, FileDownload& download);
  // Whether the download's link still reaches the message's author, and both of us may still
  // view its channel.
  bool download_still_valid(const Id16& message, const FileDownload& download);
  // Our failure, kept for our user; what the peer hears is `instead`.
  Error for_peer(Error local, std::string_view instead);

  NodeContext& context_;
  Posting& posting_;
  std::map<Id16, FileDownload> downloads_;
  // The pace of our part requests, by link.
  std::map<std::uint64_t, PartRequestPacer> pacers_;
  // Shared files whose part could not be read, already told to our user.
  std::set<Id16> unavailable_reported_;
};

}  // namespace qv
