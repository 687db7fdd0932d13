// Blocks and sections of a backup's encrypted stream, as they lie in the file.
//
// A block is framed as its sealed length (u32 big-endian) and the sealed bytes. A section
// carries one file: a header block with the file's size (u64 big-endian) and, for an
// attachment, the BLAKE3 hash of its contents, then the contents in blocks of exactly
// kBackupBlockBytes except the last, which holds the rest. Every block of a section is an
// ordinary block of the stream; only the stream's own final block is its last.
//
// Restoring uses one block buffer of kBackupBlockBytes + 16 per section, sealing a section of
// more than one block 24 (three groups of eight), all wiped when the section is done, so a
// file of any size costs the same memory. A long section is sealed eight blocks at a time
// while a thread of its own writes the group before and reads the group after; those threads
// end before the call returns.
//
// Thread-safety: none for the caller; the calls of one stream are strictly sequential, and
// during write_backup_section its writer, stream and running size are the call's alone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>

#include "backup/backup_io.h"
#include "backup/block_stream.h"
#include "platform/bytes.h"
#include "platform/result.h"

namespace qv {

// The largest backup file, and the largest database it can carry.
inline constexpr std::uint64_t kMaxBackupBytes = 1'073'741'824;
// The largest attachment the node keeps, and so the largest a backup carries.
inline constexpr std::uint64_t kMaxAttachmentBytes = 16'777'216;
// The header plaintext of an attachment: its size and its hash.
inline constexpr std::size_t kSectionHeaderBytes = 8;
inline constexpr std::size_t kAttachmentHeaderBytes = 8 + 32;

// Frames `block` into `writer`. `running_size` (the bytes of the backup file so far) grows by
// the block and its 4-byte length; when that would pass kMaxBackupBytes nothing is written and
// the call fails with "Backup exceeds 1 GiB. Try excluding attachments.".
Status write_backup_block(BackupWriter& writer, ByteSpan block, std::uint64_t& running_size);

// Reads one framed block into `buffer` and returns it, still sealed. Its length must lie
// between 16 and `max_plaintext` + 16 ("Invalid backup block"); `buffer` must have room for
// the largest. An input that ends or fails inside the frame gives "Backup is incomplete".
Result<std::span<std::uint8_t>> read_backup_block(BackupReader& reader, std::size_t max_plaintext,
                                                  std::span<std::uint8_t> buffer);

// Seals the file at `path` into the stream as one section: the database without a hash, an
// attachment with the hash its name promises. The file must be a regular file (not a link)
// of 1 byte up to its limit (16 MiB for an attachment, 1 GiB otherwise), else "Invalid profile
// file"; only the size seen at the start is read, and a file that changed underneath fails
// (a shorter one with the read error, an attachment with other contents with "An attachment
// changed during backup").
Status write_backup_section(BackupWriter& writer, BackupStream& stream, std::uint64_t& running_size,
                            const std::filesystem::path& path,
                            const std::optional<Bytes32>& expected_hash);

// Restores the `size` bytes of a section whose header has been read into a new file at
// `path`, which must not exist yet. A block of another length than its place calls for fails
// with "Unexpected backup block size", one that does not open with "Incorrect passphrase or
// damaged backup", and an attachment whose contents do not match `expected_hash` with "A
// restored attachment failed verification". A failure leaves the partial file behind: the
// caller works in a staging folder that it removes.
Status read_backup_section(BackupReader& reader, BackupStream& stream,
                           const std::filesystem::path& path, std::uint64_t size,
                           const std::optional<Bytes32>& expected_hash);

}  // namespace qv
