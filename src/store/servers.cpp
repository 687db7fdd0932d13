#include "store/servers.h"

#include <set>
#include <string_view>
#include <utility>

#include "store/invites.h"
#include "store/rows.h"
#include "store/settings.h"
#include "store/sqlite.h"

namespace qv {

namespace {

// One use of the invitation, spent only while it is still usable.
Status spend_invite(Store& store, std::uint64_t server, const Bytes24& secret, Clock& clock) {
  QV_TRY(Statement spend,
         store.database().cached("UPDATE invites SET remaining=remaining-1 WHERE digest=? AND "
                                 "server=? AND expires>? AND remaining>0"));
  QV_CHECK(spend.bind_blob(1, invite_digest(secret)));
  QV_CHECK(bind_id(spend, 2, server));
  QV_CHECK(spend.bind_int64(3, clock.now_ms()));
  QV_TRY(const int changed, spend.execute());
  if (changed != 1) return fail(std::string(kInviteUnusable));
  return ok();
}

// The channels of `server` that something is still stored for. Only these three tables are
// asked: a channel's posts and mailbox copies arrive with its log rows, so the log finds them,
// and a read mark of a channel that never had an entry is a few bytes left behind.
Result<std::vector<std::uint64_t>> stored_channels(Store& store, std::uint64_t server) {
  QV_TRY(Statement select, store.database().cached(
                               "SELECT channel FROM log WHERE server=?1 UNION "
                               "SELECT channel FROM awaiting WHERE server=?1 UNION "
                               "SELECT channel FROM drafts WHERE server=?1"));
  QV_CHECK(bind_id(select, 1, server));
  std::vector<std::uint64_t> channels;
  for (;;) {
    QV_TRY(const bool row, select.step());
    if (!row) return channels;
    QV_TRY(const std::uint64_t channel, read_id_column(select, 0));
    channels.push_back(channel);
  }
}

// Runs `sql`, whose first parameter is a server and second (when present) a channel.
Status delete_rows(Store& store, std::string_view sql, std::uint64_t server,
                   std::optional<std::uint64_t> channel = std::nullopt) {
  QV_TRY(Statement remove, store.database().cached(sql));
  QV_CHECK(bind_id(remove, 1, server));
  if (channel) QV_CHECK(bind_id(remove, 2, *channel));
  QV_CHECK(remove.execute());
  return ok();
}

// What goes with a pruned channel, posts (rebuilt from the log) first.
constexpr std::string_view kChannelRowDeletes[] = {
    "DELETE FROM posts WHERE server=? AND channel=?",
    "DELETE FROM log WHERE server=? AND channel=?",
    "DELETE FROM reads WHERE server=? AND channel=?",
    "DELETE FROM awaiting WHERE server=? AND channel=?",
    "DELETE FROM mail_copies WHERE server=? AND channel=?",
    "DELETE FROM drafts WHERE server=? AND channel=?",
};

constexpr std::string_view kServerRowDeletes[] = {
    "DELETE FROM contacts WHERE server=?",    "DELETE FROM invites WHERE server=?",
    "DELETE FROM log WHERE server=?",         "DELETE FROM posts WHERE server=?",
    "DELETE FROM reads WHERE server=?",       "DELETE FROM awaiting WHERE server=?",
    "DELETE FROM mail_copies WHERE server=?", "DELETE FROM drafts WHERE server=?",
    "DELETE FROM spaces WHERE id=?",
};

Status prune_channels(Store& store, const SignedPolicy& signed_policy) {
  const std::uint64_t server = signed_policy.policy.server_id;
  std::set<std::uint64_t> kept;
  for (const ChannelRecord& record : signed_policy.channels) kept.insert(record.channel.id);
  // Read in full before deleting, so that the deletes never run under an open read of the
  // same tables.
  QV_TRY(const std::vector<std::uint64_t> stored, stored_channels(store, server));
  for (const std::uint64_t channel : stored) {
    if (kept.contains(channel)) continue;
    for (const std::string_view sql : kChannelRowDeletes) {
      QV_CHECK(delete_rows(store, sql, server, channel));
    }
  }
  return ok();
}

}  // namespace

Status save_server(Store& store, const SignedPolicy& signed_policy,
                   const std::optional<Bytes24>& invite_secret, bool prune, Clock& clock) {
  const std::uint64_t server = signed_policy.policy.server_id;
  QV_TRY(Transaction transaction, Transaction::begin(store.database()));
  store.forget_log_summaries(server);

  if (invite_secret) QV_CHECK(spend_invite(store, server, *invite_secret, clock));

  const Bytes encoded = to_bytes(signed_policy);
  {
    QV_TRY(Statement replace,
           store.database().cached("REPLACE INTO spaces(id,data) VALUES(?,?)"));
    QV_CHECK(bind_id(replace, 1, server));
    QV_CHECK(replace.bind_blob(2, encoded));
    QV_CHECK(replace.execute());
  }
  QV_CHECK(store.delete_setting(setting_key::approve(server)));

  if (prune) QV_CHECK(prune_channels(store, signed_policy));
  return transaction.commit();
}

Status delete_server(Store& store, std::uint64_t server) {
  store.forget_log_summaries(server);
  QV_TRY(Transaction transaction, Transaction::begin(store.database()));
  for (const std::string_view sql : kServerRowDeletes) QV_CHECK(delete_rows(store, sql, server));
  QV_CHECK(store.delete_setting(setting_key::mail_owner(server)));
  QV_CHECK(store.delete_setting(setting_key::layout(server)));
  QV_CHECK(store.delete_setting(setting_key::approve(server)));
  return transaction.commit();
}

Result<std::vector<SignedPolicy>> servers(Store& store) {
  QV_TRY(Statement select, store.database().cached("SELECT data FROM spaces ORDER BY id"));
  std::vector<SignedPolicy> policies;
  for (;;) {
    QV_TRY(const bool row, select.step());
    if (!row) return policies;
    QV_TRY(SignedPolicy policy, read_record_column<SignedPolicy>(select, 0));
    policies.push_back(std::move(policy));
  }
}

}  // namespace qv
