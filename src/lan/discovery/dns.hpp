#pragma once
// DNS messages as multicast DNS uses them (RFC 1035 wire format with the mDNS bits of RFC 6762):
// names as label lists, the record types a DNS-SD service needs, compression on output, and a
// decoder that refuses anything malformed instead of guessing.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "shell/result.hpp"

namespace lan::discovery::dns {

using Name = std::vector<std::string>;  // labels, without the empty root label

enum Type : std::uint16_t { A = 1, PTR = 12, TXT = 16, AAAA = 28, SRV = 33, NSEC = 47, ANY = 255 };
constexpr std::uint16_t kClassIn = 1;
constexpr std::uint16_t kClassAny = 255;
constexpr std::uint16_t kResponseFlags = 0x8400;  // QR and AA

// "a.b.local." or "a.b.local" split at the dots; no escapes (service types and host names).
Name parse_name(std::string_view dotted);
// Labels joined by dots with a final dot; a dot or backslash inside a label is escaped.
std::string name_text(const Name& name);
bool same_name(const Name& a, const Name& b);  // ASCII letters compared without case
bool ends_with(const Name& name, const Name& suffix);

struct Question {
  Name name;
  std::uint16_t type = ANY;
  std::uint16_t qclass = kClassIn;
  bool unicast_response = false;  // the QU bit
};

struct Record {
  Name name;
  std::uint16_t type = 0;
  std::uint16_t rclass = kClassIn;
  bool cache_flush = false;
  std::uint32_t ttl = 0;
  // The data, by type: A uses `ipv4`; PTR uses `target`; SRV uses priority, weight, port and
  // `target`; TXT uses `txt` (each a character string); every other type keeps `raw`.
  std::uint32_t ipv4 = 0;  // host order
  Name target;
  std::uint16_t priority = 0, weight = 0, port = 0;
  std::vector<std::string> txt;
  std::string raw;
};

struct Message {
  std::uint16_t id = 0;
  std::uint16_t flags = 0;
  std::vector<Question> questions;
  std::vector<Record> answers;
  std::vector<Record> authorities;
  std::vector<Record> additionals;
  bool is_response() const { return (flags & 0x8000) != 0; }
};

// The record's data uncompressed with names in their canonical (lower-case) form: what the
// probe tie-break compares, and how two records are told equal.
std::string canonical_rdata(const Record& r);
bool same_record(const Record& a, const Record& b);  // name, type, class and data

std::string encode(const Message& m);
shell::Result<Message> decode(std::string_view bytes);

}  // namespace lan::discovery::dns
