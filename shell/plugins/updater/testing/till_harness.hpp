#pragma once
// An App with the updater plugin and a page that records the events it is sent.
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "shell/app.hpp"
#include "shell/events.hpp"
#include "shell/json.hpp"
#include "updater/updater.hpp"

namespace updater::testing {

class RecordingPage : public shell::Page {
 public:
  bool post(const std::string& message) override {
    std::lock_guard lock(mutex_);
    messages_.push_back(shell::Json::parse(message));
    return true;
  }
  std::vector<shell::Json> payloads() {
    std::lock_guard lock(mutex_);
    std::vector<shell::Json> out;
    for (const auto& m : messages_) out.push_back(m["payload"]);
    return out;
  }

 private:
  std::mutex mutex_;
  std::vector<shell::Json> messages_;
};

inline shell::Context till_context(const std::string& base, const std::string& pubkey, const std::string& version) {
  shell::Context c;
  c.identifier = "com.kavrel.services.offline";
  c.version = version;
  c.plugins["updater"] = {
      {"endpoints", shell::Json::array({base + "/api/updates/desktop/{{target}}/{{arch}}/{{current_version}}"})},
      {"pubkey", pubkey}};
  return c;
}

struct Till {
  shell::App app;
  std::unique_ptr<shell::Plugin> updater;
  std::shared_ptr<RecordingPage> page = std::make_shared<RecordingPage>();

  Till(shell::Context context, Options options) : app(std::move(context)), updater(updater_plugin(std::move(options))) {}

  // The reply of one plugin call (waits for the blocking pool to answer).
  shell::Result<shell::Json> call(const std::string& cmd, shell::Json args) { return begin(cmd, std::move(args)).get(); }

  // Dispatches one call as the page does and hands back its reply to come.
  std::future<shell::Result<shell::Json>> begin(const std::string& cmd, shell::Json args) {
    auto done = std::make_shared<std::promise<shell::Result<shell::Json>>>();
    auto answer = done->get_future();
    shell::Invoke c;
    c.cmd = cmd;
    c.args = std::move(args);
    c.caller.page = page;
    c.reply = [done](shell::Result<shell::Json> r) { done->set_value(std::move(r)); };
    if (!updater->handle(app, c)) done->set_value(shell::err("no such command " + cmd));
    return answer;
  }
};

}  // namespace updater::testing
