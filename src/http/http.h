// HTTP(S) client over libcurl.
//
// One call = one request, with its own connection state; a Client is a set
// of options and may be shared between threads. TLS is always verified
// against the system trust store (plus an optional extra CA file, meant for
// tests). Redirects are followed here, not by curl, so every hop passes
// through Options::check_redirect, which may refuse it.
//
//   lp::http::Options o;
//   o.timeout = 15s;
//   lp::http::Client c(o);
//   auto r = lp::http::Request::Get("https://example.org/x", {{"Accept", "application/json"}});
//   auto resp = c.Do(ctx, r);            // Result<Response>
//   if (resp && resp->status == 200) use(resp->body);
//
// Downloads stream to a file (DownloadToFile) or to a callback (Stream),
// with progress reports and a stall guard that fires when no byte arrived
// for Options::stall_timeout (checked every few milliseconds, not curl's
// one-second low-speed check).
//
// Errors carry a kind: kCanceled / kDeadlineExceeded (from the Context),
// kTimeout (Options::timeout), kStalled, kBodyTooLarge, kTooManyRedirects,
// kRedirectRefused (wrapping the callback's error), kAddressRefused,
// kDNSLookup (with a DNSFailure detail), kTransport (connect, TLS,
// protocol). Their text reads like
//   Get "https://example.org/x": context deadline exceeded
// A non-2xx status is not an error: look at Response::status.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"

namespace lp::http {

inline const ErrorKind kTimeout{"http: request timed out"};
inline const ErrorKind kStalled{"http: no data received"};
inline const ErrorKind kBodyTooLarge{"http: response body too large"};
inline const ErrorKind kTooManyRedirects{"http: too many redirects"};
inline const ErrorKind kRedirectRefused{"http: redirect refused"};
inline const ErrorKind kAddressRefused{"http: address refused"};
inline const ErrorKind kTransport{"http: transport error"};
// A host name that did not resolve; the error carries a DNSFailure detail.
inline const ErrorKind kDNSLookup{"http: DNS lookup failed"};

struct DNSFailure {
  std::string Host;         // the name looked up
  std::string Description;  // the resolver's own words, may be empty
};

struct Header {
  std::string Name;
  std::string Value;
};
using Headers = std::vector<Header>;

// The first value of a header, names compared without letter case.
std::optional<std::string> FindHeader(const Headers& h, std::string_view name);

// Percent-encodes a text for a query value or form field (RFC 3986
// unreserved characters stay as they are).
std::string QueryEscape(std::string_view s);
// "a=1&b=two" from name/value pairs, each escaped.
std::string EncodeForm(const std::vector<std::pair<std::string, std::string>>& fields);

// The standard reason phrase of a status ("Partial Content" for 206); empty
// for a status without a common one.
std::string_view StatusText(int status);

struct Request {
  std::string Method = "GET";
  std::string URL;
  http::Headers Headers;
  std::string Body;  // sent when not empty, or always for POST/PUT/PATCH

  // Shorthands (g++ 12 warns about designated initialisers that leave
  // members out, so prefer these):
  static Request Get(std::string url, http::Headers headers = {}) {
    Request r;
    r.URL = std::move(url);
    r.Headers = std::move(headers);
    return r;
  }
  static Request With(std::string method, std::string url, std::string body = {}, http::Headers headers = {}) {
    Request r;
    r.Method = std::move(method);
    r.URL = std::move(url);
    r.Body = std::move(body);
    r.Headers = std::move(headers);
    return r;
  }
  // A POST of a form, "application/x-www-form-urlencoded".
  static Request PostForm(std::string url, const std::vector<std::pair<std::string, std::string>>& fields,
                          http::Headers headers = {});
};

struct Response {
  int Status = 0;
  http::Headers Headers;  // of the final response (after redirects)
  std::string Body;      // empty in streaming mode for 2xx answers
  std::string URL;       // the URL that gave this response
  int Redirects = 0;     // hops followed
  std::optional<std::string> Header(std::string_view name) const { return FindHeader(Headers, name); }
};

// Called before following a redirect: `from` is the URL that answered 3xx,
// `to` the absolute target, `hop` counts from 1. An error refuses the hop;
// the request then fails with kRedirectRefused wrapping that error.
using RedirectCheck =
    std::function<Status(const std::string& from, const std::string& to, int hop)>;
// Called with the numeric address (e.g. "127.0.0.1", "::1") before each
// connect; an error refuses it (kAddressRefused). Guards against requests
// that a name resolves into private networks.
using AddressCheck = std::function<Status(const std::string& ip)>;
// Progress of the body of the final response: bytes so far and the total
// from Content-Length when known.
using ProgressFn = std::function<void(std::uint64_t received, std::optional<std::uint64_t> total)>;
// Receives the body of a 2xx answer in pieces; an error aborts the transfer
// and is returned (wrapped) by Stream.
using ChunkSink = std::function<Status(std::string_view chunk)>;

struct Options {
  // Overall limit per request including redirects and body; 0 = none (the
  // Context's deadline still applies).
  std::chrono::milliseconds Timeout{0};
  std::chrono::milliseconds ConnectTimeout{std::chrono::seconds(30)};
  // Abort when no byte (header or body, sent or received) moved for this
  // long, counted from the start of each hop; 0 = off.
  std::chrono::milliseconds StallTimeout{0};
  // Cap on a body kept in memory (and on streamed bodies when
  // max_stream_body is set); exceeding it fails with kBodyTooLarge.
  std::size_t MaxBody = 32u << 20;
  std::uint64_t MaxStreamBody = 0;  // 0 = no cap for Stream/DownloadToFile
  int MaxRedirects = 10;             // 0: do not follow; the 3xx is returned
  RedirectCheck CheckRedirect;
  AddressCheck CheckAddress;
  std::string ExtraCAFile;          // PEM file trusted besides the system store
  // curl-style overrides: "host:port:address" and
  // "host:port:connect-host:connect-port" (as CURLOPT_RESOLVE/CONNECT_TO).
  std::vector<std::string> Resolve;
  std::vector<std::string> ConnectTo;
  std::string UserAgent;             // used when the request has no User-Agent
};

class Client {
 public:
  Client() = default;
  explicit Client(Options opts) : opts_(std::move(opts)) {}
  const Options& options() const { return opts_; }
  Options& options() { return opts_; }

  // The whole response, body in memory (capped by max_body).
  Result<Response> Do(const Context& ctx, const Request& req) const;

  // Like Do, but a 2xx body goes to `sink` in pieces instead of memory;
  // bodies of other statuses are kept in Response::body (capped).
  Result<Response> Stream(const Context& ctx, const Request& req, const ChunkSink& sink,
                          const ProgressFn& progress = {}) const;

  // Streams a 2xx body into `path` (created or truncated with `mode`
  // before the umask). On any failure, and on a non-2xx answer, the file is
  // removed; the response (with the error body) is still returned for a
  // non-2xx status.
  Result<Response> DownloadToFile(const Context& ctx, const Request& req, const std::string& path,
                                  const ProgressFn& progress = {}, unsigned mode = 0666) const;

 private:
  Options opts_;
};

// Parts of an absolute http(s) URL, as curl parses it. Host is lower-cased
// without brackets; port is 0 when the URL names none.
struct UrlParts {
  std::string Scheme;
  std::string Host;
  int Port = 0;
  std::string Path;   // with the query, "/" when empty
};
Result<UrlParts> ParseUrl(std::string_view url);

}  // namespace lp::http
