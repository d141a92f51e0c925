// till-discover-printers: what discover_printers would answer here (one JSON line).
//
//   till-discover-printers [--extra-hosts A,B,...] [--max-in-flight N] [--stats]
//       scans the interfaces that TILL_LAN_INTERFACES lists; --max-in-flight 0 lifts the bound
//       on probes in flight; --stats adds a second line with the wall time, the probes, the
//       peak of probes in flight and the peak of open descriptors.
//   till-discover-printers --check ADDRESS
//       what answers at one printer address now (the check before a job), without a scan.
#include <dirent.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <string>
#include <thread>

#include "printer_discovery/discovery.hpp"
#include "shell/log.hpp"

namespace {

int usage() {
  std::cerr << "usage: till-discover-printers [--extra-hosts A,B,...] [--max-in-flight N] [--stats] | --check ADDRESS\n";
  return 2;
}

std::size_t open_descriptors() {
  DIR* d = ::opendir("/proc/self/fd");
  if (!d) return 0;
  std::size_t n = 0;
  while (dirent* e = ::readdir(d))
    if (e->d_name[0] != '.') ++n;
  ::closedir(d);
  return n - 1;  // less the one reading the folder
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> extra;
  printer_discovery::Options options;
  bool stats = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--extra-hosts" && i + 1 < argc) {
      std::string list = argv[++i];
      std::size_t start = 0;
      while (start <= list.size()) {
        auto end = list.find(',', start);
        if (end == std::string::npos) end = list.size();
        extra.push_back(list.substr(start, end - start));
        start = end + 1;
      }
    } else if (a == "--max-in-flight" && i + 1 < argc) {
      options.probe.max_in_flight = static_cast<std::size_t>(std::strtoul(argv[++i], nullptr, 10));
    } else if (a == "--check" && i + 1 < argc) {
      shell::log::set_level(spdlog::level::warn);
      std::cout << printer_discovery::printer_identity(argv[++i], options).dump() << std::endl;
      return 0;
    } else if (a == "--stats") {
      stats = true;
    } else {
      return usage();
    }
  }
  shell::log::set_level(spdlog::level::warn);

  std::atomic<bool> done{false};
  std::atomic<std::size_t> peak_fds{open_descriptors()};
  std::thread sampler;
  if (stats)
    sampler = std::thread([&] {
      while (!done) {
        std::size_t n = open_descriptors();
        if (n > peak_fds) peak_fds = n;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    });
  printer_discovery::ProbeStats probe_stats;
  const auto t0 = std::chrono::steady_clock::now();
  shell::Json result = printer_discovery::discover_printers(extra, options, &probe_stats);
  const auto wall = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  done = true;
  if (sampler.joinable()) sampler.join();
  std::cout << result.dump() << std::endl;
  if (stats)
    std::cout << shell::Json{{"wall_ms", wall},
                             {"probes", probe_stats.probes},
                             {"peak_in_flight", probe_stats.peak_in_flight},
                             {"deferred", probe_stats.deferred},
                             {"peak_open_fds", peak_fds.load()}}
                     .dump()
              << std::endl;
  return 0;
}
