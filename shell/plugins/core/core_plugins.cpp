/*
 * Answers two groups of page calls: facts about the application, and event subscription and
 * sending. Each handle compares the bare command, settles the call through resolve or reject and
 * returns true; for an unknown command it returns false with the reply unused, so the caller can
 * still answer. Listeners are kept on the calling page, while emitted events go through the app.
 */
#include "shell/app.hpp"
#include "shell/plugins.hpp"

namespace shell {

namespace {

class AppPlugin : public Plugin {
 public:
  std::string name() const override { return "app"; }
  bool handle(App& app, Invoke& call) override {
    const auto& ctx = app.context();
    // The comma operator sends the reply first, then yields true as the return value.
    if (call.cmd == "version") return call.resolve(ctx.version), true;
    if (call.cmd == "name") return call.resolve(ctx.product_name), true;
    if (call.cmd == "identifier") return call.resolve(ctx.identifier), true;
    if (call.cmd == "shell_version") return call.resolve(SHELL_VERSION), true;
    if (call.cmd == "bundle_type") return call.resolve(nullptr), true;
    if (call.cmd == "supports_multiple_windows") return call.resolve(false), true;
    if (call.cmd == "register_listener" || call.cmd == "remove_listener") return call.resolve(nullptr), true;
    return false;
  }
  static constexpr const char* SHELL_VERSION = "1.0.0";
};

class EventPlugin : public Plugin {
 public:
  std::string name() const override { return "event"; }
  bool handle(App& app, Invoke& call) override {
    if (call.cmd == "listen") {
      auto event = args::text(call, "event");
      if (!event) return call.reject(event.error()), true;
      if (!Events::valid_name(*event)) return call.reject("invalid event name `" + *event + "`"), true;
      if (!call.caller.page) return call.reject("no page to deliver events to"), true;
      // The page gets the listener's id, which it hands back as eventId to unlisten.
      return call.resolve(call.caller.page->listen(*event)), true;
    }
    if (call.cmd == "unlisten") {
      auto it = call.args.find("eventId");
      // A missing key is tested before the iterator is read. From parsed text, 7 passes, while -1,
      // 7.0 and "7" are refused.
      if (it == call.args.end() || !it->is_number_unsigned())
        return call.reject(invalid_args("eventId", "unlisten", "expected an unsigned integer")), true;
      // The result is ignored, so an unknown id, like a call without a page, still resolves with
      // null.
      if (call.caller.page) call.caller.page->unlisten(it->get<std::uint64_t>());
      return call.resolve(nullptr), true;
    }
    if (call.cmd == "emit" || call.cmd == "emit_to") {
      auto event = args::text(call, "event");
      if (!event) return call.reject(event.error()), true;
      // A missing payload is sent as JSON null, so an event may carry a name alone.
      Json payload = call.args.contains("payload") ? call.args["payload"] : Json(nullptr);
      auto r = app.emit(*event, payload);
      if (!r) return call.reject(r.error()), true;
      return call.resolve(nullptr), true;
    }
    return false;
  }
};

}  // namespace

std::unique_ptr<Plugin> app_plugin() { return std::make_unique<AppPlugin>(); }
std::unique_ptr<Plugin> event_plugin() { return std::make_unique<EventPlugin>(); }

}  // namespace shell
