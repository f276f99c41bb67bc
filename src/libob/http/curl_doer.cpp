// The HTTP transport over libcurl. Each request runs on its caller's thread
// through a multi handle of its own, so that the end of the request's context
// wakes the wait at once. Connections, DNS answers, TLS sessions and (for a
// client with cookies) the in-memory cookie jar are shared between the
// requests of one client through a share handle.
#include <curl/curl.h>

#include <array>
#include <cstdint>
#include <mutex>

#include "base/format.h"
#include "libob/http/client.h"

namespace libob {
namespace {

// libcurl fails a transfer that is redirected more often than this.
constexpr long kMaxRedirects = 10;

// libcurl's global setup has to come before its handles are made. The once flag lets clients be
// created from several threads while the setup runs a single time.
void GlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

class Share {
 public:
  explicit Share(bool cookies) : sh_(curl_share_init()) {
    curl_share_setopt(sh_, CURLSHOPT_LOCKFUNC, &Share::Lock);
    curl_share_setopt(sh_, CURLSHOPT_UNLOCKFUNC, &Share::Unlock);
    // The lock callbacks get this pointer back to find mu_, so the object must stay at one address
    // for as long as sh_ lives.
    curl_share_setopt(sh_, CURLSHOPT_USERDATA, this);
    curl_share_setopt(sh_, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
    curl_share_setopt(sh_, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl_share_setopt(sh_, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    if (cookies) curl_share_setopt(sh_, CURLSHOPT_SHARE, CURL_LOCK_DATA_COOKIE);
  }
  // Cleanup fails while a transfer still uses the share, so no Do may be running. It may also take
  // the locks, which works because mu_ is destroyed after this body.
  ~Share() { curl_share_cleanup(sh_); }
  // A copy would clean up the same handle twice. Declaring this also keeps the compiler from
  // adding a move.
  Share(const Share&) = delete;
  CURLSH* get() const { return sh_; }

 private:
  // There is one mutex for each kind of shared data. The access argument is ignored, so readers
  // exclude each other as well.
  static void Lock(CURL*, curl_lock_data data, curl_lock_access, void* self) {
    static_cast<Share*>(self)->mu_[data % CURL_LOCK_DATA_LAST].lock();
  }
  static void Unlock(CURL*, curl_lock_data data, void* self) {
    static_cast<Share*>(self)->mu_[data % CURL_LOCK_DATA_LAST].unlock();
  }

  CURLSH* sh_;
  std::array<std::mutex, CURL_LOCK_DATA_LAST> mu_;
};

// What the callbacks of one transfer fill in.
struct Transfer {
  explicit Transfer(int64_t max_body) : max_body(max_body) {}

  std::unique_ptr<Response> resp = std::make_unique<Response>();
  std::string body;
  const int64_t max_body;
  bool too_long = false;

  static size_t OnBody(char* data, size_t size, size_t n, void* self) {
    auto* t = static_cast<Transfer*>(self);
    const size_t len = size * n;
    // Compares with the room that is left, so no sum can overflow. With a limit of 64 and 60 bytes
    // held, 4 more are taken and 5 end the transfer. A piece that doesn't fit is dropped whole, so
    // body never outgrows the limit.
    if (len > static_cast<uint64_t>(t->max_body) - t->body.size()) {
      t->too_long = true;
      return CURL_WRITEFUNC_ERROR;  // ends the transfer
    }
    t->body.append(data, len);
    return len;
  }
  static size_t OnHeader(char* data, size_t size, size_t n, void* self) {
    static_cast<Transfer*>(self)->HeaderLine(std::string_view(data, size * n));
    // A count other than the one received makes libcurl abort, so lines that HeaderLine can't use
    // are passed over quietly.
    return size * n;
  }

  void HeaderLine(std::string_view line) {
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    if (line.starts_with("HTTP/")) {
      // A new response: a redirect's or an interim one's headers are dropped.
      resp->Header = Headers();
      size_t sp = line.find(' ');
      // "HTTP/1.1 200 OK" leaves "200 OK". The numeric code is not parsed here; Do asks libcurl
      // for it.
      resp->Status = sp == std::string_view::npos ? std::string() : std::string(line.substr(sp + 1));
      return;
    }
    size_t colon = line.find(':');
    // The blank line that ends each header block also leaves here.
    if (colon == std::string_view::npos || colon == 0) return;
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
    resp->Header.Add(line.substr(0, colon), value);
  }
};

// Wakes a multi handle's wait from the thread that ends the context.
struct Waker {
  // Held over both the null check and the wakeup, so Run can't destroy the multi handle between
  // the two. A null handle turns a late wake into a no-op.
  std::mutex mu;
  CURLM* multi = nullptr;
  void Wake() {
    std::lock_guard<std::mutex> lock(mu);
    if (multi != nullptr) curl_multi_wakeup(multi);
  }
};

class CurlDoer : public HTTPDoer {
 public:
  // share_ reads options_, so options_ must stay declared before it. The PEM text is made once
  // here and reused by every request.
  explicit CurlDoer(ClientOptions options) : options_(std::move(options)), share_(options_.cookies) {
    if (options_.roots != nullptr) roots_pem_ = options_.roots->PEM();
  }

  base::Result<std::unique_ptr<Response>> Do(const base::Context& ctx, const Request& req) override {
    URL target = req.Url;
    // A fragment is not sent to servers, and it is left out of the error texts too.
    target.Fragment.clear();
    const std::string url = target.String();
    if (target.Scheme != "http" && target.Scheme != "https") {
      return base::Errorf("%s %q: unsupported protocol scheme %q", req.Method, url, target.Scheme);
    }
    // A context that has already ended starts no transfer.
    if (base::Error err = ctx.Err()) return base::Wrap(err, base::Format("%s %q", req.Method, url));

    CURL* easy = curl_easy_init();
    if (easy == nullptr) return base::Errorf("%s %q: cannot make a transfer", req.Method, url);
    // The easy handle keeps plain pointers to transfer, errbuf and headers, so all three must last
    // until curl_easy_cleanup; the header list is freed only after it.
    Transfer transfer(options_.max_reply_bytes);
    char errbuf[CURL_ERROR_SIZE] = {0};
    curl_slist* headers = BuildHeaders(req);
    const std::string proxy = ChooseProxy(options_.proxy, target);
    Configure(easy, req, url, proxy, headers, &transfer, errbuf);

    base::Error err = Run(ctx, easy, req, url, errbuf);
    long code = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &code);
    curl_easy_cleanup(easy);
    curl_slist_free_all(headers);
    // Checked ahead of err because stopping in OnBody also makes libcurl report a general write
    // error, which would hide the real reason.
    if (transfer.too_long) {
      return base::Wrap(ReplyTooLargeError(options_.max_reply_bytes), base::Format("%s %q", req.Method, url));
    }
    if (err) return err;
    transfer.resp->StatusCode = static_cast<int>(code);
    transfer.resp->Body = std::make_unique<ResponseBody>(std::move(transfer.body));
    return std::move(transfer.resp);
  }

 private:
  static curl_slist* BuildHeaders(const Request& req) {
    curl_slist* list = nullptr;
    for (const auto& [name, value] : req.Header.fields()) {
      list = curl_slist_append(list, (name + ": " + value).c_str());
    }
    // No header the caller did not ask for.
    for (const char* name : {"Accept", "Expect", "Content-Type"}) {
      // A name with nothing after its colon tells libcurl to leave out the header it would add
      // itself.
      if (!req.Header.Has(name)) list = curl_slist_append(list, (std::string(name) + ":").c_str());
    }
    return list;
  }

  void Configure(CURL* easy, const Request& req, const std::string& url, const std::string& proxy,
                 curl_slist* headers, Transfer* transfer, char* errbuf) const {
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy, CURLOPT_SHARE, share_.get());
    // Keeps libcurl from using signals for its timeouts, which would affect the whole process
    // while requests run on several threads.
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, errbuf);
    curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(easy, CURLOPT_MAXREDIRS, kMaxRedirects);
    // Covers the whole transfer, redirects included. libcurl takes 0 as no limit.
    curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(options_.timeout.Milliseconds()));
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Transfer::OnBody);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, transfer);
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &Transfer::OnHeader);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, transfer);
    // The proxy is always chosen here: "" turns off libcurl's own reading of
    // the proxy variables, and an empty no-proxy list its reading of NO_PROXY.
    curl_easy_setopt(easy, CURLOPT_PROXY, proxy.c_str());
    curl_easy_setopt(easy, CURLOPT_NOPROXY, "");
    // Turns on cookie handling for this handle. The cookies themselves live in the share, which is
    // how a later request of the same client finds them.
    if (options_.cookies) curl_easy_setopt(easy, CURLOPT_COOKIEFILE, "");
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
    // The value 2 demands that the certificate match the host name, on top of the chain check
    // above.
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
    if (options_.roots != nullptr) {
      // Exactly these roots: neither the bundle nor the folder of the system.
      curl_blob blob{const_cast<char*>(roots_pem_.data()), roots_pem_.size(), CURL_BLOB_COPY};
      curl_easy_setopt(easy, CURLOPT_CAINFO_BLOB, &blob);
      curl_easy_setopt(easy, CURLOPT_CAINFO, nullptr);
      curl_easy_setopt(easy, CURLOPT_CAPATH, nullptr);
    }
    if (req.Method == "GET") {
      curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
    } else {
      if (req.Method == "POST") {
        curl_easy_setopt(easy, CURLOPT_POST, 1L);
      } else {
        // Changes just the method word. Setting the post fields below is what makes libcurl send a
        // body.
        curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, req.Method.c_str());
      }
      // The explicit size lets a body contain zero bytes and makes an empty one go out with length
      // 0. The bytes are not copied, so req.Body must stay unchanged until the transfer ends.
      curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.Body.size()));
      curl_easy_setopt(easy, CURLOPT_POSTFIELDS, req.Body.data());
    }
  }

  static base::Error Run(const base::Context& ctx, CURL* easy, const Request& req, const std::string& url,
                         const char* errbuf) {
    CURLM* multi = curl_multi_init();
    curl_multi_add_handle(multi, easy);
    // Shared with the callback, so the mutex stays valid even if a wake is still in progress when
    // Run returns.
    auto waker = std::make_shared<Waker>();
    waker->multi = multi;
    const uint64_t id = ctx.Done().OnSet([waker] { waker->Wake(); });

    base::Error err;
    CURLcode result = CURLE_OK;
    for (;;) {
      int running = 0;
      CURLMcode mc = curl_multi_perform(multi, &running);
      if (mc != CURLM_OK) {
        err = base::Errorf("%s %q: %s", req.Method, url, curl_multi_strerror(mc));
        break;
      }
      // Looked at before the context, so a transfer that has finished counts even if the context
      // ended at the same moment.
      if (running == 0) {
        int left = 0;
        while (CURLMsg* msg = curl_multi_info_read(multi, &left)) {
          if (msg->msg == CURLMSG_DONE) result = msg->data.result;
        }
        break;
      }
      if (base::Error ctx_err = ctx.Err()) {
        err = base::Wrap(ctx_err, base::Format("%s %q", req.Method, url));
        break;
      }
      // A wakeup sent between the context check and this call is not lost: it makes the poll
      // return at once. The second is only an upper bound on the sleep.
      curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
    }

    // The callback is removed and the pointer cleared before the multi handle is destroyed. A wake
    // that is already under way either finishes first, holding the lock, or finds null.
    ctx.Done().RemoveCallback(id);
    {
      std::lock_guard<std::mutex> lock(waker->mu);
      waker->multi = nullptr;
    }
    curl_multi_remove_handle(multi, easy);
    curl_multi_cleanup(multi);
    if (!err && result != CURLE_OK) {
      // The buffer often says more than the general text for the code, but libcurl doesn't fill it
      // for every failure.
      const std::string reason = errbuf[0] != '\0' ? std::string(errbuf) : curl_easy_strerror(result);
      err = base::Errorf("%s %q: %s", req.Method, url, reason);
    }
    return err;
  }

  ClientOptions options_;
  Share share_;
  std::string roots_pem_;
};

}  // namespace

std::shared_ptr<HTTPDoer> NewHTTPDoer(const ClientOptions& options) {
  // Has to come first, since building a CurlDoer already creates a share handle.
  GlobalInit();
  return std::make_shared<CurlDoer>(options);
}

}  // namespace libob
