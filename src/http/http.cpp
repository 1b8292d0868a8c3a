/*
 * Sends HTTP requests through libcurl and follows redirects itself. Do, Stream and DownloadToFile
 * end in Perform, which drives one easy handle on a private multi handle, one loop pass per hop.
 * Configure sets up the hop and registers callbacks that share a Transfer: they collect headers
 * and body, note the last activity and leave an error in abort when they want to stop. Perform
 * watches that field along with cancellation and the timeouts, then returns a Response or goes
 * round again with the redirect's URL. Calls block until then, and sinks and progress functions
 * run on the calling thread.
 */
#include "http/http.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <mutex>

#include "base/fs.h"
#include "base/gotext.h"
#include "base/strings.h"
#include "base/utf8.h"

namespace lp::http {

namespace {

using Clock = std::chrono::steady_clock;

// Requests may start on several threads at once, so the library's global setup runs under
// call_once. Perform and ParseUrl both come through here before they use curl.
void GlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct EasyDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
using EasyPtr = std::unique_ptr<CURL, EasyDeleter>;
using SlistPtr = std::unique_ptr<curl_slist, SlistDeleter>;

// Go prints the operation of a failed request as "Get", "Post", ...
std::string OpName(const std::string& method) {
  // An empty method means GET, as in Perform. The return also keeps s[0] below from touching an
  // empty string.
  if (method.empty()) return "Get";
  std::string s = ToLowerASCII(method);
  s[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(s[0])));
  return s;
}

// Other 3xx codes, such as 300 and 304, are handed back to the caller as ordinary responses.
bool IsRedirectStatus(long code) {
  return code == 301 || code == 302 || code == 303 || code == 307 || code == 308;
}

// The multi handle, reachable from a cancel callback that may still be
// running on another thread while the request finishes.
struct Waker {
  std::mutex mu;
  CURLM* multi = nullptr;  // guarded by mu
};

// kMemory collects the body in the Response; kStream passes the body of a 2xx answer to the sink
// and still collects that of other answers.
enum class Sink { kMemory, kStream };

// State shared between Perform and the curl callbacks. The pointers borrow from Perform's caller
// or its locals, so they hold only while that call runs.
struct Transfer {
  const Options* opts = nullptr;
  Sink mode = Sink::kMemory;
  const ChunkSink* sink = nullptr;
  const ProgressFn* progress = nullptr;
  CURL* easy = nullptr;

  // Per hop.
  Headers headers;
  std::string body;
  bool body_is_redirect = false;  // decided at the first body byte
  bool body_decided = false;
  std::uint64_t received = 0;
  // Stays empty when the response has no usable Content-Length, so a progress function must cope
  // with an unknown total.
  std::optional<std::uint64_t> total;
  Clock::time_point last_activity;
  curl_off_t last_ul = 0;

  // Set by a callback that wants the transfer stopped.
  std::optional<Error> abort;

  void Touch() { last_activity = Clock::now(); }

  // Restarts the stall clock too, so each hop gets the full StallTimeout. It leaves abort alone;
  // Perform clears that itself.
  void ResetHop() {
    headers.clear();
    body.clear();
    body_is_redirect = false;
    body_decided = false;
    received = 0;
    total.reset();
    last_ul = 0;
    Touch();
  }

  // Needs the headers to be complete, which holds once the first body byte arrives. With
  // MaxRedirects at 0 a redirect is returned as it is, body included.
  bool WillFollow(long code) const {
    return opts->MaxRedirects > 0 && IsRedirectStatus(code) && FindHeader(headers, "Location");
  }
};

// Returning less than len would make curl fail the transfer, so lines that are skipped, such as
// the blank one ending the headers, report their full length too.
size_t OnHeader(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t len = size * n;
  t->Touch();
  std::string_view line(data, len);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.starts_with("HTTP/")) {
    t->headers.clear();  // a new response (after 100 Continue, for one)
    return len;
  }
  auto colon = line.find(':');
  if (colon == std::string_view::npos || colon == 0) return len;
  Header h{std::string(TrimSpace(line.substr(0, colon))), std::string(TrimSpace(line.substr(colon + 1)))};
  // Repeated headers are kept as separate entries in arrival order; FindHeader returns the first.
  t->headers.push_back(std::move(h));
  return len;
}

size_t OnBody(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t len = size * n;
  t->Touch();
  long code = 0;
  curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &code);
  // Settled once per hop, because the status and the headers are the same for all chunks of this
  // body.
  if (!t->body_decided) {
    t->body_decided = true;
    t->body_is_redirect = t->WillFollow(code);
    if (auto cl = FindHeader(t->headers, "Content-Length")) {
      char* end = nullptr;
      unsigned long long v = std::strtoull(cl->c_str(), &end, 10);
      // The whole value has to be a number: "120" gives a total of 120, while "120x" leaves the
      // total unknown.
      if (end && *end == '\0' && !cl->empty()) t->total = v;
    }
  }
  if (t->body_is_redirect) return len;  // a redirect's own body is dropped
  t->received += len;
  // An error answer is collected in memory even when streaming, so its text reaches the caller in
  // Response.Body and does not end up in the sink.
  bool streamed = t->mode == Sink::kStream && code >= 200 && code < 300;
  if (streamed) {
    // Zero means no limit here. The chunk is counted before the test, so with a limit of 100 and
    // 90 bytes received, a chunk of 20 makes 110 and is refused before the sink sees any of it.
    if (t->opts->MaxStreamBody && t->received > t->opts->MaxStreamBody) {
      t->abort = Error(kBodyTooLarge);
      return 0;
    }
    if (auto st = (*t->sink)(std::string_view(data, len)); !st) {
      t->abort = st.error();
      return 0;
    }
    if (t->progress && *t->progress) (*t->progress)(t->received, t->total);
    return len;
  }
  // Unlike MaxStreamBody, zero does not lift this limit; it refuses any body that is not empty.
  if (t->body.size() + len > t->opts->MaxBody) {
    t->abort = Error(kBodyTooLarge);
    return 0;
  }
  t->body.append(data, len);
  if (t->mode == Sink::kMemory && t->progress && *t->progress) (*t->progress)(t->received, t->total);
  return len;
}

// Headers and body data update the clock in their own callbacks; upload progress is visible only
// here, so without this a long upload would count as a stall. A nonzero return makes curl stop the
// transfer.
int OnProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t ulnow) {
  auto* t = static_cast<Transfer*>(user);
  if (ulnow != t->last_ul) {
    t->last_ul = ulnow;
    t->Touch();
  }
  return t->abort ? 1 : 0;
}

// Adds the certificates in the file to the store curl has already filled, so the usual authorities
// stay accepted beside them. A file that cannot be loaded fails the connection.
CURLcode OnSslCtx(CURL*, void* ssl_ctx, void* user) {
  auto* file = static_cast<const std::string*>(user);
  X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(ssl_ctx));
  if (!store || X509_STORE_load_file(store, file->c_str()) != 1) return CURLE_SSL_CACERT_BADFILE;
  return CURLE_OK;
}

// Runs after name lookup, just before curl opens a socket, so CheckAddress judges the numeric
// address about to be used and not the host name. An address of another family reaches it as an
// empty string.
curl_socket_t OnOpenSocket(void* user, curlsocktype, struct curl_sockaddr* addr) {
  auto* t = static_cast<Transfer*>(user);
  char buf[INET6_ADDRSTRLEN] = {0};
  if (addr->family == AF_INET) {
    auto* sin = reinterpret_cast<sockaddr_in*>(&addr->addr);
    inet_ntop(AF_INET, &sin->sin_addr, buf, sizeof buf);
  } else if (addr->family == AF_INET6) {
    auto* sin6 = reinterpret_cast<sockaddr_in6*>(&addr->addr);
    inet_ntop(AF_INET6, &sin6->sin6_addr, buf, sizeof buf);
  }
  if (auto st = t->opts->CheckAddress(buf); !st) {
    // One refused address ends the request, even if the host has others, because Perform tests
    // abort after each pass.
    t->abort = Error::Wrap(std::string("connect to ") + buf + " refused", st.error());
    t->abort->WithKind(kAddressRefused);
    return CURL_SOCKET_BAD;
  }
  return ::socket(addr->family, addr->socktype | SOCK_CLOEXEC, addr->protocol);
}

// Sets every option of one hop on a freshly reset handle.
Status Configure(CURL* c, const Options& o, const std::string& method, const std::string& url,
                 const Headers& headers, const std::string& body, Transfer& t, SlistPtr& hdrs,
                 SlistPtr& resolve, SlistPtr& connect_to, char* errbuf) {
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  // Perform follows redirects itself, so that it can apply CheckRedirect, the hop count and the
  // header rules to each one.
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  // Keeps curl from using signals for timeouts, which would be unsound in a program with several
  // threads.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
  if (o.ConnectTimeout.count() > 0) curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(o.ConnectTimeout.count()));
  if (!o.ExtraCAFile.empty()) {
    // Turns off the reuse of a cached CA store, so OnSslCtx adds the extra file to a store that is
    // not shared with later connections.
    curl_easy_setopt(c, CURLOPT_CA_CACHE_TIMEOUT, 0L);
    curl_easy_setopt(c, CURLOPT_SSL_CTX_FUNCTION, OnSslCtx);
    curl_easy_setopt(c, CURLOPT_SSL_CTX_DATA, const_cast<std::string*>(&o.ExtraCAFile));
  }
  if (o.CheckAddress) {
    curl_easy_setopt(c, CURLOPT_OPENSOCKETFUNCTION, OnOpenSocket);
    curl_easy_setopt(c, CURLOPT_OPENSOCKETDATA, &t);
  }
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, OnHeader);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, OnBody);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
  // curl calls the progress function only when this is switched off.
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, OnProgress);
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, &t);

  std::string m = method.empty() ? "GET" : ToUpperASCII(method);
  // POST, PUT and PATCH take the body path even when the body is empty, so they announce a length
  // of zero. A GET with a body takes it too and keeps its name through CURLOPT_CUSTOMREQUEST.
  bool send_body = !body.empty() || m == "POST" || m == "PUT" || m == "PATCH";
  if (m == "HEAD") {
    curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
  } else if (send_body) {
    // The explicit length lets the body hold zero bytes. curl does not copy the data set on the
    // next line, so body must outlive the transfer; it belongs to Perform.
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, body.data());
    if (m != "POST") curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, m.c_str());
  } else if (m != "GET") {
    curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, m.c_str());
  }

  curl_slist* l = nullptr;
  bool has_ua = false, has_ct = false;
  for (const auto& h : headers) {
    // A line break would let one field turn into several header lines, and a colon would move the
    // end of the name.
    if (h.Name.find_first_of(":\r\n") != std::string::npos ||
        h.Value.find_first_of("\r\n") != std::string::npos) {
      // hdrs does not own the list yet, so it has to be freed by hand on this path.
      curl_slist_free_all(l);
      return Fail("invalid header field " + Quote(h.Name));
    }
    if (EqualFoldASCII(h.Name, "User-Agent")) has_ua = true;
    if (EqualFoldASCII(h.Name, "Content-Type")) has_ct = true;
    // curl reads "Name:" without a value as a request to drop that header; "Name;" is its form for
    // sending one that is empty.
    std::string line = h.Value.empty() ? h.Name + ";" : h.Name + ": " + h.Value;
    l = curl_slist_append(l, line.c_str());
  }
  if (!has_ua && !o.UserAgent.empty()) l = curl_slist_append(l, ("User-Agent: " + o.UserAgent).c_str());
  if (send_body && !has_ct) l = curl_slist_append(l, "Content-Type:");  // no implicit form type
  // Removes the "Expect: 100-continue" header curl may add, which would hold the body back until
  // the server answers.
  l = curl_slist_append(l, "Expect:");
  hdrs.reset(l);
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, hdrs.get());

  // Built on the first hop and kept for later ones. The option itself is set again on each hop,
  // because the reset in Perform clears it while the list stays with the caller.
  if (!o.Resolve.empty() && !resolve) {
    curl_slist* r = nullptr;
    for (const auto& s : o.Resolve) r = curl_slist_append(r, s.c_str());
    resolve.reset(r);
  }
  if (resolve) curl_easy_setopt(c, CURLOPT_RESOLVE, resolve.get());
  if (!o.ConnectTo.empty() && !connect_to) {
    curl_slist* r = nullptr;
    for (const auto& s : o.ConnectTo) r = curl_slist_append(r, s.c_str());
    connect_to.reset(r);
  }
  if (connect_to) curl_easy_setopt(c, CURLOPT_CONNECT_TO, connect_to.get());
  return Ok();
}

std::string HostOf(const std::string& url) {
  auto p = ParseUrl(url);
  return p ? p->Host + ":" + std::to_string(p->Port) : std::string();
}

Result<Response> Perform(const Options& o, const Context& ctx, const Request& req, Sink mode,
                         const ChunkSink* sink, const ProgressFn* progress) {
  GlobalInit();
  const std::string op = OpName(req.Method);
  auto wrap = [&](const std::string& url, Error cause) {
    std::string text = op + " " + Quote(url) + ": " + cause.text();
    return Error(std::move(text), std::move(cause));
  };
  if (req.URL.empty()) return Fail(wrap(req.URL, Error("unsupported protocol scheme \"\"")));

  EasyPtr easy(curl_easy_init());
  CURLM* multi = curl_multi_init();
  if (!easy || !multi) {
    // Cleanup does not exist yet at this point, so the multi handle is released by hand.
    if (multi) curl_multi_cleanup(multi);
    return Fail(wrap(req.URL, Error(kTransport, "curl initialisation failed")));
  }
  auto waker = std::make_shared<Waker>();
  waker->multi = multi;
  // curl_multi_wakeup may be called from another thread, so a cancellation ends the wait in
  // curl_multi_poll at once instead of after up to a second.
  std::uint64_t token = ctx.OnCancel([waker] {
    std::lock_guard lk(waker->mu);
    if (waker->multi) curl_multi_wakeup(waker->multi);
  });
  struct Cleanup {
    const Context& ctx;
    std::uint64_t token;
    std::shared_ptr<Waker> waker;
    ~Cleanup() {
      // The callback is removed before the lock is taken; one already running holds its own
      // reference to the Waker and either finishes first or finds null.
      ctx.RemoveOnCancel(token);
      std::lock_guard lk(waker->mu);
      curl_multi_cleanup(waker->multi);
      waker->multi = nullptr;
    }
  } cleanup{ctx, token, waker};

  const auto start = Clock::now();
  std::optional<Clock::time_point> overall;
  // Taken once, before the loop, so Timeout covers the whole request with its redirects, whereas
  // StallTimeout starts afresh on each hop.
  if (o.Timeout.count() > 0) overall = start + o.Timeout;

  Transfer t;
  t.opts = &o;
  t.mode = mode;
  t.sink = sink;
  t.progress = progress;
  t.easy = easy.get();

  std::string method = req.Method.empty() ? "GET" : req.Method;
  std::string url = req.URL;
  std::string body = req.Body;
  Headers headers = req.Headers;
  SlistPtr resolve, connect_to;
  int hops = 0;

  for (;;) {
    SlistPtr hdrs;
    char errbuf[CURL_ERROR_SIZE] = {0};
    // Clears options left from the previous hop, such as a POST body or a custom method, which
    // would otherwise leak into a redirected GET.
    curl_easy_reset(easy.get());
    t.ResetHop();
    t.abort.reset();
    if (auto st = Configure(easy.get(), o, method, url, headers, body, t, hdrs, resolve, connect_to, errbuf); !st) {
      return Fail(wrap(url, st.error()));
    }
    curl_multi_add_handle(multi, easy.get());

    std::optional<Error> failure;
    CURLcode result = CURLE_OK;
    bool finished = false;
    while (!finished) {
      int running = 0;
      CURLMcode mc = curl_multi_perform(multi, &running);
      if (mc != CURLM_OK) {
        failure = Error(kTransport, curl_multi_strerror(mc));
        break;
      }
      // Tested before curl's own result, because curl would report only that a callback stopped
      // it, while abort holds the real reason.
      if (t.abort) break;
      int left = 0;
      while (CURLMsg* msg = curl_multi_info_read(multi, &left)) {
        if (msg->msg == CURLMSG_DONE) {
          result = msg->data.result;
          finished = true;
        }
      }
      // Comes before the cancellation and timeout tests, so a transfer that completed in this pass
      // counts as done even if its time ran out meanwhile.
      if (finished) break;
      // Why we might have to stop, and how long we may wait for the socket.
      auto now = Clock::now();
      if (ctx.Done()) {
        failure = *ctx.Err();
        break;
      }
      if (overall && now >= *overall) {
        failure = Error(kTimeout);
        break;
      }
      if (o.StallTimeout.count() > 0 && now - t.last_activity >= o.StallTimeout) {
        failure = Error(kStalled, "stalled: no data received for " +
                                      FormatDuration(std::chrono::duration_cast<std::chrono::nanoseconds>(o.StallTimeout)));
        break;
      }
      auto wait = std::chrono::milliseconds(1000);
      auto limit = [&](Clock::time_point until) {
        // The cast drops fractions, so one millisecond is added to avoid waking just short of the
        // limit: 250.4 ms left gives 251. A limit already past still gives a wait of 1 ms.
        auto d = std::chrono::duration_cast<std::chrono::milliseconds>(until - now) + std::chrono::milliseconds(1);
        wait = std::min(wait, std::max(d, std::chrono::milliseconds(1)));
      };
      if (auto dl = ctx.Deadline()) limit(*dl);
      if (overall) limit(*overall);
      if (o.StallTimeout.count() > 0) limit(t.last_activity + o.StallTimeout);
      curl_multi_poll(multi, nullptr, 0, static_cast<int>(wait.count()), nullptr);
    }
    // Done on success and failure alike, since the handle must be detached before the next hop
    // sets it up again or it is freed. Open connections stay with the multi handle, so that hop
    // may reuse one.
    curl_multi_remove_handle(multi, easy.get());

    if (t.abort) return Fail(wrap(url, std::move(*t.abort)));
    if (failure) return Fail(wrap(url, std::move(*failure)));
    if (result != CURLE_OK) {
      // errbuf starts out empty, so the general text for the code fills in when curl left no
      // details.
      std::string text = errbuf[0] ? std::string(errbuf) : std::string(curl_easy_strerror(result));
      while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
      if (result == CURLE_COULDNT_RESOLVE_HOST) {
        auto parts = ParseUrl(url);
        // Still a transport failure for callers that only ask that.
        Error dns(text, Error(kTransport, text));
        dns.WithKind(kDNSLookup).WithDetail(DNSFailure{parts ? parts->Host : std::string(), text});
        return Fail(wrap(url, std::move(dns)));
      }
      return Fail(wrap(url, Error(kTransport, text)));
    }

    long code = 0;
    curl_easy_getinfo(easy.get(), CURLINFO_RESPONSE_CODE, &code);
    if (t.WillFollow(code)) {
      char* target = nullptr;
      // curl has already resolved a relative Location against the current URL. The string belongs
      // to the handle, so it is copied into next before the coming reset.
      curl_easy_getinfo(easy.get(), CURLINFO_REDIRECT_URL, &target);
      if (!target || !*target) {
        return Fail(wrap(url, Error(kTransport, "failed to parse Location header")));
      }
      std::string next = target;
      ++hops;
      // With MaxRedirects at 5, the sixth redirect makes hops 6 and fails; five are followed.
      if (hops > o.MaxRedirects) {
        return Fail(wrap(next, Error(kTooManyRedirects, "stopped after " + std::to_string(o.MaxRedirects) + " redirects")));
      }
      auto parsed = ParseUrl(next);
      if (!parsed || (parsed->Scheme != "http" && parsed->Scheme != "https")) {
        return Fail(wrap(next, Error(kRedirectRefused, "redirect to unsupported URL")));
      }
      if (o.CheckRedirect) {
        // hops is already counted up, so the first redirect is reported as number 1.
        if (auto st = o.CheckRedirect(url, next, hops); !st) {
          Error e = Error::Wrap("redirect refused", st.error());
          e.WithKind(kRedirectRefused);
          return Fail(wrap(next, std::move(e)));
        }
      }
      // Browsers' rules: 303 (and 301/302 after POST) turn into a GET
      // without body; 307/308 repeat the request as it was.
      std::string upper = ToLowerASCII(method);
      // A HEAD keeps its method on 303. After 301 or 302 only POST changes, so a PUT is repeated
      // with its body.
      if ((code == 303 && upper != "head") || ((code == 301 || code == 302) && upper == "post")) {
        method = "GET";
        body.clear();
        // These two describe the body that was just dropped.
        std::erase_if(headers, [](const Header& h) {
          return EqualFoldASCII(h.Name, "Content-Type") || EqualFoldASCII(h.Name, "Content-Length");
        });
      }
      // Credentials stay with the host they were meant for.
      if (HostOf(next) != HostOf(url)) {
        std::erase_if(headers, [](const Header& h) {
          return EqualFoldASCII(h.Name, "Authorization") || EqualFoldASCII(h.Name, "Cookie") ||
                 EqualFoldASCII(h.Name, "Proxy-Authorization");
        });
      }
      url = std::move(next);
      continue;
    }

    Response resp;
    resp.Status = static_cast<int>(code);
    resp.Headers = std::move(t.headers);
    resp.Body = std::move(t.body);
    // The address of the last hop, which differs from the request's URL after a redirect.
    resp.URL = url;
    resp.Redirects = hops;
    return resp;
  }
}

}  // namespace

Request Request::PostForm(std::string url, const std::vector<std::pair<std::string, std::string>>& fields,
                          http::Headers headers) {
  headers.push_back({"Content-Type", "application/x-www-form-urlencoded"});
  return With("POST", std::move(url), EncodeForm(fields), std::move(headers));
}

std::optional<std::string> FindHeader(const Headers& h, std::string_view name) {
  for (const auto& x : h) {
    if (EqualFoldASCII(x.Name, name)) return x.Value;
  }
  return std::nullopt;
}

Result<Response> Client::Do(const Context& ctx, const Request& req) const {
  return Perform(opts_, ctx, req, Sink::kMemory, nullptr, nullptr);
}

// A status outside 2xx is not an error here, so callers have to test Status. An empty progress
// function is allowed; OnBody checks before it calls.
Result<Response> Client::Stream(const Context& ctx, const Request& req, const ChunkSink& sink,
                                const ProgressFn& progress) const {
  return Perform(opts_, ctx, req, Sink::kStream, &sink, &progress);
}

// Truncates path before the request is sent, so earlier contents are lost even if it fails. The
// file remains only after a 2xx answer that was fully written and closed; otherwise it is removed.
// A non-2xx answer still comes back as a Response with its body in memory.
Result<Response> Client::DownloadToFile(const Context& ctx, const Request& req, const std::string& path,
                                        const ProgressFn& progress, unsigned mode) const {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, static_cast<mode_t>(mode));
  if (fd < 0) return Fail(SysError("open", path, errno));
  ChunkSink sink = [&](std::string_view chunk) -> Status {
    while (!chunk.empty()) {
      // write may take only part of a chunk, so the loop goes on with the rest, and a call
      // interrupted by a signal is repeated.
      ssize_t n = ::write(fd, chunk.data(), chunk.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        return Fail(SysError("write", path, errno));
      }
      chunk.remove_prefix(static_cast<size_t>(n));
    }
    return Ok();
  };
  auto resp = Perform(opts_, ctx, req, Sink::kStream, &sink, &progress);
  int close_rc = ::close(fd);
  // Saved at once, because unlink below may overwrite errno.
  int close_errno = errno;
  if (!resp || resp->Status < 200 || resp->Status >= 300 || close_rc != 0) {
    ::unlink(path.c_str());
    // Only a failed close gets here with a 2xx answer; it can report a late write error, so the
    // download must not count as complete.
    if (resp && resp->Status >= 200 && resp->Status < 300) return Fail(SysError("close", path, close_errno));
  }
  return resp;
}

// curl refuses text without a scheme here. Scheme and host come back in lower case, so callers can
// compare them directly, and Path includes the query but not the fragment.
Result<UrlParts> ParseUrl(std::string_view url) {
  GlobalInit();
  CURLU* u = curl_url();
  if (!u) return Fail("parse url: out of memory");
  std::string s(url);
  // The handle has no owner object, so each way out after this point has to call done.
  auto done = [&] { curl_url_cleanup(u); };
  if (curl_url_set(u, CURLUPART_URL, s.c_str(), 0) != CURLUE_OK) {
    done();
    return Fail("parse " + Quote(url) + ": invalid URL");
  }
  UrlParts p;
  auto get = [&](CURLUPart part, std::string& out) {
    char* v = nullptr;
    if (curl_url_get(u, part, &v, 0) == CURLUE_OK && v) {
      out = v;
      curl_free(v);
      return true;
    }
    return false;
  };
  get(CURLUPART_SCHEME, p.Scheme);
  p.Scheme = ToLowerASCII(p.Scheme);
  get(CURLUPART_HOST, p.Host);
  // An IPv6 host loses its brackets: "[::1]" becomes "::1".
  if (p.Host.size() >= 2 && p.Host.front() == '[' && p.Host.back() == ']') p.Host = p.Host.substr(1, p.Host.size() - 2);
  p.Host = ToLowerASCII(p.Host);
  std::string port;
  // curl reports a port only when the URL spells one out; otherwise Port keeps the value UrlParts
  // starts with.
  if (get(CURLUPART_PORT, port)) p.Port = std::atoi(port.c_str());
  std::string path, query;
  get(CURLUPART_PATH, path);
  get(CURLUPART_QUERY, query);
  p.Path = path.empty() ? "/" : path;
  if (!query.empty()) p.Path += "?" + query;
  done();
  return p;
}

std::string QueryEscape(std::string_view s) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  out.reserve(s.size());
  // The unsigned type matters: bytes above 127 would be negative as signed char, which neither
  // isalnum nor the table index can take. The byte 0xC3 becomes %C3, and a space becomes %20, not
  // "+".
  for (unsigned char c : s) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

std::string_view StatusText(int status) {
  switch (status) {
    case 100: return "Continue";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 203: return "Non-Authoritative Information";
    case 204: return "No Content";
    case 205: return "Reset Content";
    case 206: return "Partial Content";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 409: return "Conflict";
    case 408: return "Request Timeout";
    case 410: return "Gone";
    case 416: return "Range Not Satisfiable";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    // A code without an entry, such as 418, gives an empty text.
    default: return "";
  }
}

std::string EncodeForm(const std::vector<std::pair<std::string, std::string>>& fields) {
  std::string out;
  for (const auto& [k, v] : fields) {
    // Each pair writes at least its "=", so out is empty only before the first one, even when
    // names are empty. The pairs a, 1 and b, "x y" give a=1&b=x%20y.
    if (!out.empty()) out += '&';
    out += QueryEscape(k);
    out += '=';
    out += QueryEscape(v);
  }
  return out;
}

}  // namespace lp::http
