// Introduction: a signed message from one device to another that are not connected, carried
// sealed through the mailbox's signal boxes. It sets up connections (requests, browser offers
// and answers), carries a membership request and the owner's answer in fragments, and carries
// a member's management request to the owner and the owner's result.
//
// The sender signs fields 1 to 7 under kLabelIntroduction with its device key; the receiver
// verifies with the sender key of the introduction it opened, and keeps Introduction::id to
// refuse the same introduction twice. Whether the sender, recipient, time and ticket fit the
// attempt, and whether a kind is expected at all, is the node's to decide: decoding takes any
// values of the right form (a server of 0, an all-zero ticket, a fragment count of 0).
//
// Layout: server, attempt (u64 varints), sender, recipient (32-byte keys, checked to be curve
// points when read), time (u64 varint, Unix ms), ticket (32 raw bytes), body (index, then its
// fields); the signed form adds the 64 signature bytes.
//
// Thread-safety: value types and pure functions; a SigningKey is only read.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include "crypto/ed25519.h"
#include "crypto/public_key.h"
#include "encoding/codec.h"
#include "model/contact_card.h"
#include "model/policy_actions.h"
#include "platform/bytes.h"
#include "platform/result.h"

namespace qv {

struct SignedIntroduction;

struct IntroductionBody {
  // A device asks to be connected, with its hello.
  struct ConnectionRequest {
    ContactHello hello;
    friend bool operator==(const ConnectionRequest&, const ConnectionRequest&) = default;
  };
  // A caller's offer to open a browser connection.
  struct Offer {
    std::optional<ContactHello> hello;
    std::string offer;
    friend bool operator==(const Offer&, const Offer&) = default;
  };
  struct Answer {
    std::string answer;
    friend bool operator==(const Answer&, const Answer&) = default;
  };
  struct Declined {
    friend bool operator==(const Declined&, const Declined&) = default;
  };
  struct Value {
    std::uint64_t value = 0;
    friend bool operator==(const Value&, const Value&) = default;
  };
  struct MembershipRequest {
    ContactHello hello;
    std::uint64_t value = 0;
    friend bool operator==(const MembershipRequest&, const MembershipRequest&) = default;
  };
  // One slice of an encoded AdmissionReply (admission_reply.h). Any values decode; the node
  // takes a fragment only when count is 1 to 56, index is below count, and data holds 1 to
  // 18,432 bytes (exactly that many in every slice but the last).
  struct MembershipFragment {
    std::uint8_t index = 0;
    std::uint8_t count = 0;
    Bytes32 digest{};  // BLAKE3 of the whole encoded reply
    Bytes data;
    friend bool operator==(const MembershipFragment&, const MembershipFragment&) = default;
  };
  struct MembershipReceipt {
    friend bool operator==(const MembershipReceipt&, const MembershipReceipt&) = default;
  };
  struct MembershipChallenge {
    Bytes32 challenge{};
    friend bool operator==(const MembershipChallenge&, const MembershipChallenge&) = default;
  };
  struct MembershipProof {
    Bytes32 proof{};
    friend bool operator==(const MembershipProof&, const MembershipProof&) = default;
  };
  struct MembershipNotice {
    friend bool operator==(const MembershipNotice&, const MembershipNotice&) = default;
  };
  // A member asks the owner to carry out a change or make an invitation.
  struct ManagementRequest {
    std::uint64_t value = 0;
    OwnerRequest request;
    friend bool operator==(const ManagementRequest&, const ManagementRequest&) = default;
  };
  // The owner's answer to a ManagementRequest; its outcome is a sub-kind of its own (index 0 to
  // 3, in this order):
  //   Applied    the change is in the owner's policy; value is that policy's revision
  //   Reply      text: the invitation code for an invitation request, or the owner's sentence
  //              for a change it refused (a right missing, a ban, a limit)
  //   NotOwner   the answering device does not own the server (unknown there, or moved on)
  //   NotMember  the owner does not list the asking device among the server's members
  struct ActionResult {
    struct Applied {
      std::uint64_t value = 0;
      friend bool operator==(const Applied&, const Applied&) = default;
    };
    struct Reply {
      std::string text;
      friend bool operator==(const Reply&, const Reply&) = default;
    };
    struct NotOwner {
      friend bool operator==(const NotOwner&, const NotOwner&) = default;
    };
    struct NotMember {
      friend bool operator==(const NotMember&, const NotMember&) = default;
    };
    using Outcome = std::variant<Applied, Reply, NotOwner, NotMember>;
    static constexpr std::uint32_t kOutcomeCount = std::variant_size_v<Outcome>;

    Outcome result;
    friend bool operator==(const ActionResult&, const ActionResult&) = default;
  };

  // The kinds in the order of their index on the wire (0 to 12).
  using Kind = std::variant<ConnectionRequest, Offer, Answer, Declined, Value, MembershipRequest,
                            MembershipFragment, MembershipReceipt, MembershipChallenge,
                            MembershipProof, MembershipNotice, ManagementRequest, ActionResult>;
  static constexpr std::uint32_t kKindCount = std::variant_size_v<Kind>;

  Kind kind;

  IntroductionBody() = default;
  template <class T>
    requires std::is_constructible_v<Kind, T&&>
  IntroductionBody(T&& alternative) : kind(std::forward<T>(alternative)) {}  // NOLINT: implicit

  std::uint32_t index() const { return static_cast<std::uint32_t>(kind.index()); }
  template <class T>
  const T* as() const {
    return std::get_if<T>(&kind);
  }

  friend bool operator==(const IntroductionBody&, const IntroductionBody&) = default;
};

struct Introduction {
  std::uint64_t server = 0;   // never 0 when made by the node
  std::uint64_t attempt = 0;  // the connection attempt it belongs to
  PublicKey sender;
  PublicKey recipient;
  std::uint64_t time = 0;  // Unix ms when it was made
  Bytes32 ticket{};        // supplied by the node for the attempt; never all zero when made
  IntroductionBody body;

  // The signed byte string over fields 1 to 7 under `label` (always kLabelIntroduction).
  static Bytes signed_bytes(std::string_view label, const Introduction& introduction);

  // Signs fields 1 to 7 with `key`, which should be the sender's.
  static SignedIntroduction sign(std::string_view label, Introduction introduction,
                                 const SigningKey& key);

  // Strict check of the carried signature against `key`, which must be the introduction's own
  // sender: a signature by any other key is refused even when it is genuine, so a verified
  // introduction always names its signer as its sender.
  static Status verify(const SignedIntroduction& signed_introduction, std::string_view label,
                       const PublicKey& key);

  // The first 16 bytes of the BLAKE3 hash of the signature: the receiver's replay check.
  static Id16 id(const SignedIntroduction& signed_introduction);

  friend bool operator==(const Introduction&, const Introduction&) = default;
};

struct SignedIntroduction {
  Introduction introduction;
  Signature signature{};

  friend bool operator==(const SignedIntroduction&, const SignedIntroduction&) = default;
};

// Fields 1 to 7: what is signed.
void write_introduction(RecordWriter& w, const Introduction& introduction);
// Fields 1 to 8: the form that is sealed.
Bytes encode_introduction(const SignedIntroduction& signed_introduction);
DecodeResult<Introduction> read_introduction(RecordReader& r);
// The signature is not checked here.
DecodeResult<SignedIntroduction> read_signed_introduction(RecordReader& r);

template <>
struct RecordCodec<Introduction> {
  static void write(RecordWriter& w, const Introduction& v) { write_introduction(w, v); }
  static DecodeResult<Introduction> read(RecordReader& r) { return read_introduction(r); }
};

template <>
struct RecordCodec<SignedIntroduction> {
  static void write(RecordWriter& w, const SignedIntroduction& v) {
    write_introduction(w, v.introduction);
    w.write_signature(v.signature);
  }
  static DecodeResult<SignedIntroduction> read(RecordReader& r) {
    return read_signed_introduction(r);
  }
};

}  // namespace qv
