// The bodies of what a device posts to the mailbox service (MailRequest) and of the service's
// answers (MailResponse).
//
// Both are an index (one byte when written, a u32 varint when read) followed by the kind's
// fields in declared order. The keys and tokens they carry are derived by the mailbox client,
// which also checks each reply against the request it answers; here are only the layouts.
//
// A reply is outside input twice over: it comes from a service and through the network. It is
// read whole or not at all: read_whole_mail_reply refuses bytes after it.
//
// Thread-safety: value types and pure functions.
#pragma once

#include <cstdint>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "encoding/codec.h"
#include "platform/bytes.h"
#include "platform/result.h"

namespace qv {

struct MailRequest {
  // One channel's box: its mailbox seed and the verifier the service checks posts against.
  struct BoxKeys {
    Bytes32 mailbox_seed{};
    Bytes32 verifier{};
    friend bool operator==(const BoxKeys&, const BoxKeys&) = default;
  };
  // Sets up or updates the server's boxes, one pair per channel record with a credential.
  struct Manage {
    std::vector<BoxKeys> boxes;
    Bytes32 token{};  // authorises the change for the server
    std::uint64_t counter = 0;
    friend bool operator==(const Manage&, const Manage&) = default;
  };
  struct PostCopy {
    Bytes32 box_id{};
    Bytes envelope;
    friend bool operator==(const PostCopy&, const PostCopy&) = default;
  };
  struct BoxCursor {
    Bytes32 access_key{};
    std::int64_t cursor = 0;  // the last position read from that box
    friend bool operator==(const BoxCursor&, const BoxCursor&) = default;
  };
  struct FetchPage {
    std::vector<BoxCursor> boxes;
    friend bool operator==(const FetchPage&, const FetchPage&) = default;
  };
  // A sealed introduction for a device's signal box.
  struct PostSignal {
    Bytes32 destination{};
    Bytes signal;
    friend bool operator==(const PostSignal&, const PostSignal&) = default;
  };
  struct FetchSignals {
    Bytes32 destination{};
    std::int64_t cursor = 0;
    friend bool operator==(const FetchSignals&, const FetchSignals&) = default;
  };

  // The kinds in the order of their index (0 to 4).
  using Value = std::variant<Manage, PostCopy, FetchPage, PostSignal, FetchSignals>;
  static constexpr std::uint32_t kKindCount = std::variant_size_v<Value>;

  Value value;

  // Not "= default": that would be judged before the kinds' member initialisers are known.
  MailRequest() : value(Manage{}) {}
  template <class T>
    requires std::is_constructible_v<Value, T&&>
  MailRequest(T&& kind) : value(std::forward<T>(kind)) {}  // NOLINT: implicit on purpose

  std::uint32_t index() const { return static_cast<std::uint32_t>(value.index()); }
  template <class T>
  const T* as() const {
    return std::get_if<T>(&value);
  }

  friend bool operator==(const MailRequest&, const MailRequest&) = default;
};

struct MailResponse {
  // The request was carried out (answers Manage, PostCopy and PostSignal).
  struct Ok {
    friend bool operator==(const Ok&, const Ok&) = default;
  };
  struct PageEnvelope {
    std::uint16_t box_index = 0;  // the box's position in the request's list
    std::int64_t position = 0;    // the envelope's position in its box
    Bytes envelope;
    friend bool operator==(const PageEnvelope&, const PageEnvelope&) = default;
  };
  // The answer to FetchPage.
  struct Page {
    std::vector<PageEnvelope> envelopes;
    std::vector<std::uint16_t> indexes;  // positions in the request's list of boxes
    std::uint16_t period = 0;
    std::uint64_t stamp = 0;
    friend bool operator==(const Page&, const Page&) = default;
  };
  // The service's three refusals.
  struct AccessChanged {
    friend bool operator==(const AccessChanged&, const AccessChanged&) = default;
  };
  struct Full {
    friend bool operator==(const Full&, const Full&) = default;
  };
  struct Rejected {
    friend bool operator==(const Rejected&, const Rejected&) = default;
  };
  struct Signal {
    std::int64_t position = 0;
    Bytes signal;  // a sealed introduction
    friend bool operator==(const Signal&, const Signal&) = default;
  };
  // The answer to FetchSignals.
  struct Signals {
    std::vector<Signal> signals;
    friend bool operator==(const Signals&, const Signals&) = default;
  };

  // The kinds in the order of their index (0 to 5).
  using Value = std::variant<Ok, Page, AccessChanged, Full, Rejected, Signals>;
  static constexpr std::uint32_t kKindCount = std::variant_size_v<Value>;

  Value value;

  MailResponse() = default;
  template <class T>
    requires std::is_constructible_v<Value, T&&>
  MailResponse(T&& kind) : value(std::forward<T>(kind)) {}  // NOLINT: implicit on purpose

  std::uint32_t index() const { return static_cast<std::uint32_t>(value.index()); }
  template <class T>
  const T* as() const {
    return std::get_if<T>(&value);
  }

  friend bool operator==(const MailResponse&, const MailResponse&) = default;
};

// What the client reports for a reply followed by more bytes.
inline constexpr std::string_view kExtraMailReplyData = "Extra data in mailbox response";

void write_mail_request(RecordWriter& w, const MailRequest& request);
DecodeResult<MailRequest> read_mail_request(RecordReader& r);

void write_mail_reply(RecordWriter& w, const MailResponse& reply);
// The reply at the front of `bytes` and the unread rest.
DecodeResult<Taken<MailResponse>> read_mail_reply(ByteSpan bytes);
// The reply that is all of `bytes`: a decoding error, or kExtraMailReplyData when anything
// follows it.
Result<MailResponse> read_whole_mail_reply(ByteSpan bytes);

template <>
struct RecordCodec<MailRequest> {
  static void write(RecordWriter& w, const MailRequest& v) { write_mail_request(w, v); }
  static DecodeResult<MailRequest> read(RecordReader& r) { return read_mail_request(r); }
};

template <>
struct RecordCodec<MailResponse> {
  static void write(RecordWriter& w, const MailResponse& v) { write_mail_reply(w, v); }
  static DecodeResult<MailResponse> read(RecordReader& r);
};

}  // namespace qv
