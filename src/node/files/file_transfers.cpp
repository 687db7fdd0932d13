#include "node/files/file_transfers.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "crypto/hash.h"
#include "model/text_rules.h"
#include "encoding/utf8.h"
#include "net/peer_link.h"
#include "node/files/shared_files.h"
#include "store/attachments.h"
#include "store/channel_log.h"

namespace qv {
namespace {

// What a peer hears instead of our own system or database failure, which it has no business
// reading; the user of this device gets the real sentence as a notice.
inline constexpr std::string_view kFileUnavailable = "File unavailable";
inline constexpr std::string_view kFileNotSaved = "The file could not be saved";

// The refusals of our own checks, which are the peer's answer.
tl::unexpected<Error> refuse(std::string sentence) {
  return fail(ErrorCode::Refused, std::move(sentence));
}

// Parts asked for ahead of the one that arrives, once the first has come: one request per
// round trip through both devices would leave the link idle most of the time, and on a busy
// machine a round trip through both nodes' ticks takes a few milliseconds, so 1.5 MiB are
// kept on their way. Every download may be of the same sharer over one link, and each request
// puts one part in that sharer's control queue: all of them together must fit there even
// while the connection takes nothing, or the sharer would have to end the link.
constexpr std::uint64_t kPartsAhead = 24;
static_assert(kMaxDownloads * kPartsAhead <= kControlQueueCapacity);

std::uint64_t part_length(std::uint64_t size, std::uint64_t offset) {
  return std::min(kFilePartSize, size - offset);
}

}  // namespace

Error FileTransfers::for_peer(Error local, std::string_view instead) {
  if (local.code == ErrorCode::Refused) return local;
  context_.notices.push_owned(std::move(local.message));
  return Error{std::string(instead)};
}

Status FileTransfers::check_share(std::uint64_t server, std::uint64_t channel,
                                  const std::string& text) {
  const auto state = context_.servers.find(server);
  if (state == context_.servers.end() || !state->second.policy.channel_record(channel) ||
      !state->second.policy.can_in_channel(context_.device_public_key(), channel,
                                           SEND_MESSAGES | SHARE_FILES, context_.clock)) {
    return fail("You cannot share files here");
  }
  if (posting_.channel_delivery_route(server, channel) != DeliveryRoute::Direct) {
    return fail(std::string(kFileSharingNeedsMember));
  }
  const auto again = context_.servers.find(server);
  if (again == context_.servers.end()) return fail("Server not found");
  if (again->second.policy.channel_record(channel)->channel.kind != ChannelKind::Text) {
    return fail("Choose a text channel first");
  }
  if (!text.empty() && scalar_count(text) > kMaxMessageChars) {
    return fail("Write a message of up to 4000 characters");
  }
  return {};
}

Status FileTransfers::share_file(std::uint64_t server, std::uint64_t channel,
                                 const std::filesystem::path& path, std::string text) {
  QV_CHECK(check_share(server, channel, text));
  QV_TRY(FileOffer offer, store_shared_file(context_.store.folder(), path, context_.random));
  return post_shared_file(server, channel, std::move(offer), std::move(text));
}

Status FileTransfers::post_shared_file(std::uint64_t server, std::uint64_t channel,
                                       FileOffer offer, std::string text) {
  // Asked again: the server, the rights and the members online may all have changed while the
  // file was copied.
  QV_CHECK(check_share(server, channel, text));
  QV_CHECK(posting_.submit_post(
      server, channel, EntryBody::Message{std::move(text), std::nullopt, std::move(offer)}));
  return {};
}

Status FileTransfers::download_file(std::uint64_t server, const Id16& message) {
  if (downloads_.size() >= kMaxDownloads || downloads_.count(message) != 0) {
    return fail("Wait for the other downloads to finish");
  }
  QV_TRY(const std::optional<Post> stored, post(context_.store, server, message));
  if (!stored) return fail("Message missing");
  const auto state = context_.servers.find(server);
  if (stored->deleted || state == context_.servers.end() ||
      !state->second.policy.channel_record(stored->channel_id) ||
      !state->second.policy.can_in_channel(context_.device_public_key(), stored->channel_id,
                                           VIEW_CHANNELS, context_.clock)) {
    return fail("No longer shared");
  }
  if (!stored->file) return fail("No file");
  QV_CHECK(FileOffer::validate(*stored->file));
  const std::optional<std::uint64_t> link =
      context_.links.usable_link(server, stored->author, context_.clock.now());
  if (!link) return fail("Ask the sender to come online to share this file");

  const std::filesystem::path folder = attachment_folder(context_.store.folder());
  QV_CHECK(create_attachment_folder(folder));
  QV_TRY(TemporaryFile temp, TemporaryFile::create(folder, kDownloadPrefix, context_.random));
  FileDownload download{*stored->file, context_.clock.now(), std::move(temp), server, *link,
                        0, 0};
  // Refused, the download goes with its temporary file.
  if (Status asked = request_parts(message, download); !asked) return fail("Disconnected");
  downloads_.emplace(message, std::move(download));
  return {};
}

Status FileTransfers::request_parts(const Id16& message, FileDownload& download) {
  const LinkState* link = context_.links.find(download.link);
  if (!link) return refuse("Disconnected");
  const std::uint64_t window = download.received == 0 ? kFilePartSize : kPartsAhead * kFilePartSize;
  const std::uint64_t wanted = std::min(download.offer.size, download.received + window);
  PartRequestPacer& pacer = pacers_[download.link];
  const auto now = context_.clock.now();
  while (download.requested < wanted && pacer.take(now)) {
    if (!link->link->send_control(ControlPacket::FilePartRequest{message, download.requested})) {
      return refuse("Disconnected");
    }
    download.requested = std::min(download.offer.size, download.requested + kFilePartSize);
  }
  return {};
}

Status FileTransfers::serve_file_part(std::uint64_t link_id, const Id16& message,
                                      std::uint64_t offset) {
  const LinkState* link = context_.links.find(link_id);
  if (!link) return refuse("Disconnected");
  QV_TRY(const std::optional<Post> stored, post(context_.store, link->server_id, message));
  if (!stored) return refuse("Message missing");
  if (stored->deleted || stored->author != context_.device_public_key()) {
    return refuse("Access denied");
  }
  const auto state = context_.servers.find(link->server_id);
  if (state == context_.servers.end()) return refuse("Server not found");
  if (!state->second.policy.channel_record(stored->channel_id) ||
      !state->second.policy.can_in_channel(link->peer, stored->channel_id, VIEW_CHANNELS,
                                           context_.clock)) {
    return refuse("Access denied");
  }
  if (!stored->file) return refuse("No attachment");
  const FileOffer& offer = *stored->file;
  if (offset % kFilePartSize != 0 || offset >= offer.size) return refuse("Bad offset");
  // The part is read straight into its packet, which goes out as it is.
  FilePartFrame frame =
      file_part_frame(message, offset, static_cast<std::size_t>(part_length(offer.size, offset)));
  QV_CHECK(read_part_into(attachment_path(context_.store.folder(), offer.hash), offset,
                          std::span(frame.encoded).subspan(frame.data_offset)));
  if (!link->link->send_encoded_control(std::move(frame.encoded))) return refuse("Disconnected");
  return {};
}

Status FileTransfers::receive_file_part(std::uint64_t link_id, const Id16& message,
                                        std::uint64_t offset, ByteSpan data) {
  const auto found = downloads_.find(message);
  if (found == downloads_.end()) return refuse("No download pending");
  FileDownload& download = found->second;
  if (link_id != download.link || offset != download.received ||
      data.size() != part_length(download.offer.size, download.received)) {
    return refuse("Unexpected part");
  }
  QV_CHECK(download.temp.append(data));
  download.last_progress = context_.clock.now();
  download.received += data.size();

  if (download.received < download.offer.size) {
    // After the first part the next kPartsAhead are asked for; after each later one, the one
    // kPartsAhead - 1 beyond it, so that kPartsAhead are always on their way.
    QV_CHECK(request_parts(message, download));
    context_.note_change();
    return {};
  }

  FileDownload done = std::move(download);
  downloads_.erase(found);
  QV_TRY(const Bytes32 hash, sync_and_hash(done.temp));
  if (hash != done.offer.hash) return refuse("File check failed");  // `done` deletes the file
  QV_CHECK(done.temp.move_to(attachment_path(context_.store.folder(), done.offer.hash)));
  context_.notices.push_owned("Received " + done.offer.name);
  context_.note_change();
  return {};
}

bool FileTransfers::download_still_valid(const Id16& message, const FileDownload& download) {
  const LinkState* link = context_.links.find(download.link);
  if (!link || link->server_id != download.server || !link->is_open()) return false;
  const auto stored = post(context_.store, download.server, message);
  if (!stored || !*stored || (*stored)->deleted) return false;
  if ((*stored)->author != link->peer) return false;
  const auto state = context_.servers.find(download.server);
  if (state == context_.servers.end()) return false;
  const SignedPolicy& policy = state->second.policy;
  const std::uint64_t channel = (*stored)->channel_id;
  return policy.can_in_channel(context_.device_public_key(), channel, VIEW_CHANNELS,
                               context_.clock) &&
         policy.can_in_channel((*stored)->author, channel, VIEW_CHANNELS, context_.clock);
}

void FileTransfers::sweep_downloads() {
  const auto now = context_.clock.now();
  std::vector<Id16> ended;
  for (const auto& [message, download] : downloads_) {
    const bool stalled =
        now >= download.last_progress && now - download.last_progress >= kDownloadStallTimeout;
    if (stalled || !download_still_valid(message, download)) ended.push_back(message);
  }
  for (const Id16& message : ended) downloads_.erase(message);
  if (!ended.empty()) {
    context_.notices.push("File transfer interrupted. Please retry if the file is still shared.");
  }
  // A link whose pace held requests back gets them now; one that failed ends at the next sweep.
  for (auto& [message, download] : downloads_) (void)request_parts(message, download);
  std::erase_if(pacers_, [&](const auto& entry) { return !context_.links.find(entry.first); });
}

std::optional<float> FileTransfers::download_progress(const Id16& message) const {
  const auto found = downloads_.find(message);
  if (found == downloads_.end()) return std::nullopt;
  return static_cast<float>(found->second.received) /
         static_cast<float>(found->second.offer.size);
}

Status FileTransfers::handle_file_part_request(std::uint64_t link_id,
                                               const ControlPacket::FilePartRequest& request) {
  Status served = serve_file_part(link_id, request.post, request.offset);
  if (served) {
    unavailable_reported_.erase(request.post);
    return {};
  }
  if (served.error().code == ErrorCode::Refused) return tl::unexpected(std::move(served.error()));
  // Our own failure (the stored copy gone or unreadable) would repeat for every part the peer
  // asks for, and a peer asks as often as it likes: our user hears it once per file, until a
  // part of that file is served again.
  if (unavailable_reported_.insert(request.post).second) {
    context_.notices.push_owned(std::move(served.error().message));
  }
  return fail(std::string(kFileUnavailable));
}

Status FileTransfers::handle_file_part(std::uint64_t link_id,
                                       const ControlPacket::FilePart& part) {
  const auto found = downloads_.find(part.post);
  if (found == downloads_.end()) return fail("No download pending");
  if (found->second.link != link_id) return fail("Unexpected file sender");
  if (!download_still_valid(part.post, found->second)) {
    downloads_.erase(found);
    return fail("File no longer shared");
  }
  Status taken = receive_file_part(link_id, part.post, part.offset, part.data);
  if (taken) return {};
  downloads_.erase(part.post);
  return tl::unexpected(for_peer(std::move(taken.error()), kFileNotSaved));
}

}  // namespace qv
