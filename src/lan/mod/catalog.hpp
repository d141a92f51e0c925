#pragma once
// The catalog and waiter list the UI publishes for phones, the branch they belong to, and the
// mDNS re-advertisement a branch change calls for.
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

// Withdraws the live registration, if any, and registers again with the current branch.
void restart_advertising(LanState& st);

}  // namespace lan
