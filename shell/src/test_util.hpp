#pragma once
// Helpers for tests that drive the dispatcher and wait for its answer.
#include <chrono>
#include <future>
#include <memory>

#include "shell/invoke.hpp"

namespace shell::testing {

struct Answer {
  bool ok = false;
  Json value;
  std::string error;
};

// Builds a call whose reply lands in the returned future.
inline std::pair<Invoke, std::future<Answer>> make_call(std::string cmd, Json args = Json::object(),
                                                       Caller caller = {}) {
  auto promise = std::make_shared<std::promise<Answer>>();
  auto future = promise->get_future();
  Invoke call;
  call.cmd = std::move(cmd);
  call.args = std::move(args);
  call.caller = std::move(caller);
  call.reply = [promise](Result<Json> r) {
    Answer a;
    a.ok = r.ok();
    if (r.ok())
      a.value = r.value();
    else
      a.error = r.error();
    promise->set_value(std::move(a));
  };
  return {std::move(call), std::move(future)};
}

inline Answer wait(std::future<Answer>& f) {
  if (f.wait_for(std::chrono::seconds(20)) != std::future_status::ready) return {false, nullptr, "timed out"};
  return f.get();
}

}  // namespace shell::testing
