#pragma once
// One JSON type on the wire: members keep the order in which they were written,
// so records serialise in declared order and result rows in column order.
#include <nlohmann/json.hpp>

namespace shell {
using Json = nlohmann::ordered_json;
}  // namespace shell
