/*
 * Looks up TXT records through c-ares, with one blocking query at a time, each on its own channel.
 * The system's resolver goes first, and only a successfully parsed reply from it is accepted.
 * Otherwise the backups are asked in order until one answers, even if it answers with no records.
 * The reply callback stores two readings of multi-string records, and LookupTXT returns the one
 * that belongs to the path taken.
 */
#include "pvl/dns_resolver.h"

#include <ares.h>
#include <arpa/nameser.h>
#include <poll.h>

#include <mutex>

#include "base/format.h"

namespace pvl {
namespace {

// Both lists hold one entry per record: a record of "one" and "two" adds "onetwo" to joined and
// "two" to last.
struct Answer {
  bool done = false;
  int status = ARES_SUCCESS;
  std::vector<std::string> joined;  // each record's strings joined
  std::vector<std::string> last;  // the last string of each record
};

// Runs inside the c-ares calls that Query makes, on the same thread, so Answer needs no lock. The
// reply buffer is valid only during the call, hence the copies.
void OnReply(void* arg, int status, int, unsigned char* abuf, int alen) {
  auto* a = static_cast<Answer*>(arg);
  a->done = true;
  a->status = status;
  if (status != ARES_SUCCESS) return;
  ares_txt_ext* txt = nullptr;
  a->status = ares_parse_txt_reply_ext(abuf, alen, &txt);
  for (ares_txt_ext* t = txt; t != nullptr; t = t->next) {
    std::string s(reinterpret_cast<const char*>(t->txt), t->length);
    // record_start marks a record's first string; later strings extend the current entry. The
    // empty test keeps back() from being called on an empty list.
    if (t->record_start || a->last.empty()) {
      a->last.push_back(s);
      a->joined.push_back(std::move(s));
    } else {
      a->last.back() = s;
      a->joined.back() += s;
    }
  }
  if (txt != nullptr) ares_free_data(txt);
}

void InitLibrary() {
  static std::once_flag once;
  std::call_once(once, [] { ares_library_init(ARES_LIB_INIT_ALL); });
}

// One query to one resolver (the system's when `server` is empty), waited
// for with the time-out and the context's cancellation.
base::Result<Answer> Query(const base::Context& ctx, const std::string& server, std::string_view domain,
                           base::Duration timeout) {
  InitLibrary();
  ares_options opts{};
  opts.timeout = static_cast<int>(timeout.Milliseconds());
  opts.tries = 1;
  opts.flags = ARES_FLAG_NOSEARCH;
  ares_channel channel = nullptr;
  // The mask names the fields of opts that c-ares is to read; a field set without its bit is
  // ignored.
  if (ares_init_options(&channel, &opts, ARES_OPT_TIMEOUTMS | ARES_OPT_TRIES | ARES_OPT_FLAGS) != ARES_SUCCESS) {
    return base::NewError("dns: cannot start a resolver");
  }
  struct Close {
    ares_channel c;
    ~Close() { ares_destroy(c); }
  } closer{channel};
  if (!server.empty() && ares_set_servers_ports_csv(channel, server.c_str()) != ARES_SUCCESS) {
    return base::Errorf("dns: bad resolver address %q", server);
  }
  Answer answer;
  const std::string name(domain);
  ares_query(channel, name.c_str(), ns_c_in, ns_t_txt, OnReply, &answer);
  while (!answer.done) {
    if (ctx.Err()) {
      // Cancelling runs OnReply now, while answer still exists. The channel is closed after answer
      // is destroyed, and a query still pending then would write to a dead object.
      ares_cancel(channel);
      return ctx.Err();
    }
    ares_socket_t socks[ARES_GETSOCK_MAXNUM];
    const int mask = ares_getsock(channel, socks, ARES_GETSOCK_MAXNUM);
    std::vector<pollfd> fds;
    for (int i = 0; i < ARES_GETSOCK_MAXNUM; ++i) {
      short events = 0;
      if (ARES_GETSOCK_READABLE(mask, i)) events |= POLLIN;
      if (ARES_GETSOCK_WRITABLE(mask, i)) events |= POLLOUT;
      if (events != 0) fds.push_back({socks[i], events, 0});
    }
    // These 100 ms cap each wait, so a cancelled context is noticed soon even if no packet comes.
    timeval tv{0, 100000}, max{0, 100000};
    ares_timeout(channel, &max, &tv);
    const int ms = static_cast<int>(tv.tv_sec * 1000 + tv.tv_usec / 1000);
    poll(fds.data(), fds.size(), ms);
    ares_socket_t rd = ARES_SOCKET_BAD, wr = ARES_SOCKET_BAD;
    bool any = false;
    for (const pollfd& p : fds) {
      if (p.revents == 0) continue;
      any = true;
      // Errors and hang-ups are passed on as readable, so that c-ares reads the socket and finds
      // the failure itself.
      rd = (p.revents & (POLLIN | POLLERR | POLLHUP)) ? p.fd : ARES_SOCKET_BAD;
      wr = (p.revents & POLLOUT) ? p.fd : ARES_SOCKET_BAD;
      ares_process_fd(channel, rd, wr);
    }
    // With no socket ready, c-ares still has to be called to check its timers; without this a
    // silent server would keep the loop going for good.
    if (!any) ares_process_fd(channel, ARES_SOCKET_BAD, ARES_SOCKET_BAD);
  }
  return answer;
}

// NOERROR without records and NXDOMAIN are answers; any other reply code
// or a failed exchange is the resolver failing.
bool Answered(const Answer& a) {
  return a.status == ARES_SUCCESS || a.status == ARES_ENODATA || a.status == ARES_ENOTFOUND;
}

// The text of a failed query: the exchange's error, else the reply's status.
std::string QueryError(const base::Result<Answer>& a) {
  if (!a.ok()) return a.error().Message();
  return ares_strerror(a->status);
}

}  // namespace

std::vector<std::string> DefaultBackupResolvers() { return {"8.8.8.8:53", "1.1.1.1:53", "9.9.9.9:53"}; }

base::Result<std::vector<std::string>> DNSTxtResolver::LookupTXT(const base::Context& ctx, std::string_view domain) {
  base::Result<Answer> sys = Query(ctx, options_.system_server, domain, options_.timeout);
  // Stricter than for backups: an NXDOMAIN or an empty reply here still leads on to them.
  if (sys.ok() && sys->status == ARES_SUCCESS) return sys->joined;
  logger::Logger* log = options_.log.get();
  if (log != nullptr) log->CDebugf(ctx, "DNS LookupTXT failed: %s", QueryError(sys));
  // The final dot marks the name as complete: "alice.test" is sent as "alice.test."
  const std::string fqdn = domain.ends_with('.') ? std::string(domain) : std::string(domain) + ".";
  for (const std::string& server : options_.backups) {
    if (log != nullptr) log->CDebugf(ctx, "DNS trying backup server: %s", server);
    base::Result<Answer> a = Query(ctx, server, fqdn, options_.timeout);
    if (a.ok() && Answered(*a)) return a->last;
    // Keeps a cancelled lookup from going on to the next backup and reports the cancellation
    // instead of the general failure.
    if (ctx.Err()) return ctx.Err();
    if (log != nullptr) log->CDebugf(ctx, "DNS backup server failed; %s", QueryError(a));
  }
  return base::Errorf("failed to lookup DNS: %s", domain);
}

}  // namespace pvl
