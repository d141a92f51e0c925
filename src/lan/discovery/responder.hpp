#pragma once
// One registered service and its host name, answered on the usable interfaces by a thread of
// its own: probing for the names, announcing, answering queries, defending the names, and a
// goodbye when it ends. Interfaces and addresses are looked at again periodically; a change is
// announced (a new interface is probed first).
#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "lan/discovery/dns.hpp"
#include "lan/discovery/links.hpp"
#include "lan/discovery/mdns.hpp"
#include "shell/result.hpp"

namespace lan::discovery {

// The records of one registration; the unique ones carry the cache-flush bit.
std::vector<dns::Record> service_records(const std::string& instance, const std::string& host_label, std::uint16_t port,
                                         const std::vector<std::pair<std::string, std::string>>& txt,
                                         const std::vector<std::uint32_t>& addrs);

class Responder {
 public:
  // Checks the description, opens the sockets and starts the thread; probing runs there, so
  // this returns at once.
  static shell::Result<std::unique_ptr<Responder>> start(const ServiceDescription& d, MdnsOptions options);
  ~Responder();  // says goodbye and waits for the thread
  Responder(const Responder&) = delete;
  Responder& operator=(const Responder&) = delete;

 private:
  struct Impl;
  explicit Responder(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
  std::thread thread_;
};

}  // namespace lan::discovery
