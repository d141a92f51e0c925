#pragma once
// The failure value of every phone route and of the bridge, and the JSON body it becomes.
#include <cstdint>
#include <optional>
#include <string>

#include "lan/mod/util.hpp"

namespace lan {

struct ApiError {
  std::uint16_t status = 500;
  std::string code;
  std::string message;
  std::optional<Json> extra;  // only an object adds members to the body

  static ApiError make(std::uint16_t status, std::string code, std::string message) {
    return ApiError{status, std::move(code), std::move(message), std::nullopt};
  }
};

// {error, message} plus the members of an object `extra` (which may replace both); sorted.
SortedJson error_body(const ApiError& e);
// The HTTP status an error leaves with: its own when 100..999, else 500.
unsigned error_status(const ApiError& e);

// The hub's own refusal texts.
namespace texts {
inline constexpr const char* kSignIn = "Please sign in";
inline constexpr const char* kSignInAgain = "Please sign in again";
inline constexpr const char* kRevoked = "This phone was removed by the cashier. Sign in again to reconnect it.";
inline constexpr const char* kAppNotReady = "The cashier app is not ready";
inline constexpr const char* kAppSilent = "The cashier app did not respond. Make sure it is open.";
inline constexpr const char* kStationNotReady =
    "The cashier station isn't signed in, so tickets can't print. Ask the cashier to sign in.";
inline constexpr const char* kMenuNotLoaded = "The cashier hasn't loaded the menu yet";
inline constexpr const char* kTooManyPins = "Too many wrong PINs. Wait a few minutes and try again.";
}  // namespace texts

}  // namespace lan
