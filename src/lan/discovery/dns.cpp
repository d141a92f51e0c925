/*
 * Turns messages into DNS wire bytes and back, and compares names and records. `encode` sends a
 * whole message through one `Writer`, whose table of written names lets later records point back
 * to earlier ones. `decode` runs a `Reader` over the packet and stops at the first field that does
 * not fit, so a message is returned whole or not at all. `same_record` also goes through the
 * `Writer`: it compares the record data as uncompressed, lower-case bytes.
 */
#include "lan/discovery/dns.hpp"

#include <map>

namespace lan::discovery::dns {

namespace {

// Only ASCII letters change; the bytes of UTF-8 characters pass through, as DNS asks for case to
// be ignored in ASCII alone.
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out) c = lower(c);
  return out;
}

// Pointers hold offsets from the start of `out_`, so one writer must produce the whole message
// from its header on.
class Writer {
 public:
  void u8(std::uint8_t v) { out_.push_back(static_cast<char>(v)); }
  void u16(std::uint16_t v) {
    u8(static_cast<std::uint8_t>(v >> 8));
    u8(static_cast<std::uint8_t>(v));
  }
  void u32(std::uint32_t v) {
    u16(static_cast<std::uint16_t>(v >> 16));
    u16(static_cast<std::uint16_t>(v));
  }
  void bytes(std::string_view b) { out_.append(b); }
  // Each suffix already written is pointed to instead of written again.
  void name(const Name& n, bool compress = true) {
    for (std::size_t i = 0; i < n.size(); ++i) {
      std::string key;
      // The zero byte after each label keeps the boundaries in the key, so the labels "ab" and
      // "a", "b" differ. The key is lower-case, while the label itself is written as given.
      for (std::size_t j = i; j < n.size(); ++j) key += lower(n[j]) + '\0';
      if (compress) {
        auto it = seen_.find(key);
        if (it != seen_.end()) {
          // A pointer ends the name, so no root byte follows. Offset 12 becomes the bytes C0 0C.
          u16(static_cast<std::uint16_t>(0xC000 | it->second));
          return;
        }
        // A pointer has 14 bits for its offset, so names further into the message are not
        // remembered.
        if (out_.size() < 0x3FFF) seen_.emplace(key, out_.size());
      }
      // The top two bits of this byte mark pointers, so a label may have at most 63 bytes.
      u8(static_cast<std::uint8_t>(n[i].size()));
      bytes(n[i]);
    }
    u8(0);
  }
  std::size_t size() const { return out_.size(); }
  void patch_u16(std::size_t at, std::uint16_t v) {
    out_[at] = static_cast<char>(v >> 8);
    out_[at + 1] = static_cast<char>(v);
  }
  std::string take() { return std::move(out_); }

 private:
  std::string out_;
  std::map<std::string, std::size_t> seen_;
};

void write_rdata(Writer& w, const Record& r, bool compress) {
  switch (r.type) {
    case A:
      w.u32(r.ipv4);
      break;
    case PTR:
      w.name(r.target, compress);
      break;
    case SRV:
      w.u16(r.priority);
      w.u16(r.weight);
      w.u16(r.port);
      w.name(r.target, compress);
      break;
    case TXT:
      if (r.txt.empty()) w.u8(0);  // an empty TXT record still holds one empty string
      for (const auto& s : r.txt) {
        w.u8(static_cast<std::uint8_t>(s.size()));
        w.bytes(s);
      }
      break;
    default:
      w.bytes(r.raw);
  }
}

void write_record(Writer& w, const Record& r) {
  w.name(r.name);
  w.u16(r.type);
  // The mDNS cache-flush flag shares the field with the class: IN with the flag is 0x8001.
  w.u16(static_cast<std::uint16_t>(r.rclass | (r.cache_flush ? 0x8000 : 0)));
  w.u32(r.ttl);
  // Compression makes the data's length unknown beforehand, so zero holds the place and is patched
  // afterwards.
  const std::size_t len_at = w.size();
  w.u16(0);
  write_rdata(w, r, true);
  // The 2 takes off the length field itself: an address record has grown by 6 bytes here and gets
  // 4.
  w.patch_u16(len_at, static_cast<std::uint16_t>(w.size() - len_at - 2));
}

// Each read checks the bounds first and returns false if the packet is too short. A failed read
// may leave the position part way, so callers give up at the first false.
class Reader {
 public:
  explicit Reader(std::string_view b) : b_(b) {}
  bool u8(std::uint8_t& v) {
    if (pos_ + 1 > b_.size()) return false;
    v = static_cast<std::uint8_t>(b_[pos_++]);
    return true;
  }
  bool u16(std::uint16_t& v) {
    if (pos_ + 2 > b_.size()) return false;
    // `char` may be signed; without the inner casts a byte such as 0x84 would spread its sign over
    // the upper bits.
    v = static_cast<std::uint16_t>(static_cast<std::uint8_t>(b_[pos_]) << 8 | static_cast<std::uint8_t>(b_[pos_ + 1]));
    pos_ += 2;
    return true;
  }
  bool u32(std::uint32_t& v) {
    std::uint16_t hi, lo;
    if (!u16(hi) || !u16(lo)) return false;
    v = static_cast<std::uint32_t>(hi) << 16 | lo;
    return true;
  }
  bool bytes(std::size_t n, std::string& out) {
    if (pos_ + n > b_.size()) return false;
    out.assign(b_.substr(pos_, n));
    pos_ += n;
    return true;
  }
  // A name, following compression pointers; each pointer must lead strictly backwards, so a
  // loop cannot be built, and the whole name stays within 255 bytes.
  bool name(Name& out) {
    out.clear();
    std::size_t at = pos_;
    std::size_t resume = 0;
    bool jumped = false;
    // Starts at 1 for the closing root byte. Three labels of 63 bytes bring it to 193, a fourth to
    // 257, which is refused.
    std::size_t wire_length = 1;
    std::size_t limit = pos_;  // a pointer must point before this
    for (;;) {
      if (at >= b_.size()) return false;
      const auto len = static_cast<std::uint8_t>(b_[at]);
      if ((len & 0xC0) == 0xC0) {
        if (at + 1 >= b_.size()) return false;
        const std::size_t target = static_cast<std::size_t>(len & 0x3F) << 8 | static_cast<std::uint8_t>(b_[at + 1]);
        if (target >= limit) return false;
        // Reading goes on after the first pointer, however many more follow it.
        if (!jumped) resume = at + 2;
        jumped = true;
        limit = target;
        at = target;
        continue;
      }
      if (len & 0xC0) return false;  // the extended label types are not used
      if (len == 0) {
        pos_ = jumped ? resume : at + 1;
        return true;
      }
      if (at + 1 + len > b_.size()) return false;
      wire_length += 1u + len;
      if (wire_length > 255) return false;
      out.emplace_back(b_.substr(at + 1, len));
      at += 1u + len;
    }
  }
  std::size_t pos() const { return pos_; }
  void seek(std::size_t p) { pos_ = p; }
  std::size_t size() const { return b_.size(); }

 private:
  std::string_view b_;
  std::size_t pos_ = 0;
};

bool read_record(Reader& r, Record& out) {
  std::uint16_t rclass, rdlength;
  if (!r.name(out.name) || !r.u16(out.type) || !r.u16(rclass) || !r.u32(out.ttl) || !r.u16(rdlength)) return false;
  out.cache_flush = (rclass & 0x8000) != 0;
  out.rclass = rclass & 0x7FFF;
  const std::size_t start = r.pos();
  const std::size_t end = start + rdlength;
  // The data has to lie within the packet, and the cases below have to use up exactly `rdlength`
  // bytes; a name in it may still point back to earlier parts of the packet.
  if (end > r.size()) return false;
  switch (out.type) {
    case A:
      if (rdlength != 4 || !r.u32(out.ipv4)) return false;
      break;
    case PTR:
      if (!r.name(out.target) || r.pos() != end) return false;
      break;
    case SRV:
      if (!r.u16(out.priority) || !r.u16(out.weight) || !r.u16(out.port) || !r.name(out.target) || r.pos() != end)
        return false;
      break;
    case TXT:
      while (r.pos() < end) {
        std::uint8_t len;
        std::string s;
        if (!r.u8(len) || r.pos() + len > end || !r.bytes(len, s)) return false;
        // Empty strings are dropped, so a TXT record holding a single zero byte reads as an empty
        // list, which `write_rdata` turns back into that byte.
        if (!s.empty()) out.txt.push_back(std::move(s));
      }
      break;
    default:
      if (!r.bytes(rdlength, out.raw)) return false;
  }
  r.seek(end);
  return true;
}

}  // namespace

Name parse_name(std::string_view dotted) {
  Name out;
  std::size_t start = 0;
  while (start < dotted.size()) {
    auto dot = dotted.find('.', start);
    if (dot == std::string_view::npos) dot = dotted.size();
    // Empty labels are skipped: "a..b" gives the same as "a.b", and "." gives the empty root name.
    if (dot > start) out.emplace_back(dotted.substr(start, dot - start));
    start = dot + 1;
  }
  return out;
}

std::string name_text(const Name& name) {
  std::string out;
  for (const auto& label : name) {
    for (char c : label) {
      // The label "v1.2" becomes "v1\.2". `parse_name` does not undo this, so the text of an
      // instance name cannot be parsed back.
      if (c == '.' || c == '\\') out += '\\';
      out += c;
    }
    out += '.';
  }
  return out.empty() ? "." : out;
}

bool same_name(const Name& a, const Name& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i].size() != b[i].size()) return false;
    for (std::size_t j = 0; j < a[i].size(); ++j)
      if (lower(a[i][j]) != lower(b[i][j])) return false;
  }
  return true;
}

// Compares whole labels, so "xlocal" does not end with "local". A name ends with itself and with
// the empty name.
bool ends_with(const Name& name, const Name& suffix) {
  if (name.size() < suffix.size()) return false;
  return same_name(Name(name.end() - static_cast<std::ptrdiff_t>(suffix.size()), name.end()), suffix);
}

std::string canonical_rdata(const Record& r) {
  Writer w;
  Record c = r;
  // Only names lose their case; TXT strings that differ in case stay different data.
  for (auto& l : c.target) l = lower(l);
  write_rdata(w, c, false);
  return w.take();
}

// The TTL and the flush bit are left out, so a goodbye with TTL 0 still matches the record it
// ends.
bool same_record(const Record& a, const Record& b) {
  return a.type == b.type && a.rclass == b.rclass && same_name(a.name, b.name) && canonical_rdata(a) == canonical_rdata(b);
}

std::string encode(const Message& m) {
  Writer w;
  w.u16(m.id);
  w.u16(m.flags);
  w.u16(static_cast<std::uint16_t>(m.questions.size()));
  w.u16(static_cast<std::uint16_t>(m.answers.size()));
  w.u16(static_cast<std::uint16_t>(m.authorities.size()));
  w.u16(static_cast<std::uint16_t>(m.additionals.size()));
  for (const auto& q : m.questions) {
    w.name(q.name);
    w.u16(q.type);
    w.u16(static_cast<std::uint16_t>(q.qclass | (q.unicast_response ? 0x8000 : 0)));
  }
  for (const auto* section : {&m.answers, &m.authorities, &m.additionals})
    for (const auto& r : *section) write_record(w, r);
  return w.take();
}

shell::Result<Message> decode(std::string_view bytes) {
  Reader r(bytes);
  Message m;
  std::uint16_t qd, an, ns, ar;
  // Six good reads prove at least 12 bytes, so the subtraction below cannot wrap around.
  if (!r.u16(m.id) || !r.u16(m.flags) || !r.u16(qd) || !r.u16(an) || !r.u16(ns) || !r.u16(ar))
    return shell::err("packet shorter than a DNS header");
  // A question takes at least 5 bytes and a record 11: counts beyond that cannot be honest.
  if (std::size_t(qd) * 5 + (std::size_t(an) + ns + ar) * 11 > bytes.size() - 12)
    return shell::err("section counts exceed the packet");
  for (int i = 0; i < qd; ++i) {
    Question q;
    std::uint16_t qclass;
    if (!r.name(q.name) || !r.u16(q.type) || !r.u16(qclass)) return shell::err("malformed question");
    q.unicast_response = (qclass & 0x8000) != 0;
    q.qclass = qclass & 0x7FFF;
    m.questions.push_back(std::move(q));
  }
  // The sections follow each other without separators, so they must be read in this order, each by
  // its count.
  for (auto [section, count] : {std::pair{&m.answers, an}, std::pair{&m.authorities, ns}, std::pair{&m.additionals, ar}}) {
    for (int i = 0; i < count; ++i) {
      Record rec;
      if (!read_record(r, rec)) return shell::err("malformed resource record");
      section->push_back(std::move(rec));
    }
  }
  return m;
}

}  // namespace lan::discovery::dns
