#pragma once
// What a browse of one mDNS service type hands its reader: services resolved (with their IPv4
// addresses, port and TXT properties) and services gone. The responder and browser behind it live
// in this module; peer tracking reads only this interface, so tests can feed it by hand.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "shell/result.hpp"

namespace lan::discovery {

struct ResolvedService {
  std::string full_name;               // instance name plus service type, e.g. "Bar (ab12)._kavrelpos._tcp.local."
  std::vector<std::uint32_t> ipv4;     // host order, in the order the answer gave them
  std::uint16_t port = 0;
  std::map<std::string, std::string> txt;
};

struct BrowseEvent {
  enum class Kind { resolved, removed };
  Kind kind = Kind::resolved;
  ResolvedService service;  // for `removed` only `full_name` is meaningful
};

class Browser {
 public:
  virtual ~Browser() = default;
  // Blocks until the next event; nullopt once the browse is closed.
  virtual std::optional<BrowseEvent> next() = 0;
  // Ends the browse; a `next` waiting returns nullopt.
  virtual void close() = 0;
};

using BrowserFactory = std::function<shell::Result<std::unique_ptr<Browser>>(const std::string& service_type)>;

}  // namespace lan::discovery
