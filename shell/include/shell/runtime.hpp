#pragma once
// The asynchronous runtime: one thread pool for tasks, timers and sockets, and a
// separate pool for blocking work, so a slow file or process never starves the sockets.
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <functional>

namespace shell {

class Runtime {
 public:
  // 0 picks a size from the number of cores.
  explicit Runtime(unsigned workers = 0, unsigned blocking_threads = 0);
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  boost::asio::any_io_executor executor();

  template <class F>
  void spawn(F&& task) {
    boost::asio::post(pool_, std::forward<F>(task));
  }
  template <class F>
  void spawn_blocking(F&& task) {
    boost::asio::post(blocking_, std::forward<F>(task));
  }

  // Stops accepting work and joins the threads (tests; the till itself just exits).
  void shutdown();

 private:
  boost::asio::thread_pool pool_;
  boost::asio::thread_pool blocking_;
};

}  // namespace shell
