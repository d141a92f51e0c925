#include "shell/builder.hpp"

namespace shell {
int run_browser(App&, Dispatcher&, const std::function<Result<void>(App&)>&, std::uint16_t) { return 70; }
}  // namespace shell
