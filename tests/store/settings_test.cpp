/*
 * Drives the settings table through its typed readers and writers and through raw SQL, so that the
 * encoded bytes are checked as well as the values. Values written by set_setting are read back
 * after the store is closed and opened again, while put_raw plants bytes directly to see which
 * reads fail and with what error. A read gives a result holding an optional: an error for bytes
 * that do not decode, an empty optional for a key with no row, otherwise the value. The later
 * tests hold get_secret_setting and device_key to the same rows.
 */
#include "store/settings.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "model/profile.h"
#include "model/setting_values.h"
#include "model/socket_address.h"
#include "model/video_quality.h"
#include "store/store.h"
#include "store_test_support.h"
#include "support/hex.h"
#include "support/temp_dir.h"
#include "support/seeded_random.h"

namespace qv {
namespace {

using test::hex;
using test::joined_rows;

// Keeps one open store over a temporary folder. store_ is an optional so that reopen() can close
// the store in the middle of a test while the folder and its files stay.
class SettingsTest : public ::testing::Test {
 protected:
  Store& store() { return *store_; }

  // Closes the store before opening the folder again: a profile admits one store at a time, so an
  // open made while the old one lived would be refused. On the first call, from SetUp, there is
  // nothing to close, and a failed assertion there keeps the test body from running.
  void reopen() {
    store_.reset();
    auto opened = Store::open(dir_.path());
    ASSERT_TRUE(opened) << opened.error().message;
    store_.emplace(std::move(*opened));
  }

  // Stores bytes as they are, past every typed writer.
  void put_raw(std::string_view key, const Bytes& value) {
    // k is the primary key, so REPLACE drops the row already there and a test can plant one value
    // after another under the same key.
    auto replace = store().database().prepare("REPLACE INTO settings(k,v) VALUES(?,?)");
    ASSERT_TRUE(replace);
    ASSERT_TRUE(replace->bind_text(1, key));
    ASSERT_TRUE(replace->bind_blob(2, value));
    ASSERT_TRUE(replace->execute());
  }

  // Gives the stored blob as lowercase hex, the form to_hex returns, so the two compare directly.
  // The key is pasted into the statement and must hold no single quote.
  std::string raw(std::string_view key) {
    return joined_rows(store().database(),
                       "SELECT lower(hex(v)) FROM settings WHERE k='" + std::string(key) + "'");
  }

  void SetUp() override { reopen(); }

  // Declared before store_ and so destroyed after it: the database files are closed by the time
  // the folder object goes.
  test::TempDir dir_;
  std::optional<Store> store_;
};

TEST_F(SettingsTest, AbsentKeysReplacementAndDeletion) {
  // A key with no row is a successful read with nothing in it, not an error. Deleting such a key
  // succeeds too.
  EXPECT_EQ(store().get_setting<bool>(setting_key::kAway), test::absent<bool>());
  EXPECT_TRUE(store().delete_setting(setting_key::approve(42)));

  ASSERT_TRUE(store().set_setting<std::uint16_t>(setting_key::kPort, 1));
  ASSERT_TRUE(store().set_setting<std::uint16_t>(setting_key::kPort, 50'000));
  EXPECT_EQ(store().get_setting<std::uint16_t>(setting_key::kPort),
            test::found<std::uint16_t>(50'000));
  // One row is left, holding the second value as a varint, low seven bits first. 50'000 is 3 *
  // 16384 + 6 * 128 + 80, so the bytes are 80 + 128 = D0, 6 + 128 = 86 and 03; the added 128 says
  // that another byte follows.
  EXPECT_EQ(joined_rows(store().database(), "SELECT k, hex(v) FROM settings"), "port D08603");

  ASSERT_TRUE(store().delete_setting(setting_key::kPort));
  EXPECT_EQ(store().get_setting<std::uint16_t>(setting_key::kPort), test::absent<std::uint16_t>());
  EXPECT_TRUE(store().delete_setting(setting_key::kPort));
}

// Each value type under its own key survives closing and reopening the profile unchanged.
TEST_F(SettingsTest, EveryValueTypeComesBackAfterReopening) {
  Bytes32 secret;
  secret.fill(0x5a);
  Bytes32 cursor_key;
  cursor_key.fill(0xab);
  const SocketAddress address = SocketAddress::v6(
      Ipv6Address{0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, 4433);
  const Profile profile{"Ada", 3, "Counting engines"};
  AudioSettings audio;
  audio.input_device = "USB microphone";
  audio.input_gain = 1.5f;
  audio.push_to_talk = true;
  PaneLayout layout;
  layout.text_channel = 7;
  layout.compact_pane = 4;
  WrappedOwnerKey owner_key;
  owner_key.nonce.fill(9);
  owner_key.sealed = hex("01 02 03");

  ASSERT_TRUE(store().set_setting(setting_key::kRtcSecret, secret));
  ASSERT_TRUE(store().set_setting(setting_key::kPublicAddress, address));
  ASSERT_TRUE(store().set_setting(setting_key::kUploadLimit, VideoQuality::Mobile));
  ASSERT_TRUE(store().set_setting(setting_key::kProfile, profile));
  ASSERT_TRUE(store().set_setting(setting_key::kAudio, audio));
  ASSERT_TRUE(store().set_setting(setting_key::layout(42), layout));
  ASSERT_TRUE(store().set_setting(setting_key::mail_owner(42), owner_key));
  // False is the telling value here: it shows that a stored false stays distinct from a key that
  // has no row.
  ASSERT_TRUE(store().set_setting(setting_key::kAdaptiveVideo, false));
  // The largest value of each width. UINT64_MAX takes ten varint bytes, since nine carry only 63
  // bits.
  ASSERT_TRUE(store().set_setting<std::uint16_t>(setting_key::kPort, 65'535));
  ASSERT_TRUE(store().set_setting<std::uint64_t>(setting_key::kActive, UINT64_MAX));
  ASSERT_TRUE(store().set_setting<std::uint64_t>(setting_key::cursor(cursor_key), 12));
  reopen();

  EXPECT_EQ(store().get_setting<Bytes32>(setting_key::kRtcSecret), test::found(secret));
  EXPECT_EQ(store().get_setting<SocketAddress>(setting_key::kPublicAddress), test::found(address));
  EXPECT_EQ(store().get_setting<VideoQuality>(setting_key::kUploadLimit),
            test::found(VideoQuality::Mobile));
  EXPECT_EQ(store().get_setting<Profile>(setting_key::kProfile), test::found(profile));
  EXPECT_EQ(store().get_setting<AudioSettings>(setting_key::kAudio), test::found(audio));
  // Keys that came from a builder for the write are spelled out for the read. A builder that
  // changed its text would fail here instead of losing sight of rows in existing profiles. The
  // cursor key ends in its 32 bytes as hex digits.
  EXPECT_EQ(store().get_setting<PaneLayout>("layout-42"), test::found(layout));
  EXPECT_EQ(store().get_setting<WrappedOwnerKey>("mail-owner-42"), test::found(owner_key));
  EXPECT_EQ(store().get_setting<bool>(setting_key::kAdaptiveVideo), test::found(false));
  EXPECT_EQ(store().get_setting<std::uint16_t>(setting_key::kPort),
            test::found<std::uint16_t>(65'535));
  EXPECT_EQ(store().get_setting<std::uint64_t>(setting_key::kActive), test::found(UINT64_MAX));
  EXPECT_EQ(store().get_setting<std::uint64_t>(
                "cursor-abababababababababababababababababababababababababababababababab"),
            test::found<std::uint64_t>(12));
}

// Keeps the outcome of a typed read and drops the value, so that reads of different types fit the
// one function pointer type in the table of cases.
template <class T>
Status read_as(Store& store, std::string_view key) {
  QV_CHECK(store.get_setting<T>(key));
  return ok();
}

// Has the shape of read_as, but the key goes unused because device_key chooses its row itself. A
// case with this reader therefore has to store under "identity".
Status read_device_key(Store& store, std::string_view) {
  SeededRandom random(Bytes32{});
  QV_CHECK(store.device_key(random));
  return ok();
}

TEST_F(SettingsTest, StoredBytesThatDoNotDecode) {
  const Error kEnd = DecodeError{DecodeErrorKind::UnexpectedEnd};
  const Error kBool = DecodeError{DecodeErrorKind::BadBool};
  const Error kVarint = DecodeError{DecodeErrorKind::BadVarint};
  const Error kCustom = DecodeError{DecodeErrorKind::Custom};
  struct Case {
    const char* what;
    std::string_view key;
    const char* stored;
    Status (*read)(Store&, std::string_view);
    std::optional<Error> error;  // none: the read succeeds
  };
  // Quality 2 is accepted and 3 refused. The port bytes 80 80 04 carry 4 * 16384 = 65'536, one
  // more than sixteen bits hold, so the varint is complete but too large for its type. Bytes after
  // a complete value are ignored, as 01 05 shows for bool, while a value that runs out early is
  // UnexpectedEnd.
  const Case cases[] = {
      {"bool with bytes after it", "away", "01 05", read_as<bool>, std::nullopt},
      {"bool 2", "away", "02", read_as<bool>, kBool},
      {"empty bool", "away", "", read_as<bool>, kEnd},
      {"quality 2", "quality", "02", read_as<VideoQuality>, std::nullopt},
      {"quality 3", "quality", "03", read_as<VideoQuality>, kCustom},
      {"port above 65535", "port", "80 80 04", read_as<std::uint16_t>, kVarint},
      {"u64 varint of 11 bytes", "active", "80 80 80 80 80 80 80 80 80 80 00",
       read_as<std::uint64_t>, kVarint},
      {"secret of 31 bytes", "rtc-secret-v1",
       "00000000000000000000000000000000000000000000000000000000000000", read_as<Bytes32>, kEnd},
      {"identity of 31 bytes", "identity",
       "00000000000000000000000000000000000000000000000000000000000000", read_device_key, kEnd},
      {"address variant 2", "public_address", "02 7F 00 00 01 01", read_as<SocketAddress>, kCustom},
      {"member key that is no point", "audio",
       "00 00 00 00 80 3F 00 00 80 3F 01"
       "0200000000000000000000000000000000000000000000000000000000000000 00 00 00 3F 00",
       read_as<AudioSettings>, kCustom},
      {"profile cut short", "profile", "03 41 64", read_as<Profile>, kEnd},
  };
  // Several cases share a key, and put_raw replaces the row, so each read sees only its own bytes.
  // The row check at the end matters most for the identity: a device_key that answered a short
  // seed by making a new one would overwrite the old bytes.
  for (const Case& c : cases) {
    const Bytes stored = hex(c.stored);
    put_raw(c.key, stored);
    const Status result = c.read(store(), c.key);
    if (c.error) {
      EXPECT_EQ(result, tl::unexpected(*c.error)) << c.what;
    } else {
      EXPECT_TRUE(result) << c.what << ": " << result.error().message;
    }
    // A failed read leaves the row as it was.
    EXPECT_EQ(raw(c.key), to_hex(stored)) << c.what;
  }

  // What the two successful reads gave.
  put_raw("away", hex("01 05"));
  // The loop saw only that this read succeeds, since read_as drops the value.
  EXPECT_EQ(store().get_setting<bool>("away"), test::found(true));
  put_raw("quality", hex("02"));
  EXPECT_EQ(store().get_setting<VideoQuality>("quality"), test::found(VideoQuality::Saver));
}

TEST_F(SettingsTest, ValueOfAnotherStorageClassIsAColumnTypeError) {
  // A column declared BLOB converts nothing in SQLite, so 'yes' stays text. put_raw could not make
  // this row, as it binds a blob. The storage class is checked before any decoding, hence a
  // message about the column and not a DecodeError.
  ASSERT_TRUE(store().database().execute_script("INSERT INTO settings VALUES('away', 'yes')"));
  auto value = store().get_setting<bool>("away");
  ASSERT_FALSE(value);
  EXPECT_EQ(value.error().message, "Column \"v\" holds text where a blob was expected");
}

// The secret reader replaces get_setting<Bytes32> for keys and seeds, so on every stored value
// it must give what that decoder gives: the same bytes, nothing, or the same error.
TEST_F(SettingsTest, SecretSettingsReadAsTheirArraysDo) {
  const std::string secret = "000819304d06603ce44daf5fc05ed62e689b1ee62bc7f7831c7e8cec6557a7c0";
  struct Case {
    const char* what;
    std::optional<std::string> stored;  // none: the key is absent
  };
  // substr(2) drops two hex digits, which is one byte, and so leaves 31.
  const Case cases[] = {
      {"absent", std::nullopt},
      {"exactly 32 bytes", secret},
      {"32 bytes and more after them", secret + "ff"},
      {"31 bytes", secret.substr(2)},
      {"empty", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Clears what the previous case stored, so the absent case needs no particular place in the
    // table.
    ASSERT_TRUE(store().delete_setting(setting_key::kRtcSecret));
    if (c.stored) put_raw(setting_key::kRtcSecret, hex(*c.stored));
    const auto decoded = store().get_setting<Bytes32>(setting_key::kRtcSecret);
    const auto read = store().get_secret_setting<32>(setting_key::kRtcSecret);
    // The comparison goes down one level at a time: whether the read failed, whether the key was
    // there, whether the bytes are equal. The continue and the inner if keep an error or an empty
    // optional from being dereferenced.
    ASSERT_EQ(read.has_value(), decoded.has_value());
    if (!read) {
      EXPECT_EQ(read.error(), decoded.error());
      continue;
    }
    ASSERT_EQ(read->has_value(), decoded->has_value());
    if (*read) {
      EXPECT_EQ((*read)->array(), **decoded);
    }
  }
  // The loop proves only that the two readers agree, and a mistake common to both would pass it.
  // This read is compared with known bytes.
  put_raw(setting_key::kRtcSecret, hex(secret));
  const auto read = store().get_secret_setting<32>(setting_key::kRtcSecret);
  ASSERT_TRUE(read && *read);
  EXPECT_EQ(to_hex((*read)->array()), secret);
}

TEST_F(SettingsTest, DeviceKeyIsMadeOnceAndKeptAcrossReopening) {
  // Opening a store makes no key; the first device_key call does.
  EXPECT_EQ(store().get_setting<Bytes32>(setting_key::kIdentity), test::absent<Bytes32>());
  Bytes32 seed_a;
  seed_a.fill(1);
  SeededRandom random_a(seed_a);
  auto first = store().device_key(random_a);
  ASSERT_TRUE(first) << first.error().message;
  // The seed is what is stored, as 32 raw bytes.
  EXPECT_EQ(raw(setting_key::kIdentity), to_hex(first->seed().array()));

  reopen();
  // A different random source shows the key is read back, not made again.
  Bytes32 seed_b;
  seed_b.fill(2);
  SeededRandom random_b(seed_b);
  auto again = store().device_key(random_b);
  ASSERT_TRUE(again) << again.error().message;
  // The public key follows from the seed, so a key newly made from random_b would differ here.
  EXPECT_EQ(again->public_key(), first->public_key());
}

}  // namespace
}  // namespace qv
