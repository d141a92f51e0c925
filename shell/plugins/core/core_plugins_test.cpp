/*
 * Sends plugin calls through a Dispatcher and checks the answers, with an App whose access list is
 * resolved from two small manifests. Each test adds one plugin to a fresh App, dispatches a call
 * and waits on its future; the event test also emits from the app side and reads what the page was
 * sent.
 */
#include <gtest/gtest.h>

#include "../../src/test_util.hpp"
#include "shell/app.hpp"
#include "shell/dispatcher.hpp"
#include "shell/plugins.hpp"

using namespace shell;
using shell::testing::make_call;
using shell::testing::wait;

namespace {
Context event_context() {
  Context c;
  c.identifier = "test.till";
  c.version = "1.2.3";
  c.product_name = "Test Till";
  std::vector<Manifest> m = {{"core:event", {"listen", "unlisten", "emit"}, {"allow-listen", "allow-unlisten", "allow-emit"}},
                             {"core:app", {"version", "name"}, {"allow-version", "allow-name"}}};
  std::vector<Capability> caps = {{"main", {"main"}, true, {"core:event:default", "core:app:default"}}};
  c.acl = Acl::resolve(m, caps).value();
  return c;
}
}  // namespace

TEST(EventPlugin, ListenNeedsPageAndEmitReachesIt) {
  App app(event_context());
  app.add_plugin(event_plugin());
  Dispatcher d(app);
  struct Capture : Page {
    std::vector<std::string> got;
    bool post(const std::string& m) override {
      got.push_back(m);
      return true;
    }
  };
  auto page = std::make_shared<Capture>();
  app.events().attach(page);
  auto [call, fut] = make_call("plugin:event|listen", {{"event", "till://x"}}, Caller{"main", true, page});
  d.dispatch(std::move(call));
  auto a = wait(fut);
  ASSERT_TRUE(a.ok) << a.error;
  // The wait above matters: the listener has to be registered before this emit, or the page would
  // get nothing.
  ASSERT_TRUE(app.emit("till://x", 5).ok());
  // Exactly one message: the answer to listen came through the future, so only the event itself
  // went through post().
  ASSERT_EQ(page->got.size(), 1u);
  EXPECT_EQ(Json::parse(page->got[0])["payload"], 5);
}

TEST(AppPlugin, AnswersVersionAndName) {
  App app(event_context());
  app.add_plugin(app_plugin());
  Dispatcher d(app);
  for (auto [cmd, want] : std::vector<std::pair<std::string, std::string>>{{"plugin:app|version", "1.2.3"},
                                                                           {"plugin:app|name", "Test Till"}}) {
    auto [call, fut] = make_call(cmd);
    d.dispatch(std::move(call));
    auto a = wait(fut);
    ASSERT_TRUE(a.ok) << a.error;
    EXPECT_EQ(a.value, want);
  }
}
