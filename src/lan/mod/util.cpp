/*
 * Provides stateless helpers for random tokens, UTC time text, digests, JSON member order, UTF-8
 * checks and gzip. Both UTF-8 functions walk their text through one strict decoder, and tokens and
 * digests share one hex writer. The two gzip functions report failure as an empty string, so
 * callers have to test for that.
 */
#include "lan/mod/util.hpp"

#include <openssl/sha.h>
#include <sys/random.h>
#include <zlib.h>

#include <cerrno>
#include <cstdlib>

namespace lan {

namespace {
const char* kHex = "0123456789abcdef";

std::string hex(const unsigned char* p, std::size_t n) {
  std::string out;
  out.reserve(n * 2);
  for (std::size_t i = 0; i < n; ++i) {
    // High four bits first: the byte 0xAF becomes "af".
    out.push_back(kHex[p[i] >> 4]);
    out.push_back(kHex[p[i] & 15]);
  }
  return out;
}

// Days since 1970-01-01 -> civil date (proleptic Gregorian).
void civil_from_days(std::int64_t z, std::int64_t& y, unsigned& m, unsigned& d) {
  // Moves day zero to 1 March of year 0, so that a leap day falls at the end of its counted year.
  // Day 0 becomes 719468, which gives era 4, day 135080 of that era and year 369 within it, so y
  // is 1969 for now.
  z += 719468;
  // Rounds towards minus infinity, which keeps doe between 0 and 146096 for days before the
  // shifted start too.
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  y = static_cast<std::int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Months count from March as 0. For day 0, doy is 306, so mp is 10, d is 1 and m is 1.
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  // January and February belong to the next calendar year, which turns 1969 into 1970 in this
  // example.
  if (m <= 2) ++y;
}

// Decodes one code point at i, which must lie inside s. On success i moves past it; on failure i
// stays where it was, and trim_unicode relies on that.
bool next_code_point(std::string_view s, std::size_t& i, char32_t& cp) {
  auto b = static_cast<unsigned char>(s[i]);
  int n;
  if (b < 0x80) n = 0;
  else if ((b & 0xE0) == 0xC0) n = 1;
  else if ((b & 0xF0) == 0xE0) n = 2;
  else if ((b & 0xF8) == 0xF0) n = 3;
  else return false;
  // The last continuation byte must lie inside the text: a three-byte sequence at 0 fails when the
  // size is 2.
  if (i + static_cast<std::size_t>(n) >= s.size()) return false;
  // Keeps the payload bits of the lead byte. For E2 82 AC that is 2, and the loop makes it 0x82
  // and then 0x20AC.
  cp = n == 0 ? b : (b & (0x7F >> (n + 1)));
  for (int k = 1; k <= n; ++k) {
    auto c = static_cast<unsigned char>(s[i + k]);
    if ((c & 0xC0) != 0x80) return false;
    cp = (cp << 6) | (c & 0x3F);
  }
  // Refuses overlong forms (C0 80 would decode to 0), values above 0x10FFFF and surrogates.
  if ((n == 1 && cp < 0x80) || (n == 2 && cp < 0x800) || (n == 3 && (cp < 0x10000 || cp > 0x10FFFF)) ||
      (cp >= 0xD800 && cp <= 0xDFFF))
    return false;
  i += static_cast<std::size_t>(n) + 1;
  return true;
}

bool unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}
}  // namespace

std::string random_hex32() {
  unsigned char buf[32];
  std::size_t got = 0;
  while (got < sizeof buf) {
    // getrandom may return fewer bytes than asked or be interrupted by a signal, so the loop goes
    // on until the buffer is full.
    ssize_t n = ::getrandom(buf + got, sizeof buf - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      std::abort();  // no secure randomness: no token may be made at all
    }
    got += static_cast<std::size_t>(n);
  }
  return hex(buf, sizeof buf);
}

std::string utc_time_string(std::chrono::system_clock::time_point now, std::int64_t offset_seconds) {
  std::int64_t secs = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
  // Clamped before the offset is added, so a negative offset can still lead to a date in 1969.
  if (secs < 0) secs = 0;
  secs += offset_seconds;
  std::int64_t days = secs / 86400, rem = secs % 86400;
  // Division truncates towards zero, so a negative remainder borrows a day: -3600 gives day -1 and
  // 82800 seconds, which is 23:00 on 1969-12-31.
  if (rem < 0) {
    rem += 86400;
    --days;
  }
  std::int64_t y;
  unsigned m, d;
  civil_from_days(days, y, m, d);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04lld-%02u-%02uT%02lld:%02lld:%02lldZ", static_cast<long long>(y), m, d,
                static_cast<long long>(rem / 3600), static_cast<long long>(rem / 60 % 60),
                static_cast<long long>(rem % 60));
  return buf;
}

std::string sha256_hex(std::string_view bytes) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
  return hex(digest, sizeof digest);
}

// Rebuilds the value recursively; the order comes from SortedJson's own object type, not from a
// sort here.
SortedJson to_sorted(const Json& v) {
  switch (v.type()) {
    case Json::value_t::object: {
      SortedJson o = SortedJson::object();
      for (auto it = v.begin(); it != v.end(); ++it) o[it.key()] = to_sorted(it.value());
      return o;
    }
    case Json::value_t::array: {
      SortedJson a = SortedJson::array();
      for (const auto& e : v) a.push_back(to_sorted(e));
      return a;
    }
    case Json::value_t::string: return v.get_ref<const std::string&>();
    case Json::value_t::boolean: return v.get<bool>();
    case Json::value_t::number_integer: return v.get<std::int64_t>();
    // Kept apart from signed integers, so values above the signed 64-bit maximum survive.
    case Json::value_t::number_unsigned: return v.get<std::uint64_t>();
    case Json::value_t::number_float: return v.get<double>();
    case Json::value_t::binary: return SortedJson::binary(v.get_binary());
    default: return nullptr;
  }
}

// The result keeps the order in which it is filled, so its members come out sorted at every level.
Json to_ordered(const SortedJson& v) {
  switch (v.type()) {
    case SortedJson::value_t::object: {
      Json o = Json::object();
      for (auto it = v.begin(); it != v.end(); ++it) o[it.key()] = to_ordered(it.value());
      return o;
    }
    case SortedJson::value_t::array: {
      Json a = Json::array();
      for (const auto& e : v) a.push_back(to_ordered(e));
      return a;
    }
    case SortedJson::value_t::string: return v.get_ref<const std::string&>();
    case SortedJson::value_t::boolean: return v.get<bool>();
    case SortedJson::value_t::number_integer: return v.get<std::int64_t>();
    case SortedJson::value_t::number_unsigned: return v.get<std::uint64_t>();
    case SortedJson::value_t::number_float: return v.get<double>();
    default: return nullptr;
  }
}

std::string dump_sorted(const Json& v) { return dump_sorted(to_sorted(v)); }
std::string dump_sorted(const SortedJson& v) { return v.dump(-1, ' ', false, SortedJson::error_handler_t::replace); }

bool valid_utf8(std::string_view s) {
  std::size_t i = 0;
  char32_t cp;
  while (i < s.size())
    if (!next_code_point(s, i, cp)) return false;
  return true;
}

std::string_view trim_unicode(std::string_view s) {
  // A first equal to the size means no visible character has been found yet, and last is the
  // offset just past the latest one. For " a b " they end as 1 and 4, giving "a b". The result is
  // a view into the caller's text.
  std::size_t i = 0, first = s.size(), last = 0;
  while (i < s.size()) {
    std::size_t at = i;
    char32_t cp;
    if (!next_code_point(s, i, cp)) {  // not UTF-8: keep the rest as it is
      if (first == s.size()) first = at;
      last = s.size();
      break;
    }
    if (!unicode_space(cp)) {
      if (first == s.size()) first = at;
      last = i;
    }
  }
  // Empty or all-blank text leaves first at the size and last at 0.
  if (first >= last) return {};
  return s.substr(first, last - first);
}

std::string_view trim_ascii(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

bool printable_ascii(std::string_view s) {
  for (unsigned char c : s)
    if (c != '\t' && (c < 0x20 || c > 0x7E)) return false;
  return true;
}

std::string gzip_compress(std::string_view bytes) {
  z_stream zs{};
  // Adding 16 to the 15 window bits makes zlib write a gzip header and trailer instead of its own.
  if (deflateInit2(&zs, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) return {};
  std::string out;
  // Sized for the worst case, because deflate is called once with Z_FINISH and has to end the
  // stream in that call.
  out.resize(deflateBound(&zs, bytes.size()) + 32);
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  zs.avail_in = static_cast<uInt>(bytes.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  int rc = deflate(&zs, Z_FINISH);
  // total_out is read before deflateEnd releases the stream.
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return rc == Z_STREAM_END ? out : std::string{};
}

std::string gzip_decompress(std::string_view bytes) {
  z_stream zs{};
  if (inflateInit2(&zs, 15 + 16) != Z_OK) return {};
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  zs.avail_in = static_cast<uInt>(bytes.size());
  std::string out;
  char buf[16384];
  int rc;
  do {
    zs.next_out = reinterpret_cast<Bytef*>(buf);
    zs.avail_out = sizeof buf;
    rc = inflate(&zs, Z_NO_FLUSH);
    // Truncated or empty input ends here too: with nothing left to read, inflate reports a buffer
    // error rather than looping forever.
    if (rc != Z_OK && rc != Z_STREAM_END) {
      inflateEnd(&zs);
      return {};
    }
    // avail_out is what inflate left unused, so only the bytes written in this round are added.
    out.append(buf, sizeof buf - zs.avail_out);
  } while (rc != Z_STREAM_END);
  inflateEnd(&zs);
  return out;
}

}  // namespace lan
