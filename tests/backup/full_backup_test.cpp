/*
 * Exports a live profile with export_backup, reads the sealed file frame by frame and restores it
 * with import_backup. The file is a header of magic, salt and nonce prefix, then frames of a
 * 4-byte length and sealed bytes: a database section, a section per attachment and an empty final
 * block. The tests check this layout, then damage it piece by piece by the frame offsets. Each
 * failure must give its exact message and leave the folders as they were, so listings are taken
 * before and after. Restored profiles land in the same data folder as the original.
 */
#include "backup/full_backup.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "backup/backup_key.h"
#include "backup/backup_section.h"
#include "backup/stage_folder.h"
#include "store/profile_folders.h"
#include "support/temp_dir.h"
#include "test_profile.h"
#include "support/seeded_random.h"

namespace qv {
namespace {

using test::frames_of;
using test::kPassphrase;
using test::lengths_of;
using test::read_file;
using test::write_file;

// 8 bytes of magic, the salt from 8 to 23 and the nonce prefix from 24 to 42; the first frame
// starts at 43.
constexpr std::size_t kHeader = 43;
constexpr std::size_t kBlock = kBackupBlockBytes;
// One message for both causes: a failed tag does not tell a wrong key from changed bytes.
constexpr const char* kDamaged = "Incorrect passphrase or damaged backup";

std::set<std::string> names_in(const std::filesystem::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

bool contains(const Bytes& haystack, std::string_view needle) {
  return std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end()) !=
         haystack.end();
}

class FullBackupTest : public testing::Test {
 protected:
  // The store stays open after build(), so exports run against a profile in use.
  void SetUp() override {
    std::filesystem::create_directories(out);
    profile.build();
  }

  Result<BackupSummary> export_to(const std::filesystem::path& file, bool attachments = true) {
    return export_backup(data, file, kPassphrase, attachments, random);
  }

  // Declared first, so it is destroyed last: profile, which holds the database open, goes before
  // its folder.
  test::TempDir dir;
  const std::filesystem::path data = dir.path() / "data";  // the "original" profile's folder
  const std::filesystem::path out = dir.path() / "out";
  const std::filesystem::path target = out / "profile.qvbackup";
  test::TestProfile profile{data};
  SeededRandom random{test::filled32(0xB0)};
  ManualClock clock{test::kNow};
};

TEST_F(FullBackupTest, ABackupRestoresIntoANewProfileWithItsAttachments) {
  auto summary = export_to(target);
  ASSERT_TRUE(summary) << summary.error().message;
  // Two messages share one file; one offers a file this device does not have; a removed
  // message's and an event's files are not taken.
  EXPECT_EQ(*summary, (BackupSummary{1, 1}));
  EXPECT_EQ(names_in(out), std::set<std::string>{"profile.qvbackup"});
  // rfind with position 0 only tests the start of the name, so this fails for a staging folder
  // left by the export.
  for (const std::string& name : names_in(data)) EXPECT_NE(name.rfind(".profile-stage-", 0), 0u);

  const Bytes file = read_file(target);
  ASSERT_GE(file.size(), kHeader);
  EXPECT_EQ(std::string(file.begin(), file.begin() + 8), "QVPROF01");
  const std::vector<std::size_t> frames = lengths_of(frames_of(file, kHeader));
  ASSERT_GE(frames.size(), 5u);
  // The database header, its blocks, then the one attachment (525,288 bytes: two whole blocks
  // and the rest) and the final block, which ends the file.
  EXPECT_EQ(frames.front(), 24u);
  // Sealing adds 16 bytes: the attachment header has 40 bytes before it, and the final block is a
  // tag alone. With kBlock at 262,144, two whole blocks and 1,000 bytes make 525,288.
  const std::vector<std::size_t> tail(frames.end() - 5, frames.end());
  EXPECT_EQ(tail, (std::vector<std::size_t>{56, kBlock + 16, kBlock + 16, 1000 + 16, 16}));
  const auto last = frames_of(file, kHeader).back();
  // A frame's offset is that of its length field, hence the 4 bytes; nothing may follow the last
  // frame.
  EXPECT_EQ(last.offset + 4 + last.length, file.size());

  const std::set<std::string> before = names_in(data);
  auto restored = import_backup(data, target, kPassphrase, random, clock);
  ASSERT_TRUE(restored) << restored.error().message;
  EXPECT_EQ(restored->parent_path(), data);
  EXPECT_TRUE(validate_profile_choice(data, restored->filename().string()));
  std::set<std::string> after = names_in(data);
  // erase returning 1 proves that the new folder was listed, before the rest is compared.
  EXPECT_EQ(after.erase(restored->filename().string()), 1u);
  EXPECT_EQ(after, before);

  const std::filesystem::path files = attachment_folder(*restored);
  // Files are named by the hash of their content, so two messages sharing one file leave one name.
  EXPECT_EQ(names_in(files), std::set<std::string>{to_hex(profile.file_hash(profile.shared_file))});
  EXPECT_EQ(read_file(attachment_path(*restored, profile.file_hash(profile.shared_file))),
            profile.shared_file);

  auto store = Store::open(*restored);
  ASSERT_TRUE(store) << store.error().message;
  // device_key takes a random source because it can make an identity in a fresh store; the equal
  // public key shows that the stored one was read.
  auto device = store->device_key(random);
  ASSERT_TRUE(device);
  EXPECT_EQ(device->public_key(), profile.device().public_key());
  // The device's own settings, invitations and mailbox copies stayed behind.
  const std::string server = std::to_string(test::kServerId);
  EXPECT_EQ(test::rows_of(store->database(), "SELECT k FROM settings ORDER BY k"),
            (std::vector<std::string>{"identity", "layout-" + server, "mail-owner-" + server,
                                      "profile"}));
  EXPECT_EQ(test::rows_of(store->database(),
                          "SELECT (SELECT count(*) FROM invites) + (SELECT count(*) FROM "
                          "mail_copies)"),
            std::vector<std::string>{"0"});
  // The sealed database has no drafts table, as DraftsNeverLeaveTheDevice shows, yet reading
  // drafts from the reopened store must work and find none.
  auto drafts_left = drafts(*store);
  ASSERT_TRUE(drafts_left);
  EXPECT_TRUE(drafts_left->empty());
}

TEST_F(FullBackupTest, WithoutAttachmentsABackupIsTheDatabaseAndTheFinalBlock) {
  auto summary = export_to(target, false);
  ASSERT_TRUE(summary) << summary.error().message;
  EXPECT_EQ(*summary, (BackupSummary{0, 0}));
  const Bytes file = read_file(target);
  const std::vector<std::size_t> frames = lengths_of(frames_of(file, kHeader));
  ASSERT_GE(frames.size(), 3u);
  EXPECT_EQ(frames.front(), 24u);
  EXPECT_EQ(frames.back(), 16u);
  // Every frame between the database header and the final block is larger than the 56 bytes of a
  // sealed attachment header, so none of them can be one.
  for (std::size_t i = 1; i + 1 < frames.size(); ++i) EXPECT_GT(frames[i], 56u);

  auto restored = import_backup(data, target, kPassphrase, random, clock);
  ASSERT_TRUE(restored) << restored.error().message;
  EXPECT_FALSE(std::filesystem::exists(attachment_folder(*restored)));
}

TEST_F(FullBackupTest, DraftsNeverLeaveTheDevice) {
  // The live profile is in WAL mode with its store open, so the draft sits in its "-wal" file.
  ASSERT_TRUE(std::filesystem::exists(data / "quorveline.sqlite3-wal"));
  ASSERT_TRUE(export_to(target));

  // Open the stream by hand, to see the database exactly as it was sealed.
  auto reader_fd = OwnedFd(::open(target.c_str(), O_RDONLY | O_CLOEXEC));
  FileBackupReader reader(std::move(reader_fd), target, kMaxBackupBytes + 1);
  ByteArray<8> magic{};
  BackupSalt salt{};
  BackupNoncePrefix prefix{};
  // Read in file order, which takes the 43 header bytes and leaves the reader at the first frame.
  ASSERT_TRUE(reader.read_exact(magic));
  ASSERT_TRUE(reader.read_exact(salt));
  ASSERT_TRUE(reader.read_exact(prefix));
  // The key depends on the salt from this file, so it cannot be made before the header is read.
  auto key = passphrase_stream_key(kPassphrase, salt, kBackupStreamKeyLabel);
  ASSERT_TRUE(key);
  BackupStream stream(std::move(*key), prefix);
  auto stage = make_stage_dir(dir.path());
  ASSERT_TRUE(stage);
  // Stops short of finish_import, so what is checked below comes from the export and not from the
  // import's own cleaning.
  ASSERT_TRUE(read_backup_sections(reader, stream, stage->path()));

  const Bytes sealed_database = read_file(stage->path() / kProfileDatabaseFileName);
  // A SQLite file starts with a 100-byte header; this also covers the reads of bytes 18 and 19.
  ASSERT_GT(sealed_database.size(), 100u);
  // A deleted row can stay readable in free space, which a query would miss but a search of the
  // raw bytes finds.
  EXPECT_FALSE(contains(sealed_database, test::kDraftMarker));
  // Bytes 18 and 19 of the header: 1 for a rollback journal, 2 for WAL.
  EXPECT_EQ(sealed_database[18], 1);
  EXPECT_EQ(sealed_database[19], 1);
  auto database = Database::open(stage->path() / kProfileDatabaseFileName, Database::Mode::ReadOnly,
                                 std::chrono::milliseconds(100));
  ASSERT_TRUE(database);
  // An index carries its table's name in tbl_name, so indexes on drafts would be counted as well.
  auto tables = database->prepare("SELECT count(*) FROM sqlite_schema WHERE tbl_name = 'drafts'");
  ASSERT_TRUE(tables);
  ASSERT_TRUE(*tables->step());
  EXPECT_EQ(tables->column_int64(0), 0);
}

TEST_F(FullBackupTest, TheProfileStaysWritableWhileItIsBackedUp) {
  // A few hundred pages, so that the copy is more than a moment's work.
  for (int i = 0; i < 40; ++i) {
    // 40 values of 50,000 bytes make 2,000,000 bytes, about 488 pages of 4096.
    test::run_sql(profile.store(), "INSERT INTO settings(k, v) VALUES('filler-" +
                                       std::to_string(i) + "', randomblob(50000))");
  }
  std::atomic<bool> done{false};
  std::atomic<int> written{0};
  std::atomic<int> refused{0};
  std::thread device([&] {
    for (int i = 0; !done; ++i) {
      // One key is overwritten again and again, so no rows pile up; the cast wraps after 65,535,
      // and the value does not matter.
      auto saved = profile.store().set_setting("busy", static_cast<std::uint16_t>(i));
      ++(saved ? written : refused);
    }
  });
  auto summary = export_to(target);
  done = true;
  // Joined before the first ASSERT: returning early with a joinable thread would end the process.
  device.join();
  ASSERT_TRUE(summary) << summary.error().message;
  EXPECT_GT(written.load(), 0);
  EXPECT_EQ(refused.load(), 0);
}

TEST_F(FullBackupTest, AFailedExportLeavesNothingBehind) {
  struct Case {
    const char* name;
    std::function<void()> prepare;
    std::string passphrase;
    std::string error;
  };
  const auto stage_and_temporary_names = [&] {
    std::set<std::string> names = names_in(out);
    for (const std::string& name : names_in(data)) names.insert("data/" + name);
    return names;
  };
  // Refusing the dangling link means that the link itself is looked at, since following it finds
  // nothing. "fifteen chars.." is 15 characters, one short of the minimum.
  const Case cases[] = {
      // The target is looked at before the key is made, so the short passphrase is not met.
      {"an existing target", [&] { write_file(target, as_bytes("mine")); }, "too short",
       "Choose a new backup filename"},
      {"a dangling link as target",
       [&] { std::filesystem::create_symlink(out / "nowhere", target); }, std::string(kPassphrase),
       "Choose a new backup filename"},
      {"a short passphrase", [] {}, "fifteen chars..", "Choose a passphrase of 16–256 characters"},
      {"an attachment that is not what its name says",
       [&] {
         // The name still holds the old hash while the content is now 10 other bytes. The change
         // is not undone, so this case comes last.
         write_file(attachment_path(data, profile.file_hash(profile.shared_file)),
                    test::pattern(10));
       },
       std::string(kPassphrase), "An attachment changed during backup"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.prepare();
    // Taken after prepare, so a target the case put there must still be there afterwards.
    const std::set<std::string> before = stage_and_temporary_names();
    auto summary = export_backup(data, target, c.passphrase, true, random);
    EXPECT_EQ(summary ? "" : summary.error().message, c.error);
    EXPECT_EQ(stage_and_temporary_names(), before);
    std::error_code ignored;
    // Removes a link itself, not what it points to; the error code keeps a failed removal from
    // throwing.
    std::filesystem::remove(target, ignored);
  }
  EXPECT_TRUE(names_in(out).empty());
}

// Every part of a good file, damaged in turn, fails where it should and leaves the data folder
// as it was: no staging folder, no temporary file, no new profile.
TEST_F(FullBackupTest, DamagedFilesAreRefusedAndLeaveNothingBehind) {
  ASSERT_TRUE(export_to(target));
  const Bytes good = read_file(target);
  const std::vector<test::Frame> frames = frames_of(good, kHeader);
  ASSERT_GE(frames.size(), 6u);
  const test::Frame& database_header = frames[0];
  const test::Frame& database_data = frames[1];
  // Counted from the end, because the number of database blocks depends on the size of the
  // database. The order there is header, two whole blocks, the 1,000-byte rest, final block.
  const test::Frame& attachment_header = frames[frames.size() - 5];
  const test::Frame& first_attachment_block = frames[frames.size() - 4];
  const test::Frame& second_attachment_block = frames[frames.size() - 3];
  const test::Frame& final_block = frames.back();
  const auto end_of = [](const test::Frame& f) { return f.offset + 4 + f.length; };

  using Damage = std::function<Bytes(Bytes)>;
  // The damage works on a copy passed by value, so the good file stays as it is for the next case.
  const auto flip = [](std::size_t at) -> Damage {
    return [at](Bytes b) {
      b[at] ^= 0x01;
      return b;
    };
  };
  const auto cut = [](std::size_t length) -> Damage {
    return [length](Bytes b) {
      b.resize(length);
      return b;
    };
  };
  // The message names the file, and the damaged copies have another path; the loop below takes
  // this text as a mark and builds the real one.
  const std::string source_read_error =
      "Could not read \"" + target.string() + "\": the file ends too early.";

  struct Case {
    std::string name;
    Damage damage;
    std::string error;
    std::string passphrase = std::string(kPassphrase);
  };
  // Lengths are big-endian: flipping the lowest bit of the high byte turns 24 into 16,777,240,
  // which is refused as a length and not as a failed tag. Cuts inside the 43 header bytes end in a
  // read error naming the file, later ones in "Backup is incomplete".
  std::vector<Case> cases = {
      {"the magic", flip(0), "Choose a Quorveline .qvbackup file"},
      {"the salt", flip(8), kDamaged},
      {"the nonce prefix", flip(24 + 18), kDamaged},
      {"a length's high byte", flip(database_header.offset), "Invalid backup block"},
      {"the database header", flip(database_header.offset + 4), kDamaged},
      {"a database block", flip(database_data.offset + 4 + 100), kDamaged},
      {"a database block's tag", flip(end_of(database_data) - 1), kDamaged},
      {"the attachment header", flip(attachment_header.offset + 10), kDamaged},
      {"an attachment block", flip(second_attachment_block.offset + 4), kDamaged},
      {"the final block", flip(final_block.offset + 4), kDamaged},
      {"a data block one byte short",
       [&](Bytes b) {
         // The low byte of the length: a whole block's 262,160 would become 262,159, no longer the
         // size expected there.
         b[database_data.offset + 3] -= 1;
         return b;
       },
       "Unexpected backup block size"},
      {"two blocks swapped",
       [&](Bytes b) {
         // Both are whole blocks of equal length, so they change places without moving anything
         // else. Each is unaltered; only its position is wrong.
         std::swap_ranges(b.begin() + static_cast<std::ptrdiff_t>(first_attachment_block.offset),
                          b.begin() + static_cast<std::ptrdiff_t>(end_of(first_attachment_block)),
                          b.begin() + static_cast<std::ptrdiff_t>(second_attachment_block.offset));
         return b;
       },
       kDamaged},
      {"a block replayed",
       [&](Bytes b) {
         const auto begin = b.begin() + static_cast<std::ptrdiff_t>(first_attachment_block.offset);
         // Copied out first, because inserting can move the buffer and make iterators into it
         // invalid.
         const Bytes copy(begin,
                          b.begin() + static_cast<std::ptrdiff_t>(end_of(first_attachment_block)));
         b.insert(b.begin() + static_cast<std::ptrdiff_t>(end_of(first_attachment_block)),
                  copy.begin(), copy.end());
         return b;
       },
       kDamaged},
      {"one trailing byte",
       [](Bytes b) {
         b.push_back(0);
         return b;
       },
       "Backup has missing or trailing data"},
      {"empty", cut(0), source_read_error},
      {"cut in the magic", cut(5), source_read_error},
      {"cut after the magic", cut(8), source_read_error},
      {"cut in the nonce prefix", cut(30), source_read_error},
      {"cut after the header", cut(kHeader), "Backup is incomplete"},
      {"cut in a length", cut(kHeader + 2), "Backup is incomplete"},
      {"cut after the database header", cut(end_of(database_header)), "Backup is incomplete"},
      {"cut in a data block", cut(database_data.offset + 100), "Backup is incomplete"},
      {"cut after the database", cut(attachment_header.offset), "Backup is incomplete"},
      {"cut after a data block", cut(final_block.offset), "Backup is incomplete"},
      {"cut in the final block", cut(end_of(final_block) - 1), "Backup is incomplete"},
      {"the wrong passphrase", [](Bytes b) { return b; }, kDamaged,
       "correct horse battery stapler"},
  };

  // A final block right after the header: sealed properly, but no database before it.
  {
    Bytes only_final(good.begin(), good.begin() + kHeader);
    BackupSalt salt{};
    BackupNoncePrefix prefix{};
    // The import derives its key from these header bytes, so the extra frame must be sealed with
    // the same salt and prefix.
    std::copy_n(good.begin() + 8, salt.size(), salt.begin());
    std::copy_n(good.begin() + 24, prefix.size(), prefix.begin());
    auto key = passphrase_stream_key(kPassphrase, salt, kBackupStreamKeyLabel);
    ASSERT_TRUE(key);
    BackupStream stream(std::move(*key), prefix);
    const Bytes final_frame = test::sealed_frame(stream, {}, true);
    only_final.insert(only_final.end(), final_frame.begin(), final_frame.end());
    // Captured by value, as only_final is gone when the loop runs the case.
    cases.push_back({"no database section", [only_final](Bytes) { return only_final; },
                     "Backup has missing or trailing data"});
  }

  const std::set<std::string> before = names_in(data);
  const std::filesystem::path damaged = out / "damaged.qvbackup";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(damaged, c.damage(good));
    auto restored = import_backup(data, damaged, c.passphrase, random, clock);
    EXPECT_EQ(restored ? "" : restored.error().message,
              c.error == source_read_error
                  ? "Could not read \"" + damaged.string() + "\": the file ends too early."
                  : c.error);
    EXPECT_EQ(names_in(data), before);
  }

  // Files that are refused before a byte is read.
  test::make_sparse_file(out / "huge.qvbackup", kMaxBackupBytes + 1);
  test::make_sparse_file(out / "huge-portable.qvbackup", 33'554'432 + 1);
  {
    std::fstream portable(out / "huge-portable.qvbackup",
                          std::ios::in | std::ios::out | std::ios::binary);
    // The magic picks the limit: this file is far below 1 GiB but counts as a portable profile,
    // whose limit is 33,554,432 bytes.
    portable.write("QVMOVE01", 8);
  }
  // Leads to the good backup, so only its being a link can be the reason for the refusal.
  std::filesystem::create_symlink(target, out / "link.qvbackup");
  std::filesystem::create_directory(out / "folder.qvbackup");
  const std::pair<const char*, std::string> refused[] = {
      {"huge.qvbackup", "Select a profile backup up to 1 GiB"},
      {"link.qvbackup", "Select a profile backup up to 1 GiB"},
      {"folder.qvbackup", "Select a profile backup up to 1 GiB"},
      {"huge-portable.qvbackup", "Portable profiles are limited to 32 MiB"},
  };
  for (const auto& [name, error] : refused) {
    SCOPED_TRACE(name);
    auto restored = import_backup(data, out / name, kPassphrase, random, clock);
    EXPECT_EQ(restored ? "" : restored.error().message, error);
    EXPECT_EQ(names_in(data), before);
  }
}

TEST_F(FullBackupTest, EveryImportMakesAProfileOfItsOwn) {
  ASSERT_TRUE(export_to(target, false));
  auto first = import_backup(data, target, kPassphrase, random, clock);
  auto second = import_backup(data, target, kPassphrase, random, clock);
  ASSERT_TRUE(first) << first.error().message;
  ASSERT_TRUE(second) << second.error().message;
  EXPECT_NE(*first, *second);
  auto listed = list_profiles(data);
  ASSERT_TRUE(listed);
  // The original and the two restored ones; the second import of the same file did not replace the
  // first.
  EXPECT_EQ(listed->size(), 3u);
}

}  // namespace
}  // namespace qv
