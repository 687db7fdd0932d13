// Every query of the invitations, servers, contacts, drafts, awaiting entries and mailbox
// copies uses the index the schema has for it. The statements checked are the ones the store
// actually prepared, taken from the connection after each operation has run once.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <string>
#include <vector>

#include "crypto/random.h"
#include "model/admission.h"
#include "store/awaiting.h"
#include "store/contacts.h"
#include "store/drafts.h"
#include "store/invites.h"
#include "store/mail_copies.h"
#include "store/servers.h"
#include "store_fixture.h"
#include "support/seeded_random.h"

namespace qv {
namespace {

// Works in three steps: run_everything makes the store prepare its statements, prepared reads
// their texts from the connection, and plan asks SQLite how it would run a text. The expected
// texts therefore have to match the store's SQL character for character.
class QueryPlansTest : public test::StoreFixture {
 protected:
  // Runs each operation once, so that its statements are in the connection's cache.
  void run_everything() {
    // Fixed seeds make the keys and the generated server the same on each run.
    SeededRandom random(Bytes32{1});
    const SigningKey owner = SigningKey::from_seed(Bytes32{2});
    auto server = create_default(owner, Profile{"Olive", 0, ""}, "Crew", 0, clock_, random);
    // The ASSERT macros need a function that returns void, and on failure they leave only this
    // helper, not the test that called it.
    ASSERT_TRUE(server);
    const std::uint64_t id = server->policy.server_id;

    Invite invite;
    invite.server_id = id;
    // Lies after the clock's present, so the two checks below find the invitation live. They run
    // before save_server, which spends its single use.
    invite.expires = kNow + 1000;
    ASSERT_TRUE(add_invite(store(), invite, 1, clock_));
    ASSERT_TRUE(invite_usable(store(), id, invite.token, clock_));
    ASSERT_TRUE(has_live_invite(store(), clock_));
    // A draft of a channel the policy lacks, so that the save prunes it.
    ASSERT_TRUE(save_draft(store(), id, 1, Draft{"x", std::nullopt, std::nullopt, test::id16(1)}));
    // The token makes the save spend the invitation, and the true flag makes it prune, which
    // together prepare the invitation update, the read of stored channels and the deletes by
    // channel.
    ASSERT_TRUE(save_server(store(), *server, invite.token, true, clock_));
    // An empty table proves that the prune really deleted for a channel; with nothing to prune,
    // the deletes by channel might not have been prepared.
    ASSERT_TRUE(rows("SELECT * FROM drafts").empty());
    ASSERT_TRUE(servers(store()));
    ASSERT_TRUE(delete_invites(store(), id));

    ContactCard card;
    card.server_id = id;
    card.device_key = owner.public_key();
    card.profile = Profile{"Olive", 0, ""};
    card.rendezvous_key.fill(1);
    ASSERT_TRUE(save_contact(store(), ContactCard::sign("contact", card, owner)));
    ASSERT_TRUE(contacts(store(), id));

    // The first draft went with the prune, so another is saved to give drafts something to read.
    ASSERT_TRUE(save_draft(store(), id, 1, Draft{"x", std::nullopt, std::nullopt, test::id16(1)}));
    ASSERT_TRUE(drafts(store()));

    Policy policy;
    policy.server_id = id;
    policy.revision = 1;
    const Entry entry =
        Entry::sign(owner, policy, 1, EntryBody::Message{"x", {}, {}}, clock_, random);
    ASSERT_TRUE(add_awaiting(store(), entry));
    ASSERT_TRUE(awaiting_up_to(store(), id, 1));
    ASSERT_TRUE(count_awaiting(store(), id));
    ASSERT_TRUE(delete_awaiting(store(), Entry::id(entry)));

    // The number of channels shapes the SQL: three of them give the list (?,?,?) that the expected
    // text contains. Another number here would need another text there.
    ASSERT_TRUE(mail_copies_for(store(), id, {1, 2, 3}));
    // No copy with this identifier is stored, so the update reports no success, yet its statement
    // has been prepared by then, which is what counts here.
    EXPECT_FALSE(update_mail_copy(store(), MailCopy{}));
    ASSERT_TRUE(count_mail_copies(store(), id));
    ASSERT_TRUE(delete_mail_copy(store(), Entry::id(entry)));

    // Comes last because it removes what the steps above stored for the server, and it prepares
    // the deletes that go by server alone.
    ASSERT_TRUE(delete_server(store(), id));
  }

  // The texts of the statements the connection holds.
  std::vector<std::string> prepared() {
    // sqlite3_next_stmt walks the statements that are not finalized: a null argument asks for the
    // first, and a null result ends the walk. Cached statements show up because the cache keeps
    // them alive between uses.
    std::vector<std::string> out;
    for (sqlite3_stmt* s = sqlite3_next_stmt(db().handle(), nullptr); s != nullptr;
         s = sqlite3_next_stmt(db().handle(), s)) {
      // The text belongs to the statement, so it is copied. It has the placeholders as written,
      // not the bound values.
      out.emplace_back(sqlite3_sql(s));
    }
    return out;
  }

  // The plan's lines, " / " between them.
  std::string plan(const std::string& sql) {
    // SQLite only describes the statement and does not run it, so explaining a DELETE removes
    // nothing and the placeholders can stay unbound.
    auto explain = db().prepare("EXPLAIN QUERY PLAN " + sql);
    // Errors come back as text in place of a plan, so the comparison in the test fails and shows
    // the reason.
    if (!explain) return "error: " + explain.error().message;
    std::string out;
    for (;;) {
      auto row = explain->step();
      if (!row) return "error: " + row.error().message;
      // The outer result tells whether the step failed, the inner value whether it produced a row;
      // false inside means the plan is complete.
      if (!*row) return out;
      if (!out.empty()) out += " / ";
      // Column 3 of EXPLAIN QUERY PLAN is the readable detail; the ones before it are numbers that
      // link the nodes of the plan.
      out += std::string(explain->column_text(3).value_or(""));
    }
  }
};

TEST_F(QueryPlansTest, EachQueryUsesItsIndex) {
  run_everything();
  struct Expected {
    const char* statement;
    const char* plan;
  };
  // Statements whose table has no index for their condition scan, and say so here.
  const Expected expected[] = {
      {"DELETE FROM invites WHERE remaining<=0 OR expires<=?", "SCAN invites"},
      {"SELECT 1 FROM invites WHERE digest=? AND server=? AND remaining>0 AND expires>?",
       "SEARCH invites USING INDEX sqlite_autoindex_invites_1 (digest=?)"},
      {"SELECT 1 FROM invites WHERE remaining>0 AND expires>? LIMIT 1", "SCAN invites"},
      {"DELETE FROM invites WHERE server=?", "SCAN invites"},
      {"UPDATE invites SET remaining=remaining-1 WHERE digest=? AND server=? AND expires>? AND "
       "remaining>0",
       "SEARCH invites USING INDEX sqlite_autoindex_invites_1 (digest=?)"},
      {"SELECT data FROM spaces ORDER BY id", "SCAN spaces"},
      {"SELECT channel FROM log WHERE server=?1 UNION SELECT channel FROM awaiting WHERE "
       "server=?1 UNION SELECT channel FROM drafts WHERE server=?1",
       "COMPOUND QUERY / LEFT-MOST SUBQUERY / "
       "SEARCH log USING COVERING INDEX log_channel (server=?) / "
       "UNION USING TEMP B-TREE / SEARCH awaiting USING INDEX awaiting_revision (server=?) / "
       "UNION USING TEMP B-TREE / "
       "SEARCH drafts USING COVERING INDEX sqlite_autoindex_drafts_1 (server=?)"},
      {"DELETE FROM posts WHERE server=? AND channel=?",
       "SEARCH posts USING INDEX posts_channel (server=? AND channel=?)"},
      {"DELETE FROM log WHERE server=? AND channel=?",
       "SEARCH log USING INDEX log_channel (server=? AND channel=?)"},
      {"DELETE FROM reads WHERE server=? AND channel=?",
       "SEARCH reads USING INDEX sqlite_autoindex_reads_1 (server=? AND channel=?)"},
      {"DELETE FROM awaiting WHERE server=? AND channel=?",
       "SEARCH awaiting USING INDEX awaiting_revision (server=?)"},
      {"DELETE FROM mail_copies WHERE server=? AND channel=?",
       "SEARCH mail_copies USING INDEX copies_by_time (server=?)"},
      {"DELETE FROM drafts WHERE server=? AND channel=?",
       "SEARCH drafts USING INDEX sqlite_autoindex_drafts_1 (server=? AND channel=?)"},
      {"DELETE FROM contacts WHERE server=?",
       "SEARCH contacts USING INDEX sqlite_autoindex_contacts_1 (server=?)"},
      {"DELETE FROM log WHERE server=?", "SEARCH log USING INDEX log_channel (server=?)"},
      // Either index that starts with the server serves; SQLite takes the narrower one.
      {"DELETE FROM posts WHERE server=?", "SEARCH posts USING INDEX posts_events (server=?)"},
      {"DELETE FROM reads WHERE server=?",
       "SEARCH reads USING INDEX sqlite_autoindex_reads_1 (server=?)"},
      {"DELETE FROM awaiting WHERE server=?",
       "SEARCH awaiting USING INDEX awaiting_revision (server=?)"},
      {"DELETE FROM mail_copies WHERE server=?",
       "SEARCH mail_copies USING INDEX copies_by_time (server=?)"},
      {"DELETE FROM drafts WHERE server=?",
       "SEARCH drafts USING INDEX sqlite_autoindex_drafts_1 (server=?)"},
      {"DELETE FROM spaces WHERE id=?", "SEARCH spaces USING INTEGER PRIMARY KEY (rowid=?)"},
      {"SELECT data FROM contacts WHERE server=?",
       "SEARCH contacts USING INDEX sqlite_autoindex_contacts_1 (server=?)"},
      {"SELECT 1 FROM log WHERE id=?",
       "SEARCH log USING COVERING INDEX sqlite_autoindex_log_1 (id=?)"},
      {"SELECT server,channel,data FROM drafts", "SCAN drafts"},
      {"SELECT data FROM awaiting WHERE server=? AND revision<=? ORDER BY revision LIMIT ?",
       "SEARCH awaiting USING INDEX awaiting_revision (server=? AND revision<?)"},
      {"DELETE FROM awaiting WHERE id=?",
       "SEARCH awaiting USING INDEX sqlite_autoindex_awaiting_1 (id=?)"},
      {"SELECT count(*) FROM awaiting WHERE server=?",
       "SEARCH awaiting USING COVERING INDEX awaiting_revision (server=?)"},
      {"SELECT id,channel,credential,payload FROM mail_copies WHERE server=? AND channel IN "
       "(?,?,?) ORDER BY queued,rowid LIMIT 8",
       "SEARCH mail_copies USING INDEX copies_by_time (server=?)"},
      {"UPDATE mail_copies SET credential=?,payload=? WHERE id=? AND channel=?",
       "SEARCH mail_copies USING INDEX sqlite_autoindex_mail_copies_1 (id=?)"},
      {"DELETE FROM mail_copies WHERE id=?",
       "SEARCH mail_copies USING INDEX sqlite_autoindex_mail_copies_1 (id=?)"},
      {"SELECT count(*) FROM mail_copies WHERE server=?",
       "SEARCH mail_copies USING COVERING INDEX copies_by_time (server=?)"},
  };
  // Copied once before the loop, because plan prepares statements of its own on the same
  // connection.
  const std::vector<std::string> statements = prepared();
  for (const Expected& e : expected) {
    SCOPED_TRACE(e.statement);
    // Exactly one: zero means that the store did not prepare this text, and two would mean that it
    // was prepared again instead of being reused.
    EXPECT_EQ(std::count(statements.begin(), statements.end(), e.statement), 1);
    EXPECT_EQ(plan(e.statement), e.plan);
  }
}

}  // namespace
}  // namespace qv
