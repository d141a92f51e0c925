#pragma once
// What the hub needs of its mDNS advertising: register with the current details, withdraw.
// The responder itself lives in lan/discovery (mdns_advertiser); a hub given none uses one that
// registers nothing and sends nothing.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "shell/result.hpp"

namespace lan {

struct AdvertiseInfo {
  std::string server_id;
  std::uint16_t port = 0;
  bool tls = false;
  std::string branch_name;
  std::optional<std::string> branch_id;
};

class Advertiser {
 public:
  virtual ~Advertiser() = default;
  // Registers the hub; a registration already live is withdrawn by the caller first.
  virtual shell::Result<void> start(const AdvertiseInfo& info) = 0;
  virtual void stop() = 0;
};

std::shared_ptr<Advertiser> silent_advertiser();

}  // namespace lan
