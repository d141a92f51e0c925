// The system spooler is CUPS: a job is a raw document on a queue, the listing is the server's
// queues. The server is the one libcups would use (CUPS_SERVER, then the client configuration).
//
// The listing asks the server for its queues with one IPP request instead of cupsGetDests, which
// would also browse the network by DNS-SD and add lpoptions instances that are not queues.
#include <cups/cups.h>
#include <cups/ipp.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "shell/log.hpp"
#include "thermal_printer/plugin.hpp"
#include "thermal_printer/transport.hpp"
#include "transport_internal.hpp"

namespace thermal_printer {

namespace {

constexpr const char* kJobName = "Raw Print Job";
constexpr int kConnectMs = 5000;
constexpr double kRequestSeconds = 30.0;

auto logger() { return shell::log::get(kSpoolerLogTarget); }

struct HttpClose {
  void operator()(http_t* h) const { httpClose(h); }
};
using Http = std::unique_ptr<http_t, HttpClose>;
struct IppDelete {
  void operator()(ipp_t* i) const { ippDelete(i); }
};
using Ipp = std::unique_ptr<ipp_t, IppDelete>;

// The server's own message and the IPP status, e.g. "The printer or class does not exist.
// (client-error-not-found)".
std::string cups_error() {
  const char* text = cupsLastErrorString();
  std::string out = text && *text ? text : "unknown error";
  return out + " (" + ippErrorString(cupsLastError()) + ")";
}

bool ipp_ok(ipp_status_t s) { return s <= IPP_STATUS_OK_EVENTS_COMPLETE; }

int give_up(http_t*, void*) { return 0; }  // a request that exceeds the time-out is abandoned

// libcups reports a failed connect to its local socket vaguely ("Host is down"); ask once more
// for the reason.
int local_socket_error(const char* path) {
  int s = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) return errno;
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::snprintf(a.sun_path, sizeof a.sun_path, "%s", path);
  int e = ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 ? 0 : errno;
  ::close(s);
  return e;
}

shell::Result<Http> connect_spooler() {
  // The server setting is cached per thread; read it afresh so every call sees the current one.
  cupsSetServer(nullptr);
  const char* server = cupsServer();
  const std::string where = std::string("cannot reach the print spooler at ") + server + ": ";
  // Created without connecting, then connected: a failed connect keeps its reason that way.
  Http h(httpConnect2(server, ippPort(), nullptr, AF_UNSPEC, cupsEncryption(), 1, 0, nullptr));
  if (!h) return shell::err(where + "cannot resolve the server's address");
  if (httpReconnect2(h.get(), kConnectMs, nullptr) != 0) {
    int e = server[0] == '/' ? local_socket_error(server) : httpError(h.get());
    return shell::err(where + (e ? std::strerror(e) : "no answer"));
  }
  httpSetTimeout(h.get(), kRequestSeconds, give_up, nullptr);
  return h;
}

std::string text_of(ipp_attribute_t* a, int i = 0) {
  const char* s = a ? ippGetString(a, i, nullptr) : nullptr;
  return s ? s : "";
}

// Asks the queue for its state: the step that shows whether the queue exists, and whether it
// would print the job now. A paused or stopped queue still takes jobs and holds them: the ticket
// would count as printed and come out whenever someone resumes the queue, perhaps after it was
// printed elsewhere. So such a queue fails the job, naming its state.
shell::Result<void> open_queue(http_t* http, const std::string& name) {
  char uri[HTTP_MAX_URI];
  httpAssembleURIf(HTTP_URI_CODING_ALL, uri, sizeof uri, "ipp", nullptr, "localhost", ippPort(), "/printers/%s",
                   name.c_str());
  ipp_t* req = ippNewRequest(IPP_OP_GET_PRINTER_ATTRIBUTES);
  ippAddString(req, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri);
  static const char* const wanted[] = {"printer-state", "printer-state-reasons", "printer-is-accepting-jobs",
                                       "printer-state-message"};
  ippAddStrings(req, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", 4, nullptr, wanted);
  Ipp resp(cupsDoRequest(http, req, "/"));
  if (!resp || !ipp_ok(cupsLastError())) return shell::err("cannot open printer '" + name + "': " + cups_error());

  ipp_attribute_t* state = ippFindAttribute(resp.get(), "printer-state", IPP_TAG_ENUM);
  ipp_attribute_t* reasons = ippFindAttribute(resp.get(), "printer-state-reasons", IPP_TAG_KEYWORD);
  ipp_attribute_t* accepting = ippFindAttribute(resp.get(), "printer-is-accepting-jobs", IPP_TAG_BOOLEAN);
  bool paused = false;
  for (int i = 0; reasons && i < ippGetCount(reasons); ++i)
    if (text_of(reasons, i) == "paused") paused = true;
  std::vector<std::string> states;
  if (state && ippGetInteger(state, 0) == IPP_PSTATE_STOPPED) states.push_back(paused ? "paused" : "stopped");
  if (accepting && !ippGetBoolean(accepting, 0)) states.push_back("not accepting jobs");
  if (states.empty()) return {};
  std::string text = "Printer queue '" + name + "' is " + states[0];
  if (states.size() > 1) text += " and " + states[1];
  // The reason someone gave (cupsdisable -r, cupsreject -r) or the backend's last message; not
  // the server's own words for the state just named.
  std::string why = text_of(ippFindAttribute(resp.get(), "printer-state-message", IPP_TAG_TEXT));
  if (!why.empty() && why != "Paused" && why != "Stopped" && why != "Rejecting Jobs") text += " (" + why + ")";
  return shell::err(text);
}

void cancel_job(const std::string& name, int job) {
  // On a fresh connection: the job's own one is in the middle of a request.
  auto http = connect_spooler();
  if (!http) return;
  if (cupsCancelJob2(http->get(), name.c_str(), job, 0) > IPP_STATUS_OK_EVENTS_COMPLETE)
    logger()->error("Error cancelling job {} on printer '{}': {}", job, name, cups_error());
}

}  // namespace

bool valid_queue_name(std::string_view name) {
  if (name.empty() || name.size() > 127 || name == "." || name == "..") return false;
  for (unsigned char c : name) {
    if (c <= ' ' || c == 127) return false;
    if (c == '/' || c == '\\' || c == '?' || c == '#' || c == '@' || c == '\'' || c == '"' || c == '%') return false;
  }
  return true;
}

shell::Result<void> print_raw(std::string_view printer, std::span<const std::uint8_t> bytes) {
  const std::string name(printer);
  logger()->debug("Sending raw data to printer '{}' ({} bytes)", name, bytes.size());
  if (!valid_queue_name(name)) {
    logger()->error("Error opening printer '{}'", name);
    return shell::err("cannot open printer '" + name + "': not a valid spooler queue name");
  }
  auto http = connect_spooler();
  if (!http) {
    logger()->error("Error opening printer '{}'", name);
    return std::move(http).take_error();
  }
  if (auto opened = open_queue(http->get(), name); !opened) {
    logger()->error("Error opening printer '{}'", name);
    return opened;
  }
  logger()->debug("Opened printer '{}'", name);

  int job = cupsCreateJob(http->get(), name.c_str(), kJobName, 0, nullptr);
  if (job == 0) {
    logger()->error("Error starting document on printer '{}'", name);
    return shell::err("cannot start a job on printer '" + name + "': " + cups_error());
  }
  logger()->debug("Started print job {}", job);

  if (cupsStartDocument(http->get(), name.c_str(), job, kJobName, CUPS_FORMAT_RAW, 1) != HTTP_STATUS_CONTINUE) {
    logger()->error("Error starting page on printer '{}'", name);
    std::string why = cups_error();
    cancel_job(name, job);
    return shell::err("cannot send the job to printer '" + name + "': " + why);
  }
  // One write of the whole stream, as the job is one document.
  http_status_t wrote = cupsWriteRequestData(http->get(), reinterpret_cast<const char*>(bytes.data()), bytes.size());
  ipp_status_t finished = cupsFinishDocument(http->get(), name.c_str());
  if (wrote != HTTP_STATUS_CONTINUE || !ipp_ok(finished)) {
    logger()->error("Error writing to printer '{}'", name);
    std::string why = cups_error();
    // A half-sent job must not print half a ticket.
    cancel_job(name, job);
    return shell::err("cannot write to printer '" + name + "': " + why);
  }
  logger()->debug("Wrote {} bytes to printer '{}'", bytes.size(), name);
  logger()->debug("Successfully completed print job on '{}'", name);
  return {};
}

shell::Result<std::vector<PrinterInfo>> enum_local_printers() {
  auto http = connect_spooler();
  if (!http) return std::move(http).take_error();
  static const char* const wanted[] = {"printer-name", "device-uri", "printer-state", "printer-state-reasons"};
  ipp_t* req = ippNewRequest(IPP_OP_CUPS_GET_PRINTERS);
  ippAddStrings(req, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", 4, nullptr, wanted);
  Ipp resp(cupsDoRequest(http->get(), req, "/"));
  std::vector<PrinterInfo> out;
  // A server without queues answers "not found".
  if (cupsLastError() == IPP_STATUS_ERROR_NOT_FOUND) return out;
  if (!resp || !ipp_ok(cupsLastError())) return shell::err("cannot list the spooler's printers: " + cups_error());

  // The answer is one printer group after another, separated by attributes without a name.
  struct Pending {
    std::string name, uri;
    int state = 3;
    std::vector<std::string> reasons;
    bool any = false;
  } p;
  auto flush = [&] {
    if (p.any && !p.name.empty()) {
      std::string port = port_name_from_device_uri(p.uri);
      out.push_back({p.name, interface_type_from_device_uri(p.uri), port,
                     printer_status_text(status_value_from_cups(p.state, p.reasons))});
    }
    p = Pending{};
  };
  for (ipp_attribute_t* a = ippFirstAttribute(resp.get()); a; a = ippNextAttribute(resp.get())) {
    if (ippGetGroupTag(a) != IPP_TAG_PRINTER || !ippGetName(a)) {
      flush();
      continue;
    }
    p.any = true;
    std::string_view attr = ippGetName(a);
    if (attr == "printer-name") p.name = text_of(a);
    else if (attr == "device-uri") p.uri = text_of(a);
    else if (attr == "printer-state") p.state = ippGetInteger(a, 0);
    else if (attr == "printer-state-reasons")
      for (int i = 0; i < ippGetCount(a); ++i) p.reasons.push_back(text_of(a, i));
  }
  flush();
  logger()->debug("Found {} printers", out.size());
  std::string listed;
  for (const auto& i : out)
    listed += (listed.empty() ? "" : ", ") + std::string("PrinterInfo { name: \"") + i.name + "\", interface_type: \"" +
              i.interface_type + "\", identifier: \"" + i.identifier + "\", status: \"" + i.status + "\" }";
  logger()->debug("Printers info: [{}]", listed);
  return out;
}

}  // namespace thermal_printer
