// The dialogs' rules without a toolkit: names, passphrases, colours, fingerprints, the key
// channel between the derivation thread and the dialog, and where the card field paints.
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "crypto/random.h"
#include "ui/dialogs/add_server_dialog.h"
#include "ui/dialogs/card_text_field.h"
#include "ui/dialogs/key_channel.h"
#include "ui/dialogs/key_form.h"
#include "ui/dialogs/secret_text.h"
#include "ui/dialogs/server_list_dialog.h"
#include "ui/dialogs/trim.h"

namespace qv {
namespace {

TEST(DialogRulesTest, ServerNamesAreTestedTrimmed) {
  // Trimming comes before counting: 48 letters inside blanks make 50 characters and still pass,
  // while 49 bare letters fail. The no-break and ideographic spaces are trimmed too, so that name
  // ends up empty.
  const std::pair<std::string, bool> cases[] = {
      {"Weekend crew", true},        {"  Weekend crew ", true},   {"", false},
      {"      ", false},             {std::string(48, 'a'), true}, {std::string(49, 'a'), false},
      {" " + std::string(48, 'a') + " ", true}, {"\u00A0\u3000", false},
  };
  for (const auto& [name, ok] : cases) {
    const Status checked = check_server_name(name);
    EXPECT_EQ(checked.has_value(), ok) << '"' << name << '"';
    if (!checked) {
      EXPECT_EQ(checked.error().message, "Choose a name for this server");
    }
  }
}

TEST(DialogRulesTest, PassphrasesMatchByteForByteAndCountCharactersBetweenTheBlanks) {
  const std::string fifteen(15, 'p');
  const std::string sixteen(16, 'p');
  // Each of these letters takes two bytes in UTF-8, so 15 of them are 30 bytes. A check that
  // counted bytes would wrongly accept them.
  const std::string accents = "\u00E9\u00E9\u00E9\u00E9\u00E9\u00E9\u00E9\u00E9"
                              "\u00E9\u00E9\u00E9\u00E9\u00E9\u00E9\u00E9";  // 15 characters
  struct Case {
    std::string passphrase, repeated;
    const char* error;  // nullptr: accepted
  };
  // Blanks at the ends don't count towards the 16 but do take part in the comparison, so a repeat
  // with one extra blank is a mismatch. The fifteen-letter pair that also differs shows that a
  // mismatch is reported before a short length.
  const Case cases[] = {
      {sixteen, sixteen, nullptr},
      {sixteen + " ", sixteen + " ", nullptr},
      {"  " + fifteen + "   ", "  " + fifteen + "   ", "Enter at least 16 characters"},
      {accents, accents, "Enter at least 16 characters"},
      {accents + "\u00E9", accents + "\u00E9", nullptr},
      {sixteen, sixteen + " ", "The passphrases do not match"},
      {fifteen, fifteen + "x", "The passphrases do not match"},
      {"", "", "Enter at least 16 characters"},
  };
  for (const Case& c : cases) {
    const Status checked = check_new_passphrase(c.passphrase, c.repeated);
    if (c.error == nullptr) {
      EXPECT_TRUE(checked) << '"' << c.passphrase << '"';
    } else {
      ASSERT_FALSE(checked) << '"' << c.passphrase << '"';
      EXPECT_EQ(checked.error().message, c.error);
    }
  }
}

TEST(DialogRulesTest, ColoursCycleAndFingerprintsGroupInFours) {
  // The colours run from 1 to 6: holding 0 servers gives 1, 5 gives 6, and 6 starts again at 1.
  for (std::size_t held = 0; held < 13; ++held) {
    EXPECT_EQ(next_server_colour(held), held % 6 + 1) << held;
  }
  // Index 7 is one past the highest that next_server_colour returns, and it must still give a
  // usable colour, the one of index 0.
  EXPECT_EQ(packed_rgba(server_glyph_colour(7)), packed_rgba(server_glyph_colour(0)));
  EXPECT_NE(packed_rgba(server_glyph_colour(1)), packed_rgba(server_glyph_colour(0)));
  EXPECT_EQ(grouped_fingerprint("ABCD1234EF56"), "ABCD  1234  EF56");
  EXPECT_EQ(trim_white_space("\u3000 a b\t\n"), "a b");
  // The byte 0xff never occurs in valid UTF-8. Trimming must keep it and still remove the blanks
  // on both sides.
  EXPECT_EQ(trim_white_space(" \xff "), "\xff");
}

TEST(DialogRulesTest, InvitationTexts) {
  Invite invite;
  // Bytes 0 to 4 become 00, 11, 22, 33 and 44 in hexadecimal, the ten digits expected below. From
  // i = 16 the product exceeds 255 and the cast keeps its low byte.
  for (std::size_t i = 0; i < 32; ++i) invite.owner.bytes[i] = static_cast<std::uint8_t>(i * 17);
  EXPECT_EQ(invitation_owner_text(invite), "Owner device   \u00B7   0011223344");
  const auto expiry = invitation_expiry_text(1'700'000'000'000);
  ASSERT_TRUE(expiry);
  // This moment falls on the 14th or the 15th depending on the time zone, so the comparison stops
  // after the first digit of the day.
  EXPECT_TRUE(expiry->starts_with("Expires Nov 1")) << *expiry;
}

TEST(DialogRulesTest, TheCardPaintsOnlyWithRoomAndTurnsVioletWhileFocused) {
  struct Case {
    float width, height;
    bool focused;
    CardPaint paint;
  };
  // Focus adds its outline to the fill and the plain outline. A width or height of zero or less
  // paints nothing, even with focus.
  const Case cases[] = {
      {300, 41, false, {true, true, false}}, {300, 41, true, {true, true, true}},
      {0, 41, true, {false, false, false}},  {-4, 41, false, {false, false, false}},
      {300, 0, true, {false, false, false}},
  };
  for (const Case& c : cases) {
    const CardPaint paint = card_paint(c.width, c.height, c.focused);
    EXPECT_EQ(paint.fill, c.paint.fill) << c.width << "x" << c.height;
    EXPECT_EQ(paint.outline, c.paint.outline) << c.width << "x" << c.height;
    EXPECT_EQ(paint.focused_outline, c.paint.focused_outline) << c.width << "x" << c.height;
  }
}

TEST(KeyChannelTest, OneResultCrossesAndAGoneEndIsNoticed) {
  {  // Sent, then received once.
    KeyChannel channel = make_key_channel();
    // The outer optional tells whether anything arrived, the inner Result whether it holds a key
    // or an error.
    std::optional<Result<OwnerKey>> out;
    EXPECT_EQ(channel.receiver.try_receive(out), KeyPoll::Waiting);
    // The thread owns the sender, and join waits for its end. The next poll must therefore still
    // deliver the result although the sender has gone, and only the poll after that reports
    // SenderGone.
    std::thread([sender = std::move(channel.sender)]() mutable {
      EXPECT_TRUE(sender.send(new_random_owner_key(system_random())));
    }).join();
    EXPECT_EQ(channel.receiver.try_receive(out), KeyPoll::Ready);
    ASSERT_TRUE(out && *out);
    EXPECT_EQ(channel.receiver.try_receive(out), KeyPoll::SenderGone);
  }
  {  // The sender ends without a result.
    // The inner block's local takes over the sender and is destroyed at its brace. The moved-from
    // sender left in channel must not count as a live end.
    KeyChannel channel = make_key_channel();
    { KeySender gone = std::move(channel.sender); }
    std::optional<Result<OwnerKey>> out;
    EXPECT_EQ(channel.receiver.try_receive(out), KeyPoll::SenderGone);
  }
  {  // The receiver went first: the send is refused.
    KeyChannel channel = make_key_channel();
    { KeyReceiver gone = std::move(channel.receiver); }
    EXPECT_FALSE(channel.sender.send(new_random_owner_key(system_random())));
  }
}

TEST(SecretTextTest, ClearingAndTakingLeaveNoBytesBehind) {
  SecretText text;
  text.text() = "correct horse battery staple";
  const char* storage = text.text().data();
  const std::size_t capacity = text.text().capacity();
  // Text that fits the reserve never makes the string reallocate, which would leave an unwiped
  // copy in the freed memory.
  EXPECT_GE(capacity, kSecretTextReserve);
  text.clear();
  EXPECT_TRUE(text.empty());
  // The same allocation, every byte of it zero.
  ASSERT_EQ(text.text().data(), storage);
  // The loop runs to the capacity rather than the length, so it also covers the bytes behind the
  // 28 characters.
  for (std::size_t i = 0; i < capacity; ++i) ASSERT_EQ(storage[i], 0) << i;

  text.text() = "another secret";
  // Taking hands the text to the caller, who must then wipe it, and leaves the holder empty with
  // its full reserve for the next entry.
  std::string taken = text.take();
  EXPECT_EQ(taken, "another secret");
  EXPECT_TRUE(text.empty());
  EXPECT_GE(text.text().capacity(), kSecretTextReserve);
  wipe_string(taken);
  EXPECT_TRUE(taken.empty());
}

}  // namespace
}  // namespace qv
