/*
 * Tests the DNS encoder and decoder, then how a till's service is described, and what the
 * advertiser logs. The wire tests combine round trips of a full sample message with packets
 * written byte by byte, so a mistake shared by `encode` and `decode` would still show. The later
 * tests feed `describe` and `fit_label` names around the length limits and start responders with
 * no interface allowed, so they depend on no network. The log test reads back a file sink in a
 * temporary directory.
 */
#include "lan/discovery/dns.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "lan/discovery/mdns.hpp"
#include "lan/discovery/responder.hpp"
#include "shell/log.hpp"

namespace lan::discovery {
namespace {

using dns::Name;

// Takes numbers so that packets may hold zero bytes, at which a plain string literal would end.
std::string bytes(std::initializer_list<int> v) {
  std::string s;
  for (int b : v) s.push_back(static_cast<char>(b));
  return s;
}

// A response with the PTR record as answer and the other records as additionals. The tests rely on
// the order `service_records` gives: after the PTR is taken out, SRV is at index 1 and TXT at
// index 2.
dns::Message sample() {
  auto records = service_records("Bar 2 (9f00aa11)", "kavrel-cashier-9f00aa11", 47800,
                                 {{"v", "2"}, {"sid", "9f00aa11bb"}, {"bn", "Bar 2"}, {"tls", "1"}},
                                 {(10u << 24) | 5u, (192u << 24) | (168u << 16) | (1u << 8) | 10u});
  dns::Message m;
  m.id = 0x1234;
  m.flags = dns::kResponseFlags;
  m.questions.push_back({dns::parse_name(kServiceType), dns::PTR, dns::kClassIn, true});
  m.answers = {records[0]};
  m.additionals.assign(records.begin() + 1, records.end());
  return m;
}

TEST(Dns, RoundTripKeepsEveryField) {
  const auto m = sample();
  auto d = dns::decode(dns::encode(m));
  // Ends the test here on a refusal, before the result is used.
  ASSERT_TRUE(d) << d.error();
  EXPECT_EQ(d->id, 0x1234);
  EXPECT_TRUE(d->is_response());
  ASSERT_EQ(d->questions.size(), 1u);
  EXPECT_TRUE(d->questions[0].unicast_response);
  // The unicast bit travels in the class field, so this shows that it was taken out again.
  EXPECT_EQ(d->questions[0].qclass, dns::kClassIn);
  ASSERT_EQ(d->answers.size(), 1u);
  ASSERT_EQ(d->additionals.size(), m.additionals.size());
  for (std::size_t i = 0; i < m.additionals.size(); ++i) {
    EXPECT_TRUE(dns::same_record(d->additionals[i], m.additionals[i])) << i;
    // `same_record` leaves out the flush bit and the TTL, so both are checked on their own.
    EXPECT_EQ(d->additionals[i].cache_flush, m.additionals[i].cache_flush) << i;
    EXPECT_EQ(d->additionals[i].ttl, m.additionals[i].ttl) << i;
  }
  EXPECT_EQ(dns::name_text(d->answers[0].target), "Bar 2 (9f00aa11)._kavrelpos._tcp.local.");
  const auto& srv = d->additionals[1];
  EXPECT_EQ(srv.type, dns::SRV);
  EXPECT_EQ(srv.port, 47800);
  EXPECT_EQ(dns::name_text(srv.target), "kavrel-cashier-9f00aa11.local.");
  EXPECT_EQ(d->additionals[2].txt, (std::vector<std::string>{"v=2", "sid=9f00aa11bb", "bn=Bar 2", "tls=1"}));
}

TEST(Dns, NamesAreCompressed) {
  dns::Message m;
  dns::Record a;
  a.name = dns::parse_name("host.local.");
  a.type = dns::A;
  a.ttl = 120;
  a.ipv4 = 1;
  m.answers = {a, a};
  m.answers[1].name = dns::parse_name("HOST.local.");  // compression ignores case
  const auto wire = dns::encode(m);
  // Header 12, first record 12 + 10 + 4, second a two-byte pointer to offset 12 + 10 + 4.
  EXPECT_EQ(wire.size(), 12u + (12 + 10 + 4) + (2 + 10 + 4));
  EXPECT_EQ(wire.substr(38, 2), bytes({0xC0, 12}));
  // The suffix alone is shared as well.
  m.answers[1].name = dns::parse_name("other.local.");
  // The name is now "other" spelled out, 6 bytes, and a pointer to "local" at offset 17, after the
  // 5 bytes of "host".
  EXPECT_EQ(dns::encode(m).size(), 12u + 26 + (1 + 5 + 2 + 10 + 4));
  auto d = dns::decode(dns::encode(m));
  ASSERT_TRUE(d);
  EXPECT_EQ(dns::name_text(d->answers[1].name), "other.local.");
}

TEST(Dns, ReadsAHandMadePacketWithPointers) {
  // A response: PTR _x._tcp.local -> "a b._x._tcp.local" (pointer to the type), then an A record.
  std::string p = bytes({0, 0, 0x84, 0, 0, 0, 0, 2, 0, 0, 0, 0});
  // These 15 bytes fill offsets 12 to 26: "_x" starts at 12, "_tcp" at 15 and "local" at 20.
  p += bytes({2, '_', 'x', 4, '_', 't', 'c', 'p', 5, 'l', 'o', 'c', 'a', 'l', 0});  // at 12
  // The type is PTR, 0x1194 is the TTL of 4500, and the 6 data bytes are "a b" with its length
  // byte and a pointer to the type.
  p += bytes({0, 12, 0, 1, 0, 0, 0x11, 0x94, 0, 6, 3, 'a', ' ', 'b', 0xC0, 12});
  // The pointer to 12 + 8 reaches "local". Class 0x8001 is IN with the flush bit set.
  p += bytes({1, 'h', 0xC0, 12 + 8, 0, 1, 0x80, 1, 0, 0, 0, 120, 0, 4, 10, 0, 0, 7});
  auto d = dns::decode(p);
  ASSERT_TRUE(d) << d.error();
  EXPECT_EQ(dns::name_text(d->answers[0].target), "a b._x._tcp.local.");
  EXPECT_EQ(d->answers[0].ttl, 4500u);
  EXPECT_EQ(dns::name_text(d->answers[1].name), "h.local.");
  EXPECT_TRUE(d->answers[1].cache_flush);
  EXPECT_EQ(d->answers[1].ipv4, (10u << 24) | 7u);
}

TEST(Dns, BadPacketsAreRefused) {
  // Announces one answer and is 12 bytes long, so the name that follows starts at offset 12; the
  // pointer cases count from there.
  const std::string header = bytes({0, 0, 0x84, 0, 0, 0, 0, 1, 0, 0, 0, 0});
  // The rest of a well-formed address record, so that in the cases using it only the name is
  // wrong.
  const std::string tail = bytes({0, 1, 0, 1, 0, 0, 0, 120, 0, 4, 1, 2, 3, 4});
  // Some refusals in numbers: 65535 records would need 720885 bytes after the header, where there
  // are none; length byte 0x41 has the second-highest bit set without the highest; and the SRV
  // data takes 6 bytes plus a name of 3, where 7 were announced.
  struct Case {
    const char* what;
    std::string packet;
  } cases[] = {
      {"empty", ""},
      {"short header", bytes({0, 0, 0x84})},
      {"counts beyond the packet", bytes({0, 0, 0x84, 0, 0, 0, 0xFF, 0xFF, 0, 0, 0, 0})},
      {"pointer to itself", header + bytes({0xC0, 12}) + tail},
      {"pointer forwards", header + bytes({0xC0, 14, 1, 'a', 0}) + tail},
      {"pointer loop through a label", header + bytes({1, 'a', 0xC0, 12}) + tail},
      {"label past the end", header + bytes({9, 'a'})},
      {"extended label type", header + bytes({0x41, 'a', 0}) + tail},
      {"rdlength past the end", header + bytes({0, 0, 1, 0, 1, 0, 0, 0, 120, 0, 40, 1, 2, 3, 4})},
      {"A record of 3 bytes", header + bytes({0, 0, 1, 0, 1, 0, 0, 0, 120, 0, 3, 1, 2, 3})},
      {"TXT string past its record", header + bytes({0, 0, 16, 0, 1, 0, 0, 0, 120, 0, 2, 5, 'a'})},
      {"SRV name longer than its record", header + bytes({0, 0, 33, 0, 1, 0, 0, 0, 1, 0, 7, 0, 0, 0, 0, 0, 80, 1, 'a', 0})},
  };
  for (const auto& c : cases) EXPECT_FALSE(dns::decode(c.packet)) << c.what;
  // A name over 255 bytes, made of 63-byte labels.
  std::string longname = header;
  // Five labels make 320 bytes. The fourth already takes the name to 257 with the root byte, over
  // the limit of 255.
  for (int i = 0; i < 5; ++i) longname += char(63) + std::string(63, 'x');
  longname += bytes({0}) + tail;
  EXPECT_FALSE(dns::decode(longname));
}

// Damages a good packet 20000 times: one to six bytes are overwritten, and about one packet in
// four is cut short, possibly to nothing. The fixed seed gives the same packets in each run, so a
// failure can be repeated.
TEST(Dns, MangledPacketsNeverCrash) {
  const auto good = dns::encode(sample());
  std::mt19937 rng(7);
  int refused = 0;
  for (int i = 0; i < 20000; ++i) {
    std::string p = good;
    const int flips = 1 + static_cast<int>(rng() % 6);
    for (int f = 0; f < flips; ++f) p[rng() % p.size()] = static_cast<char>(rng());
    if (rng() % 4 == 0) p.resize(rng() % p.size());
    auto d = dns::decode(p);
    if (!d) ++refused;
    else (void)dns::encode(*d);  // whatever was accepted can be written again
  }
  // Shows that the damage did reach the refusing paths.
  EXPECT_GT(refused, 0);
}

// The instance and host names carry the first eight characters of the id, while the TXT property
// holds it whole. The second case also shows "tls" as "0" and that "bid" is added when the
// optional last field is set.
TEST(Describe, InstanceHostAndTxt) {
  struct Case {
    AdvertiseInfo info;
    std::string instance, host;
    std::vector<std::pair<std::string, std::string>> txt;
  } cases[] = {
      {{"9f00aa11bbccddeeff001122", 47800, true, "Bar 2", std::nullopt},
       "Bar 2 (9f00aa11)",
       "kavrel-cashier-9f00aa11",
       {{"v", "2"}, {"sid", "9f00aa11bbccddeeff001122"}, {"bn", "Bar 2"}, {"tls", "1"}}},
      {{"1a2b3c4d55", 50001, false, "Cashier", "b-9"},
       "Cashier (1a2b3c4d)",
       "kavrel-cashier-1a2b3c4d",
       {{"v", "2"}, {"sid", "1a2b3c4d55"}, {"bn", "Cashier"}, {"tls", "0"}, {"bid", "b-9"}}},
  };
  for (const auto& c : cases) {
    auto d = describe(c.info);
    EXPECT_EQ(d.instance, c.instance);
    EXPECT_EQ(d.host_label, c.host);
    EXPECT_EQ(d.port, c.info.port);
    EXPECT_EQ(d.txt, c.txt);
  }
  EXPECT_EQ(full_name("Bar 2 (9f00aa11)"), "Bar 2 (9f00aa11)._kavrelpos._tcp.local.");
  // The dot inside the instance name is escaped, while the blank and the two bytes of the é stay
  // as they are.
  EXPECT_EQ(full_name("Caf\xc3\xa9 v1.2 (ab)"), "Caf\xc3\xa9 v1\\.2 (ab)._kavrelpos._tcp.local.");
}

// Forty Ethiopic letters (three bytes each): a branch name far longer than one DNS label.
const std::string kEthiopic40 = "ሀሁሂሃሄህሆሇለሉሊላሌልሎሏሐሑሒሓሔሕሖሗመሙሚማሜምሞሟሠሡሢሣሤሥሦሧ";

TEST(Describe, ALongBranchNameIsCutAtACharacterKeepingTheId) {
  // The suffix takes 11 of the 57 bytes, which leaves 46 for the branch name. A sixteenth Ethiopic
  // letter would need 48, so 15 stay.
  struct Case {
    std::string branch, instance;
  } cases[] = {
      // 15 letters: 45 bytes, with " (9f00aa11)" 56 of the 57 an instance may take.
      {kEthiopic40, kEthiopic40.substr(0, 45) + " (9f00aa11)"},
      // Cut after the blank: the blank goes too.
      {std::string(45, 'a') + " bcdef", std::string(45, 'a') + " (9f00aa11)"},
      // The limit falls inside the two bytes of an é: it goes whole.
      {std::string(45, 'a') + "\xc3\xa9zz", std::string(45, 'a') + " (9f00aa11)"},
      // Exactly the limit: unchanged.
      {std::string(46, 'b'), std::string(46, 'b') + " (9f00aa11)"},
  };
  for (const auto& c : cases) {
    auto d = describe({"9f00aa11bbccddeeff001122", 47800, true, c.branch, std::nullopt});
    EXPECT_EQ(d.instance, c.instance) << c.branch;
    EXPECT_LE(d.instance.size(), kMaxInstanceBytes);
    // The TXT property keeps what the instance name had to give up.
    EXPECT_EQ(d.txt[2], (std::pair<std::string, std::string>{"bn", c.branch}));  // the whole name
    MdnsOptions o;
    // With no interface allowed the responder still checks the description but has nowhere to
    // send.
    o.allowed_interfaces = [] { return std::vector<std::string>{}; };
    EXPECT_TRUE(Responder::start(d, o)) << c.branch;
  }
  // A name longer than a TXT property holds keeps what fits there, also at a character.
  std::string huge;
  for (int i = 0; i < 3; ++i) huge += kEthiopic40;  // 360 bytes
  auto d = describe({"9f00aa11bbccddeeff001122", 47800, true, huge, std::nullopt});
  // A TXT string holds 255 bytes and "bn=" takes 3, which leaves 252, exactly 84 letters of three
  // bytes.
  EXPECT_EQ(d.txt[2].second, huge.substr(0, 252));
  EXPECT_EQ(fit_label("ab", "", 0), "");
  // A limit of 7 leaves 5 bytes beside the suffix, enough for one letter of three bytes; the limit
  // of 8 below leaves 6, enough for both.
  EXPECT_EQ(fit_label("\xe1\x88\x80\xe1\x88\x81", "-x", 7), "\xe1\x88\x80-x");
  EXPECT_EQ(fit_label("\xe1\x88\x80\xe1\x88\x81", "-x", 8), "\xe1\x88\x80\xe1\x88\x81-x");
}

TEST(Describe, ARefusedDescriptionIsAnError) {
  MdnsOptions o;
  o.allowed_interfaces = [] { return std::vector<std::string>{}; };
  ServiceDescription d{std::string(70, 'x'), "kavrel-cashier-1", 1, {}};
  auto r = Responder::start(d, o);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("longer than"), std::string::npos) << r.error();
  // Made valid again, so that the second refusal can only come from the TXT property, which is 303
  // bytes with its key.
  d.instance = "ok";
  d.txt = {{"bn", std::string(300, 'y')}};
  EXPECT_FALSE(Responder::start(d, o));
  // No usable interface: it starts and sends nothing, waiting for one to appear.
  d.txt = {{"v", "2"}};
  EXPECT_TRUE(Responder::start(d, o));
}

// With no interface allowed the log says mDNS is off instead of claiming to advertise; with one
// allowed that is not there (yet) it says it waits for it. Neither opens a socket.
TEST(Advertiser, TheLogSaysWhetherMdnsIsOff) {
  // The random number keeps test runs at the same time out of each other's log.
  const auto dir = std::filesystem::temp_directory_path() / ("mdns-log-" + std::to_string(std::random_device{}()));
  std::filesystem::create_directories(dir);
  shell::log::add_file_sink(dir / "hub.log");
  shell::log::set_level(spdlog::level::info);
  auto read = [&] {
    // Flushed first, since lines still in the logger's buffer would be missing from the file.
    shell::log::get("app_lib::lan::discovery")->flush();
    std::ifstream in(dir / "hub.log");
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  AdvertiseInfo info{"9f00aa11bb22cc33dd44ee55", 47800, true, "Bar 2", std::nullopt};
  struct Case {
    std::vector<std::string> allowed;
    // `says` must appear in the log and `never` must not, so a case fails also if both messages
    // are written.
    std::string says, never;
  };
  const std::vector<Case> cases = {
      {{}, "[lan] mDNS is off: no network interface is allowed", "advertising"},
      {{"no-such-if0"}, "[lan] advertising Bar 2 (9f00aa11)._kavrelpos._tcp.local. on port 47800 once an allowed interface is up",
       "mDNS is off"},
  };
  for (const auto& c : cases) {
    // Emptied before each case, so that the text of the one before cannot satisfy or spoil the
    // checks.
    std::filesystem::resize_file(dir / "hub.log", 0);
    MdnsOptions o;
    o.allowed_interfaces = [a = c.allowed] { return a; };
    auto adv = mdns_advertiser(o);
    ASSERT_TRUE(adv->start(info));
    adv->stop();
    const auto text = read();
    EXPECT_NE(text.find(c.says), std::string::npos) << text;
    EXPECT_EQ(text.find(c.never), std::string::npos) << text;
  }
  std::error_code ec;
  // With an error code passed in, a directory that cannot be removed does not throw and fail the
  // test.
  std::filesystem::remove_all(dir, ec);
}
}  // namespace
}  // namespace lan::discovery
