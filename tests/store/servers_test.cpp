/*
 * Checks saving, listing and deleting servers against a real database, mostly by planting rows
 * with plain SQL, calling the store and comparing what the tables hold afterwards. A save can do
 * several things at once: spend an invitation, replace the policy row, clear the server's approve
 * setting and prune channels the policy no longer has. The tests therefore look at the successful
 * result and also at a failure partway, after which nothing may have changed. DeleteServerTest
 * builds on the helpers of ServersTest and fills two servers, so that a delete reaching into the
 * wrong one shows.
 */
#include "store/servers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "crypto/random.h"
#include "model/admission.h"
#include "store/invites.h"
#include "store/settings.h"
#include "store_fixture.h"
#include "support/seeded_random.h"

namespace qv {
namespace {

using test::blob;

// The top bit is set, so 9223372036854775813 is kept in the signed column as -9223372036854775803.
constexpr std::uint64_t kHigh = 0x8000000000000005;  // stored as a negative number

// Gives the signed form for SQL text that is put together by hand. The unsigned digits of kHigh
// exceed SQLite's integer range and would be read as a floating-point number, which would not
// match the stored row.
std::string sql_id(std::uint64_t id) { return std::to_string(static_cast<std::int64_t>(id)); }

// Equal fills give equal tokens, so a test can present the issued token again, or a different one,
// by number alone.
Bytes24 secret(std::uint8_t fill) {
  Bytes24 out;
  out.fill(fill);
  return out;
}

class ServersTest : public test::StoreFixture {
 protected:
  // A real server as its owner's device makes it, moved to the identifier `server` (nothing
  // here checks signatures).
  SignedPolicy policy(std::uint64_t server, std::uint64_t revision = 1) {
    auto made = create_default(owner_, Profile{"Olive", 0, ""}, "Weekend crew", 2, clock_,
                               random_);
    // EXPECT and not ASSERT, because ASSERT can only be used in a function that returns void.
    EXPECT_TRUE(made) << made.error().message;
    made->policy.server_id = server;
    made->policy.revision = revision;
    return *made;
  }

  // Keeps the order in which servers returns them, so that a test can check the order too.
  std::vector<std::uint64_t> stored_ids() {
    std::vector<std::uint64_t> ids;
    auto listed = servers(store());
    EXPECT_TRUE(listed) << listed.error().message;
    if (listed) {
      for (const SignedPolicy& sp : *listed) ids.push_back(sp.policy.server_id);
    }
    return ids;
  }

  // One row of (server, channel) in each of `tables`, with identifiers of its own.
  void put_rows(std::uint64_t server, std::uint64_t channel,
                std::initializer_list<std::string_view> tables) {
    const auto s = static_cast<std::int64_t>(server);
    const auto c = static_cast<std::int64_t>(channel);
    for (const std::string_view table : tables) {
      // One counter serves all tables, so rows planted by one test do not share an identifier. It
      // is a single byte and wraps after 256 steps; the setup of DeleteServerTest uses 24 of them,
      // for two servers with two channels in six tables.
      const Bytes id = blob(test::id16(++next_id_));
      if (table == "log") {
        exec("INSERT INTO log(id,server,channel,ts,target,moderator,data) "
             "VALUES(?,?,?,1,NULL,0,x'00')",
             {id, s, c});
      } else if (table == "posts") {
        exec("INSERT INTO posts(id,server,channel,ts,deleted,pinned,event,body,data) "
             "VALUES(?,?,?,1,0,0,NULL,'',x'00')",
             {id, s, c});
      } else if (table == "reads") {
        exec("INSERT INTO reads(server,channel,ts) VALUES(?,?,1)", {s, c});
      } else if (table == "awaiting") {
        exec("INSERT INTO awaiting(id,server,channel,revision,data) VALUES(?,?,?,9,x'00')",
             {id, s, c});
      } else if (table == "mail_copies") {
        exec("INSERT INTO mail_copies(id,server,channel,credential,payload,queued) "
             "VALUES(?,?,?,zeroblob(32),x'00',1)",
             {id, s, c});
      } else if (table == "drafts") {
        exec("INSERT INTO drafts(server,channel,attempt,data) VALUES(?,?,NULL,x'00')", {s, c});
      } else {
        // A misspelt table name fails the test instead of quietly planting nothing.
        FAIL() << "no such table " << table;
      }
    }
  }

  void put_all_channel_rows(std::uint64_t server, std::uint64_t channel) {
    put_rows(server, channel, {"log", "posts", "reads", "awaiting", "mail_copies", "drafts"});
  }

  // "table channel" for every per-channel row of `server`, sorted as texts.
  std::vector<std::string> channel_rows(std::uint64_t server) {
    const std::string s = sql_id(server);
    // UNION ALL keeps equal lines, so two rows of one channel in a table are seen as two. Channels
    // appear in their signed form, as sql_id writes them.
    return sorted(rows("SELECT 'awaiting', channel FROM awaiting WHERE server=" + s +
                " UNION ALL SELECT 'drafts', channel FROM drafts WHERE server=" + s +
                " UNION ALL SELECT 'log', channel FROM log WHERE server=" + s +
                " UNION ALL SELECT 'mail_copies', channel FROM mail_copies WHERE server=" + s +
                " UNION ALL SELECT 'posts', channel FROM posts WHERE server=" + s +
                " UNION ALL SELECT 'reads', channel FROM reads WHERE server=" + s));
  }

  // Expected lists go through the same sort, because the generated channel identifiers have no
  // place in the order that could be written down beforehand.
  static std::vector<std::string> sorted(std::vector<std::string> lines) {
    std::sort(lines.begin(), lines.end());
    return lines;
  }

  SigningKey owner_ = SigningKey::from_seed(Bytes32{7});
  SeededRandom random_{Bytes32{3}};
  std::uint8_t next_id_ = 0;
};

TEST_F(ServersTest, ListedBySignedIdentifierAndReplacedWhole) {
  const SignedPolicy first = policy(5);
  ASSERT_TRUE(save_server(store(), first, std::nullopt, false, clock_));
  ASSERT_TRUE(save_server(store(), policy(kHigh), std::nullopt, false, clock_));
  ASSERT_TRUE(save_server(store(), policy(1), std::nullopt, false, clock_));
  // Ordered by the signed value: kHigh is negative there and precedes 1 and 5, although it is the
  // largest as an unsigned number. The saves ran in the order 5, kHigh, 1, so this is not the
  // order of insertion.
  EXPECT_EQ(stored_ids(), (std::vector<std::uint64_t>{kHigh, 1, 5}));

  const SignedPolicy second = policy(5, 2);
  ASSERT_TRUE(save_server(store(), second, std::nullopt, false, clock_));
  auto listed = servers(store());
  ASSERT_TRUE(listed) << listed.error().message;
  // Still three entries: the second save under identifier 5 replaced the row instead of adding
  // one.
  ASSERT_EQ(listed->size(), 3u);
  EXPECT_EQ(listed->back(), second);
}

TEST_F(ServersTest, AnUndecodablePolicyFailsTheWholeList) {
  ASSERT_TRUE(save_server(store(), policy(1), std::nullopt, false, clock_));
  // A single byte ends before a policy can be decoded. The intact policy 1 is not returned either,
  // so a caller gets the complete list or an error.
  exec("INSERT INTO spaces(id,data) VALUES(2,x'01')");
  auto listed = servers(store());
  ASSERT_FALSE(listed);
  EXPECT_EQ(listed.error(), Error(DecodeError{DecodeErrorKind::UnexpectedEnd}));
}

TEST_F(ServersTest, SavingRemovesOnlyThatServersApproveSetting) {
  // Two settings that must survive surround the one that must go: the same kind for another
  // server, and another kind for the same server.
  ASSERT_TRUE(store().set_setting<bool>(setting_key::approve(kHigh), true));
  ASSERT_TRUE(store().set_setting<bool>(setting_key::approve(6), true));
  ASSERT_TRUE(store().set_setting<bool>(setting_key::layout(kHigh), true));
  ASSERT_TRUE(save_server(store(), policy(kHigh), std::nullopt, false, clock_));
  // Setting keys carry the identifier in unsigned digits, unlike the table columns, which hold it
  // signed.
  EXPECT_EQ(rows("SELECT k FROM settings ORDER BY k"),
            (std::vector<std::string>{"approve-6", "layout-9223372036854775813"}));
}

TEST_F(ServersTest, JoiningSpendsOneUseOfAUsableInvitation) {
  Invite issued;
  issued.server_id = kHigh;
  issued.token = secret(1);
  issued.expires = kNow + 60'000;
  // Issued with one use, so the first join takes remaining from 1 to 0 and the second finds
  // nothing to spend.
  ASSERT_TRUE(add_invite(store(), issued, 1, clock_));

  ASSERT_TRUE(save_server(store(), policy(kHigh, 2), secret(1), false, clock_));
  EXPECT_EQ(rows("SELECT remaining FROM invites"), std::vector<std::string>{"0"});

  // The used-up row stays, and the next join by it is refused with nothing of it kept.
  const Status again = save_server(store(), policy(kHigh, 3), secret(1), false, clock_);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message, kInviteUnusable);
  auto listed = servers(store());
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->size(), 1u);
  // Revision 2 from the first join is still there, so the refused save did not leave its revision
  // 3 behind.
  EXPECT_EQ(listed->front().policy.revision, 2u);
  EXPECT_EQ(rows("SELECT remaining FROM invites"), std::vector<std::string>{"0"});
}

TEST_F(ServersTest, UnusableInvitationsRefuseTheSave) {
  struct Case {
    const char* what;
    std::uint64_t invite_server;
    std::int64_t expires;
    std::int64_t remaining;
    std::uint8_t presented;
  };
  // Each row breaks one condition and keeps the others good. The expiry must be later than the
  // present: kNow itself is refused, while the cases that fail for other reasons use kNow + 1000.
  const Case cases[] = {
      {"expires this very millisecond", 9, kNow, 5, 1},
      {"expired", 9, kNow - 1, 5, 1},
      {"no use left", 9, kNow + 1000, 0, 1},
      {"another server's invitation", 10, kNow + 1000, 5, 1},
      {"a token never issued", 9, kNow + 1000, 5, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    exec("DELETE FROM invites");
    // Written directly so that the row can be expired or used up from the start. The table holds
    // the digest of the token and not the token, so a presented token is looked up by its digest.
    exec("INSERT INTO invites(server,digest,expires,remaining) VALUES(?,?,?,?)",
         {static_cast<std::int64_t>(c.invite_server), blob(invite_digest(secret(1))), c.expires,
          c.remaining});
    // A successful save would clear this setting, so finding it afterwards shows that the refused
    // one left the settings alone too.
    ASSERT_TRUE(store().set_setting<bool>(setting_key::approve(9), true));

    const Status saved = save_server(store(), policy(9), secret(c.presented), false, clock_);
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().message, kInviteUnusable);
    EXPECT_TRUE(rows("SELECT id FROM spaces").empty());
    EXPECT_EQ(rows("SELECT k FROM settings"), std::vector<std::string>{"approve-9"});
    EXPECT_EQ(rows("SELECT remaining FROM invites"),
              std::vector<std::string>{std::to_string(c.remaining)});
  }
}

TEST_F(ServersTest, PruningRemovesChannelsThatLeftThePolicy) {
  SignedPolicy current = policy(kHigh);
  ASSERT_GE(current.channels.size(), 2u);
  const std::uint64_t kept = current.channels[0].channel.id;
  const std::uint64_t removed = current.channels[1].channel.id;
  // Only the policy loses the channel; its rows, planted below, are what the prune has to find.
  current.channels.erase(current.channels.begin() + 1);
  // Has its top bit set, so it is stored as a negative number and the prune must still match it
  // when it deletes. A draft alone is enough for the channel to be found.
  constexpr std::uint64_t kDraftOnly = 0xF000000000000001;  // never a channel of the policy
  // The prune learns of channels from the log, awaiting and drafts tables only. Rows of channel 55
  // in the other three therefore stay, as the expected list below shows.
  constexpr std::uint64_t kNoLog = 55;  // posts, read mark and copies, but nothing the read finds

  put_all_channel_rows(kHigh, kept);
  put_all_channel_rows(kHigh, removed);
  put_rows(kHigh, kDraftOnly, {"drafts"});
  put_rows(kHigh, kNoLog, {"posts", "reads", "mail_copies"});
  put_all_channel_rows(7, removed);  // another server's channel of the same identifier
  const std::vector<std::string> before = channel_rows(kHigh);
  const std::vector<std::string> other_before = channel_rows(7);

  // Without the prune flag the save leaves the channel rows alone, even those of channels the
  // policy lacks.
  ASSERT_TRUE(save_server(store(), current, std::nullopt, false, clock_));
  EXPECT_EQ(channel_rows(kHigh), before);

  ASSERT_TRUE(save_server(store(), current, std::nullopt, true, clock_));
  const std::string k = sql_id(kept);
  // Nine rows remain: six of the kept channel and three of channel 55.
  EXPECT_EQ(channel_rows(kHigh),
            sorted({"awaiting " + k, "drafts " + k, "log " + k, "mail_copies " + k, "posts " + k,
                    "reads " + k, "mail_copies 55", "posts 55", "reads 55"}));
  EXPECT_EQ(channel_rows(7), other_before);
}

TEST_F(ServersTest, AFailedSaveLeavesEverythingAsItWas) {
  const SignedPolicy stored = policy(3);
  ASSERT_TRUE(save_server(store(), stored, std::nullopt, false, clock_));
  Invite issued;
  issued.server_id = 3;
  issued.token = secret(1);
  issued.expires = kNow + 60'000;
  // Two uses, so an invitation spent and not restored would show as 1 at the end.
  ASSERT_TRUE(add_invite(store(), issued, 2, clock_));
  ASSERT_TRUE(store().set_setting<bool>(setting_key::approve(3), true));
  put_rows(3, 900, {"drafts"});
  // A log row without a channel: no writer of ours makes one, and the prune's read of the
  // stored channels fails on it after the invite, the policy and the setting are written.
  exec("INSERT INTO log(id,server,channel,ts,target,moderator,data) "
       "VALUES(x'01',3,NULL,1,NULL,0,x'00')");

  SignedPolicy next = policy(3, 2);
  const Status saved = save_server(store(), next, secret(1), true, clock_);
  ASSERT_FALSE(saved);
  // The text proves that the failure came from the read of the channel column, and so after the
  // earlier writes, which makes the checks below a test of undoing them.
  EXPECT_EQ(saved.error().message, "Column 0 holds NULL where an integer was expected");

  auto listed = servers(store());
  ASSERT_TRUE(listed);
  EXPECT_EQ(*listed, std::vector<SignedPolicy>{stored});
  EXPECT_EQ(rows("SELECT remaining FROM invites"), std::vector<std::string>{"2"});
  EXPECT_EQ(rows("SELECT k FROM settings"), std::vector<std::string>{"approve-3"});
  EXPECT_EQ(channel_rows(3), (std::vector<std::string>{"drafts 900", "log NULL"}));
}

// Starts each test with two filled servers, kHigh to be deleted and 8 as the bystander, and with
// kHigh as the active one.
class DeleteServerTest : public ServersTest {
 protected:
  // Something in every table and every per-server setting, for `server`.
  void fill(std::uint64_t server, std::uint8_t token_fill) {
    // Has to precede the settings below, because a save removes the approve setting of its server.
    ASSERT_TRUE(save_server(store(), policy(server), std::nullopt, false, clock_));
    put_all_channel_rows(server, 40);
    put_all_channel_rows(server, 41);
    exec("INSERT INTO contacts(server,peer,data) VALUES(?,zeroblob(32),x'00')",
         {static_cast<std::int64_t>(server)});
    Invite issued;
    issued.server_id = server;
    issued.token = secret(token_fill);
    issued.expires = kNow + 60'000;
    ASSERT_TRUE(add_invite(store(), issued, 1, clock_));
    for (const std::string& key : {setting_key::mail_owner(server), setting_key::layout(server),
                                   setting_key::approve(server)}) {
      ASSERT_TRUE(store().set_setting<bool>(key, true));
    }
  }

  // Every row of `server` in every table that has one.
  std::vector<std::string> server_rows(std::uint64_t server) {
    // Channel rows come first and in order, then one word for each row of the three remaining
    // tables; with a single row in each of those, two calls can be compared directly.
    std::vector<std::string> out = channel_rows(server);
    const std::string s = sql_id(server);
    for (const std::string& row :
         rows("SELECT 'contacts' FROM contacts WHERE server=" + s +
              " UNION ALL SELECT 'invites' FROM invites WHERE server=" + s +
              " UNION ALL SELECT 'spaces' FROM spaces WHERE id=" + s)) {
      out.push_back(row);
    }
    return out;
  }

  void SetUp() override {
    // The override replaces the inherited setup, so that one is called explicitly before the store
    // is used. If an ASSERT fails in here or in fill, GoogleTest skips the test body.
    ServersTest::SetUp();
    fill(kHigh, 1);
    fill(8, 2);
    ASSERT_TRUE(store().set_setting<std::uint64_t>(setting_key::kActive, kHigh));
  }
};

TEST_F(DeleteServerTest, RemovesEveryRowAndThreeSettingsOfThatServerOnly) {
  // A file beside the database, to show that deleting a server touches rows and settings but no
  // attachment on disk.
  const std::filesystem::path attachment = dir_.path() / "profile" / "files" / std::string(64, 'a');
  std::filesystem::create_directories(attachment.parent_path());
  std::ofstream(attachment) << "kept";
  const std::vector<std::string> others = server_rows(8);
  // Two channels in six tables make 12 rows, and the contact, the invitation and the policy bring
  // them to 15.
  ASSERT_EQ(server_rows(kHigh).size(), 15u);

  ASSERT_TRUE(delete_server(store(), kHigh));
  EXPECT_TRUE(server_rows(kHigh).empty());
  EXPECT_EQ(server_rows(8), others);
  // The active setting stays although it names the deleted server; only the three settings keyed
  // by its identifier go.
  EXPECT_EQ(rows("SELECT k FROM settings ORDER BY k"),
            (std::vector<std::string>{"active", "approve-8", "layout-8", "mail-owner-8"}));
  EXPECT_TRUE(std::filesystem::exists(attachment));
  EXPECT_EQ(stored_ids(), std::vector<std::uint64_t>{8});

  EXPECT_TRUE(delete_server(store(), kHigh));  // nothing left is no error
}

TEST_F(DeleteServerTest, AFailedDeleteKeepsEverything) {
  // The policy row goes after the eight tables; refusing it fails the delete late.
  exec("CREATE TRIGGER keep_policies BEFORE DELETE ON spaces BEGIN "
       "SELECT RAISE(ABORT, 'policies are kept'); END");
  const std::vector<std::string> before = server_rows(kHigh);
  const std::vector<std::string> settings_before = rows("SELECT k FROM settings ORDER BY k");

  const Status deleted = delete_server(store(), kHigh);
  ASSERT_FALSE(deleted);
  // The trigger's own text reaches the caller unchanged, which shows that the delete failed at the
  // policy row and not earlier.
  EXPECT_EQ(deleted.error().message, "policies are kept");
  EXPECT_EQ(server_rows(kHigh), before);
  EXPECT_EQ(rows("SELECT k FROM settings ORDER BY k"), settings_before);
}

}  // namespace
}  // namespace qv
