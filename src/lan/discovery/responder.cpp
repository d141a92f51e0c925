/*
 * Runs one mDNS registration as a state machine on a single thread. The loop waits for a packet, a
 * wake-up or the nearest deadline, passes decoded packets to the query or response handler, then
 * sends answers that are due and takes the next probing or announcing step. The phase decides what
 * a packet means: while probing, queries get no answer and a foreign record under one of the names
 * forces a rename; later, queries are answered from the record list. That list is derived from the
 * current names, port, TXT pairs and addresses, so it has to be rebuilt after a change to the
 * names or addresses and before anything more is sent.
 */
#include "lan/discovery/responder.hpp"

#include <arpa/inet.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <random>
#include <tuple>

#include "lan/mod/addrs.hpp"
#include "shell/log.hpp"

namespace lan::discovery {

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr std::uint32_t kHostTtl = 120;    // records that carry the host name
constexpr std::uint32_t kOtherTtl = 4500;  // the others
constexpr std::uint32_t kLegacyTtl = 10;   // answers to one-shot resolvers
constexpr int kProbes = 3;
constexpr int kAnnouncements = 2;

auto logger() { return shell::log::get("app_lib::lan::discovery"); }

// Fills the common fields only; the caller sets the target, port, address or text that the type
// needs. The unique flag is stored as the cache-flush bit, which the rest of the code reads as
// "this record is ours alone".
dns::Record make(dns::Name name, std::uint16_t type, bool unique, std::uint32_t ttl) {
  dns::Record r;
  r.name = std::move(name);
  r.type = type;
  r.cache_flush = unique;
  r.ttl = ttl;
  return r;
}

// Identifies a record for the rate limit. The TTL is left out and ASCII case is folded, so
// "Till.local" and "till.local" share an entry, while two A records with different addresses do
// not. The zero bytes keep the name, type number and data from running together.
std::string record_key(const dns::Record& r) {
  std::string k = dns::name_text(r.name);
  for (auto& c : k)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return k + '\0' + std::to_string(r.type) + '\0' + dns::canonical_rdata(r);
}

bool question_matches(const dns::Question& q, const dns::Record& r) {
  return (q.type == dns::ANY || q.type == r.type) && (q.qclass == dns::kClassIn || q.qclass == dns::kClassAny) &&
         dns::same_name(q.name, r.name);
}

}  // namespace

std::vector<dns::Record> service_records(const std::string& instance, const std::string& host_label, std::uint16_t port,
                                         const std::vector<std::pair<std::string, std::string>>& txt,
                                         const std::vector<std::uint32_t>& addrs) {
  const dns::Name svc = dns::parse_name(kServiceType);
  // The instance name goes in as one label instead of being parsed, so a dot inside it does not
  // split it.
  dns::Name inst{instance};
  inst.insert(inst.end(), svc.begin(), svc.end());
  const dns::Name host{host_label, "local"};
  std::vector<dns::Record> out;
  auto ptr = make(svc, dns::PTR, false, kOtherTtl);
  ptr.target = inst;
  out.push_back(ptr);
  auto meta = make(dns::parse_name("_services._dns-sd._udp.local."), dns::PTR, false, kOtherTtl);
  meta.target = svc;
  out.push_back(meta);
  auto srv = make(inst, dns::SRV, true, kHostTtl);
  srv.port = port;
  srv.target = host;
  out.push_back(srv);
  auto t = make(inst, dns::TXT, true, kOtherTtl);
  for (const auto& [k, v] : txt) t.txt.push_back(k + "=" + v);
  out.push_back(t);
  // One A record for each address: two addresses give six records in all, and none leaves just the
  // four above.
  for (auto a : addrs) {
    auto r = make(host, dns::A, true, kHostTtl);
    r.ipv4 = a;
    out.push_back(r);
  }
  return out;
}

// Owned by the responder's thread once it runs. The starting thread fills it in beforehand, and
// the destructor touches only the stop flag and the wake object until the thread has ended, so the
// rest needs no lock.
struct Responder::Impl {
  enum class Phase { probing, announcing, live };
  struct Pending {
    Clock::time_point due;
    unsigned link = 0;
    bool defends = false;  // answers a probe for one of our names
    std::vector<dns::Record> answers, additionals;
  };

  ServiceDescription desc;
  MdnsOptions options;
  // Must stay declared after options, because it is constructed from that member.
  Links links{options};
  Wake wake;
  std::atomic<bool> stopping{false};
  std::mt19937_64 rng;

  // The names in use now. They differ from those in desc after a rename; desc keeps the originals
  // so that suffixes do not pile up.
  std::string instance, host_label;
  int renames = 0;
  std::vector<std::uint32_t> addrs;
  std::vector<dns::Record> records;
  Phase phase = Phase::probing;
  bool announced = false;  // the current names went out at least once (so a goodbye is owed)
  int sent = 0;  // probes or announcements of the current phase
  Clock::time_point next_step;
  Clock::time_point next_link_check;
  std::vector<Pending> pending;
  // When each record last went out by multicast on each link, keyed by link index and record key.
  // Goodbyes are not entered.
  std::map<std::pair<unsigned, std::string>, Clock::time_point> last_multicast;

  Impl(const ServiceDescription& d, MdnsOptions o) : desc(d), options(std::move(o)), instance(d.instance), host_label(d.host_label) {
    // A non-zero seed makes the delays repeatable; zero takes one from the system.
    rng.seed(options.seed ? options.seed : std::random_device{}());
  }

  Clock::duration jitter(std::chrono::milliseconds lo, std::chrono::milliseconds hi) {
    std::uniform_int_distribution<long long> dist(lo.count(), hi.count());
    return std::chrono::milliseconds(dist(rng));
  }

  dns::Name inst_name() const {
    dns::Name n{instance};
    auto svc = dns::parse_name(kServiceType);
    n.insert(n.end(), svc.begin(), svc.end());
    return n;
  }
  dns::Name host_name() const { return dns::Name{host_label, "local"}; }

  void rebuild() { records = service_records(instance, host_label, desc.port, desc.txt, addrs); }

  std::vector<dns::Record> unique_records_named(const dns::Name& n) const {
    std::vector<dns::Record> out;
    for (const auto& r : records)
      if (r.cache_flush && dns::same_name(r.name, n)) out.push_back(r);
    return out;
  }

  void send(unsigned link, const dns::Message& m) { links.send_multicast(link, dns::encode(m)); }

  // Sends the same message on each current link, or nothing when the list is empty. A goodbye is
  // the same records with a TTL of 0, and it leaves last_multicast alone so that it does not hold
  // back a later answer.
  void send_all(const std::vector<dns::Record>& rs, bool goodbye) {
    dns::Message m;
    m.flags = dns::kResponseFlags;
    m.answers = rs;
    if (goodbye)
      for (auto& r : m.answers) r.ttl = 0;
    if (m.answers.empty()) return;
    const auto now = Clock::now();
    for (const auto& l : links.current()) {
      send(l.index, m);
      if (!goodbye)
        for (const auto& r : rs) last_multicast[{l.index, record_key(r)}] = now;
    }
  }

  // Asks for any record under both names and puts the unique records we intend to use in the
  // authority section, where another probing host finds them for its tie-break. The shared PTR
  // records stay out, since several hosts may hold those at once. Only the first probe of a round
  // asks for unicast replies.
  void send_probe() {
    dns::Message m;
    const bool first = sent == 0;
    m.questions.push_back(dns::Question{inst_name(), dns::ANY, dns::kClassIn, first});
    m.questions.push_back(dns::Question{host_name(), dns::ANY, dns::kClassIn, first});
    for (const auto& r : records)
      if (r.cache_flush) {
        auto a = r;
        a.cache_flush = false;  // authority records carry no cache-flush bit
        m.authorities.push_back(a);
      }
    for (const auto& l : links.current()) send(l.index, m);
  }

  void begin_probing(Clock::time_point at) {
    phase = Phase::probing;
    sent = 0;
    next_step = at;
  }

  void begin_announcing(Clock::time_point at) {
    phase = Phase::announcing;
    sent = 0;
    next_step = at;
  }

  // Does the one action due now and sets the time of the next. With a 250 ms interval, probes
  // leave at 0, 250 and 500 ms; the call at 750 ms finds three sent and falls through to the first
  // announcement, so the last probe also gets its full wait for objections.
  void step(Clock::time_point now) {
    if (phase == Phase::probing) {
      if (sent < kProbes) {
        send_probe();
        ++sent;
        next_step = now + options.probe_interval;
        return;
      }
      logger()->info("[lan] mDNS names are ours: {} on {}", dns::name_text(inst_name()), dns::name_text(host_name()));
      begin_announcing(now);
    }
    if (phase == Phase::announcing) {
      send_all(records, false);
      announced = true;
      if (++sent >= kAnnouncements) {
        phase = Phase::live;
        // No further step is due, so only packets, pending answers and link checks wake the loop
        // from here on.
        next_step = Clock::time_point::max();
      } else {
        next_step = now + options.announce_interval;
      }
    }
  }

  // Someone else holds one of our names: take the next one and probe again.
  void conflict(Clock::time_point now) {
    // The goodbye has to precede rebuild(), while the list still holds the old names.
    if (announced) send_all(records, true);
    announced = false;
    ++renames;
    // Both names move on together, even if only one collided. The count starts at 0, so the first
    // conflict gives " (2)" and "-2", and the second " (3)" and "-3".
    instance = fit_label(desc.instance, " (" + std::to_string(renames + 1) + ")", kMaxLabelBytes);
    host_label = desc.host_label + "-" + std::to_string(renames + 1);
    rebuild();
    // Answers still waiting carry the names just given up.
    pending.clear();
    logger()->info("[lan] mDNS name in use; trying {}", dns::name_text(inst_name()));
    // After many conflicts in a row, slow down (RFC 6762 section 8.1).
    begin_probing(now + (renames > 15 ? std::chrono::milliseconds(5000) : options.probe_interval));
  }

  // Looks for another holder of our names. A TTL of 0 is someone's goodbye and claims nothing, and
  // a record identical to ours may be our own multicast heard back. For example, an AAAA record
  // under our host name is a conflict while probing but is ignored later, as we hold none of that
  // type; an A record with a different address is a conflict in both cases.
  void on_response(const dns::Message& m, Clock::time_point now) {
    const dns::Name names[] = {inst_name(), host_name()};
    for (const auto* section : {&m.answers, &m.additionals}) {
      for (const auto& r : *section) {
        if (r.ttl == 0) continue;
        for (const auto& n : names) {
          if (!dns::same_name(r.name, n)) continue;
          const auto ours = unique_records_named(n);
          const bool identical = std::any_of(ours.begin(), ours.end(), [&](const dns::Record& o) { return dns::same_record(o, r); });
          if (identical) continue;
          const bool same_type = std::any_of(ours.begin(), ours.end(), [&](const dns::Record& o) { return o.type == r.type; });
          // While probing, any record under the name is a conflict; afterwards one that
          // contradicts ours.
          if (phase == Phase::probing || same_type) {
            conflict(now);
            // The names copied above are stale after a rename, and one packet should cost at most
            // one.
            return;
          }
        }
      }
    }
  }

  // Two hosts probing for the same name at once: the lexicographically later records win
  // (RFC 6762 section 8.2); the loser waits a second and probes again.
  bool lost_tie_break(const dns::Message& m) {
    const dns::Name names[] = {inst_name(), host_name()};
    auto key = [](const dns::Record& r) { return std::tuple(r.rclass, r.type, dns::canonical_rdata(r)); };
    for (const auto& n : names) {
      std::vector<std::tuple<std::uint16_t, std::uint16_t, std::string>> theirs, ours;
      for (const auto& r : m.authorities)
        if (dns::same_name(r.name, n)) theirs.push_back(key(r));
      if (theirs.empty()) continue;
      for (const auto& r : unique_records_named(n)) ours.push_back(key(r));
      // Both lists are sorted because the order within the packet carries no meaning. The
      // comparison then goes by class, type and data; if ours is a single A record and theirs is
      // that same record followed by another, ours is the shorter prefix, sorts earlier and loses.
      std::sort(theirs.begin(), theirs.end());
      std::sort(ours.begin(), ours.end());
      if (ours == theirs) continue;  // our own probe heard back, or an identical one
      if (std::lexicographical_compare(ours.begin(), ours.end(), theirs.begin(), theirs.end())) return true;
    }
    return false;
  }

  void on_query(const Datagram& d, const dns::Message& m, Clock::time_point now) {
    if (phase == Phase::probing) {
      // Losing the tie-break keeps the names and only restarts the probes. If the winner does take
      // the name, its response leads to the rename.
      if (!m.authorities.empty() && lost_tie_break(m)) begin_probing(now + 1s);
      return;  // the names are not ours yet
    }
    std::vector<dns::Record> answers;
    bool all_unique = true;
    for (const auto& q : m.questions)
      for (const auto& r : records)
        if (question_matches(q, r) &&
            std::none_of(answers.begin(), answers.end(), [&](const dns::Record& a) { return dns::same_record(a, r); })) {
          answers.push_back(r);
          all_unique = all_unique && r.cache_flush;
        }
    // Known-answer suppression: the querier already holds it with at least half its lifetime.
    std::erase_if(answers, [&](const dns::Record& r) {
      // For a PTR record of 4500 s the limit is 2250: a querier listing it with 2250 s left gets
      // no answer, with 2249 s it does.
      return std::any_of(m.answers.begin(), m.answers.end(),
                         [&](const dns::Record& k) { return dns::same_record(k, r) && k.ttl >= r.ttl / 2; });
    });
    if (answers.empty()) return;
    std::vector<dns::Record> additionals;
    auto add = [&](const dns::Record& r) {
      auto has = [&](const std::vector<dns::Record>& v) {
        return std::any_of(v.begin(), v.end(), [&](const dns::Record& x) { return dns::same_record(x, r); });
      };
      if (!has(answers) && !has(additionals)) additionals.push_back(r);
    };
    for (const auto& a : std::vector<dns::Record>(answers)) {
      // A browser that finds the instance also gets its SRV, TXT and address records in the same
      // packet, and need not ask again.
      if (a.type == dns::PTR && dns::same_name(a.target, inst_name())) {
        for (const auto& r : records)
          if (dns::same_name(r.name, inst_name())) add(r);
      }
      if (a.type == dns::PTR || a.type == dns::SRV)
        for (const auto& r : records)
          if (r.type == dns::A) add(r);
    }
    if (ntohs(d.from.sin_port) != 5353) {
      // A one-shot resolver (RFC 6762 section 6.7): answered directly, with its id and question.
      dns::Message reply;
      reply.id = m.id;
      reply.flags = dns::kResponseFlags;
      reply.questions = m.questions;
      // On the wire this flag and the cache-flush bit share the class field, where an ordinary DNS
      // resolver would read them as an unknown class, so both are cleared.
      for (auto& q : reply.questions) q.unicast_response = false;
      reply.answers = answers;
      reply.additionals = additionals;
      for (auto* v : {&reply.answers, &reply.additionals})
        for (auto& r : *v) {
          r.ttl = std::min(r.ttl, kLegacyTtl);
          r.cache_flush = false;
        }
      links.send_to(d.link, d.from, dns::encode(reply));
      return;
    }
    const bool probe = !m.authorities.empty();
    const bool unicast = std::any_of(m.questions.begin(), m.questions.end(), [](const dns::Question& q) { return q.unicast_response; });
    if (unicast && !probe) {
      // The querier asked for a direct answer (the QU bit, RFC 6762 section 5.4).
      dns::Message reply;
      reply.flags = dns::kResponseFlags;
      reply.answers = std::move(answers);
      reply.additionals = std::move(additionals);
      links.send_to(d.link, d.from, dns::encode(reply));
      return;
    }
    // Shared records wait 20-120 ms so that the responses of several hosts spread out.
    const auto delay = (all_unique || probe) ? Clock::duration::zero() : jitter(20ms, 120ms);
    // With no delay the answer is due already and leaves in the same pass of the loop, after the
    // remaining packets have been handled.
    pending.push_back(Pending{now + delay, d.link, probe, std::move(answers), std::move(additionals)});
  }

  // Sends what is due and keeps the rest. Answers sent too recently are dropped, not postponed: a
  // record multicast 400 ms ago is left out of an ordinary answer but still goes out to defend a
  // name. Since each send is noted at once, a second pending answer with the same records in this
  // pass is dropped too.
  void send_due(Clock::time_point now) {
    std::vector<Pending> later;
    for (auto& p : pending) {
      if (p.due > now) {
        later.push_back(std::move(p));
        continue;
      }
      // A record goes out on a link at most once a second (RFC 6762 section 6); an answer to a
      // probe defends the name after a quarter of that.
      std::erase_if(p.answers, [&](const dns::Record& r) {
        auto it = last_multicast.find({p.link, record_key(r)});
        return it != last_multicast.end() && now - it->second < (p.defends ? 250ms : 1s);
      });
      if (p.answers.empty()) continue;
      dns::Message m;
      m.flags = dns::kResponseFlags;
      m.answers = p.answers;
      m.additionals = p.additionals;
      send(p.link, m);
      for (const auto* v : {&m.answers, &m.additionals})
        for (const auto& r : *v) last_multicast[{p.link, record_key(r)}] = now;
    }
    pending = std::move(later);
  }

  // The order matters: goodbyes for vanished addresses and lost links need the old record list and
  // the old links, so they go out before links.set() and rebuild().
  void check_links(Clock::time_point now) {
    auto want = usable_links(options);
    auto now_addrs = lan_ipv4_addrs();
    const bool links_changed = want != links.current();
    const bool addrs_changed = now_addrs != addrs;
    if (!links_changed && !addrs_changed) return;
    if (announced && addrs_changed) {
      std::vector<dns::Record> gone;
      for (const auto& r : records)
        if (r.type == dns::A && std::find(now_addrs.begin(), now_addrs.end(), r.ipv4) == now_addrs.end()) gone.push_back(r);
      send_all(gone, true);
    }
    bool gained = false;
    if (links_changed) {
      for (const auto& l : links.current())
        if (announced && std::find(want.begin(), want.end(), l) == want.end()) {
          dns::Message bye;
          bye.flags = dns::kResponseFlags;
          bye.answers = records;
          for (auto& r : bye.answers) r.ttl = 0;
          send(l.index, bye);
        }
      // Has to be worked out before links.set() replaces the current list.
      for (const auto& w : want)
        if (std::find(links.current().begin(), links.current().end(), w) == links.current().end()) gained = true;
      if (auto r = links.set(want); !r) logger()->warn("[lan] mDNS interfaces could not be updated: {}", r.error());
    }
    addrs = std::move(now_addrs);
    rebuild();
    std::string names;
    for (const auto& l : links.current()) names += (names.empty() ? "" : ", ") + l.name;
    logger()->info("[lan] network changed; advertising {} again on [{}]", dns::name_text(inst_name()), names);
    // Hosts on a new link have not been asked about our names, so probing starts over. Otherwise
    // announcing the new records is enough, and a probing round already under way simply continues
    // with them.
    if (gained)
      begin_probing(now + jitter(0ms, options.probe_interval));
    else if (phase != Phase::probing)
      begin_announcing(now);
  }

  void run() {
    auto now = Clock::now();
    // The random start keeps hosts that come up together from probing in step.
    begin_probing(now + jitter(0ms, options.probe_interval));
    next_link_check = now + options.link_check_interval;
    std::vector<Datagram> in;
    while (!stopping.load()) {
      auto deadline = std::min(next_step, next_link_check);
      for (const auto& p : pending) deadline = std::min(deadline, p.due);
      bool woken = false;
      auto readable = wait_readable(links.fds(), wake, deadline, woken);
      // Clears the signal, so that the next wait does not return at once.
      if (woken) wake.drain();
      if (stopping.load()) break;
      in.clear();
      for (int fd : readable) links.receive(fd, in);
      now = Clock::now();
      for (const auto& d : in) {
        // Only what comes from the link itself (RFC 6762 section 11).
        if (!links.on_link(d.link, ntohl(d.from.sin_addr.s_addr))) continue;
        auto m = dns::decode(d.bytes);
        if (!m) continue;
        if (m->is_response())
          on_response(*m, now);
        else
          on_query(d, *m, now);
      }
      // Read again because handling the packets took time and may have queued answers or moved the
      // next step.
      now = Clock::now();
      send_due(now);
      if (now >= next_step) step(now);
      if (now >= next_link_check) {
        check_links(now);
        next_link_check = now + options.link_check_interval;
      }
    }
    if (announced) send_all(records, true);
  }
};

Responder::Responder(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

// The flag is set before the signal so that the woken loop sees it, and the join comes before
// impl_ is destroyed because the thread works on it through a plain pointer. There is no thread to
// join if starting it failed.
Responder::~Responder() {
  impl_->stopping.store(true);
  impl_->wake.signal();
  if (thread_.joinable()) thread_.join();
}

shell::Result<std::unique_ptr<Responder>> Responder::start(const ServiceDescription& d, MdnsOptions options) {
  if (d.instance.empty()) return shell::err("the service instance name is empty");
  if (d.instance.size() > kMaxInstanceBytes)
    return shell::err("the service instance name \"" + d.instance + "\" is longer than " +
                      std::to_string(kMaxInstanceBytes) + " bytes");
  if (d.host_label.empty() || d.host_label.size() > kMaxInstanceBytes) return shell::err("the host name is empty or too long");
  std::size_t txt_size = 0;
  for (const auto& [k, v] : d.txt) {
    if (k.empty() || k.find('=') != std::string::npos) return shell::err("TXT key \"" + k + "\" is not valid");
    if (k.size() + 1 + v.size() > kMaxTxtPropertyBytes) return shell::err("TXT property " + k + " is longer than 255 bytes");
    // Each property takes a length byte and an equals sign besides its text: key "id" with value
    // "7" counts as 5 bytes.
    txt_size += k.size() + 2 + v.size();
  }
  if (txt_size > 1300) return shell::err("the TXT record is too large for one packet");
  auto impl = std::make_unique<Impl>(d, std::move(options));
  if (!impl->wake.ok()) return shell::err("mDNS responder: no event descriptor");
  // Done before the thread exists, so that a failure reaches the caller as an error.
  if (auto r = impl->links.set(usable_links(impl->options)); !r) return std::move(r).take_error();
  impl->addrs = lan_ipv4_addrs();
  // The first probe needs the records, and the periodic check rebuilds them only when something
  // has changed.
  impl->rebuild();
  std::unique_ptr<Responder> self(new Responder(std::move(impl)));
  self->thread_ = std::thread([p = self->impl_.get()] { p->run(); });
  return self;
}

}  // namespace lan::discovery
