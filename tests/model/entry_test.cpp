/*
 * Follows a signed entry through its life: layout, decoding, signing, validation by itself,
 * authorization against a policy, and uniqueness within a channel page. The fixture sets up a
 * policy with an owner, a member, a moderator and a timed-out member, plus a text and a voice
 * channel; a stranger has a key but no membership. Its entry() helper builds and signs an entry
 * for one of them, with a hook to alter fields before signing. The largest test runs one table
 * through both validation and authorization, so the order and the limits of the two checks can be
 * read side by side.
 */
#include "model/entry.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "model/community.h"
#include "model/entry_authorization.h"
#include "model/signed_bytes.h"
#include "support/hex.h"
#include "support/manual_clock.h"
#include "support/seeded_random.h"

namespace qv {
namespace {

using test::hex;

constexpr std::int64_t kNow = 1'700'000'000'000;
constexpr std::uint64_t kServer = 42;
constexpr std::uint64_t kText = 10;
constexpr std::uint64_t kVoice = 11;
// Above 1, so that entries can name an earlier revision as well as a later one.
constexpr std::uint64_t kRevision = 5;

Bytes concat(std::initializer_list<ByteSpan> parts) {
  Bytes out;
  for (ByteSpan part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

Id16 filled_id(std::uint8_t byte) {
  Id16 id;
  id.fill(byte);
  return id;
}

std::string repeat(std::string_view unit, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += unit;
  return out;
}

// The two empty fields are the reply target and the file offer.
EntryBody message(std::string text) { return EntryBody::Message{std::move(text), {}, {}}; }

// The size is only a number in the offer and no file contents exist, so tests can claim any size,
// even one past the limit.
EntryBody message_with_file(std::string text, std::uint64_t size, std::string name = "notes.txt") {
  return EntryBody::Message{std::move(text), {}, FileOffer{std::move(name), size, Bytes32{7}}};
}

// The defaults lie within the limits, so a case that passes one bad value fails for that value
// alone.
Event event(std::string title, std::int64_t start = kEarliestEventStartMs,
            std::uint16_t duration = 60, std::string details = "") {
  return Event{std::move(title), start, duration, std::move(details)};
}

EntryBody new_event(Event e) { return EntryBody::Event{std::move(e)}; }

enum class Who { Owner, Member, Moderator, TimedOut, Stranger };

class EntryTest : public ::testing::Test {
 protected:
  // Runs after all members are initialised, so the keys and the clock are ready for use here.
  EntryTest() {
    policy_ = Policy::new_base(owner_.public_key(), Profile{"Owner", 0, ""}, "Club", 0, random_,
                               clock_);
    // Server number and revision are overwritten with constants, so that entries can name the
    // policy they were made for.
    policy_.server_id = kServer;
    policy_.revision = kRevision;
    policy_.members.emplace(member_.public_key(), stamp_with_now(Profile{"Member", 1, ""}, clock_));
    Member moderator = stamp_with_now(Profile{"Moderator", 2, ""}, clock_);
    // Role 1 comes with the base policy. The table below relies on it to let the moderator pin,
    // which a plain member may not do.
    moderator.roles = {1};
    policy_.members.emplace(moderator_.public_key(), moderator);
    Member timed_out = stamp_with_now(Profile{"Quiet", 3, ""}, clock_);
    // One minute ahead of the fixture's clock, so the time-out is in force until a test moves the
    // clock.
    timed_out.timeout_until = kNow + 60'000;
    policy_.members.emplace(timed_out_.public_key(), timed_out);

    channels_.push_back(Channel::make(ChannelKind::Text, "general", 0, random_));
    // Fixed numbers replace the ones from make, so entries can name the channel without looking it
    // up.
    channels_.back().id = kText;
    channels_.push_back(Channel::make(ChannelKind::Voice, "lounge", 1, random_));
    channels_.back().id = kVoice;
  }

  const SigningKey& key(Who who) const {
    switch (who) {
      case Who::Owner:
        return owner_;
      case Who::Moderator:
        return moderator_;
      case Who::TimedOut:
        return timed_out_;
      case Who::Stranger:
        return stranger_;
      // Member leaves the switch and meets the return below it, which gives each path through the
      // function a result.
      case Who::Member:
        break;
    }
    return member_;
  }

  // An entry of the text channel, signed by `who` under the policy's revision at kNow.
  Entry entry(EntryBody body, Who who = Who::Member, void (*before_signing)(Entry&) = nullptr) const {
    Entry e;
    e.server_id = kServer;
    e.channel_id = kText;
    e.revision = kRevision;
    e.author = key(who).public_key();
    e.time = kNow;
    // The same nonce for each entry built here, so two calls with equal arguments give equal
    // content. Tests that need distinct entries vary the text or another field.
    e.nonce = 300;
    e.body = std::move(body);
    // Changes made here are covered by the signature, so a later refusal concerns the altered
    // field and not the signature. Changing the returned entry instead breaks the signature,
    // unless the test signs it again.
    if (before_signing) before_signing(e);
    e.signature = key(who).sign(Entry::signed_bytes(kLabelEntry, e));
    return e;
  }

  // The channel lookup a holder of the signed policy does.
  const Channel* channel(std::uint64_t id) const {
    // The pointer leads into channels_, which is not changed after the constructor. An unknown
    // number gives null, which authorize_entry must report as an unknown channel.
    for (const Channel& c : channels_) {
      if (c.id == id) return &c;
    }
    return nullptr;
  }

  // Turns both outcomes into text: the permission bits the entry needs, such as "0x2" for a
  // message, or the error. The table can then hold one column for either.
  std::string validated(const Entry& e) {
    const Result<Permissions> needed = Entry::validate(e, clock_);
    if (!needed) return needed.error().message;
    char bits[16];
    std::snprintf(bits, sizeof bits, "0x%X", *needed);
    return bits;
  }
  std::string authorized(const Entry& e) {
    const Status s = authorize_entry(e, policy_, channel(e.channel_id), clock_);
    return s ? "ok" : s.error().message;
  }

  // Declaration order matters: the keys draw from random_ while the members are initialised, one
  // after the other, so random_ must come first. Reordering the keys would hand the same drawn
  // bytes to other people.
  SeededRandom random_{Bytes32{9}};
  ManualClock clock_{kNow};
  SigningKey owner_ = SigningKey::generate(random_);
  SigningKey member_ = SigningKey::generate(random_);
  SigningKey moderator_ = SigningKey::generate(random_);
  SigningKey timed_out_ = SigningKey::generate(random_);
  SigningKey stranger_ = SigningKey::generate(random_);
  Policy policy_;
  std::vector<Channel> channels_;
};

TEST_F(EntryTest, LayoutOfTheSignedForm) {
  Entry e = entry(EntryBody::Message{"hi", filled_id(0x11), FileOffer{"f", 300, Bytes32{0x22}}});
  e.time = 1000;
  // The time was changed after entry() had signed, so the entry is signed again; its signature
  // must cover the new time.
  e.signature = member_.sign(Entry::signed_bytes(kLabelEntry, e));
  // Server 42, channel 10 and revision 5 take one byte each. After the author come time 1000 as D0
  // 0F and nonce 300 as AC 02. The body is kind 00, the text, the reply option and the file option
  // with name "f", size 300 and 32 raw bytes.
  const Bytes body = concat({hex("2A 0A 05"), e.author.bytes, hex("D00F AC02"),
                             hex("00 02 6869 01"), filled_id(0x11), hex("01 01 66 AC02"),
                             Bytes32{0x22}});
  RecordWriter w;
  write_entry(w, e);
  EXPECT_EQ(w.bytes(), body);
  EXPECT_EQ(to_bytes(e), concat({body, e.signature}));
  EXPECT_EQ(Entry::signed_bytes(kLabelEntry, e),
            concat({hex("0C"), as_bytes(kProtocolTag), hex("05"), as_bytes("entry"), body}));
  // The extra FF is left unread, so a caller who needs the buffer to be used up has to check that
  // separately.
  EXPECT_EQ(from_bytes<Entry>(concat({body, e.signature, hex("FF")})).value(), e);
}

TEST_F(EntryTest, EveryBodyKindHasItsLayoutAndRoundTrips) {
  const Id16 t = filled_id(0x11);
  // The start is 946,684,800,000 ms, doubled by zigzag to 1,893,369,600,000, which takes six
  // varint bytes. Then 5A is the duration of 90 minutes and the final 00 an empty details text.
  const Bytes event_bytes = hex("02 476F 80B0FDAC8D37 5A 00");  // "Go", 2000-01-01, 90 min
  struct Case {
    EntryBody body;
    Bytes encoded;
  };
  // One row for each kind index from 0 to 7, in order. Except for the message, new event and event
  // edit, the bodies are plain sequences: the target id and then at most one text, index or flag.
  const Case cases[] = {
      {message("hi"), hex("00 02 6869 00 00")},
      {EntryBody::Edit{t, "yo"}, concat({hex("01"), t, hex("02 796F")})},
      {EntryBody::Removal{t}, concat({hex("02"), t})},
      {EntryBody::Reaction{t, 11, false}, concat({hex("03"), t, hex("0B 00")})},
      {EntryBody::Pin{t, true}, concat({hex("04"), t, hex("01")})},
      {new_event(event("Go", kEarliestEventStartMs, 90)), concat({hex("05"), event_bytes})},
      {EntryBody::EventEdit{t, event("Go", kEarliestEventStartMs, 90)},
       concat({hex("06"), t, event_bytes})},
      {EntryBody::Rsvp{t, RsvpAnswer::CantGo}, concat({hex("07"), t, hex("02")})},
  };
  // Collects the signed entries, so that after the loop a single list holding all the kinds can be
  // read back. Entries have no length of their own, so each must end exactly where the next
  // begins.
  std::vector<Entry> page;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body.index());
    RecordWriter w;
    write_entry_body(w, c.body);
    EXPECT_EQ(w.bytes(), c.encoded);
    page.push_back(entry(c.body));
    const auto decoded = from_bytes<Entry>(to_bytes(page.back()));
    ASSERT_TRUE(decoded);
    EXPECT_EQ(*decoded, page.back());
    // Verification encodes the decoded fields afresh, so it passes only if decoding kept
    // everything the signature covers.
    EXPECT_TRUE(Entry::verify_signature(*decoded, kLabelEntry, decoded->author));
  }
  EXPECT_EQ(from_bytes<std::vector<Entry>>(to_bytes(page)).value(), page);

  const std::vector<Id16> ids = {filled_id(1), filled_id(2)};
  RecordWriter w;
  write_id16_list(w, ids);
  EXPECT_EQ(w.bytes(), concat({hex("02"), ids[0], ids[1]}));
  RecordReader r(w.bytes());
  EXPECT_EQ(read_id16_list(r).value(), ids);
}

TEST_F(EntryTest, ReaderRefusals) {
  const Entry e = entry(message("hi"));
  // The fields in front of the body, written by hand. This lets the cases hold bodies that no
  // EntryBody value could produce, such as kind 8 or a flag of 2.
  RecordWriter head;
  head.write_varint(kServer);
  head.write_varint(kText);
  head.write_varint(kRevision);
  head.write_public_key(e.author);
  head.write_zigzag(kNow);
  head.write_varint(300);
  const Bytes t(16, 0x11);
  // All zeros is enough, because decoding does not verify signatures. The last case depends on
  // this: it must decode despite them.
  const Signature no_signature{};
  // A whole signed entry from the head, the body bytes and a signature.
  const auto with_body = [&](const Bytes& body) { return concat({head.bytes(), body, no_signature}); };

  const Bytes whole = to_bytes(e);
  Bytes bad_author = whole;
  // Server, channel and revision take one byte each, so the author's 32 bytes start at index 3.
  std::fill(bad_author.begin() + 3, bad_author.begin() + 35, 0);
  bad_author[3] = 2;  // y = 2 is no point of the curve

  struct Case {
    const char* name;
    Bytes bytes;
    std::optional<DecodeErrorKind> error;  // none: decodes
  };
  // The duration FFFF04 is 81919, beyond 16 bits. In C328, C3 opens a two-byte character that 28
  // cannot continue. Reaction index FF decodes, because the reader takes any byte there and the
  // range is left to Entry::validate.
  const Case cases[] = {
      {"variant index 8", with_body(hex("08")), DecodeErrorKind::Custom},
      {"answer index 3", with_body(concat({hex("07"), t, hex("03")})), DecodeErrorKind::Custom},
      {"author off the curve", bad_author, DecodeErrorKind::Custom},
      {"pin flag 2", with_body(concat({hex("04"), t, hex("02")})), DecodeErrorKind::BadBool},
      {"duration beyond u16", with_body(hex("05 01 41 00 FFFF04 00")), DecodeErrorKind::BadVarint},
      {"file option tag 2", with_body(hex("00 00 00 02")), DecodeErrorKind::BadOption},
      {"text not UTF-8", with_body(concat({hex("01"), t, hex("02 C328")})), DecodeErrorKind::BadUtf8},
      {"signature cut short", Bytes(whole.begin(), whole.end() - 1), DecodeErrorKind::UnexpectedEnd},
      {"empty input", {}, DecodeErrorKind::UnexpectedEnd},
      {"any reaction byte", with_body(concat({hex("03"), t, hex("FF 01")})), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto decoded = from_bytes<Entry>(c.bytes);
    if (c.error) {
      ASSERT_FALSE(decoded);
      EXPECT_EQ(decoded.error().kind, *c.error);
    } else {
      EXPECT_TRUE(decoded);
    }
  }
}

TEST_F(EntryTest, ListReadingStopsAtTheFirstBadElement) {
  // A count of 2^63 with three bytes behind it reserves nothing and runs out of input.
  const Bytes huge = hex("80808080808080808001 000000");
  EXPECT_EQ(from_bytes<std::vector<Entry>>(huge).error().kind, DecodeErrorKind::UnexpectedEnd);
  RecordReader ids(huge);
  EXPECT_EQ(read_id16_list(ids).error().kind, DecodeErrorKind::UnexpectedEnd);

  // The second of three entries has a pin flag of 2: that element's own error ends the read.
  Entry pin = entry(EntryBody::Pin{filled_id(1), true});
  Bytes second = to_bytes(pin);
  // The pin flag is the last byte of the body, and 64 signature bytes follow it, so it sits 65
  // bytes from the end.
  second[second.size() - 65] = 2;
  const Bytes good = to_bytes(entry(message("hi")));
  const Bytes list = concat({hex("03"), good, second, good});
  EXPECT_EQ(from_bytes<std::vector<Entry>>(list).error().kind, DecodeErrorKind::BadBool);
}

TEST_F(EntryTest, SigningFillsTheEntryFromPolicyClockAndRandom) {
  // Moved away from kNow, so that the time found in the entry must come from the clock handed to
  // sign.
  clock_.set_now_ms(kNow + 5);
  const Entry e = Entry::sign(member_, policy_, kText, message("hello"), clock_, random_);
  EXPECT_EQ(e.server_id, kServer);
  EXPECT_EQ(e.channel_id, kText);
  EXPECT_EQ(e.revision, kRevision);
  EXPECT_EQ(e.author, member_.public_key());
  EXPECT_EQ(e.time, kNow + 5);
  EXPECT_NE(e.nonce, 0u);
  EXPECT_EQ(e.body, message("hello"));
  EXPECT_TRUE(Entry::verify_signature(e, kLabelEntry, member_.public_key()));
  // The result of sign passes validation as it stands; 0x2 is the permission for sending a
  // message.
  EXPECT_EQ(validated(e), "0x2");

  // The label is bound in: the same entry is no contact card or introduction.
  for (std::string_view label : {kLabelContact, kLabelIntroduction, kLabelServer}) {
    EXPECT_EQ(Entry::verify_signature(e, label, e.author).error().message, kInvalidSignature);
  }
  // An entry names its author, but verification goes by the key passed in, so the caller decides
  // whose signature is expected.
  EXPECT_FALSE(Entry::verify_signature(e, kLabelEntry, owner_.public_key()));
  Entry altered = e;
  altered.nonce += 1;
  EXPECT_FALSE(Entry::verify_signature(altered, kLabelEntry, e.author));

  // A second entry with the same content differs by its nonce, so by its identifier; signing
  // the same bytes again gives the same signature and identifier.
  const Entry again = Entry::sign(member_, policy_, kText, message("hello"), clock_, random_);
  EXPECT_NE(again.nonce, e.nonce);
  EXPECT_NE(Entry::id(again), Entry::id(e));
  Entry resigned = e;
  // Signing draws nothing at random: the same key and bytes give the same signature. The
  // identifier is derived from that signature alone, as the last check shows, so it stays the same
  // too.
  resigned.signature = member_.sign(Entry::signed_bytes(kLabelEntry, e));
  EXPECT_EQ(Entry::id(resigned), Entry::id(e));
  EXPECT_EQ(Entry::id(e), id_from_signature(e.signature));
}

// One millisecond past the permitted two minutes. A named function, because two rows of the table
// use it.
void far_ahead(Entry& e) { e.time = kNow + 120'001; }

// One table for both checks: what Entry::validate says, and what authorize_entry says of the
// same entry against the policy (by default the same outcome, or "ok" where validate passes).
TEST_F(EntryTest, ValidationAndAuthorizationBoundaries) {
  struct Case {
    const char* name;
    EntryBody body;
    const char* validated;  // the needed bits, or the error
    const char* authorized = nullptr;  // null: validate's error, or "ok" when it passed
    Who who = Who::Member;
    void (*before_signing)(Entry&) = nullptr;  // the signature stays good
    void (*after_signing)(Entry&) = nullptr;   // the signature breaks
  };
  const std::string text_4000 = repeat("a", 4000);
  // 8000 bytes, so these rows would fail if the limit counted bytes instead of characters.
  const std::string two_byte_4000 = repeat("\u00E9", 4000);
  const char* clock = "Check your device clock";
  const char* text_rule = "Write a message of up to 4000 characters";
  const char* file_size = "Files must be between 1 byte and 16 MB";
  const char* file_name = "Choose a different file name";
  const char* title = "Give your event a title of 1\u201380 characters";
  const char* no_permission = "You don\u2019t have permission in this channel";
  const char* revision = "Wrong server or policy revision";
  const Id16 t = filled_id(0x11);

  // The bits add up: a message needs 0x2 and a file another 0x8, hence 0xA. Everyone's 0x3FF stops
  // just below 0x400, the bit for pinning. The largest file is 16 * 1024 * 1024 = 16,777,216
  // bytes. Two spaces and 3999 letters make 4001 characters, since nothing is trimmed before
  // counting. The event edit with start 0 fails because that is 1970. A stranger's entry
  // validates, as validation knows no policy, and is refused only by authorization.
  const Case cases[] = {
      // Times: up to two minutes ahead of our clock, never 0 or before, any age.
      {"time now + 120000", message("hi"), "0x2", nullptr, Who::Member,
       [](Entry& e) { e.time = kNow + 120'000; }},
      {"time now + 120001", message("hi"), clock, nullptr, Who::Member, far_ahead},
      {"time 0", message("hi"), clock, nullptr, Who::Member, [](Entry& e) { e.time = 0; }},
      {"time negative", message("hi"), clock, nullptr, Who::Member, [](Entry& e) { e.time = -1; }},
      {"time 1", message("hi"), "0x2", nullptr, Who::Member, [](Entry& e) { e.time = 1; }},
      {"clock before signature", message("hi"), clock, nullptr, Who::Member, far_ahead,
       [](Entry& e) { e.signature[0] ^= 1; }},
      {"bad signature", message("hi"), "Invalid signature", nullptr, Who::Member, nullptr,
       [](Entry& e) { e.signature[0] ^= 1; }},
      {"author replaced", message("hi"), "Invalid signature", nullptr, Who::Member, nullptr,
       [](Entry& e) { e.author.bytes[0] ^= 1; }},

      // Message texts: 4000 characters of the untrimmed text, not blank unless a bare file.
      {"message of 4000", message(text_4000), "0x2"},
      {"message of 4001", message(text_4000 + "a"), text_rule},
      {"3999 after two spaces", message("  " + repeat("a", 3999)), text_rule},
      {"4000 two-byte characters", message(two_byte_4000), "0x2"},
      {"empty message", message(""), text_rule},
      {"spaces only", message(" \u3000\t"), text_rule},
      {"empty text with a file", message_with_file("", 1), "0xA"},
      {"spaces with a file", message_with_file("  ", 1), text_rule},
      {"text with a file", message_with_file("see", 16'777'216), "0xA"},
      {"reply is not checked", EntryBody::Message{"re", filled_id(0), {}}, "0x2"},
      {"edit of 4000 two-byte", EntryBody::Edit{t, two_byte_4000}, "0x2"},
      {"edit of 4001", EntryBody::Edit{t, text_4000 + "a"}, text_rule},
      {"blank edit", EntryBody::Edit{t, "  "}, text_rule},

      // File offers.
      {"file of 0 bytes", message_with_file("", 0), file_size},
      {"file of 16777217", message_with_file("", 16'777'217), file_size},
      {"file named .", message_with_file("", 5, "."), file_name},
      {"file named ..", message_with_file("", 5, ".."), file_name},
      {"file with slash", message_with_file("", 5, "a/b"), file_name},
      {"file with colon", message_with_file("", 5, "c:b"), file_name},
      {"file with backslash", message_with_file("", 5, "a\\b"), file_name},
      {"file with leading space", message_with_file("", 5, " a"), file_name},
      {"file name of 150", message_with_file("", 5, repeat("n", 150)), "0xA"},
      {"file name of 151", message_with_file("", 5, repeat("n", 151)), file_name},
      {"file name empty", message_with_file("", 5, ""), file_name},

      // Events.
      {"event of 1440 min", new_event(event("Party", kEarliestEventStartMs, 1440)), "0x100"},
      {"event of 1441 min", new_event(event("Party", kEarliestEventStartMs, 1441)),
       "Duration must be between 1 and 1440 minutes"},
      {"event of 0 min", new_event(event("Party", kEarliestEventStartMs, 0)),
       "Duration must be between 1 and 1440 minutes"},
      {"start before 2000", new_event(event("Party", kEarliestEventStartMs - 1)),
       "Use a date between 2000 and 2099"},
      {"last start of 2099", new_event(event("Party", kLatestEventStartMs)), "0x100"},
      {"start in 2100", new_event(event("Party", kLatestEventStartMs + 1)),
       "Use a date between 2000 and 2099"},
      {"details of 1200", new_event(event("Party", kEarliestEventStartMs, 60, repeat("d", 1200))),
       "0x100"},
      {"details of 1201", new_event(event("Party", kEarliestEventStartMs, 60, repeat("d", 1201))),
       "Event details must be 1200 characters or less"},
      {"title of 80", new_event(event(repeat("t", 80))), "0x100"},
      {"title of 81", new_event(event(repeat("t", 81))), title},
      {"title padded", new_event(event(" Party")), title},
      {"title before duration", new_event(event("", kEarliestEventStartMs, 0)), title},
      {"event edit checked too", EntryBody::EventEdit{t, event("Party", 0)},
       "Use a date between 2000 and 2099"},

      // Kinds and the bits they need; a plain member holds Everyone's 0x3FF.
      {"reaction 11", EntryBody::Reaction{t, 11, true}, "0x4"},
      {"reaction 12", EntryBody::Reaction{t, 12, true}, "Unknown reaction"},
      {"removal", EntryBody::Removal{t}, "0x1"},
      {"pin by a member", EntryBody::Pin{t, true}, "0x400", no_permission},
      {"pin by a moderator", EntryBody::Pin{t, false}, "0x400", "ok", Who::Moderator},
      {"rsvp", EntryBody::Rsvp{t, RsvpAnswer::Maybe}, "0x200"},
      {"event edit", EntryBody::EventEdit{t, event("Party")}, "0x100"},

      // Who: the owner may do anything, a stranger nothing; a timed-out member keeps only
      // View channels, which is all a removal asks for.
      {"pin by the owner", EntryBody::Pin{t, true}, "0x400", "ok", Who::Owner},
      {"message by a stranger", message("hi"), "0x2", no_permission, Who::Stranger},
      {"message while timed out", message("hi"), "0x2", no_permission, Who::TimedOut},
      {"removal while timed out", EntryBody::Removal{t}, "0x1", "ok", Who::TimedOut},

      // Server, revision and channel, checked before the entry itself.
      {"other server", message("hi"), "0x2", revision, Who::Member,
       [](Entry& e) { e.server_id = kServer + 1; }},
      {"older revision", message("hi"), "0x2", "ok", Who::Member, [](Entry& e) { e.revision = 3; }},
      {"newer revision", message("hi"), "0x2", revision, Who::Member,
       [](Entry& e) { e.revision = kRevision + 1; }},
      {"revision 0", message("hi"), "0x2", revision, Who::Member, [](Entry& e) { e.revision = 0; }},
      {"server before signature", message("hi"), "Invalid signature", revision, Who::Member,
       [](Entry& e) { e.server_id = 7; }, [](Entry& e) { e.signature[5] ^= 1; }},
      {"unknown channel", message("hi"), "0x2", "Unknown channel", Who::Member,
       [](Entry& e) { e.channel_id = 99; }},
      {"voice channel, even for the owner", message("hi"), "0x2", "Choose a text channel first",
       Who::Owner, [](Entry& e) { e.channel_id = kVoice; }},
      {"voice before content", message(""), text_rule, "Choose a text channel first", Who::Owner,
       [](Entry& e) { e.channel_id = kVoice; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Entry e = entry(c.body, c.who, c.before_signing);
    // Applied to the finished entry, so the signature no longer matches what it covers, or is
    // itself altered.
    if (c.after_signing) c.after_signing(e);
    const std::string v = validated(e);
    EXPECT_EQ(v, c.validated);
    // An explicit expectation wins. Otherwise a text starting with "0x" means validation passed
    // and authorization should say "ok"; any other text is an error that authorization should
    // repeat. The row "message of 4001", for example, expects the text rule from both.
    const std::string expected = c.authorized ? c.authorized : v.rfind("0x", 0) == 0 ? "ok" : v;
    EXPECT_EQ(authorized(e), expected);
  }
}

TEST_F(EntryTest, AuthorizationChecksTheChannelItIsGiven) {
  // A caller that looked up the wrong record must not lend that channel's permissions.
  Entry e = entry(message("hi"), Who::Member, [](Entry& x) { x.channel_id = 99; });
  // The entry names channel 99 but the record handed over is the text channel's. authorize_entry
  // has to compare the two numbers itself; that the member may write in the given channel must not
  // count.
  EXPECT_EQ(authorize_entry(e, policy_, channel(kText), clock_).error().message, "Unknown channel");
  EXPECT_EQ(authorize_entry(e, policy_, nullptr, clock_).error().message, "Unknown channel");

  // The permission test reads the injected clock: once the time-out is over, the member may
  // write again.
  const Entry later = entry(message("back"), Who::TimedOut,
                            [](Entry& x) { x.time = kNow + 60'000; });
  // The entry is dated 60 seconds ahead, inside the two-minute allowance, so its time passes and
  // the refusal is due to the time-out alone.
  EXPECT_EQ(authorized(later), "You don\u2019t have permission in this channel");
  // Set to exactly timeout_until: the time-out no longer applies at that millisecond. The entry is
  // the same as before, so permission depends on the time of checking, not of writing.
  clock_.set_now_ms(kNow + 60'000);
  EXPECT_EQ(authorized(later), "ok");
}

TEST_F(EntryTest, EntriesInChannelUnique) {
  // Two texts give two signatures and so two identifiers, although time and nonce are equal.
  const Entry a = entry(message("a"));
  const Entry b = entry(message("b"));
  const Entry elsewhere = entry(message("c"), Who::Member, [](Entry& e) { e.channel_id = kVoice; });
  const Entry other_server = entry(message("d"), Who::Member, [](Entry& e) { e.server_id = 1; });

  std::set<Id16> seen;
  // An empty page is accepted and leaves the set empty, as the comparison after the next call
  // confirms.
  EXPECT_TRUE(entries_in_channel_unique({}, kServer, kText, seen));
  EXPECT_TRUE(entries_in_channel_unique(std::vector<Entry>{a, b}, kServer, kText, seen));
  EXPECT_EQ(seen, (std::set<Id16>{Entry::id(a), Entry::id(b)}));
  // Identifiers met on an earlier page count as seen.
  EXPECT_FALSE(entries_in_channel_unique(std::vector<Entry>{a}, kServer, kText, seen));

  struct Case {
    const char* name;
    std::vector<Entry> page;
  };
  // Each page opens with a good entry, so the refusal has to come from the second one.
  const Case refused[] = {
      {"same signature twice", {a, a}},
      {"other channel", {a, elsewhere}},
      {"other server", {a, other_server}},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.name);
    std::set<Id16> fresh;
    EXPECT_FALSE(entries_in_channel_unique(c.page, kServer, kText, fresh));
    // A refused page is not rolled back: the identifiers met before the fault stay in the set. A
    // caller that goes on with the same set would then see the first entry as a duplicate.
    EXPECT_EQ(fresh, std::set<Id16>{Entry::id(a)});  // the walk stopped at the second entry
  }
}

TEST(Reactions, TableAndLabels) {
  // Entries store the index and not the symbol, so the order of this table is part of the format;
  // moving a symbol would change what signed reactions show. Index 11 is the highest that
  // validation accepts.
  EXPECT_EQ(REACTIONS[0], "\xF0\x9F\x91\x8D");
  EXPECT_EQ(REACTIONS[1], "\xE2\x9D\xA4");  // no variation selector
  EXPECT_EQ(REACTIONS[11], "\xF0\x9F\x9A\x80");
  EXPECT_EQ(rsvp_label(RsvpAnswer::Going), "Going");
  EXPECT_EQ(rsvp_label(RsvpAnswer::Maybe), "Maybe");
  // The apostrophe is the typographic one, written as its three UTF-8 bytes. The escape \x99 ends
  // before the t, because t is not a hex digit.
  EXPECT_EQ(rsvp_label(RsvpAnswer::CantGo), "Can\xE2\x80\x99t go");
}

}  // namespace
}  // namespace qv
