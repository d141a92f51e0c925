#include "shell/builder.hpp"

namespace shell {
int run_window(App&, Dispatcher&, const std::function<Result<void>(App&)>&) { return 70; }
}  // namespace shell
