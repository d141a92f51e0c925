#include "shell/runtime.hpp"

#include <algorithm>
#include <thread>

namespace shell {

namespace {
unsigned pick(unsigned wanted, unsigned fallback) {
  if (wanted) return wanted;
  return std::max(2u, std::min(fallback, std::thread::hardware_concurrency()));
}
}  // namespace

Runtime::Runtime(unsigned workers, unsigned blocking_threads)
    : pool_(pick(workers, 8)), blocking_(pick(blocking_threads, 16)) {}

Runtime::~Runtime() { shutdown(); }

boost::asio::any_io_executor Runtime::executor() { return pool_.get_executor(); }

void Runtime::shutdown() {
  pool_.stop();
  blocking_.stop();
  pool_.join();
  blocking_.join();
}

}  // namespace shell
