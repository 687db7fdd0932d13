#include "backup/portable_log.h"

#include <set>
#include <string>

#include "store/channel_log.h"
#include "store/rows.h"
#include "store/sqlite.h"

namespace qv {

bool portable_entry_allowed(const Entry& entry, const SignedPolicy& signed_policy,
                            const PublicKey& own, Clock& clock) {
  if (entry.revision < 1 || entry.revision > signed_policy.policy.revision) return false;
  const ChannelRecord* record = signed_policy.channel_record(entry.channel_id);
  if (record == nullptr || record->channel.kind != ChannelKind::Text) return false;
  return signed_policy.policy.can(own, record->channel, VIEW_CHANNELS, clock);
}

Status export_log(Store& store, const PortableServers& servers, const PublicKey& own,
                  SecretBuffer& out, Clock& clock) {
  // Row order is the order in which the entries were stored, so an import that appends them in
  // the same order meets every post before the changes that came after it.
  QV_TRY(Statement rows, store.database().prepare("SELECT data, moderator FROM log ORDER BY rowid"));
  for (;;) {
    QV_TRY(const bool found, rows.step());
    if (!found) return ok();
    QV_TRY(const Entry entry, read_record_column<Entry>(rows, 0));
    QV_TRY(const std::int64_t moderator, read_integer_column(rows, 1));
    const auto server = servers.find(entry.server_id);
    if (server == servers.end() || !portable_entry_allowed(entry, server->second, own, clock)) {
      continue;
    }
    // Written again from the decoded entry rather than copied from the column: a stored value
    // may carry bytes after the entry, which would shift every row that follows in the file.
    RecordWriter row;
    write_signed_entry(row, entry);
    row.write_bool(moderator != 0);
    Bytes bytes = std::move(row).take();
    const bool fits = out.size() <= kMaxPortablePlaintextBytes &&
                      bytes.size() <= kMaxPortablePlaintextBytes - out.size();
    if (fits) out.append(bytes);
    secure_wipe(bytes);
    if (!fits) return fail(std::string(kHistoryTooLarge));
  }
}

Status import_portable_log(Store& store, ByteSpan rows, const PortableServers& servers,
                           const PublicKey& own, Clock& clock) {
  QV_TRY(Transaction transaction, Transaction::begin(store.database()));
  std::set<Id16> seen;
  RecordReader reader(rows);
  while (!reader.at_end()) {
    QV_TRY(const Entry entry, read_entry(reader));
    QV_TRY(const bool file_flag, reader.read_bool());
    (void)file_flag;  // read for the layout's sake; the policy decides (see the header)
    const auto server = servers.find(entry.server_id);
    if (server == servers.end()) return fail(std::string(kMissingServer));
    const SignedPolicy& signed_policy = server->second;
    if (!portable_entry_allowed(entry, signed_policy, own, clock) ||
        !seen.insert(Entry::id(entry)).second) {
      return fail(std::string(kInvalidPortableMessage));
    }
    QV_CHECK(Entry::validate(entry, clock));
    const bool moderator =
        signed_policy.can_in_channel(entry.author, entry.channel_id, MODERATE, clock);
    Status appended = append_log_entry(store, entry, moderator);
    // A refused change wrote nothing: the rules are checked before the row goes in.
    if (!appended && appended.error().code != ErrorCode::NotPermitted) return appended;
  }
  QV_CHECK(transaction.commit());
  store.log_summary_cache().clear();
  return ok();
}

}  // namespace qv
