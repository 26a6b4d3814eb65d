#pragma once
// HttpClient: blocking HTTP(S) requests for worker threads.
//
//   http::Request rq;
//   rq.method = "POST";
//   rq.url = "https://api.example.com/v1/things";
//   rq.headers = {{"Content-Type", "application/json"}};
//   rq.body = json.dump().c_str();
//   rq.timeout = std::chrono::seconds(150);
//   http::Response r = http::sharedClient().send(rq, stopToken);   // throws http::HttpError
//   if (r.status == 200) … r.body, r.header("Location")
//
// Contract
// - send() blocks the calling thread until the whole exchange is over. Never
//   call it on the GUI thread. It is callable from any number of threads at
//   once; every request uses a fresh connection handle (no shared cookies,
//   no cookie store at all, no connection reuse between requests).
// - Any HTTP status is a Response, not an error: the caller reads status,
//   headers and body. Redirects are not followed unless asked for, so a
//   caller can read Location itself.
// - Failures to exchange a request throw HttpError, whose kind tells them
//   apart and whose what() is curl's own description for transport failures
//   ("Could not resolve host: …", "Failed to connect to …"). Abort, size and
//   idle limits carry our own short texts.
// - TLS peers are always verified (certificate chain and host name); there
//   is no switch to turn that off. Only http and https are spoken.
// - Time-outs: `timeout` bounds the whole request; `idleTimeout` ends it when
//   no byte has moved in either direction for that long. Zero means none.
// - Cancellation: a stop requested on the token ends the request promptly
//   (the wait is woken, not polled) with HttpError::Cancelled.
// - Headers and bodies are never logged: they may carry keys and tokens.
// - Uploads stream from `uploadFile` when it is set (PUT or POST; `body` is
//   then ignored); downloads stream into `downloadFile` when it is set (the
//   Response body stays empty). A download that fails for any reason removes
//   the partly written file; `maxResponseBytes` bounds the body either way.
//
// Tests point requests at tests/support/FakeHttpServer through a base URL;
// code that takes a base URL from outside checks it with isAllowedServiceUrl.

#include <QByteArray>
#include <QString>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <stop_token>
#include <utility>
#include <vector>

namespace morvane::http {

struct Header {
    QByteArray name;
    QByteArray value;
};
using Headers = std::vector<Header>;

// The last header of that name (case-insensitive), or an empty array.
QByteArray findHeader(const Headers& headers, const QByteArray& name);

// Bytes moved so far and the expected total (-1 when unknown).
struct Progress {
    int64_t done = 0;
    int64_t total = -1;
};
using ProgressFn = std::function<void(const Progress&)>;

struct Request {
    QByteArray method = "GET";          // GET, POST, PUT, DELETE, PATCH, HEAD…
    QString url;
    Headers headers;                     // sent as given, in order
    QByteArray body;                     // request body from memory

    // Streamed upload: the bytes [uploadOffset, uploadOffset + uploadLength)
    // of this file (uploadLength -1: to the end of the file).
    QString uploadFile;
    int64_t uploadOffset = 0;
    int64_t uploadLength = -1;

    // Streamed download target; created or truncated when the body begins.
    QString downloadFile;
    // A larger response body ends the request with TooLarge (-1: no bound).
    int64_t maxResponseBytes = -1;

    std::chrono::milliseconds timeout{0};        // whole request, 0: none
    std::chrono::milliseconds idleTimeout{0};    // no byte moved, 0: none
    std::chrono::milliseconds connectTimeout{30000};
    bool followRedirects = false;                // at most 10 hops when set

    ProgressFn onUploadProgress;                 // called on the sending thread
    ProgressFn onDownloadProgress;
};

struct Response {
    int status = 0;                      // e.g. 200; the final response's status
    Headers headers;                     // of the final response, in order
    QByteArray body;                     // empty when streamed to a file
    QString effectiveUrl;                // after redirects, when followed

    QByteArray header(const QByteArray& name) const { return findHeader(headers, name); }
};

class HttpError : public std::runtime_error {
public:
    enum Kind {
        Transport,      // DNS, connect, TLS, broken connection (curl's text)
        Timeout,        // the whole-request time-out passed (curl's text)
        IdleTimeout,    // no byte moved for idleTimeout
        Cancelled,      // the stop token was triggered
        TooLarge,       // response body beyond maxResponseBytes
        File,           // upload or download file could not be used
        InvalidRequest, // bad URL or request shape
    };
    HttpError(Kind kind, const std::string& text) : std::runtime_error(text), kind_(kind) {}
    Kind kind() const { return kind_; }

private:
    Kind kind_;
};

// The seam: one virtual, so tests and callers can put a fake in its place.
class HttpClient {
public:
    virtual ~HttpClient() = default;
    virtual Response send(const Request& request, std::stop_token stop = {}) = 0;
};

// libcurl implementation.
class CurlHttpClient final : public HttpClient {
public:
    Response send(const Request& request, std::stop_token stop = {}) override;
};

// The process-wide client (a CurlHttpClient). Thread-safe.
HttpClient& sharedClient();

// --- Bodies ---------------------------------------------------------------

struct MultipartPart {
    QByteArray name;                // form field name
    QByteArray data;                // part content
    QByteArray fileName;            // set: the part is a file
    QByteArray contentType;         // set: written as the part's Content-Type
};

struct MultipartBody {
    QByteArray contentType;         // "multipart/form-data; boundary=…"
    QByteArray bytes;
};

// multipart/form-data, exactly:
//   "--B\r\nContent-Disposition: form-data; name=\"N\"[; filename=\"F\"]\r\n"
//   ["Content-Type: T\r\n"] "\r\n" DATA "\r\n" … "--B--\r\n"
// Quotes, CR and LF in names are written as %22, %0D and %0A. The boundary
// is random unless given.
MultipartBody buildMultipart(const std::vector<MultipartPart>& parts, QByteArray boundary = {});

// application/x-www-form-urlencoded: "k=v&k2=v2", unreserved characters
// (A-Z a-z 0-9 - . _ ~) kept, space as "+", everything else %XX.
QByteArray formUrlEncode(const std::vector<std::pair<QByteArray, QByteArray>>& fields);

// --- URL policy -----------------------------------------------------------

// Whether a base URL from outside (settings, environment, tests) may receive
// requests: https to any host, or plain http only to a loopback host
// (localhost, 127.0.0.0/8, ::1). No user info, a host required.
bool isAllowedServiceUrl(const QString& url);
bool isLoopbackHost(const QString& host);

}  // namespace morvane::http
