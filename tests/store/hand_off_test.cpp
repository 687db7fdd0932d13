/*
 * Passes an invite link to a copy of the program that already has the profile open.
 * hand_off_invitation parses the link, looks whether the profile's lock is held, and leaves the
 * text in the 'review-invitation' setting, where the running copy picks it up with
 * take_review_invitation. True means the link was left for a running copy, false that there is
 * none, and a failure that the link or the database refused. Taking a value also removes it, so
 * the setting works as a mailbox with room for one link.
 */
#include "store/hand_off.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include "platform/clock.h"
#include "crypto/ed25519.h"
#include "crypto/random.h"
#include "model/invite.h"
#include "store/store.h"
#include "store_test_support.h"
#include "support/hex.h"
#include "support/temp_dir.h"
#include "support/manual_clock.h"

namespace qv {
namespace {

using test::hex;
using test::joined_rows;

namespace fs = std::filesystem;

constexpr std::int64_t kNow = 1'700'000'000'000;

// The owner's seed and the token are fixed, so links differ by server and expiry alone.
std::string join_link(std::uint64_t server, std::int64_t expires) {
  Bytes32 seed;
  seed.fill(3);
  Invite invite;
  invite.server_id = server;
  invite.owner = SigningKey::from_seed(seed).public_key();
  invite.addresses = {SocketAddress::v4({127, 0, 0, 1}, 4433)};
  invite.token.fill(0x11);
  invite.expires = expires;
  return encode_invite(invite);
}

// Both links expire an hour (3,600,000 ms) after the time clock_ starts at, so they parse in every
// test that leaves the clock alone.
const std::string kFirstLink = join_link(1, kNow + 3'600'000);
const std::string kSecondLink = join_link(2, kNow + 3'600'000);

using TakeResult = Result<std::optional<std::string>>;

// A successful take that found no link, which differs from a failed take.
TakeResult nothing() { return std::optional<std::string>(); }
TakeResult link(const std::string& text) { return std::optional<std::string>(text); }

class HandOffTest : public ::testing::Test {
 protected:
  Result<bool> hand_off(const std::string& text) {
    return hand_off_invitation(dir_.path(), text, clock_);
  }

  // The store stays open in store_, and with it the profile's lock, until the test ends or resets
  // it. The new store is opened before the old one is replaced, so a test that reopens has to
  // reset store_ first.
  Store& open_store() {
    auto opened = Store::open(dir_.path());
    EXPECT_TRUE(opened) << opened.error().message;
    store_.emplace(std::move(*opened));
    return *store_;
  }

  std::string waiting_rows() {
    // Reads through store_, so a store must be open.
    return joined_rows(store_->database(),
                       "SELECT count(*) FROM settings WHERE k='review-invitation'");
  }

  test::TempDir dir_;
  ManualClock clock_{kNow};
  std::optional<Store> store_;
};

TEST_F(HandOffTest, NoRunningCopyMeansFalse) {
  // Never opened: no lock file, and the probe creates none.
  EXPECT_EQ(hand_off(kFirstLink), Result<bool>(false));
  EXPECT_TRUE(fs::is_empty(dir_.path()));

  // Opened once and closed (or crashed): the lock file stays, but nobody holds it.
  open_store();
  // Destroying the store releases the lock while the file stays, so the probe has to test the lock
  // and not the file's existence.
  store_.reset();
  EXPECT_EQ(hand_off(kFirstLink), Result<bool>(false));
  // Opened again to look into the settings: a hand-off that returned false must not have left its
  // link for the next start.
  open_store();
  EXPECT_EQ(waiting_rows(), "0");
}

TEST_F(HandOffTest, LinkThatDoesNotParseFailsWhetherOrNotACopyRuns) {
  // An expiry equal to the current time already counts as expired.
  const std::string expired = join_link(1, kNow);
  const Result<bool> refusal = fail("This invite expired. Ask for a new one");
  EXPECT_EQ(hand_off(expired), refusal);
  open_store();
  EXPECT_EQ(hand_off(expired), refusal);
  EXPECT_EQ(hand_off("not a link at all"), fail("Paste a Quorveline invite link"));
  EXPECT_EQ(waiting_rows(), "0");
}

TEST_F(HandOffTest, OnlyTheLatestOfTwoHandOffsIsTaken) {
  Store& store = open_store();
  EXPECT_EQ(store.take_review_invitation(), nothing());
  EXPECT_EQ(hand_off(kFirstLink), Result<bool>(true));
  // The setting holds one value, so the second link replaces the first and does not queue behind
  // it.
  EXPECT_EQ(hand_off(kSecondLink), Result<bool>(true));
  EXPECT_EQ(store.take_review_invitation(), link(kSecondLink));
  EXPECT_EQ(store.take_review_invitation(), nothing());
  EXPECT_EQ(waiting_rows(), "0");
}

TEST_F(HandOffTest, TheLinkAsGivenTravelsAsARecordText) {
  open_store();
  // Parsing accepts the surrounding white space, but what is stored and taken is the text as
  // given, not a trimmed copy.
  const std::string padded = "  " + kFirstLink + "\n";
  ASSERT_EQ(hand_off(padded), Result<bool>(true));
  RecordWriter expected;
  expected.write_string(padded);
  // SQLite's hex() writes capitals, hence the lower() before comparing.
  EXPECT_EQ(joined_rows(store_->database(),
                        "SELECT lower(hex(v)) FROM settings WHERE k='review-invitation'"),
            to_hex(expected.bytes()));
  EXPECT_EQ(store_->take_review_invitation(), link(padded));
}

TEST_F(HandOffTest, ChildProcessHoldingTheProfileReceivesTheLink) {
  // The number returned becomes the child's exit status, which tells the failures apart: 1 the
  // store did not open, 2 taking failed, 3 a different link arrived, 4 none came within 500 polls
  // of 20 ms, about ten seconds.
  test::ChildProcess child([&](const test::ChildProcess::Channel& parent) {
    auto store = Store::open(dir_.path());
    if (!store) return 1;
    // Sent once the store is open. The parent waits for it, because a hand-off made earlier could
    // find no lock held and return false.
    parent.send('r');
    // The running copy's poll, quicker than once a second.
    for (int attempt = 0; attempt < 500; ++attempt) {
      auto taken = store->take_review_invitation();
      if (!taken) return 2;
      if (*taken) return **taken == kFirstLink ? 0 : 3;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return 4;
  });
  ASSERT_TRUE(child.started());
  ASSERT_EQ(child.channel().receive(), 'r');
  EXPECT_EQ(hand_off(kFirstLink), Result<bool>(true));
  EXPECT_EQ(child.wait(), 0);
}

TEST_F(HandOffTest, HandOffBetweenReadAndDeleteIsKeptForTheNextCall) {
  Store& store = open_store();
  ASSERT_EQ(hand_off(kFirstLink), Result<bool>(true));
  // take_review_invitation calls this after reading the value and before deleting it, the moment
  // at which another process could write.
  auto newer_lands = [&] { ASSERT_EQ(hand_off(kSecondLink), Result<bool>(true)); };
  // The first link was read but replaced before the delete, so the call returns nothing and leaves
  // the second link for the next one.
  EXPECT_EQ(store.take_review_invitation(newer_lands), nothing());
  EXPECT_EQ(store.take_review_invitation(), link(kSecondLink));
  EXPECT_EQ(store.take_review_invitation(), nothing());

  // The same holds when the value read was one we give up on.
  ASSERT_TRUE(store.set_setting<std::uint64_t>("review-invitation", 0xFFFF));
  EXPECT_FALSE(store.take_review_invitation(newer_lands));
  EXPECT_EQ(store.take_review_invitation(), link(kSecondLink));
}

// Values no hand-off of ours writes. Each is taken away by the first call, so that a poll once
// a second does not meet the same failure forever.
TEST_F(HandOffTest, OddWaitingValuesAreTakenOnce) {
  Store& store = open_store();
  struct Case {
    const char* what;
    const char* sql;  // puts the value in place
    TakeResult expected;
  };
  // A record is a length followed by that many bytes. x'0361626303ff' gives 3 and "abc", and the
  // two bytes behind are ignored; 83 00 spells the same 3 in two bytes; x'0561' promises five
  // bytes and holds one.
  const Case cases[] = {
      {"text after the record", "x'0361626303ff'", link("abc")},
      {"longer length prefix", "x'8300616263'", link("abc")},
      {"invalid UTF-8", "x'02fffe'",
       fail(std::string(DecodeError{DecodeErrorKind::BadUtf8}.text()))},
      {"cut short", "x'0561'",
       fail(std::string(DecodeError{DecodeErrorKind::UnexpectedEnd}.text()))},
      {"empty", "x''", fail(std::string(DecodeError{DecodeErrorKind::UnexpectedEnd}.text()))},
      {"a text, not a blob", "'quorveline://join/abc'",
       fail("Column \"v\" holds text where a blob was expected")},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(store.database().execute_script(
        std::string("REPLACE INTO settings VALUES('review-invitation', ") + c.sql + ")"))
        << c.what;
    EXPECT_EQ(store.take_review_invitation(), c.expected) << c.what;
    // Finding nothing now shows that the first call removed the row even where it returned a
    // failure.
    EXPECT_EQ(store.take_review_invitation(), nothing()) << c.what;
    EXPECT_EQ(waiting_rows(), "0") << c.what;
  }
}

TEST_F(HandOffTest, BusyDatabaseFailsTheHandOffAndLeavesNothing) {
  Store& store = open_store();
  // The running copy in the middle of a long write.
  ASSERT_TRUE(store.database().execute_script("BEGIN IMMEDIATE"));
  EXPECT_EQ(hand_off(kFirstLink), fail("database is locked"));
  ASSERT_TRUE(store.database().execute_script("ROLLBACK"));
  EXPECT_EQ(store.take_review_invitation(), nothing());
}

}  // namespace
}  // namespace qv
