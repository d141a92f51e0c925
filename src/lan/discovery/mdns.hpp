#pragma once
// The hub's own mDNS responder and browser (RFC 6762, DNS-SD of RFC 6763) for the service
// `_kavrelpos._tcp.local.`: the real Advertiser the hub registers with, and the BrowserFactory
// that peer browsing uses. Each runs on a thread of its own.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lan/discovery/browse.hpp"
#include "lan/mod/advertiser.hpp"

namespace lan::discovery {

inline constexpr const char* kServiceType = "_kavrelpos._tcp.local.";
// The advertisement's format version: 2 since the peer-call signature covers the sender.
inline constexpr const char* kTxtVersion = "2";

// Everything the responder and the browser read from outside, so tests can set it.
struct MdnsOptions {
  std::uint16_t port = 5353;
  // The interface names that may be used; by default the interface setting.
  std::function<std::vector<std::string>()> allowed_interfaces;
  // How often the interfaces and addresses are looked at again (re-announcing on a change).
  std::chrono::milliseconds link_check_interval{5000};
  std::chrono::milliseconds probe_interval{250};
  std::chrono::milliseconds announce_interval{1000};
  std::uint64_t seed = 0;  // 0: a random seed
};

// A DNS label holds 63 bytes. The instance label leaves room for the " (n)" a name taken by
// another host gets (up to " (999)"); the responder refuses a longer one.
inline constexpr std::size_t kMaxLabelBytes = 63;
inline constexpr std::size_t kMaxInstanceBytes = 57;
// A TXT property (key, "=", value) is one character string of at most 255 bytes.
inline constexpr std::size_t kMaxTxtPropertyBytes = 255;

// `head` cut at a UTF-8 character boundary (and its blanks at the cut dropped) so that head and
// tail together fit in `limit` bytes, then `tail`; unchanged when it fits.
std::string fit_label(std::string_view head, std::string_view tail, std::size_t limit);

// What `advertise` registers, built from the hub's details.
struct ServiceDescription {
  std::string instance;    // "Bar 2 (9f00aa11)"
  std::string host_label;  // "kavrel-cashier-9f00aa11"
  std::uint16_t port = 0;
  std::vector<std::pair<std::string, std::string>> txt;  // v, sid, bn, tls, bid
};
// A branch name too long for the instance label is cut there, keeping the server id's part;
// `bn` keeps as much of the name as a TXT property holds.
ServiceDescription describe(const AdvertiseInfo& info);
// The instance's full name: instance label, a dot, the service type (dots in the label escaped).
std::string full_name(const std::string& instance, const std::string& service_type = kServiceType);

std::shared_ptr<Advertiser> mdns_advertiser(MdnsOptions options = {});
BrowserFactory mdns_browser_factory(MdnsOptions options = {});

}  // namespace lan::discovery
