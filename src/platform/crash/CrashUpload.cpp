/*
 * Returns a stateless callable that POSTs one report through the shared client and hands back
 * whatever HTTP status came, errors included. nullopt means send threw, which also happens when
 * the answer exceeds 64 KiB.
 */
#include "platform/crash/CrashUpload.h"

#include <chrono>

#include "platform/http/HttpClient.h"

namespace morvane::CrashReporter {

Uploader httpUploader() {
    return [](const QUrl& url, const QByteArray& body) -> std::optional<int> {
        http::Request rq;
        rq.method = "POST";
        rq.url = url.toString(QUrl::FullyEncoded);
        rq.headers = {{"Content-Type", "application/json"}, {"Accept", "application/json"}};
        rq.body = body;
        rq.timeout = std::chrono::seconds(60);
        rq.maxResponseBytes = 64 * 1024;  // the answer is not read
        try {
            return http::sharedClient().send(rq).status;
        } catch (const http::HttpError&) {
            return std::nullopt;
        }
    };
}

}  // namespace morvane::CrashReporter
