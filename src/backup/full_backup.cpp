/*
 * Writes a profile to a backup file and restores one from it. An export copies the live database
 * into a staging folder, then writes a plain header, the sealed database section, optional
 * attachment sections and an empty last block to a temporary file, which is moved to the target
 * name at the end. An import looks at the first eight bytes to choose between a full backup and a
 * portable profile; both ways fill a staging folder and end in finish_import. One BackupStream
 * runs through all sections of a file, so they must be read in the order they were written.
 */
#include "backup/full_backup.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "store/attachments.h"
#include "backup/backup_key.h"
#include "backup/backup_section.h"
#include "backup/database_copy.h"
#include "backup/finish_import.h"
#include "backup/new_backup_file.h"
#include "backup/portable_profile.h"
#include "backup/stage_folder.h"
#include "model/post.h"
#include "platform/os_error.h"
#include "platform/quoted_path.h"
#include "store/sqlite.h"
#include "store/store.h"

namespace qv {

namespace {

constexpr std::chrono::milliseconds kBusyTimeout{5000};
constexpr std::size_t kMagicBytes = 8;
// The header is written unsealed, since the salt must be read before there is a key and the prefix
// before there is a nonce. The salt starts at byte 8 and the prefix right after it.
constexpr std::size_t kHeaderBytes = kMagicBytes + kBackupSaltBytes + kBackupNoncePrefixBytes;

constexpr const char* kNotABackup = "Choose a Quorveline .qvbackup file";
constexpr const char* kSourceRefused = "Select a profile backup up to 1 GiB";
constexpr const char* kMissingOrTrailing = "Backup has missing or trailing data";

// Reads the first 8 bytes as a big-endian number, so `bytes` must hold at least that many. The
// bytes 0, 0, 0, 0, 0, 4, 0, 1 give 4 * 65536 + 1 = 262145.
std::uint64_t read_u64(ByteSpan bytes) {
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < 8; ++i) value = (value << 8) | bytes[i];
  return value;
}

// For reads where the end of the file is just another failure: the reader's `ended` flag is
// dropped and only its error is passed on.
Status read_or_fail(BackupReader& reader, std::span<std::uint8_t> out) {
  if (auto read = reader.read_exact(out); !read) return tl::unexpected(read.error().error);
  return ok();
}

// Looks at `path` without following a link: true when something is there.
Result<bool> something_at(const std::filesystem::path& path) {
  struct stat info;
  if (::lstat(path.c_str(), &info) == 0) return true;
  if (errno == ENOENT) return false;
  return os_failure("Could not look at " + quoted(path), errno);
}

// Drafts never leave the device. secure_delete overwrites the pages they held, so not even
// the free pages of the copy carry them. The copy is scratch (see copy_live_database): the
// drop needs neither a journal nor a sync.
Status drop_drafts(const std::filesystem::path& copy) {
  QV_TRY(Database database, Database::open(copy, Database::Mode::ReadWrite, kBusyTimeout));
  return database.execute_script(
      "PRAGMA trusted_schema=OFF; PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF;"
      " PRAGMA secure_delete=ON; DROP TABLE IF EXISTS drafts;");
}

// One section per distinct file that a live message (not removed, not an event) offers and
// that this device holds.
Status write_attachments(BackupWriter& writer, BackupStream& stream, std::uint64_t& running_size,
                         const std::filesystem::path& profile_folder,
                         const std::filesystem::path& copy, BackupSummary& summary) {
  QV_TRY(Database database, Database::open(copy, Database::Mode::ReadOnly, kBusyTimeout));
  QV_CHECK(database.execute_script("PRAGMA trusted_schema=OFF;"));
  QV_TRY(Statement posts,
         database.prepare("SELECT data FROM posts WHERE deleted = 0 AND event IS NULL"));
  // Hashes already dealt with, whether the file was saved or missing. A file offered by three
  // posts is therefore written once, or counted as missing once.
  std::set<Bytes32> met;
  for (;;) {
    QV_TRY(const bool row, posts.step());
    if (!row) return ok();
    QV_TRY(const ByteSpan data, posts.column_blob(0));
    QV_TRY(const Post post, read_post(data));
    if (!post.file || !met.insert(post.file->hash).second) continue;
    const std::filesystem::path file = attachment_path(profile_folder, post.file->hash);
    struct stat info;
    if (::lstat(file.c_str(), &info) != 0) {
      // A file or folder that is not there only raises the missing count. Any other error ends the
      // export, so that an unreadable file is not passed off as one this device never held.
      if (errno != ENOENT && errno != ENOTDIR) {
        return os_failure("Could not look at " + quoted(file), errno);
      }
      ++summary.attachments_missing;
      continue;
    }
    QV_CHECK(write_backup_section(writer, stream, running_size, file, post.file->hash));
    ++summary.attachments_saved;
  }
}

Status make_private_folder(const std::filesystem::path& folder) {
  // An existing folder counts as success because this is called again for each attachment of a
  // backup.
  if (::mkdir(folder.c_str(), 0700) == 0 || errno == EEXIST) return ok();
  return os_failure("Could not create the folder " + quoted(folder), errno);
}

// The portable branch of an import, once the whole file is in memory and closed.
Result<std::filesystem::path> import_portable(const std::filesystem::path& data_folder,
                                              ByteSpan file, std::string_view passphrase,
                                              RandomSource& random, Clock& clock) {
  // The staging folder is made inside the data folder, so that finish_import can put the profile
  // in place with a plain rename.
  QV_TRY(StageFolder stage, make_stage_dir(data_folder));
  {
    // The store lives only in this inner scope, so its database is closed before finish_import
    // opens the same file and renames the folder around it.
    QV_TRY(Store store, Store::open(stage.path()));
    QV_CHECK(import_portable_profile(store, file, passphrase, clock));
  }
  return finish_import(data_folder, std::move(stage), random);
}

}  // namespace

Result<BackupSummary> export_backup(const std::filesystem::path& profile_folder,
                                    const std::filesystem::path& target,
                                    std::string_view passphrase, bool include_attachments,
                                    RandomSource& random) {
  // Asked first, so that a name already taken is refused before the key is derived or the database
  // copied.
  QV_TRY(const bool target_taken, something_at(target));
  if (target_taken) return fail(std::string(kBackupTargetExists));

  // Both are drawn anew for each export. The block counter starts at 0 every time, so reusing the
  // salt and prefix with the same passphrase would seal different data under the same key and
  // nonces.
  BackupSalt salt{};
  BackupNoncePrefix prefix{};
  random.fill(salt);
  random.fill(prefix);

  QV_TRY(const StageFolder stage, make_stage_dir(profile_folder));
  const std::filesystem::path copy = stage.path() / kProfileDatabaseFileName;
  // The copy needs no key, and deriving the key takes about a quarter of a second whatever
  // the profile's size: the copy is made meanwhile, on a thread of its own. Declared after
  // the staging folder, so that it is waited for before the folder goes.
  std::future<Status> copied =
      std::async(std::launch::async, [&profile_folder, &copy]() -> Status {
        QV_CHECK(copy_live_database(profile_folder / kProfileDatabaseFileName, copy));
        return drop_drafts(copy);
      });
  auto derived = passphrase_stream_key(passphrase, salt, kBackupStreamKeyLabel);
  // The copy is waited for before either result is examined. If both failed, the error from
  // deriving the key is the one returned.
  const Status copy_made = copied.get();
  if (!derived) return tl::unexpected(std::move(derived.error()));
  QV_CHECK(copy_made);
  BackupStream stream(std::move(*derived), prefix);

  QV_TRY(TemporaryFile temporary, create_backup_file_beside(target, random));
  BackupWriter writer(OwnedFd(temporary.take_descriptor()), target);

  ByteArray<kHeaderBytes> header{};
  std::copy(kFullBackupMagic.begin(), kFullBackupMagic.end(), header.begin());
  std::copy(salt.begin(), salt.end(), header.begin() + kMagicBytes);
  std::copy(prefix.begin(), prefix.end(), header.begin() + kMagicBytes + kBackupSaltBytes);
  QV_CHECK(writer.write(header));
  // Counts the bytes of the file so far. The header went straight to the writer, so it is entered
  // by hand; the section and block writers take the count by reference from here on.
  std::uint64_t running_size = kHeaderBytes;

  // The database has to come first: the reader takes the first section for the database and those
  // after it for attachments. It is also the one section written without a hash.
  QV_CHECK(write_backup_section(writer, stream, running_size, copy, std::nullopt));
  BackupSummary summary;
  if (include_attachments) {
    QV_CHECK(write_attachments(writer, stream, running_size, profile_folder, copy, summary));
  }

  // The buffer is exactly one tag long, so the plaintext is empty. That length is how the reader
  // recognises the end of the stream.
  ByteArray<kAeadTagBytes> final_block{};
  if (!stream.seal_block(final_block, true)) return fail("Could not finish backup");
  QV_CHECK(write_backup_block(writer, final_block, running_size));
  // The data is synced before the file gets its final name, so that a crash does not leave that
  // name on a half-written backup.
  QV_CHECK(writer.sync_and_close());

  QV_CHECK(move_backup_into_place(temporary, target));
  return summary;
}

// Reads sections until a block of only a tag arrives. Each round opens a header block, checks the
// size it gives, then lets read_backup_section take the content blocks from the same reader and
// stream, which leaves both at the next header. The stream must be new and the reader just past
// the file header. Files written before a failure stay in `stage` for its owner to remove.
Status read_backup_sections(BackupReader& reader, BackupStream& stream,
                            const std::filesystem::path& stage) {
  ByteArray<kAttachmentHeaderBytes + kAeadTagBytes> header_buffer{};
  std::uint64_t restored_bytes = 0;
  bool database_read = false;
  for (;;) {
    QV_TRY(const std::span<std::uint8_t> block,
           read_backup_block(reader, kAttachmentHeaderBytes, header_buffer));
    if (block.size() == kAeadTagBytes) {
      if (!stream.open_last_block(block)) return fail(std::string(kBackupDamaged));
      // A stream can end properly and still hold no section at all; without a database there is
      // nothing to restore.
      if (!database_read) return fail(kMissingOrTrailing);
      ByteArray<1> extra{};
      // One more byte is asked for, and here the end of the file is the good outcome. A byte that
      // arrives is trailing data, and any other error is a real read failure.
      auto more = reader.read_exact(extra);
      if (more) return fail(kMissingOrTrailing);
      if (!more.error().ended) return tl::unexpected(more.error().error);
      return ok();
    }

    QV_TRY(const std::span<std::uint8_t> plaintext, stream.open_next_block(block));
    // The header's length must fit its place: the first section has the short form, and later ones
    // carry a hash after it. A second database or a leading attachment is refused here.
    if (plaintext.size() != (database_read ? kAttachmentHeaderBytes : kSectionHeaderBytes)) {
      return fail("Invalid profile section");
    }
    const std::uint64_t size = read_u64(plaintext);
    // Compared by subtraction because adding a huge `size` to the total could wrap around. The
    // total never passes the limit, so the difference cannot go below zero. With a limit of 1000
    // and 900 restored, 100 is accepted and 101 refused.
    if (size == 0 || size > kMaxBackupBytes - restored_bytes) return fail("Backup exceeds 1 GiB");

    if (!database_read) {
      QV_CHECK(read_backup_section(reader, stream, stage / kProfileDatabaseFileName, size,
                                   std::nullopt));
      database_read = true;
    } else {
      if (size > kMaxAttachmentBytes) return fail("Invalid attachment size");
      Bytes32 hash{};
      std::copy_n(plaintext.begin() + kSectionHeaderBytes, hash.size(), hash.begin());
      QV_CHECK(make_private_folder(attachment_folder(stage)));
      QV_CHECK(read_backup_section(reader, stream, attachment_path(stage, hash), size, hash));
    }
    restored_bytes += size;
  }
}

Result<std::filesystem::path> import_backup(const std::filesystem::path& data_folder,
                                            const std::filesystem::path& source,
                                            std::string_view passphrase, RandomSource& random,
                                            Clock& clock) {
  // O_NONBLOCK only so that a named pipe cannot hold the open up; it is refused just below.
  OwnedFd fd(::open(source.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd.valid()) {
    // With O_NOFOLLOW, a source that is itself a symbolic link gives ELOOP.
    if (errno == ELOOP) return fail(kSourceRefused);
    return os_failure("Could not open " + quoted(source), errno);
  }
  struct stat info;
  // Asks the open descriptor, not the path, so the type and size belong to the very file that is
  // read below.
  if (::fstat(fd.get(), &info) != 0) return os_failure("Could not read " + quoted(source), errno);
  if (!S_ISREG(info.st_mode) || static_cast<std::uint64_t>(info.st_size) > kMaxBackupBytes) {
    return fail(kSourceRefused);
  }
  const auto file_size = static_cast<std::uint64_t>(info.st_size);

  // The source is closed before the restored profile is checked: only one of the two is
  // left when the reading is done, the full backup's staging folder or a portable file.
  std::optional<StageFolder> stage;
  Bytes portable_file;
  {
    FileBackupReader reader(std::move(fd), source, kMaxBackupBytes + 1);
    ByteArray<kMagicBytes> magic{};
    QV_CHECK(read_or_fail(reader, magic));
    if (as_chars(magic) == kPortableProfileMagic) {
      if (file_size > kMaxPortableProfileBytes) {
        return fail("Portable profiles are limited to 32 MiB");
      }
      // Only the size seen at opening is read, so a file that grows meanwhile cannot make
      // this take more memory.
      portable_file.resize(static_cast<std::size_t>(file_size));
      std::copy(magic.begin(), magic.end(), portable_file.begin());
      QV_CHECK(read_or_fail(reader, std::span(portable_file).subspan(kMagicBytes)));
    } else if (as_chars(magic) == kFullBackupMagic) {
      BackupSalt salt{};
      BackupNoncePrefix prefix{};
      QV_CHECK(read_or_fail(reader, salt));
      QV_CHECK(read_or_fail(reader, prefix));
      // A wrong passphrase still yields a key. It shows only when the first block fails to open,
      // with the same message as damage.
      QV_TRY(SecretArray<kAeadKeyBytes> key,
             passphrase_stream_key(passphrase, salt, kBackupStreamKeyLabel));
      BackupStream stream(std::move(key), prefix);
      QV_TRY(StageFolder made, make_stage_dir(data_folder));
      // Moved to the outer variable so that the folder outlives this scope, which closes the
      // source. If reading the sections fails, it is destroyed on return.
      stage.emplace(std::move(made));
      QV_CHECK(read_backup_sections(reader, stream, stage->path()));
    } else {
      return fail(kNotABackup);
    }
  }
  // An empty `stage` means the portable branch ran, since the full branch sets it and unknown
  // files have already returned.
  if (!stage) return import_portable(data_folder, portable_file, passphrase, random, clock);
  return finish_import(data_folder, std::move(*stage), random);
}

}  // namespace qv
