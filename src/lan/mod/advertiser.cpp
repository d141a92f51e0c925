/*
 * Supplies an advertiser whose start succeeds without doing anything, so a hub can run
 * unadvertised.
 */
#include "lan/mod/advertiser.hpp"

namespace lan {

namespace {
class Silent final : public Advertiser {
 public:
  shell::Result<void> start(const AdvertiseInfo&) override { return {}; }
  void stop() override {}
};
}  // namespace

std::shared_ptr<Advertiser> silent_advertiser() { return std::make_shared<Silent>(); }

}  // namespace lan
