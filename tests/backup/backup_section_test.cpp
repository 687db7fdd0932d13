/*
 * Exercises how a file becomes a backup section and returns from one: a header block holding the
 * size and, for attachments, the hash, then the contents cut into data blocks, each sealed and
 * written behind a 4-byte length. Sealer and opener are separate streams made from the same key
 * and prefix, so their counters must advance in step. The caller opens the header itself, then
 * hands size and hash to read_backup_section, which uses the same reader and stream for the data
 * blocks. Writing also carries a running size, which counts length fields and tags towards the
 * backup limit.
 */
#include "backup/backup_section.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include "backup_test_support.h"
#include "crypto/hash.h"
#include "support/temp_dir.h"

namespace qv {
namespace {

using test::filled32;
using test::frame;
using test::pattern;
using test::read_file;
using test::sealed_frame;
using test::stream_key;
using test::stream_prefix;
using test::u64_be;
using test::write_file;

// Plaintext bytes in a full data block; sealing adds a 16-byte tag, hence the kBlock + 16 in the
// expected lengths.
constexpr std::size_t kBlock = kBackupBlockBytes;

// Success becomes the empty string, so one EXPECT_EQ covers both outcomes and a failed check
// prints the message itself.
std::string error_of(const Status& status) { return status ? "" : status.error().message; }

// Truncates on opening, so a name such as "sealed" can be reused from case to case without old
// bytes showing up in the next result.
BackupWriter writer_for(const std::filesystem::path& path) {
  return BackupWriter(OwnedFd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600)),
                      path);
}

FileBackupReader reader_for(const std::filesystem::path& path) {
  return FileBackupReader(OwnedFd(::open(path.c_str(), O_RDONLY | O_CLOEXEC)), path, 1ULL << 40);
}

// GoogleTest builds a new fixture for each test, so tests can use the same file names without
// sharing a directory.
class BackupSectionTest : public testing::Test {
 protected:
  std::filesystem::path at(const std::string& name) const { return dir.path() / name; }

  test::TempDir dir;
};

// Runs the whole round trip for sizes around the block boundary, checking the frames on disk
// before restoring from them.
TEST_F(BackupSectionTest, SectionsCutFilesIntoWholeBlocksAndRestoreThem) {
  struct Case {
    std::size_t size;
    bool attachment;
    std::vector<std::size_t> frames;  // sealed lengths: the header, then the data blocks
  };
  // Long enough to pass through every set of buffers more than once and to end in a step
  // that is only partly filled, with an odd number of blocks in it.
  constexpr std::size_t kLongBlocks = 3 * 8 * 2 + 5;
  std::vector<std::size_t> long_frames{56};
  long_frames.insert(long_frames.end(), kLongBlocks, kBlock + 16);
  long_frames.push_back(16 + 7);
  // A header seals to 8 + 16 = 24 bytes, or 8 + 32 + 16 = 56 with a hash. For 2 * kBlock + 5
  // bytes, two full blocks are followed by one of 5 + 16 = 21. A size of exactly kBlock gives one
  // data block, with no empty block after it.
  const Case cases[] = {
      {1, false, {24, 17}},
      {kBlock, false, {24, kBlock + 16}},
      {kBlock + 1, false, {24, kBlock + 16, 17}},
      {2 * kBlock + 5, true, {56, kBlock + 16, kBlock + 16, 21}},
      {kLongBlocks * kBlock + 7, true, long_frames},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    const Bytes contents = pattern(c.size, static_cast<std::uint8_t>(c.size));
    write_file(at("source"), contents);
    const std::optional<Bytes32> hash =
        c.attachment ? std::optional<Bytes32>(blake3_hash(contents)) : std::nullopt;

    BackupStream sealer(stream_key(), stream_prefix());
    std::uint64_t running = 43;
    {
      BackupWriter writer = writer_for(at("sealed"));
      ASSERT_EQ(error_of(write_backup_section(writer, sealer, running, at("source"), hash)), "");
      ASSERT_TRUE(writer.sync_and_close());
    }
    const Bytes sealed = read_file(at("sealed"));
    EXPECT_EQ(test::lengths_of(test::frames_of(sealed, 0)), c.frames);
    // The 4-byte length fields count too: the 1-byte file takes (4 + 24) + (4 + 17) = 49 bytes,
    // moving the total from 43 to 92.
    EXPECT_EQ(running, 43 + sealed.size());
    EXPECT_EQ(sealer.counter(), c.frames.size());

    // Back again: the header block tells the size (and hash), the section the contents.
    BackupStream opener(stream_key(), stream_prefix());
    FileBackupReader reader = reader_for(at("sealed"));
    ByteArray<56> header_buffer{};
    // 40 is the largest plaintext accepted, 8 bytes of size plus 32 of hash; the 56-byte buffer
    // adds room for the tag. A header without a hash is shorter and passes as well.
    auto header = read_backup_block(reader, 40, header_buffer);
    ASSERT_TRUE(header);
    // Opening the header moves the opener past the first counter value. Without this step the
    // first data block would be opened under the wrong nonce and fail.
    auto header_plain = opener.open_next_block(*header);
    ASSERT_TRUE(header_plain);
    Bytes expected_header = u64_be(c.size);
    if (hash) expected_header.insert(expected_header.end(), hash->begin(), hash->end());
    EXPECT_EQ(Bytes(header_plain->begin(), header_plain->end()), expected_header);

    // Restoring refuses a path that already exists, so the previous case's output has to go first.
    std::filesystem::remove(at("restored"));
    ASSERT_EQ(error_of(read_backup_section(reader, opener, at("restored"), c.size, hash)), "");
    EXPECT_EQ(read_file(at("restored")), contents);
    std::filesystem::remove(at("source"));
  }
}

// Whether a hash is passed decides which size limit applies, so big-attachment is refused with one
// and accepted without. The link is refused even though it points to a regular file.
TEST_F(BackupSectionTest, OnlyRegularFilesWithinTheirLimitAreSealed) {
  write_file(at("good"), pattern(10));
  std::filesystem::create_symlink(at("good"), at("link"));
  std::filesystem::create_directory(at("folder"));
  write_file(at("empty"), {});
  test::make_sparse_file(at("max-attachment"), kMaxAttachmentBytes);
  test::make_sparse_file(at("big-attachment"), kMaxAttachmentBytes + 1);
  test::make_sparse_file(at("big-database"), kMaxBackupBytes + 1);

  struct Case {
    const char* file;
    bool attachment;
    std::string error;
  };
  const Case cases[] = {
      {"link", false, "Invalid profile file"},
      {"folder", false, "Invalid profile file"},
      {"empty", false, "Invalid profile file"},
      {"big-attachment", true, "Invalid profile file"},
      {"big-database", false, "Invalid profile file"},
      {"missing", false,
       "Could not read \"" + at("missing").string() + "\": No such file or directory."},
      // The limit belongs to attachments: the same size as the database is fine.
      {"big-attachment", false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    BackupStream sealer(stream_key(), stream_prefix());
    std::uint64_t running = 43;
    BackupWriter writer = writer_for(at("sealed"));
    const std::optional<Bytes32> hash =
        c.attachment ? std::optional<Bytes32>(filled32(1)) : std::nullopt;
    EXPECT_EQ(error_of(write_backup_section(writer, sealer, running, at(c.file), hash)), c.error);
    ASSERT_TRUE(writer.sync_and_close());
    // A refused file must leave no trace: no bytes written, no size counted and no counter used,
    // so the stream could go on to another section.
    if (!c.error.empty()) {
      EXPECT_EQ(running, 43u);
      EXPECT_EQ(sealer.counter(), 0u);
      EXPECT_TRUE(read_file(at("sealed")).empty());
    }
  }

  // Exactly 16 MiB is an attachment still.
  const Bytes32 zeros_hash = blake3_hash(Bytes(kMaxAttachmentBytes, 0));
  BackupStream sealer(stream_key(), stream_prefix());
  std::uint64_t running = 43;
  BackupWriter writer = writer_for(at("sealed"));
  // The sparse file reads back as zeros, so the hash of a zero-filled buffer of the same size
  // matches it.
  EXPECT_EQ(
      error_of(write_backup_section(writer, sealer, running, at("max-attachment"), zeros_hash)),
      "");
}

// The file is regular and within the limit, so the hash that differs from its contents is what
// makes the section fail.
TEST_F(BackupSectionTest, AnAttachmentThatDoesNotMatchItsNameFailsTheBackup) {
  write_file(at("file"), pattern(3 * kBlock));
  BackupStream sealer(stream_key(), stream_prefix());
  std::uint64_t running = 43;
  BackupWriter writer = writer_for(at("sealed"));
  EXPECT_EQ(error_of(write_backup_section(writer, sealer, running, at("file"), filled32(7))),
            "An attachment changed during backup");
}

// The limit is inclusive. A 16-byte block costs 20 with its length field, so starting 20 below the
// limit lands exactly on it, while starting 19 below would pass it by one. A refused block leaves
// both the total and the file unchanged.
TEST_F(BackupSectionTest, TheRunningSizeStopsAtOneGibibyteFramesIncluded) {
  const Bytes block(16, 0xEE);
  std::uint64_t running = kMaxBackupBytes - 20;  // room for exactly one 16-byte block and frame
  {
    BackupWriter writer = writer_for(at("sealed"));
    EXPECT_EQ(error_of(write_backup_block(writer, block, running)), "");
    EXPECT_EQ(running, kMaxBackupBytes);
    EXPECT_EQ(error_of(write_backup_block(writer, block, running)),
              "Backup exceeds 1 GiB. Try excluding attachments.");
    EXPECT_EQ(running, kMaxBackupBytes);
    ASSERT_TRUE(writer.sync_and_close());
  }
  EXPECT_EQ(read_file(at("sealed")), frame(block));

  std::uint64_t one_over = kMaxBackupBytes - 19;
  BackupWriter writer = writer_for(at("other"));
  EXPECT_FALSE(write_backup_block(writer, block, one_over));
}

// A long section writes its blocks while it seals the next: the limit met half-way still stops
// it with the limit's sentence, and nothing after the last block that fits is written.
TEST_F(BackupSectionTest, ALongSectionStopsAtTheLimitWhereverItMeetsIt) {
  write_file(at("source"), pattern(4 * kBlock));
  const std::uint64_t header_frame = 4 + 24;
  // Length field, full block and tag. After the header and two of these, 100 bytes of room remain,
  // too few for the third, and the source has four blocks, so the limit is met in mid-section.
  const std::uint64_t block_frame = 4 + kBlock + 16;
  // Room for the header and two whole blocks, and a little of the third.
  std::uint64_t running = kMaxBackupBytes - header_frame - 2 * block_frame - 100;
  const std::uint64_t start = running;
  BackupStream sealer(stream_key(), stream_prefix());
  {
    BackupWriter writer = writer_for(at("sealed"));
    EXPECT_EQ(error_of(write_backup_section(writer, sealer, running, at("source"), std::nullopt)),
              "Backup exceeds 1 GiB. Try excluding attachments.");
    ASSERT_TRUE(writer.sync_and_close());
  }
  // The total covers just the frames that reached the file, not the block that was refused.
  EXPECT_EQ(running, start + header_frame + 2 * block_frame);
  EXPECT_EQ(test::lengths_of(test::frames_of(read_file(at("sealed")), 0)),
            (std::vector<std::size_t>{24, kBlock + 16, kBlock + 16}));
}

// With 4 plaintext bytes allowed, a sealed length may run from 16, a bare tag, to 20. The huge
// length has no bytes behind it yet reports an invalid block rather than an incomplete backup,
// which shows that the length is judged before the block is read. The blocks here are plain
// filler, since authentication comes later, in the stream.
TEST_F(BackupSectionTest, BlockFramesAreCheckedBeforeTheyAreRead) {
  const Bytes block20(20, 0xAB);
  struct Case {
    const char* name;
    Bytes input;
    std::string error;
  };
  Bytes cut_frame = frame(block20);
  cut_frame.pop_back();
  const Case cases[] = {
      {"the smallest", frame(Bytes(16, 1)), ""},
      {"the largest for 4 bytes", frame(block20), ""},
      {"shorter than a tag", frame(Bytes(15, 1)), "Invalid backup block"},
      {"longer than expected", frame(Bytes(21, 1)), "Invalid backup block"},
      {"huge length", {0xFF, 0xFF, 0xFF, 0xFF}, "Invalid backup block"},
      {"no length", {}, "Backup is incomplete"},
      {"half a length", {0, 0}, "Backup is incomplete"},
      {"cut block", cut_frame, "Backup is incomplete"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryBackupReader reader(c.input);
    ByteArray<20> buffer{};
    auto block = read_backup_block(reader, 4, buffer);
    EXPECT_EQ(block ? "" : block.error().message, c.error);
    if (block) {
      // The returned block leaves out the length field but still includes the tag.
      EXPECT_EQ(block->size(), c.input.size() - 4);
    }
  }
}

// Each input is a single data block with no header, so sealer and opener both start at their first
// counter. The 9-byte block is properly sealed and fails on size alone; the block with other
// contents has the right size and seal, so the hash is what catches it.
TEST_F(BackupSectionTest, RestoringRefusesBlocksThatDoNotFitTheSection) {
  const Bytes contents = pattern(10);
  const Bytes32 hash = blake3_hash(contents);
  struct Case {
    const char* name;
    std::uint64_t size;  // the size the section is restored with
    std::optional<Bytes32> hash;
    Bytes plaintext;  // sealed as the one data block
    bool damage;
    std::string error;
  };
  const Case cases[] = {
      {"as written", 10, hash, contents, false, ""},
      {"a byte short", 10, std::nullopt, pattern(9), false, "Unexpected backup block size"},
      {"damaged", 10, std::nullopt, contents, true, "Incorrect passphrase or damaged backup"},
      {"other contents", 10, hash, pattern(10, 9), false,
       "A restored attachment failed verification"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BackupStream sealer(stream_key(), stream_prefix());
    Bytes input = sealed_frame(sealer, c.plaintext);
    // Index 10 lies past the 4 length bytes, in the seventh byte of ciphertext, so the frame still
    // reads as whole and the failure comes from authentication.
    if (c.damage) input[10] ^= 0x80;
    MemoryBackupReader reader(input);
    BackupStream opener(stream_key(), stream_prefix());
    std::filesystem::remove(at("restored"));
    EXPECT_EQ(error_of(read_backup_section(reader, opener, at("restored"), c.size, c.hash)),
              c.error);
    if (c.error.empty()) {
      EXPECT_EQ(read_file(at("restored")), contents);
    }
  }
}

// The sealed block is valid and of the right size, leaving the existing file as the one reason to
// fail. Its contents must survive the refused restore.
TEST_F(BackupSectionTest, RestoringNeverReplacesAFile) {
  write_file(at("existing"), as_bytes("keep me"));
  BackupStream sealer(stream_key(), stream_prefix());
  const Bytes input = sealed_frame(sealer, pattern(10));
  MemoryBackupReader reader(input);
  BackupStream opener(stream_key(), stream_prefix());
  const Status restored = read_backup_section(reader, opener, at("existing"), 10, std::nullopt);
  EXPECT_EQ(error_of(restored),
            "Could not create \"" + at("existing").string() + "\": File exists.");
  EXPECT_EQ(read_file(at("existing")),
            Bytes(as_bytes("keep me").begin(), as_bytes("keep me").end()));
}

}  // namespace
}  // namespace qv
