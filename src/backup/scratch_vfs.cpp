/*
 * Wraps SQLite's default file layer in a second one that gathers consecutive writes to a main
 * database file in memory. scratch_vfs_name sets the layer up once; SQLite then calls
 * scratch_open, and the method table installed there leads later calls on the file through the
 * functions here. Each file has one buffer, and a call that could see or change the file's
 * contents or size writes it out first, so SQLite reads back what it wrote. Locks and questions
 * about the device pass straight through.
 */
#include "backup/scratch_vfs.h"

#include <sqlite3.h>

#include <cstdint>
#include <cstring>
#include <new>
#include <vector>

namespace qv {
namespace {

constexpr const char* kName = "quorveline-scratch";

// Set in scratch_vfs_name before the layer is registered, so the functions below find it filled
// in. The default layer's functions get this pointer and not the wrapper's own, because they may
// keep data of theirs in it.
sqlite3_vfs* base_vfs = nullptr;

// The main database file of a scratch copy; the default layer's file lies right behind it.
struct ScratchFile {
  sqlite3_file file;  // first: SQLite sees this
  sqlite3_file* real = nullptr;
  // A pointer and not a member vector, because SQLite supplies the memory of the file object and
  // runs no destructor on it; scratch_close deletes it.
  std::vector<std::uint8_t>* pending = nullptr;  // the writes gathered so far
  // The place in the file of the first gathered byte; it means something only while `pending` is
  // not empty.
  sqlite3_int64 pending_offset = 0;
};

// Rounded up to a multiple of 16 so that the default layer's object starts aligned: a size of 32
// stays 32, and 40 would give (40 + 15) / 16 * 16 = 48.
constexpr std::size_t kRealOffset = (sizeof(ScratchFile) + 15) / 16 * 16;

ScratchFile* scratch(sqlite3_file* file) { return reinterpret_cast<ScratchFile*>(file); }

// Empties the buffer whether or not the write succeeded: the error goes to the call that caused
// the write, and the same bytes are not tried again.
int write_pending(ScratchFile* file) {
  if (file->pending->empty()) return SQLITE_OK;
  const int rc = file->real->pMethods->xWrite(file->real, file->pending->data(),
                                             static_cast<int>(file->pending->size()),
                                             file->pending_offset);
  file->pending->clear();
  return rc;
}

// The real file is closed and the buffer freed even when the last write fails; that write's error
// is then returned in preference to the close's.
int scratch_close(sqlite3_file* file) {
  ScratchFile* self = scratch(file);
  const int written = write_pending(self);
  const int closed = self->real->pMethods->xClose(self->real);
  delete self->pending;
  self->pending = nullptr;
  return written != SQLITE_OK ? written : closed;
}

int scratch_read(sqlite3_file* file, void* out, int amount, sqlite3_int64 offset) {
  ScratchFile* self = scratch(file);
  if (const int rc = write_pending(self); rc != SQLITE_OK) return rc;
  return self->real->pMethods->xRead(self->real, out, amount, offset);
}

// With 4,096-byte pages written in order, sixteen fill the buffer to exactly 65,536 bytes and stay
// there; the seventeenth would exceed the limit, so the sixteen go out in one call and it starts
// the next piece. A page that does not continue at pending_offset plus the gathered size also
// sends the buffer out first.
int scratch_write(sqlite3_file* file, const void* data, int amount, sqlite3_int64 offset) {
  ScratchFile* self = scratch(file);
  std::vector<std::uint8_t>& pending = *self->pending;
  const auto size = static_cast<std::size_t>(amount);
  const bool follows =
      offset == self->pending_offset + static_cast<sqlite3_int64>(pending.size());
  if (!pending.empty() && (!follows || pending.size() + size > kScratchWriteBytes)) {
    if (const int rc = write_pending(self); rc != SQLITE_OK) return rc;
  }
  // The buffer is empty here: with a write this large, even one gathered byte exceeds the limit
  // above and was written out. The direct write therefore cannot overtake earlier ones.
  if (size >= kScratchWriteBytes) {
    return self->real->pMethods->xWrite(self->real, data, amount, offset);
  }
  if (pending.empty()) self->pending_offset = offset;
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  pending.insert(pending.end(), bytes, bytes + size);
  return SQLITE_OK;
}

int scratch_truncate(sqlite3_file* file, sqlite3_int64 size) {
  ScratchFile* self = scratch(file);
  if (const int rc = write_pending(self); rc != SQLITE_OK) return rc;
  return self->real->pMethods->xTruncate(self->real, size);
}

int scratch_sync(sqlite3_file* file, int flags) {
  ScratchFile* self = scratch(file);
  if (const int rc = write_pending(self); rc != SQLITE_OK) return rc;
  return self->real->pMethods->xSync(self->real, flags);
}

int scratch_file_size(sqlite3_file* file, sqlite3_int64* size) {
  ScratchFile* self = scratch(file);
  if (const int rc = write_pending(self); rc != SQLITE_OK) return rc;
  return self->real->pMethods->xFileSize(self->real, size);
}

int scratch_lock(sqlite3_file* file, int level) {
  return scratch(file)->real->pMethods->xLock(scratch(file)->real, level);
}
int scratch_unlock(sqlite3_file* file, int level) {
  return scratch(file)->real->pMethods->xUnlock(scratch(file)->real, level);
}
int scratch_check_reserved_lock(sqlite3_file* file, int* out) {
  return scratch(file)->real->pMethods->xCheckReservedLock(scratch(file)->real, out);
}
int scratch_file_control(sqlite3_file* file, int op, void* argument) {
  ScratchFile* self = scratch(file);
  if (const int rc = write_pending(self); rc != SQLITE_OK) return rc;
  // This control is answered here and not passed on, as the default layer does not know it; the
  // result that matters is the one write_pending gave above.
  if (op == kScratchFlushControl) return SQLITE_OK;
  return self->real->pMethods->xFileControl(self->real, op, argument);
}
int scratch_sector_size(sqlite3_file* file) {
  return scratch(file)->real->pMethods->xSectorSize(scratch(file)->real);
}
int scratch_device_characteristics(sqlite3_file* file) {
  return scratch(file)->real->pMethods->xDeviceCharacteristics(scratch(file)->real);
}

// Version 1: no shared memory and no memory mapping, so SQLite never puts a scratch copy in
// WAL mode nor maps it.
const sqlite3_io_methods kScratchMethods = {
    1,
    scratch_close,
    scratch_read,
    scratch_write,
    scratch_truncate,
    scratch_sync,
    scratch_file_size,
    scratch_lock,
    scratch_unlock,
    scratch_check_reserved_lock,
    scratch_file_control,
    scratch_sector_size,
    scratch_device_characteristics,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

int scratch_open(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* file, int flags,
                 int* out_flags) {
  if ((flags & SQLITE_OPEN_MAIN_DB) == 0) {
    // Anything else is the default layer's file, in our place.
    return base_vfs->xOpen(base_vfs, name, file, flags, out_flags);
  }
  ScratchFile* self = new (file) ScratchFile();
  // The memory behind kRealOffset is there because szOsFile, set in scratch_vfs_name, asks SQLite
  // for both objects together.
  self->real = reinterpret_cast<sqlite3_file*>(reinterpret_cast<char*>(file) + kRealOffset);
  const int rc = base_vfs->xOpen(base_vfs, name, self->real, flags, out_flags);
  if (rc != SQLITE_OK) {
    // SQLite calls no method of a file whose open failed, unless it has methods.
    self->file.pMethods = nullptr;
    return rc;
  }
  self->pending = new (std::nothrow) std::vector<std::uint8_t>();
  // The real file is already open at this point and nobody else would close it, so that happens
  // here before the failure is reported.
  if (self->pending == nullptr) {
    self->real->pMethods->xClose(self->real);
    self->file.pMethods = nullptr;
    return SQLITE_NOMEM;
  }
  self->pending->reserve(kScratchWriteBytes);
  // Installed last, because the functions in the table use the real file and the buffer without
  // checking that either exists.
  self->file.pMethods = &kScratchMethods;
  return SQLITE_OK;
}

int scratch_delete(sqlite3_vfs*, const char* name, int sync_dir) {
  return base_vfs->xDelete(base_vfs, name, sync_dir);
}
int scratch_access(sqlite3_vfs*, const char* name, int flags, int* out) {
  return base_vfs->xAccess(base_vfs, name, flags, out);
}
int scratch_full_pathname(sqlite3_vfs*, const char* name, int size, char* out) {
  return base_vfs->xFullPathname(base_vfs, name, size, out);
}
int scratch_randomness(sqlite3_vfs*, int size, char* out) {
  return base_vfs->xRandomness(base_vfs, size, out);
}
int scratch_sleep(sqlite3_vfs*, int micros) { return base_vfs->xSleep(base_vfs, micros); }
int scratch_current_time(sqlite3_vfs*, double* out) {
  return base_vfs->xCurrentTime(base_vfs, out);
}
int scratch_last_error(sqlite3_vfs*, int size, char* out) {
  return base_vfs->xGetLastError(base_vfs, size, out);
}

// Static, because SQLite keeps the pointer it is given at registration and does not copy the
// structure.
sqlite3_vfs scratch_vfs{};

}  // namespace

// The local static makes the setup run once even when first calls come from several threads at the
// same time; a null result is kept too, so a failed registration is not retried.
const char* scratch_vfs_name() {
  static const char* const name = []() -> const char* {
    base_vfs = sqlite3_vfs_find(nullptr);
    if (base_vfs == nullptr) return nullptr;
    scratch_vfs.iVersion = 1;
    scratch_vfs.szOsFile = static_cast<int>(kRealOffset) + base_vfs->szOsFile;
    scratch_vfs.mxPathname = base_vfs->mxPathname;
    scratch_vfs.zName = kName;
    scratch_vfs.xOpen = scratch_open;
    scratch_vfs.xDelete = scratch_delete;
    scratch_vfs.xAccess = scratch_access;
    scratch_vfs.xFullPathname = scratch_full_pathname;
    scratch_vfs.xDlOpen = nullptr;
    scratch_vfs.xDlError = nullptr;
    scratch_vfs.xDlSym = nullptr;
    scratch_vfs.xDlClose = nullptr;
    scratch_vfs.xRandomness = scratch_randomness;
    scratch_vfs.xSleep = scratch_sleep;
    scratch_vfs.xCurrentTime = scratch_current_time;
    scratch_vfs.xGetLastError = scratch_last_error;
    // Not made the default, so connections opened without this name keep the ordinary layer.
    if (sqlite3_vfs_register(&scratch_vfs, /*makeDflt=*/0) != SQLITE_OK) return nullptr;
    return kName;
  }();
  return name;
}

}  // namespace qv
