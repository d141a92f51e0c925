#pragma once
// The catalog and waiter list the UI publishes for phones, the branch they belong to, and the
// hub's mDNS advertisement.
#include <optional>
#include <string>

#include "lan/mod/state.hpp"
#include "shell/result.hpp"

namespace lan {

// "w-" + the first 12 hex digits of the SHA-256 of the list's compact, sorted JSON.
std::string waiters_version_of(const Json& waiters);

// The entity tag of a catalog version: the version in double quotes, or "0" in quotes when the
// version cannot stand in a header.
std::string catalog_etag(const std::string& version);

shell::Result<void> publish_catalog(LanState& st, const std::string& version, const Json& catalog, const Json& waiters,
                                    const std::optional<std::string>& branch_name,
                                    const std::optional<std::string>& branch_id);

// The hub's mDNS advertisement, kept only while the hub listens:
// - restart_advertising: withdraws the live registration, if any, and registers again with the
//   current branch, port and TLS flag; while the hub does not listen it only withdraws. Called
//   after the bind, on a branch change, on a network change, and by the retry of a failed one.
// - withdraw_advertising: the hub is stopping; the goodbye goes out and nothing registers again.
// - advertising_live: a registration stands (false after a failure: the retry's cue).
void restart_advertising(LanState& st);
void withdraw_advertising(LanState& st);
bool advertising_live(LanState& st);

}  // namespace lan
