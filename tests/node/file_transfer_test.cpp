// Sharing and fetching files between real devices: `near` shares, the owner downloads.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "store/attachments.h"
#include "crypto/hash.h"
#include "member_group.h"
#include "node/files/file_download.h"
#include "node/files/file_transfers.h"
#include "support/temp_dir.h"

namespace qv::test {
namespace {

class FileTransferTest : public MemberGroup {
 protected:
  // A file of `size` bytes that differ from offset to offset, so a part in the wrong place
  // changes the hash.
  std::filesystem::path make_file(const std::string& name, std::size_t size) {
    Bytes bytes(size);
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
    const std::filesystem::path path = files_.path() / name;
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(size));
    return path;
  }

  // Shares the file from `near` in general and returns the message's identifier.
  Id16 share(const std::filesystem::path& path) {
    Status shared = near_->node().share_file(server_, general_, path, "have a look");
    EXPECT_TRUE(shared) << shared.error().message;
    Id16 id{};
    EXPECT_TRUE(run([&] {
      for (const Post& post : posts(*owner_, general_)) {
        if (post.file && post.file->name == path.filename().string()) id = post.id;
      }
      return id != Id16{};
    }));
    return id;
  }

  std::uint64_t owner_link_to_near() {
    for (const auto& [id, link] : owner_->node().links()) {
      if (link.server_id == server_ && link.peer == near_->key()) return id;
    }
    ADD_FAILURE() << "no link to near";
    return 0;
  }

  // The names in the owner's attachment folder.
  std::set<std::string> owner_attachments() {
    std::set<std::string> names;
    const std::filesystem::path folder = attachment_folder(owner_->folder());
    if (!std::filesystem::exists(folder)) return names;
    for (const auto& item : std::filesystem::directory_iterator(folder)) {
      names.insert(item.path().filename().string());
    }
    return names;
  }

  TempDir files_;
};

TEST_F(FileTransferTest, SharedFilesArriveWholeAndChecked) {
  // One part exactly, and three parts of which the last holds a single byte.
  for (const std::size_t size : {std::size_t{65'536}, std::size_t{2 * 65'536 + 1}}) {
    SCOPED_TRACE(size);
    const std::string name = "file-" + std::to_string(size) + ".bin";
    const Id16 message = share(make_file(name, size));
    const FileOffer offer = *post_on(*owner_, message)->file;
    EXPECT_EQ(offer.size, size);

    ASSERT_TRUE(owner_->node().download_file(server_, message));
    EXPECT_EQ(owner_->node().download_progress(message), 0.0f);
    std::optional<std::string> notice;
    ASSERT_TRUE(run([&] {
      notice = owner_->node().notices().pop();
      return notice && *notice == "Received " + name;
    }));
    EXPECT_FALSE(owner_->node().download_progress(message).has_value());
    EXPECT_EQ(owner_attachments().count(to_hex(offer.hash)), 1u);
    std::ifstream stored(attachment_path(owner_->folder(), offer.hash), std::ios::binary);
    const Bytes bytes((std::istreambuf_iterator<char>(stored)), std::istreambuf_iterator<char>());
    EXPECT_EQ(blake3_hash(bytes), offer.hash);
  }
  for (const std::string& name : owner_attachments()) EXPECT_EQ(name.rfind(".tmp", 0), std::string::npos);
}

TEST_F(FileTransferTest, BadPartsEndTheDownloadWithoutATrace) {
  const Id16 message = share(make_file("parts.bin", 65'536 + 10));
  const std::uint64_t link = owner_link_to_near();
  struct Case {
    const char* name;
    std::uint64_t offset;
    std::size_t length;
  };
  const Case cases[] = {
      {"wrong offset", 65'536, 65'536},
      {"wrong length", 0, 65'535},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(owner_->node().download_file(server_, message));
    const Status taken = owner_->node().files().handle_file_part(
        link, ControlPacket::FilePart{message, c.offset, Bytes(c.length, 1)});
    EXPECT_EQ(taken.error().message, "Unexpected part");
    EXPECT_FALSE(owner_->node().download_progress(message).has_value());
    EXPECT_TRUE(owner_attachments().empty());
    // The real answer to the download's first request is still on its way; it finds no
    // download and the sharer hears so.
    std::optional<std::string> notice;
    ASSERT_TRUE(run([&] {
      notice = near_->node().notices().pop();
      return notice && *notice == "No download pending";
    }));
  }

  // The sharer's copy changed after it was offered: every part arrives, the whole-file check
  // fails, nothing is kept, and the sharer hears why.
  const FileOffer offer = *post_on(*owner_, message)->file;
  std::fstream(attachment_path(near_->folder(), offer.hash),
               std::ios::binary | std::ios::in | std::ios::out)
      .write("X", 1);
  ASSERT_TRUE(owner_->node().download_file(server_, message));
  std::optional<std::string> notice;
  ASSERT_TRUE(run([&] {
    notice = near_->node().notices().pop();
    return notice && *notice == "File check failed";
  }));
  EXPECT_FALSE(owner_->node().download_progress(message).has_value());
  EXPECT_TRUE(owner_attachments().empty());
}

TEST_F(FileTransferTest, SharerRefusesOffsetsOffThePartGrid) {
  const Id16 message = share(make_file("grid.bin", 65'536 + 10));
  std::uint64_t link = 0;
  for (const auto& [id, state] : near_->node().links()) {
    if (state.peer == owner_->key()) link = id;
  }
  for (const std::uint64_t offset : {std::uint64_t{100}, std::uint64_t{65'536 + 10}}) {
    EXPECT_EQ(near_->node().files().handle_file_part_request(
                  link, ControlPacket::FilePartRequest{message, offset})
                  .error()
                  .message,
              "Bad offset");
  }
}

// A peer asking again and again for a file whose copy is gone hears "File unavailable" each
// time; our user hears why once, however often the peer asks.
TEST_F(FileTransferTest, MissingAttachmentIsReportedOncePerFile) {
  const Id16 first = share(make_file("gone.bin", 3 * 65'536));
  const Id16 second = share(make_file("gone-too.bin", 10));
  for (const Id16& message : {first, second}) {
    std::filesystem::remove(attachment_path(near_->folder(), post_on(*near_, message)->file->hash));
  }
  std::uint64_t link = 0;
  for (const auto& [id, state] : near_->node().links()) {
    if (state.peer == owner_->key()) link = id;
  }
  while (near_->node().notices().pop()) {
  }
  for (int round = 0; round < 3; ++round) {
    for (const Id16& message : {first, second}) {
      for (const std::uint64_t offset : {std::uint64_t{0}, std::uint64_t{65'536}}) {
        if (message == second && offset > 0) continue;
        EXPECT_EQ(near_->node().files().handle_file_part_request(
                      link, ControlPacket::FilePartRequest{message, offset})
                      .error()
                      .message,
                  "File unavailable");
      }
    }
  }
  for (int file = 0; file < 2; ++file) {
    const std::optional<std::string> notice = near_->node().notices().pop();
    ASSERT_TRUE(notice);
    EXPECT_EQ(notice->rfind("Could not open ", 0), 0u) << *notice;
  }
  EXPECT_FALSE(near_->node().notices().pop().has_value());
}

TEST_F(FileTransferTest, StalledDownloadsGiveOneNotice) {
  const Id16 first = share(make_file("one.bin", 200'000));
  const Id16 second = share(make_file("two.bin", 200'000 + 1));
  ASSERT_TRUE(owner_->node().download_file(server_, first));
  ASSERT_TRUE(owner_->node().download_file(server_, second));
  EXPECT_EQ(owner_->node().download_file(server_, first).error().message,
            "Wait for the other downloads to finish");

  // No tick in between: no part has arrived, and both last made progress long ago.
  while (owner_->node().notices().pop()) {
  }
  for (auto& [id, download] : owner_->node().downloads()) {
    download.last_progress -= kDownloadStallTimeout;
  }
  owner_->node().sweep_downloads();
  EXPECT_TRUE(owner_->node().downloads().empty());
  EXPECT_EQ(owner_->node().notices().pop(),
            "File transfer interrupted. Please retry if the file is still shared.");
  EXPECT_FALSE(owner_->node().notices().pop().has_value());
  EXPECT_TRUE(owner_attachments().empty());
}

}  // namespace
}  // namespace qv::test
