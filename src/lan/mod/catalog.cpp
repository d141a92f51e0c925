/*
 * Stores what the UI publishes for phones and keeps the mDNS registration in step with it.
 * publish_catalog replaces the catalog, the waiters and the branch in LanState, each under its own
 * lock, and broadcasts a version frame when that version differs from the one held. Registration
 * changes go through advertiser_mutex, where advert_live tells whether one stands and
 * advert_withdrawn bars new ones once the hub is stopping.
 */
#include "lan/mod/catalog.hpp"

#include <mutex>
#include <shared_mutex>

#include "lan/mod/pairing.hpp"
#include "shell/log.hpp"

namespace lan {

std::string waiters_version_of(const Json& waiters) { return "w-" + sha256_hex(dump_sorted(waiters)).substr(0, 12); }

std::string catalog_etag(const std::string& version) {
  // Tab and printable ASCII pass; a version holding a line break or an accented letter gets the
  // "0" tag.
  for (unsigned char c : version)
    if (c != '\t' && (c < 0x20 || c > 0x7E)) return "\"0\"";
  return "\"" + version + "\"";
}

shell::Result<void> publish_catalog(LanState& st, const std::string& version, const Json& catalog, const Json& waiters,
                                    const std::optional<std::string>& branch_name,
                                    const std::optional<std::string>& branch_id) {
  std::string body;
  try {
    // The strict handler throws on invalid UTF-8, and this runs before anything is stored, so a
    // failed publish leaves the old catalog, waiters and branch in place.
    body = to_sorted(catalog).dump(-1, ' ', false, SortedJson::error_handler_t::strict);
  } catch (const std::exception& e) {
    return shell::err(e.what());
  }
  // Compressed before the lock is taken, so readers of the catalog do not wait for it.
  auto gz = std::make_shared<const std::string>(gzip_compress(body));
  bool catalog_changed;
  {
    std::unique_lock lock(st.catalog_mutex);
    // Only the version is compared: a different body under the same version is stored but not
    // announced.
    catalog_changed = !st.catalog || st.catalog->version != version;
    st.catalog = CatalogData{version, std::make_shared<const std::string>(std::move(body)), std::move(gz)};
  }
  const std::string wv = waiters_version_of(waiters);
  {
    std::unique_lock lock(st.waiters_mutex);
    st.waiters = waiters;
  }
  bool waiters_changed;
  {
    std::unique_lock lock(st.waiters_version_mutex);
    waiters_changed = st.waiters_version != wv;
    st.waiters_version = wv;
  }
  // Sent after the list and its version are stored, so a request prompted by this frame finds the
  // new list.
  if (waiters_changed) {
    Json f = Json::object();
    f["type"] = "waiters_version";
    f["version"] = wv;
    broadcast_to_phones(st, f, std::nullopt);
  }
  std::string name = "Cashier";
  if (branch_name && !trim_unicode(*branch_name).empty()) name = *branch_name;
  bool branch_changed;
  {
    std::unique_lock lock(st.branch_mutex);
    branch_changed = st.branch.name != name || st.branch.id != branch_id;
    st.branch = Branch{name, branch_id};
  }
  // The branch lock is released by now, as restart_advertising takes it again. An unchanged branch
  // still gets here when no registration stands.
  if (branch_changed || !advertising_live(st)) restart_advertising(st);
  if (catalog_changed) {
    Json f = Json::object();
    f["type"] = "catalog_version";
    f["version"] = version;
    broadcast_to_phones(st, f, std::nullopt);
  }
  return {};
}

namespace {

bool listening(const LanState& st) {
  std::shared_lock lock(st.status_mutex);
  return st.status.running;
}

// Withdraws the live registration; `for_good` keeps anything from registering again.
void drop_registration(LanState& st, bool for_good) {
  std::lock_guard lock(st.advertiser_mutex);
  if (st.advert_live && st.advertiser) st.advertiser->stop();
  st.advert_live = false;
  if (for_good) st.advert_withdrawn = true;
}

}  // namespace

void restart_advertising(LanState& st) {
  // A hub that does not listen is not advertised: phones and tills would find a dead address.
  if (!listening(st)) return drop_registration(st, false);
  AdvertiseInfo info;
  {
    std::shared_lock lock(st.branch_mutex);
    info.branch_name = st.branch.name;
    info.branch_id = st.branch.id;
  }
  info.server_id = st.server_id;
  // While no bound port is recorded (0), the configured one is used.
  info.port = st.bound_port.load() ? st.bound_port.load() : st.port;
  info.tls = st.tls;
  {
    // Held across stop and start, so two restarts cannot interleave, and a withdrawal that came
    // first is seen here.
    std::lock_guard lock(st.advertiser_mutex);
    if (!st.advertiser || st.advert_withdrawn) return;
    if (st.advert_live) st.advertiser->stop();
    st.advert_live = false;
    auto r = st.advertiser->start(info);
    if (r) {
      st.advert_live = true;
    } else {
      shell::log::get("app_lib::lan")
          ->warn("[lan] mDNS advertise failed (phones can still find it by subnet scan): {}", r.error());
    }
  }
  // The server stopped meanwhile, perhaps withdrawing before this registration stood.
  if (!listening(st)) drop_registration(st, false);
}

void withdraw_advertising(LanState& st) { drop_registration(st, true); }

bool advertising_live(LanState& st) {
  std::lock_guard lock(st.advertiser_mutex);
  return st.advert_live;
}

}  // namespace lan
