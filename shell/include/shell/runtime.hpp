#pragma once
// The asynchronous runtime: one thread pool for tasks, timers and sockets, a separate pool for
// blocking work, so a slow file or process never starves the sockets, and print lanes of their
// own, so no set-up, download or scan ever holds a ticket.
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "shell/print_lanes.hpp"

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
  // A print job (or a printer query) on the named printer's lane, behind that printer's earlier
  // jobs only.
  void spawn_print(const std::string& printer, std::function<void()> job) { print_.post(printer, std::move(job)); }
  PrintLanes& print_lanes() { return print_; }

  // Stops every pool (queued work is dropped) and waits for the running tasks to return.
  void shutdown();
  // The same, waiting at most `grace`: false when a task still runs. Then nothing a task may use
  // can be freed, and this object must outlive the process (the caller ends it at once).
  bool shutdown(std::chrono::milliseconds grace);

 private:
  boost::asio::thread_pool pool_;
  boost::asio::thread_pool blocking_;
  PrintLanes print_;
  std::mutex join_mutex_;
  std::shared_ptr<std::thread> joiner_;  // joins both pools; started by the first shutdown
  struct JoinState;
  std::shared_ptr<JoinState> join_state_;
};

}  // namespace shell
