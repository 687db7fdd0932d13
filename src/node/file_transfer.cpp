// File transfer: sharing a file with a message, serving its parts, and fetching a shared file
// part by part into the attachment folder.
#include "node/file_transfer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <string>
#include <utility>

#include "backup/attachments.h"
#include "crypto/hash.h"
#include "model/text_rules.h"
#include "model/utf8.h"
#include "node/node.h"
#include "platform/os_error.h"
#include "store/channel_log.h"

namespace qv {
namespace {

// One byte past the limit, so an oversized file yields a size above kMaxFileOfferBytes instead of
// looking like a complete file of exactly that size.
inline constexpr std::uint64_t kMaxSharedFileRead = kMaxFileOfferBytes + 1;

// What a peer hears instead of our own system or database failure, which it has no business
// reading; the user of this device gets the real sentence as a notice.
inline constexpr std::string_view kFileUnavailable = "File unavailable";
inline constexpr std::string_view kFileNotSaved = "The file could not be saved";

// Passes `local` on when its message equals one of `sentences` exactly; any other text becomes a
// notice here and the peer gets `instead`. The lists in the two handlers must therefore follow the
// wording of the refusals: a reworded one would land in our user's notices.
Error for_peer(Node& node, Error local, std::initializer_list<std::string_view> sentences,
               std::string_view instead) {
  for (const std::string_view sentence : sentences) {
    if (local.message == sentence) return local;
  }
  node.notices().push_owned(std::move(local.message));
  return Error{std::string(instead)};
}

// `offset` must not lie beyond `size`, or the unsigned subtraction wraps and a full part comes
// out. For a size of 150,000, offset 65,536 gives 65,536 and offset 131,072 gives the last 18,928.
std::uint64_t part_length(std::uint64_t size, std::uint64_t offset) {
  return std::min(kFilePartSize, size - offset);
}

// Parts asked for ahead of the one that arrives, once the first has come: one request per
// round trip through both devices would leave the link idle most of the time.
constexpr std::uint64_t kPartsAhead = 8;

// The file name as text: invalid UTF-8 sequences become U+FFFD, one per byte that starts none.
std::string lossy_text(const std::string& bytes) {
  std::string text;
  for (std::size_t at = 0; at < bytes.size();) {
    std::size_t taken = 0;
    // The shortest valid run is taken, which is one character of one to four bytes. For E2 82 41
    // no run starting at E2 or at 82 is valid, so the text becomes two U+FFFD and "A".
    for (std::size_t length = 1; length <= 4 && at + length <= bytes.size(); ++length) {
      const auto* start = reinterpret_cast<const std::uint8_t*>(bytes.data() + at);
      if (is_valid_utf8(ByteSpan(start, length))) {
        taken = length;
        break;
      }
    }
    if (taken == 0) {
      text += "\xEF\xBF\xBD";
      // Only one byte is skipped, so a valid character right after a broken one is still found,
      // and the loop moves on in either case.
      at += 1;
    } else {
      text.append(bytes, at, taken);
      at += taken;
    }
  }
  return text;
}

Result<Bytes> read_shared_file(const std::filesystem::path& path) {
  struct stat status{};
  // lstat: a symbolic link is refused, not followed.
  if (::lstat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) {
    return fail("Choose a regular file");
  }
  // The path can change after the lstat above, so O_NOFOLLOW makes the open itself fail if its
  // last component is a symbolic link by then.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return os_failure("Could not open \"" + path.string() + "\"", errno);
  Bytes bytes;
  std::array<std::uint8_t, 65'536> buffer{};
  while (bytes.size() < kMaxSharedFileRead) {
    // The last read is shortened to what is left, so `bytes` never grows past kMaxSharedFileRead
    // however long the file is.
    const std::size_t want =
        std::min<std::size_t>(buffer.size(), kMaxSharedFileRead - bytes.size());
    const ssize_t got = ::read(fd, buffer.data(), want);
    if (got < 0) {
      if (errno == EINTR) continue;
      // Kept before close, which may overwrite errno.
      const int error = errno;
      ::close(fd);
      return os_failure("Could not read \"" + path.string() + "\"", error);
    }
    if (got == 0) break;
    bytes.insert(bytes.end(), buffer.begin(), buffer.begin() + got);
  }
  ::close(fd);
  return bytes;
}

// A folder that already exists counts as success, so both sharing and downloading call this each
// time.
Status create_attachment_folder(const std::filesystem::path& folder) {
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) return os_failure("Could not create \"" + folder.string() + "\"", error.value());
  return {};
}

// Exactly the part's bytes of the stored file; a file that ends early is an error too.
Result<Bytes> read_part(const std::filesystem::path& path, std::uint64_t offset,
                        std::uint64_t length) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return os_failure("Could not open \"" + path.string() + "\"", errno);
  Bytes data(length);
  std::size_t filled = 0;
  while (filled < data.size()) {
    // pread may return fewer bytes than asked for, so each round continues at `offset + filled`
    // until the whole part is there.
    const ssize_t got = ::pread(fd, data.data() + filled, data.size() - filled,
                                static_cast<off_t>(offset + filled));
    if (got < 0 && errno == EINTR) continue;
    // A return of 0 is the end of the file and sets no errno, so EIO stands in for it; otherwise
    // the buffer's unfilled tail would go out as file content.
    if (got <= 0) {
      const int error = got < 0 ? errno : EIO;
      ::close(fd);
      return os_failure("Could not read \"" + path.string() + "\"", error);
    }
    filled += static_cast<std::size_t>(got);
  }
  ::close(fd);
  return data;
}

}  // namespace

// Gives the first link in table order that is confirmed, open and heard from within kActiveWindow.
// A confirmed link that has gone silent for longer is passed over even while it is still open.
std::optional<std::uint64_t> Node::usable_link(std::uint64_t server, const PublicKey& device) {
  const Instant now = clock_.now();
  for (const auto& [id, link] : links_) {
    if (link.server_id != server || link.peer != device || !link.confirmed) continue;
    const bool recent = now < link.last_packet_at || now - link.last_packet_at < kActiveWindow;
    if (recent && link.is_open()) return id;
  }
  return std::nullopt;
}

// Puts a copy of the file in the attachment folder first and submits the post last, because
// serve_file_part reads that copy, not the user's file. After a failure on the way no post refers
// to a missing copy.
Status Node::share_file(std::uint64_t server, std::uint64_t channel,
                        const std::filesystem::path& path, std::string text) {
  const auto state = servers_.find(server);
  if (state == servers_.end() || !state->second.policy.channel_record(channel) ||
      !state->second.policy.can_in_channel(device_public_key(), channel,
                                           SEND_MESSAGES | SHARE_FILES, clock_)) {
    return fail("You cannot share files here");
  }
  if (channel_delivery_route(server, channel) != DeliveryRoute::Direct) {
    return fail("File sharing needs another channel member online");
  }
  // Looked up afresh after the route was worked out, so the checks below don't rest on an iterator
  // from before that call.
  const auto again = servers_.find(server);
  if (again == servers_.end()) return fail("Server not found");
  if (again->second.policy.channel_record(channel)->channel.kind != ChannelKind::Text) {
    return fail("Choose a text channel first");
  }
  // Empty text passes: a file can be posted without a message.
  if (!text.empty() && scalar_count(text) > kMaxMessageChars) {
    return fail("Write a message of up to 4000 characters");
  }
  QV_TRY(const Bytes bytes, read_shared_file(path));
  if (!path.has_filename()) return fail("Missing file name");
  // Size and hash both come from the bytes just read, not from the file's metadata, so the offer
  // describes the stored copy even if the user's file changes meanwhile.
  FileOffer offer{lossy_text(path.filename().string()), bytes.size(), blake3_hash(bytes)};
  QV_CHECK(FileOffer::validate(offer));

  const std::filesystem::path folder = attachment_folder(store_.folder());
  QV_CHECK(create_attachment_folder(folder));
  QV_TRY(TemporaryFile temp, TemporaryFile::create(folder, random_));
  QV_CHECK(temp.append(bytes));
  QV_TRY(const Bytes32 written, temp.flush_and_hash());
  // The copy gets its final name after its hash matched; before that, each early return leaves
  // just the temporary file, which goes with `temp`.
  if (written != offer.hash) return fail("File check failed");
  // The name derives from the content's hash, so sharing the same bytes twice leads to the same
  // path.
  QV_CHECK(temp.move_to(attachment_path(store_.folder(), offer.hash)));

  return submit_post(server, channel,
                     EntryBody::Message{std::move(text), std::nullopt, std::move(offer)});
}

// Starts a download by asking for the part at offset 0; receive_file_part asks for the rest as
// parts arrive. Success means that the request was handed to the link, not that the file is here.
Status Node::download_file(std::uint64_t server, const Id16& message) {
  // A message already being fetched is refused too, since `downloads_` holds one record per
  // message.
  if (downloads_.size() >= kMaxDownloads || downloads_.count(message) != 0) {
    return fail("Wait for the other downloads to finish");
  }
  // Two different outcomes: a failed read of the store returns its own error here, while an empty
  // optional means that there is no such post.
  QV_TRY(const std::optional<Post> stored, post(store_, server, message));
  if (!stored) return fail("Message missing");
  const auto state = servers_.find(server);
  if (stored->deleted || state == servers_.end() ||
      !state->second.policy.channel_record(stored->channel_id) ||
      !state->second.policy.can_in_channel(device_public_key(), stored->channel_id, VIEW_CHANNELS,
                                           clock_)) {
    return fail("No longer shared");
  }
  if (!stored->file) return fail("No file");
  QV_CHECK(FileOffer::validate(*stored->file));
  // The file is fetched from the post's author alone, as serve_file_part answers for a device's
  // own posts.
  const std::optional<std::uint64_t> link = usable_link(server, stored->author);
  if (!link) return fail("Ask the sender to come online to share this file");

  const std::filesystem::path folder = attachment_folder(store_.folder());
  QV_CHECK(create_attachment_folder(folder));
  QV_TRY(TemporaryFile temp, TemporaryFile::create(folder, random_));
  if (!links_.at(*link).link->send_control(ControlPacket::FilePartRequest{message, 0})) {
    return fail("Disconnected");  // the temporary file goes with `temp`
  }
  // Recorded once the request is out, so a failed send leaves no entry behind. The stall timeout
  // counts from this moment until the first part arrives.
  downloads_.emplace(message, FileDownload{*stored->file, clock_.now(), std::move(temp), server,
                                           *link, 0});
  return {};
}

// Each part passes all the checks again, so deleting the post or taking the peer's right to view
// the channel stops a transfer midway.
Status Node::serve_file_part(std::uint64_t link_id, const Id16& message, std::uint64_t offset) {
  const auto link = links_.find(link_id);
  if (link == links_.end()) return fail("Disconnected");
  // The server is the link's own, not something the request names, so a peer can't reach posts of
  // another server over this link.
  QV_TRY(const std::optional<Post> stored, post(store_, link->second.server_id, message));
  if (!stored) return fail("Message missing");
  // Files of other authors are refused even when this device has downloaded a copy.
  if (stored->deleted || stored->author != device_public_key()) return fail("Access denied");
  const auto state = servers_.find(link->second.server_id);
  if (state == servers_.end()) return fail("Server not found");
  // The rights asked about are those of the peer on the link, not ours.
  if (!state->second.policy.channel_record(stored->channel_id) ||
      !state->second.policy.can_in_channel(link->second.peer, stored->channel_id, VIEW_CHANNELS,
                                           clock_)) {
    return fail("Access denied");
  }
  if (!stored->file) return fail("No attachment");
  const FileOffer& offer = *stored->file;
  // part_length and read_part rely on this. With a size of 150,000 the offsets 0, 65,536 and
  // 131,072 pass, while 196,608 is past the end and 70,000 is no multiple of kFilePartSize.
  if (offset % kFilePartSize != 0 || offset >= offer.size) return fail("Bad offset");
  QV_TRY(Bytes data, read_part(attachment_path(store_.folder(), offer.hash), offset,
                               part_length(offer.size, offset)));
  if (!link->second.link->send_control(ControlPacket::FilePart{message, offset, std::move(data)})) {
    return fail("Disconnected");
  }
  return {};
}

// Appends the next part in order, then either asks for more or completes the file. Most errors
// leave the record in `downloads_`; handle_file_part removes it.
Status Node::receive_file_part(std::uint64_t link_id, const Id16& message, std::uint64_t offset,
                               ByteSpan data) {
  const auto found = downloads_.find(message);
  if (found == downloads_.end()) return fail("No download pending");
  FileDownload& download = found->second;
  // Exact order and length keep `received` equal to the bytes in the temporary file, so it doubles
  // as the next offset. A repeated, skipped or short part is refused.
  if (link_id != download.link || offset != download.received ||
      data.size() != part_length(download.offer.size, download.received)) {
    return fail("Unexpected part");
  }
  // The counters move after the append succeeded, so bytes that weren't stored are never counted.
  QV_CHECK(download.temp.append(data));
  download.last_progress = clock_.now();
  download.received += data.size();

  if (download.received < download.offer.size) {
    const auto link = links_.find(link_id);
    if (link == links_.end()) return fail("Disconnected");
    // After the first part the next kPartsAhead are asked for; after each later one, the one
    // kPartsAhead - 1 beyond it, so that kPartsAhead are always on their way.
    const bool first = offset == 0;
    // With parts numbered from 0, part 0 brings requests for parts 1 to 8. When part 1 arrives,
    // `received` is 131,072 and `ask` is 131,072 + 7 * 65,536 = 589,824, the start of part 9;
    // parts 2 to 8 were asked for before.
    std::uint64_t ask = first ? download.received
                              : download.received + (kPartsAhead - 1) * kFilePartSize;
    // Near the end `ask` reaches the size and nothing more is requested, so the last parts arrive
    // without new requests.
    for (std::uint64_t n = first ? kPartsAhead : 1; n > 0 && ask < download.offer.size; --n) {
      if (!link->second.link->send_control(ControlPacket::FilePartRequest{message, ask})) {
        return fail("Disconnected");
      }
      ask += kFilePartSize;
    }
    note_change();
    return {};
  }

  // Taken out of the table before the final checks: the place is free again whatever their
  // outcome, and on failure the temporary file goes with `done`. `download` and `found` must not
  // be used after the erase.
  FileDownload done = std::move(download);
  downloads_.erase(found);
  QV_TRY(const Bytes32 hash, done.temp.flush_and_hash());
  if (hash != done.offer.hash) return fail("File check failed");  // `done` deletes the file
  QV_CHECK(done.temp.move_to(attachment_path(store_.folder(), done.offer.hash)));
  notices_.push_owned("Received " + done.offer.name);
  note_change();
  return {};
}

// Asks again what may have changed since the download began: the link, the post and the rights on
// both sides. handle_file_part calls it for each part and sweep_downloads for each running
// download.
bool Node::download_still_valid(const Id16& message, const FileDownload& download) {
  const auto link = links_.find(download.link);
  if (link == links_.end() || link->second.server_id != download.server ||
      !link->second.is_open()) {
    return false;
  }
  const auto stored = post(store_, download.server, message);
  // A store that can't be read counts as no longer valid, the same as a missing or deleted post.
  if (!stored || !*stored || (*stored)->deleted) return false;
  if ((*stored)->author != link->second.peer) return false;
  const auto state = servers_.find(download.server);
  if (state == servers_.end()) return false;
  const SignedPolicy& policy = state->second.policy;
  const std::uint64_t channel = (*stored)->channel_id;
  return policy.can_in_channel(device_public_key(), channel, VIEW_CHANNELS, clock_) &&
         policy.can_in_channel((*stored)->author, channel, VIEW_CHANNELS, clock_);
}

// Ends the downloads that stalled or lost their basis. Their keys are collected first, because
// erasing inside the loop would invalidate its iterator.
void Node::sweep_downloads() {
  const Instant now = clock_.now();
  std::vector<Id16> ended;
  for (const auto& [message, download] : downloads_) {
    const bool stalled =
        now >= download.last_progress && now - download.last_progress >= kDownloadStallTimeout;
    if (stalled || !download_still_valid(message, download)) ended.push_back(message);
  }
  for (const Id16& message : ended) downloads_.erase(message);
  // One notice, however many downloads ended in this pass.
  if (!ended.empty()) {
    notices_.push("File transfer interrupted. Please retry if the file is still shared.");
  }
}

// The share of bytes stored, not of bytes asked for: 65,536 of 131,072 gives 0.5. A finished
// download has left the table and gives nothing, like one that never started.
std::optional<float> Node::download_progress(const Id16& message) const {
  const auto found = downloads_.find(message);
  if (found == downloads_.end()) return std::nullopt;
  return static_cast<float>(found->second.received) /
         static_cast<float>(found->second.offer.size);
}

Status handle_file_part_request(Node& node, std::uint64_t link_id,
                                const ControlPacket::FilePartRequest& request) {
  Status served = node.serve_file_part(link_id, request.post, request.offset);
  if (served) return {};
  return tl::unexpected(for_peer(node, std::move(served.error()),
                                 {"Disconnected", "Message missing", "Access denied",
                                  "Server not found", "No attachment", "Bad offset"},
                                 kFileUnavailable));
}

Status handle_file_part(Node& node, std::uint64_t link_id, const ControlPacket::FilePart& part) {
  const auto found = node.downloads().find(part.post);
  if (found == node.downloads().end()) return fail("No download pending");
  // Checked before anything is erased, so a part arriving on another link can't end this download.
  if (found->second.link != link_id) return fail("Unexpected file sender");
  if (!node.download_still_valid(part.post, found->second)) {
    node.downloads().erase(found);
    return fail("File no longer shared");
  }
  Status taken = node.receive_file_part(link_id, part.post, part.offset, part.data);
  if (taken) return {};
  // Erased by key, since receive_file_part may already have removed the record and left `found`
  // invalid; a key that is gone is simply ignored.
  node.downloads().erase(part.post);
  return tl::unexpected(for_peer(node, std::move(taken.error()),
                                 {"No download pending", "Unexpected part", "Disconnected",
                                  "File check failed"},
                                 kFileNotSaved));
}

}  // namespace qv
