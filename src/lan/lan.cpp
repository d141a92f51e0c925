#include "lan/lan.hpp"

namespace lan {

shell::Result<void> start_lan_server(shell::App&) {
  return shell::err("the waiter hub is not part of this build yet");
}

}  // namespace lan
