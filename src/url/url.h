// Url and parse_url: absolute URLs read the way a web browser reads them.
//
// Addresses reach us from people (a mailbox address typed by a server owner, links inside chat
// messages), so they are read the way the browser the person would paste them into reads them:
// the same characters are ignored, the same IPv4 shorthands mean the same machine ("127.1" and
// "0x7f.1" are both 127.0.0.1), and serialize() gives back the form a browser would show. Only
// absolute URLs are read; there is no base to resolve a relative one against.
//
// Domain names are taken in ASCII only: a host with other characters (after percent-decoding)
// is refused rather than converted, and "xn--" labels are kept as written without checking their
// encoded form.
//
// Thread-safety: a Url is a plain value (const use from several threads is safe); parse_url keeps
// no state.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/bytes.h"
#include "platform/result.h"

namespace qv {

// A domain name of a special scheme: lower-case ASCII, never ending in a numeric label.
struct UrlDomain {
  std::string name;

  friend bool operator==(const UrlDomain&, const UrlDomain&) = default;
};

// 127.0.0.1 is 0x7F000001: the first byte of the address is the top byte of the number.
struct UrlIpv4 {
  std::uint32_t address = 0;

  friend bool operator==(const UrlIpv4&, const UrlIpv4&) = default;
};

// Network byte order: ::1 is fifteen zero bytes and a one.
struct UrlIpv6 {
  ByteArray<16> address{};

  friend bool operator==(const UrlIpv6&, const UrlIpv6&) = default;
};

// The host of a scheme we know nothing about, kept as written (percent-encoded where needed).
struct UrlOpaqueHost {
  std::string text;

  friend bool operator==(const UrlOpaqueHost&, const UrlOpaqueHost&) = default;
};

// "file:///x" and "foo://" have a host part with nothing in it.
struct UrlEmptyHost {
  friend bool operator==(const UrlEmptyHost&, const UrlEmptyHost&) = default;
};

using UrlHost = std::variant<UrlDomain, UrlIpv4, UrlIpv6, UrlOpaqueHost, UrlEmptyHost>;

// "example.org", "127.0.0.1", "[::1]", the opaque text, or "".
std::string serialize_host(const UrlHost& host);

class Url {
 public:
  // Lower case, without the ":".
  const std::string& scheme() const { return scheme_; }
  // http, https, ws, wss, ftp and file, whose addresses browsers read by their own rules.
  bool is_special() const;

  // Percent-encoded; empty when absent.
  const std::string& username() const { return username_; }
  const std::string& password() const { return password_; }

  // None for URLs without an authority part, such as "mailto:x".
  const std::optional<UrlHost>& host() const { return host_; }

  // None when no port was written or the written one is the scheme's default.
  std::optional<std::uint16_t> port() const { return port_; }

  // The path as serialized: "/a/b" for a hierarchical path, the text after the scheme for an
  // opaque one ("x" in "mailto:x").
  std::string path() const;
  bool has_opaque_path() const { return opaque_path_.has_value(); }

  // Without the leading "?" or "#". None when absent; "" for a bare "?" or "#".
  const std::optional<std::string>& query() const { return query_; }
  const std::optional<std::string>& fragment() const { return fragment_; }

  // The canonical text; parsing it again gives the same Url.
  std::string serialize() const;

 private:
  friend class UrlParser;
  Url() = default;  // only parse_url makes one, so every Url is a parsed one

  std::string scheme_;
  std::string username_;
  std::string password_;
  std::optional<UrlHost> host_;
  std::optional<std::uint16_t> port_;
  std::vector<std::string> path_segments_;  // hierarchical paths only
  std::optional<std::string> opaque_path_;
  std::optional<std::string> query_;
  std::optional<std::string> fragment_;
};

// Reads an absolute URL. The error is a short lower-case phrase such as "empty host",
// "invalid port number" or "relative URL without a base".
Result<Url> parse_url(std::string_view text);

}  // namespace qv
