/*
 * Runs one blocking HTTP transfer per send call on libcurl, builds multipart and form bodies, and
 * decides which service URLs are acceptable. send checks the request, puts an easy handle into a
 * multi handle of its own, and repeats perform, check and poll until curl finishes, the stop token
 * fires or no data has moved for idleTimeout. The callbacks share a Transfer on send's stack: they
 * fill the Response, move file data and note why they stopped curl. send reads those notes
 * afterwards to choose the HttpError.
 */
#include "platform/http/HttpClient.h"

#include <QFile>
#include <QHostAddress>
#include <QUrl>

#include <curl/curl.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <random>

namespace morvane::http {

QByteArray findHeader(const Headers& headers, const QByteArray& name)
{
    // Searches from the back, so the last of several headers with the same name wins. An absent
    // name gives an empty array, the same as an empty value.
    for (auto it = headers.rbegin(); it != headers.rend(); ++it)
        if (it->name.compare(name, Qt::CaseInsensitive) == 0)
            return it->value;
    return {};
}

namespace {

// call_once lets threads that send for the first time at the same moment share a single
// curl_global_init, which has to finish before any handle is made.
void ensureGlobalInit()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

using Clock = std::chrono::steady_clock;

// State shared with curl's callbacks for one transfer.
struct Transfer {
    // Borrowed from send's caller and from send itself; both outlive the transfer, as send blocks
    // until it ends.
    const Request* request = nullptr;
    Response* response = nullptr;

    QFile upload;
    // Bytes of the chosen file range still to be handed to curl; uploadTotal keeps the starting
    // value for progress reports.
    int64_t uploadLeft = 0;
    int64_t uploadTotal = 0;

    QFile download;
    // Set when the first body bytes arrive. Until then a file already at the download path is
    // untouched, and a failed transfer does not remove it.
    bool downloadOpen = false;
    int64_t received = 0;

    bool tooLarge = false;
    bool fileFailed = false;
    QString fileError;

    // Counters from the previous progress call; a change in either one counts as movement for the
    // idle timeout.
    int64_t lastDown = 0;
    int64_t lastUp = 0;
    Clock::time_point lastMove = Clock::now();
};

// Returning anything other than n makes curl abort with a write error. tooLarge and fileFailed
// record the real reason for send.
size_t onWrite(char* data, size_t size, size_t count, void* user)
{
    auto* t = static_cast<Transfer*>(user);
    const size_t n = size * count;
    t->received += static_cast<int64_t>(n);
    t->lastMove = Clock::now();
    // The whole chunk counts before it is stored: with a limit of 100 and 80 bytes received, a
    // chunk of 30 makes 110 and is refused entirely. Exactly 100 passes, and a negative limit
    // means none.
    if (t->request->maxResponseBytes >= 0 && t->received > t->request->maxResponseBytes) {
        t->tooLarge = true;
        return 0;  // makes curl stop with a write error
    }
    if (!t->request->downloadFile.isEmpty()) {
        if (!t->downloadOpen) {
            t->download.setFileName(t->request->downloadFile);
            if (!t->download.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
                t->fileFailed = true;
                t->fileError = t->download.errorString();
                return 0;
            }
            t->downloadOpen = true;
        }
        if (t->download.write(data, static_cast<qint64>(n)) != static_cast<qint64>(n)) {
            t->fileFailed = true;
            t->fileError = t->download.errorString();
            return 0;
        }
        return n;
    }
    t->response->body.append(data, static_cast<qsizetype>(n));
    return n;
}

size_t onRead(char* buffer, size_t size, size_t count, void* user)
{
    auto* t = static_cast<Transfer*>(user);
    // Capping at uploadLeft ends the body at the requested range even if the file goes on. With 10
    // bytes left and room for 16384 it reads 10, and the next call returns 0, which curl takes as
    // the end.
    const int64_t want = std::min<int64_t>(static_cast<int64_t>(size * count), t->uploadLeft);
    if (want <= 0)
        return 0;
    const qint64 got = t->upload.read(buffer, want);
    // Bytes are still owed here, so a zero read means the file became shorter. The announced
    // length can no longer be met, and the transfer is aborted.
    if (got <= 0) {
        t->fileFailed = true;
        t->fileError = got < 0 ? t->upload.errorString() : QStringLiteral("upload file ended early");
        return CURL_READFUNC_ABORT;
    }
    t->uploadLeft -= got;
    t->lastMove = Clock::now();
    return static_cast<size_t>(got);
}

size_t onHeader(char* data, size_t size, size_t count, void* user)
{
    auto* t = static_cast<Transfer*>(user);
    const size_t n = size * count;
    QByteArray line(data, static_cast<qsizetype>(n));
    while (line.endsWith('\n') || line.endsWith('\r'))
        line.chop(1);
    if (line.startsWith("HTTP/")) {
        // A new response begins (after 1xx or a redirect): start over.
        t->response->headers.clear();
        // "HTTP/1.1 404 Not Found" splits so that parts[1] is 404. send later overwrites this with
        // curl's own final code.
        const QList<QByteArray> parts = line.split(' ');
        t->response->status = parts.size() > 1 ? parts[1].toInt() : 0;
    } else if (!line.isEmpty()) {
        // Splits at the first colon only, so a value such as a URL keeps its own colons. Lines
        // without a name before the colon are ignored.
        const qsizetype colon = line.indexOf(':');
        if (colon > 0)
            t->response->headers.push_back({line.left(colon).trimmed(), line.mid(colon + 1).trimmed()});
    }
    return n;
}

int onProgress(void* user, curl_off_t dlTotal, curl_off_t dlNow, curl_off_t ulTotal, curl_off_t ulNow)
{
    auto* t = static_cast<Transfer*>(user);
    // curl also calls this while nothing moves, so only changed counters refresh lastMove. This is
    // what keeps an upload from memory alive for the idle check, since it never passes through
    // onRead.
    if (dlNow != t->lastDown || ulNow != t->lastUp) {
        t->lastMove = Clock::now();
        // A total of -1 tells the observer that the size is unknown; for file uploads the range
        // length stands in while curl reports none.
        if (ulNow != t->lastUp && t->request->onUploadProgress)
            t->request->onUploadProgress({ulNow, ulTotal > 0 ? ulTotal : (t->uploadTotal > 0 ? t->uploadTotal : -1)});
        if (dlNow != t->lastDown && t->request->onDownloadProgress)
            t->request->onDownloadProgress({dlNow, dlTotal > 0 ? dlTotal : -1});
        t->lastDown = dlNow;
        t->lastUp = ulNow;
    }
    return 0;
}

// Frees the handles on every way out of send, exceptions included. The order matters: the easy
// handle leaves the multi handle before either is cleaned up, and the header list goes last
// because curl uses it without copying.
struct CurlHandles {
    CURL* easy = nullptr;
    CURLM* multi = nullptr;
    curl_slist* headers = nullptr;
    ~CurlHandles()
    {
        if (multi && easy)
            curl_multi_remove_handle(multi, easy);
        if (easy)
            curl_easy_cleanup(easy);
        if (multi)
            curl_multi_cleanup(multi);
        if (headers)
            curl_slist_free_all(headers);
    }
};

bool hasHeader(const Headers& headers, const char* name)
{
    for (const Header& h : headers)
        if (h.name.compare(name, Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

}  // namespace

// Blocks the calling thread until the transfer ends. A 4xx or 5xx answer is an ordinary Response;
// HttpError is for requests that are invalid, stopped or broken off.
Response CurlHttpClient::send(const Request& request, std::stop_token stop)
{
    ensureGlobalInit();
    const QUrl url(request.url, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || url.host().isEmpty() || (scheme != "http" && scheme != "https"))
        throw HttpError(HttpError::InvalidRequest, "invalid URL");
    if (request.method.isEmpty() || request.method.contains(' ') || request.method.contains('\r')
        || request.method.contains('\n'))
        throw HttpError(HttpError::InvalidRequest, "invalid method");
    // A line break in a name or value would end the header early and turn the rest into another
    // line. A colon in the name would move the split between name and value.
    for (const Header& h : request.headers)
        if (h.name.isEmpty() || h.name.contains(':') || h.name.contains('\n') || h.name.contains('\r')
            || h.value.contains('\n') || h.value.contains('\r'))
            throw HttpError(HttpError::InvalidRequest, "invalid header");
    if (stop.stop_requested())
        throw HttpError(HttpError::Cancelled, "cancelled");

    Response response;
    Transfer t;
    t.request = &request;
    t.response = &response;

    CurlHandles h;
    h.easy = curl_easy_init();
    h.multi = curl_multi_init();
    if (!h.easy || !h.multi)
        throw HttpError(HttpError::Transport, "could not start a transfer");

    char errorText[CURL_ERROR_SIZE] = {0};
    const QByteArray urlBytes = url.toEncoded();
    const QByteArray method = request.method.toUpper();
    CURL* e = h.easy;
    curl_easy_setopt(e, CURLOPT_URL, urlBytes.constData());
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, errorText);
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
    // Keeps curl from using signals for its timeouts, which does not work well in a program with
    // several threads.
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_FORBID_REUSE, 1L);
    curl_easy_setopt(e, CURLOPT_FRESH_CONNECT, 1L);
    curl_easy_setopt(e, CURLOPT_ACCEPT_ENCODING, "");
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, request.followRedirects ? 1L : 0L);
    curl_easy_setopt(e, CURLOPT_MAXREDIRS, 10L);
    // curl may take a proxy from the environment; "*" switches it off, because a proxy would
    // resolve a loopback host to its own machine.
    if (isLoopbackHost(url.host()))
        curl_easy_setopt(e, CURLOPT_NOPROXY, "*");
    // Zero or less sets no overall limit, which leaves idleTimeout and the stop token to end a
    // stuck transfer.
    if (request.timeout.count() > 0)
        curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count()));
    if (request.connectTimeout.count() > 0)
        curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.connectTimeout.count()));
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, onWrite);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, onHeader);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, &t);
    // curl leaves the progress callback uncalled unless this is switched to 0.
    curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, onProgress);
    curl_easy_setopt(e, CURLOPT_XFERINFODATA, &t);

    const bool streamUpload = !request.uploadFile.isEmpty();
    if (streamUpload) {
        t.upload.setFileName(request.uploadFile);
        if (!t.upload.open(QIODevice::ReadOnly))
            throw HttpError(HttpError::File, ("cannot read " + request.uploadFile + ": " + t.upload.errorString()).toStdString());
        const int64_t size = t.upload.size();
        if (request.uploadOffset < 0 || request.uploadOffset > size || !t.upload.seek(request.uploadOffset))
            throw HttpError(HttpError::File, "upload offset outside the file");
        // For a 1000-byte file and offset 400, length -1 gives 600, length 800 is cut to 600 and
        // length 100 stays 100.
        t.uploadLeft = request.uploadLength < 0 ? size - request.uploadOffset
                                                : std::min(request.uploadLength, size - request.uploadOffset);
        t.uploadTotal = t.uploadLeft;
        curl_easy_setopt(e, CURLOPT_READFUNCTION, onRead);
        curl_easy_setopt(e, CURLOPT_READDATA, &t);
        if (method == "PUT") {
            curl_easy_setopt(e, CURLOPT_UPLOAD, 1L);
            curl_easy_setopt(e, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(t.uploadLeft));
        } else {
            // No POSTFIELDS is set, so curl fetches the body through onRead. For other methods
            // CUSTOMREQUEST changes only the method word, and the POST handling stays.
            curl_easy_setopt(e, CURLOPT_POST, 1L);
            curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(t.uploadLeft));
            if (method != "POST")
                curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, method.constData());
        }
    } else if (method == "GET") {
        curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
    } else if (method == "HEAD") {
        // Tells curl that no body follows the headers; setting only the method word would leave it
        // waiting for one. Neither GET nor HEAD sends request.body.
        curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
    } else {
        // Any body-carrying method: the body goes from memory, as it is.
        curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
        // curl keeps this pointer instead of copying, so the body must stay unchanged until the
        // transfer ends. The size set before it lets the body contain zero bytes.
        curl_easy_setopt(e, CURLOPT_POSTFIELDS, request.body.constData());
        if (method != "POST")
            curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, method.constData());
    }

    for (const Header& hd : request.headers) {
        // In curl's list syntax "Name;" sends a header with an empty value, while "Name:" with
        // nothing after it removes the header. The Expect line below relies on the second form.
        const QByteArray line = hd.value.isEmpty() ? hd.name + ";" : hd.name + ": " + hd.value;
        h.headers = curl_slist_append(h.headers, line.constData());
    }
    // No "Expect: 100-continue" round trip; a caller's own Expect wins.
    if (!hasHeader(request.headers, "Expect"))
        h.headers = curl_slist_append(h.headers, "Expect:");
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, h.headers);

    curl_multi_add_handle(h.multi, e);

    std::atomic<bool> cancelled{false};
    CURLM* multi = h.multi;
    // Runs on the thread that requests the stop, where curl_multi_wakeup is one of the few multi
    // calls allowed. The flag is set first, so the woken loop sees it. Being declared after h,
    // onStop is destroyed before the multi handle is.
    std::stop_callback onStop(stop, [&] {
        cancelled = true;
        curl_multi_wakeup(multi);
    });

    CURLcode result = CURLE_OK;
    bool done = false;
    bool idleExpired = false;
    // Starts the idle clock here, so time spent on setup does not count against it.
    t.lastMove = Clock::now();
    while (!done) {
        int running = 0;
        CURLMcode mc = curl_multi_perform(h.multi, &running);
        if (mc != CURLM_OK)
            throw HttpError(HttpError::Transport, curl_multi_strerror(mc));
        int queued = 0;
        while (CURLMsg* msg = curl_multi_info_read(h.multi, &queued)) {
            if (msg->msg == CURLMSG_DONE) {
                result = msg->data.result;
                done = true;
            }
        }
        // Tested before cancelled, so a transfer that finished in this same turn keeps its result
        // even if a stop came in.
        if (done)
            break;
        if (cancelled)
            break;
        if (request.idleTimeout.count() > 0 && Clock::now() - t.lastMove >= request.idleTimeout) {
            idleExpired = true;
            break;
        }
        int waitMs = 1000;
        if (request.idleTimeout.count() > 0) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                request.idleTimeout - (Clock::now() - t.lastMove));
            // With 250 ms left it waits 251: the cast rounds down, and the extra millisecond
            // avoids waking just short of the deadline. Socket activity or a wakeup ends the wait
            // sooner.
            waitMs = static_cast<int>(std::clamp<int64_t>(left.count() + 1, 1, 1000));
        }
        mc = curl_multi_poll(h.multi, nullptr, 0, waitMs, nullptr);
        if (mc != CURLM_OK)
            throw HttpError(HttpError::Transport, curl_multi_strerror(mc));
    }

    // Removes a partial download, but only if this call opened the file.
    auto dropDownload = [&] {
        if (t.downloadOpen) {
            t.download.close();
            t.download.remove();
        }
    };

    if (!done) {
        dropDownload();
        if (idleExpired)
            throw HttpError(HttpError::IdleTimeout,
                            ("no data moved for " + QString::number(request.idleTimeout.count() / 1000.0) + " s").toStdString());
        throw HttpError(HttpError::Cancelled, "cancelled");
    }
    // The flags are checked before result, because a stop by our own callbacks reaches curl's
    // result only as a general write or abort error.
    if (t.tooLarge) {
        dropDownload();
        throw HttpError(HttpError::TooLarge, "response larger than " + std::to_string(request.maxResponseBytes) + " bytes");
    }
    if (t.fileFailed) {
        dropDownload();
        throw HttpError(HttpError::File, t.fileError.toStdString());
    }
    if (result != CURLE_OK) {
        dropDownload();
        // errorText holds curl's detailed message when there is one; otherwise the generic text
        // for the code is used.
        const std::string text = errorText[0] ? std::string(errorText) : std::string(curl_easy_strerror(result));
        throw HttpError(result == CURLE_OPERATION_TIMEDOUT ? HttpError::Timeout : HttpError::Transport, text);
    }
    if (!request.downloadFile.isEmpty() && !t.downloadOpen) {
        // An empty body still leaves an (empty) file behind.
        QFile f(request.downloadFile);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
            throw HttpError(HttpError::File, f.errorString().toStdString());
    }
    if (t.downloadOpen && !t.download.flush()) {
        dropDownload();
        throw HttpError(HttpError::File, t.fileError.toStdString());
    }
    long code = 0;
    // The code of the last response, after any redirects.
    curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &code);
    response.status = static_cast<int>(code);
    char* effective = nullptr;
    curl_easy_getinfo(e, CURLINFO_EFFECTIVE_URL, &effective);
    if (effective)
        response.effectiveUrl = QString::fromUtf8(effective);
    return response;
}

HttpClient& sharedClient()
{
    // Built on first use, which C++ makes thread-safe. send keeps its transfer state in locals, so
    // calls from several threads do not share a handle.
    static CurlHttpClient client;
    return client;
}

// --- Bodies ----------------------------------------------------------------

namespace {

// A bare quote would end the quoted name and a line break would end the header line, so a"b
// becomes a%22b. Other bytes, the percent sign included, pass unchanged.
QByteArray quotedFieldValue(const QByteArray& v)
{
    QByteArray out;
    out.reserve(v.size());
    for (char c : v) {
        if (c == '"')
            out += "%22";
        else if (c == '\r')
            out += "%0D";
        else if (c == '\n')
            out += "%0A";
        else
            out += c;
    }
    return out;
}

QByteArray randomBoundary()
{
    static const char digits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    std::random_device rd;
    QByteArray b = "----MorvaneBoundary";
    for (int i = 0; i < 24; ++i)
        b += digits[rd() % 36];
    return b;
}

}  // namespace

// Part data is copied as it is and not searched for the boundary, so a caller who passes one must
// know that it occurs in no part. The random one relies on its 24 random characters.
MultipartBody buildMultipart(const std::vector<MultipartPart>& parts, QByteArray boundary)
{
    if (boundary.isEmpty())
        boundary = randomBoundary();
    MultipartBody out;
    out.contentType = "multipart/form-data; boundary=" + boundary;
    for (const MultipartPart& p : parts) {
        out.bytes += "--" + boundary + "\r\n";
        out.bytes += "Content-Disposition: form-data; name=\"" + quotedFieldValue(p.name) + "\"";
        if (!p.fileName.isEmpty())
            out.bytes += "; filename=\"" + quotedFieldValue(p.fileName) + "\"";
        out.bytes += "\r\n";
        if (!p.contentType.isEmpty())
            out.bytes += "Content-Type: " + QByteArray(p.contentType).replace('\r', "").replace('\n', "") + "\r\n";
        // The empty line ends the part's headers. The line break after the data belongs to the
        // next delimiter, not to the data.
        out.bytes += "\r\n";
        out.bytes += p.data;
        out.bytes += "\r\n";
    }
    // The trailing "--" marks the end of the whole body; without parts this line is all there is.
    out.bytes += "--" + boundary + "--\r\n";
    return out;
}

QByteArray formUrlEncode(const std::vector<std::pair<QByteArray, QByteArray>>& fields)
{
    auto enc = [](const QByteArray& s) {
        QByteArray out;
        static const char hex[] = "0123456789ABCDEF";
        // Works on unsigned bytes, so c >> 4 stays a valid index above 0x7F. UTF-8 text is encoded
        // byte by byte: "a b&é" becomes a+b%26%C3%A9.
        for (unsigned char c : s) {
            if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.'
                || c == '_' || c == '~') {
                out += static_cast<char>(c);
            } else if (c == ' ') {
                out += '+';
            } else {
                out += '%';
                out += hex[c >> 4];
                out += hex[c & 15];
            }
        }
        return out;
    };
    QByteArray out;
    for (const auto& [k, v] : fields) {
        // Even an empty key and value add "=", so out is empty only before the first field.
        if (!out.isEmpty())
            out += '&';
        out += enc(k) + '=' + enc(v);
    }
    return out;
}

// --- URL policy ------------------------------------------------------------

bool isLoopbackHost(const QString& hostIn)
{
    QString host = hostIn.toLower();
    // IPv6 literals may come in the brackets URLs use, which QHostAddress does not parse.
    if (host.startsWith('[') && host.endsWith(']'))
        host = host.mid(1, host.size() - 2);
    if (host == "localhost")
        return true;
    QHostAddress addr;
    // Parses numeric addresses only and makes no DNS query, so any name other than localhost is
    // refused even if it would resolve to this machine.
    if (!addr.setAddress(host))
        return false;
    return addr.isLoopback();
}

bool isAllowedServiceUrl(const QString& text)
{
    const QUrl url(text, QUrl::StrictMode);
    // Refuses URLs that carry a user name or password, whatever the scheme.
    if (!url.isValid() || url.host().isEmpty() || !url.userInfo().isEmpty())
        return false;
    const QString scheme = url.scheme().toLower();
    if (scheme == "https")
        return true;
    // Plain http is accepted only when the traffic stays on this machine.
    return scheme == "http" && isLoopbackHost(url.host());
}

}  // namespace morvane::http
