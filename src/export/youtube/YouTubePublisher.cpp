/*
 * Signs a user in to Google and uploads a movie to YouTube, reporting state through changed() and
 * members. Sign-in opens the browser, takes the redirect on a loopback listener and trades its
 * code for tokens; an upload reuses or refreshes the access token, opens a resumable session and
 * then sends the file. Blocking requests run on detached threads and their results come back
 * through the application's event loop, so members are changed on that side. At most one attempt
 * and one upload exist at a time, and an attempt's address tells its late results from those of
 * another.
 */
#include "export/youtube/YouTubePublisher.h"

#include "export/youtube/AuthCallbackListener.h"
#include "platform/crypto/Crypto.h"
#include "platform/http/HttpClient.h"
#include "platform/keychain/SecretStore.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QRegularExpression>
#include <QSettings>
#include <QTimer>
#include <QUrlQuery>

#include <thread>
#include <variant>

namespace morvane {

namespace {

QString env(const char* name) { return qEnvironmentVariable(name).trimmed(); }

// Holds either an HTTP answer or a transport error. When errorKind is set, no answer came and
// status stays 0, so callers test errorKind first.
struct Reply {
    int status = 0;
    QByteArray body;
    QByteArray location;
    std::optional<http::HttpError::Kind> errorKind;
    QString errorText;
};

// The callers run on bare threads, where an escaping exception would end the program, so an
// HttpError is turned into data here.
Reply sendCatching(http::HttpClient& client, const http::Request& rq, std::stop_token stop = {}) {
    Reply out;
    try {
        http::Response r = client.send(rq, stop);
        out.status = r.status;
        out.body = r.body;
        out.location = r.header("Location");
    } catch (const http::HttpError& e) {
        out.errorKind = e.kind();
        out.errorText = QString::fromUtf8(e.what());
    }
    return out;
}

}  // namespace

// The state of one sign-in, from opening the browser to the end of the token exchange. Destroying
// it also ends its timer and its listener.
struct YouTubePublisher::Attempt {
    std::unique_ptr<AuthCallbackListener> listener;
    // Stays in this process until the exchange; the browser's address carries just its hash.
    QByteArray verifier;
    QByteArray state;
    // The token request must repeat the very text the authorization request used, so it is kept
    // rather than built again.
    QString redirectURI;
    QTimer timer;
    // True once a code has been sent for exchange; onCallback() then ignores further callbacks.
    bool exchanging = false;
};

// ---- Privacy ------------------------------------------------------------------------------

const std::vector<YouTubePublisher::Privacy>& YouTubePublisher::allPrivacies() {
    static const std::vector<Privacy> all{Privacy::publicVideo, Privacy::unlisted, Privacy::privateVideo};
    return all;
}

QString YouTubePublisher::rawValue(Privacy p) {
    switch (p) {
    case Privacy::publicVideo: return QStringLiteral("public");
    case Privacy::unlisted: return QStringLiteral("unlisted");
    case Privacy::privateVideo: return QStringLiteral("private");
    }
    return QStringLiteral("public");
}

QString YouTubePublisher::displayName(Privacy p) {
    // Derived from the raw value, so "unlisted" shows as "Unlisted". No raw value is empty, which
    // makes the access to the first character valid.
    QString raw = rawValue(p);
    raw[0] = raw[0].toUpper();
    return raw;
}

// ---- Configuration ------------------------------------------------------------------------

std::optional<YouTubePublisher::Client> YouTubePublisher::configuredClient() {
    QSettings settings;
    // The presence of the key decides, not its content: a stored blank id switches the feature
    // off, even when the environment names a client.
    if (settings.contains(QLatin1String(kClientIDKey))) {
        const QString id = settings.value(QLatin1String(kClientIDKey)).toString().trimmed();
        if (id.isEmpty()) return std::nullopt;
        return Client{id, QString()};  // the secret belongs to the environment's client only
    }
    const QString id = env("MORVANE_YOUTUBE_CLIENT_ID");
    if (id.isEmpty()) return std::nullopt;
    return Client{id, env("MORVANE_YOUTUBE_CLIENT_SECRET")};
}

YouTubePublisher::YouTubePublisher(QObject* parent) : YouTubePublisher(Options{}, parent) {}

YouTubePublisher::YouTubePublisher(Options options, QObject* parent) : QObject(parent), options_(std::move(options)) {
    client_ = options_.client ? options_.client : configuredClient();
    // An injected client with a blank id counts as none, the same as in configuredClient(), so
    // later code needs to test just client_.
    if (client_ && client_->id.isEmpty()) client_.reset();
    secrets_ = options_.secrets ? options_.secrets : std::make_shared<keychain::MemorySecretStore>();
    // Not owned. Detached threads use this pointer and may outlast the publisher, so an injected
    // client has to live longer than its last request.
    http_ = options_.httpClient ? options_.httpClient : &http::sharedClient();
    if (!options_.openBrowser) options_.openBrowser = [](const QUrl& u) { QDesktopServices::openUrl(u); };
    if (!options_.now) options_.now = [] { return QDateTime::currentDateTimeUtc(); };
    // The epoch lies before any real time, so the expiry test in upload() fails until a token has
    // been fetched.
    accessTokenExpiry_ = QDateTime::fromMSecsSinceEpoch(0, Qt::UTC);
    // Needs secrets_ to be set first. It says that a refresh token is at hand, not that Google
    // still accepts it.
    signedIn_ = storedRefreshToken().has_value();
}

YouTubePublisher::~YouTubePublisher() {
    // Waits for the listener's thread. That cannot deadlock, since its callback just queues a call
    // and returns.
    if (attempt_) attempt_->listener->stop();
    // The upload thread is asked to stop but not waited for. Its result finds the publisher gone,
    // so the upload's done callback is not called.
    if (uploadStop_) uploadStop_->request_stop();
}

template <typename R>
void YouTubePublisher::runAsync(std::function<R()> work, std::function<void(R)> done) {
    // The work function runs away from the publisher's thread and must not touch members; callers
    // hand it copies. The result is queued to the application object, which outlives a deleted
    // publisher, and the pointer is tested there, just before done runs.
    QPointer<YouTubePublisher> self(this);
    std::thread([self, work = std::move(work), done = std::move(done)]() mutable {
        R result = work();
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, done = std::move(done), result = std::move(result)]() mutable {
                if (self) done(std::move(result));
            },
            Qt::QueuedConnection);
    }).detach();
}

std::optional<QString> YouTubePublisher::storedRefreshToken() {
    // The session token comes first because it is set when the store could not keep a newer one;
    // the store may still hold an older token.
    if (sessionRefreshToken_) return sessionRefreshToken_;
    const keychain::SecretRead r = secrets_->read(QLatin1String(kRefreshTokenItem));
    if (r.found() && !r.value.isEmpty()) return r.value;
    return std::nullopt;
}

void YouTubePublisher::setError(std::optional<QString> text) {
    errorText_ = std::move(text);
    emit changed();
}

// ---- Rules --------------------------------------------------------------------------------

std::optional<YouTubePublisher::Pkce> YouTubePublisher::makePkce() {
    // 48 bytes become 64 base64url characters without padding, inside the 43 to 128 that PKCE
    // allows for a verifier.
    const auto bytes = crypto::randomBytes(48);
    if (!bytes) return std::nullopt;
    Pkce p;
    p.verifier = crypto::base64Url(*bytes);
    p.challenge = challengeFor(p.verifier);
    return p;
}

// The hash covers the encoded text of the verifier, not the random bytes behind it, since that
// text is what the server later receives and hashes.
QByteArray YouTubePublisher::challengeFor(const QByteArray& verifier) { return crypto::base64Url(crypto::sha256(verifier)); }

// Names are written as they are, so they must need no escaping. In values, letters, marks and
// numbers stay and everything else is escaped: "1//ab-c" becomes "1%2F%2Fab%2Dc".
QByteArray YouTubePublisher::formEncode(const std::vector<std::pair<QByteArray, QString>>& fields) {
    QByteArray out;
    for (const auto& [name, value] : fields) {
        if (!out.isEmpty()) out += '&';
        out += name;
        out += '=';
        for (const QChar* it = value.constBegin(); it != value.constEnd();) {
            // One code point at a time, so a surrogate pair stays whole.
            const bool pair = it->isHighSurrogate() && it + 1 != value.constEnd() && (it + 1)->isLowSurrogate();
            const QString cp(it, pair ? 2 : 1);
            const char32_t ucs = pair ? QChar::surrogateToUcs4(it[0], it[1]) : it->unicode();
            it += pair ? 2 : 1;
            const QChar::Category cat = QChar::category(ucs);
            const bool keep = cat == QChar::Letter_Uppercase || cat == QChar::Letter_Lowercase || cat == QChar::Letter_Titlecase ||
                              cat == QChar::Letter_Modifier || cat == QChar::Letter_Other || cat == QChar::Mark_NonSpacing ||
                              cat == QChar::Mark_SpacingCombining || cat == QChar::Mark_Enclosing || cat == QChar::Number_DecimalDigit ||
                              cat == QChar::Number_Letter || cat == QChar::Number_Other;
            if (keep) {
                out += cp.toUtf8();
            } else {
                // Padding matters for small bytes: a line feed gives "a", then "0a", then "%0A".
                // The unsigned type keeps bytes from 0x80 up from being read as negative numbers.
                for (unsigned char b : cp.toUtf8()) out += '%' + QByteArray::number(b, 16).rightJustified(2, '0').toUpper();
            }
        }
    }
    return out;
}

QUrl YouTubePublisher::authorizationURL(const QString& redirectURI, const QByteArray& challenge,
                                        const QByteArray& state) const {
    QUrl url(options_.endpoints.authorization);
    QUrlQuery q;
    q.setQueryItems({{QStringLiteral("client_id"), client_ ? client_->id : QString()},
                     {QStringLiteral("redirect_uri"), redirectURI},
                     {QStringLiteral("response_type"), QStringLiteral("code")},
                     {QStringLiteral("scope"), options_.endpoints.scope},
                     {QStringLiteral("code_challenge"), QString::fromLatin1(challenge)},
                     {QStringLiteral("code_challenge_method"), QStringLiteral("S256")},
                     {QStringLiteral("state"), QString::fromLatin1(state)}});
    // Every value fully encoded as a query component.
    QString encoded;
    for (const auto& [k, v] : q.queryItems()) {
        if (!encoded.isEmpty()) encoded += QLatin1Char('&');
        encoded += k + QLatin1Char('=') + QString::fromLatin1(QUrl::toPercentEncoding(v));
    }
    url.setQuery(encoded, QUrl::StrictMode);
    return url;
}

QString YouTubePublisher::friendly(int status, const QByteArray& body) {
    // The known reasons are searched in the raw text, wherever in the answer they stand, and win
    // over the server's own message.
    const QString text = QString::fromUtf8(body);
    if (text.contains(QLatin1String("uploadLimitExceeded")))
        return QStringLiteral("YouTube says this channel hit its upload limit \u2014 try again later.");
    if (text.contains(QLatin1String("quotaExceeded")))
        return QStringLiteral("The app's daily YouTube API quota is used up \u2014 try again tomorrow.");
    if (text.contains(QLatin1String("youtubeSignupRequired")))
        return QStringLiteral("This Google account has no YouTube channel yet \u2014 create one on youtube.com first.");
    const QJsonDocument doc = QJsonDocument::fromJson(body);
    if (doc.isObject()) {
        // {"error":{"message":"Bad title"}} gives "Bad title". When error is a plain string, as in
        // {"error":"invalid_grant"}, the line with the HTTP status is used instead.
        const QJsonValue err = doc.object().value(QLatin1String("error"));
        if (err.isObject() && err.toObject().value(QLatin1String("message")).isString())
            return err.toObject().value(QLatin1String("message")).toString();
    }
    return QStringLiteral("YouTube returned an error (HTTP %1).").arg(status);
}

// The PUT to this address carries the access token and the movie, so it must lead to the same
// scheme, host and port as the configured upload endpoint. The path is free, as the server chooses
// it.
bool YouTubePublisher::uploadLocationAllowed(const QUrl& location) const {
    const QUrl base(options_.endpoints.upload);
    if (!location.isValid() || location.host().isEmpty() || !location.userInfo().isEmpty()) return false;
    // Plain http passes just when the configured endpoint itself is http on a loopback host, as
    // with a local test server.
    const bool loopbackBase = base.scheme() == QLatin1String("http") && http::isLoopbackHost(base.host());
    const bool schemeOk = location.scheme() == QLatin1String("https") ||
                          (loopbackBase && location.scheme() == QLatin1String("http"));
    if (!schemeOk || location.scheme() != base.scheme()) return false;
    // Fills in a port left out on either side: on https, a location with ":443" equals a base
    // without a port, while ":8443" is refused.
    const int defaultPort = base.scheme() == QLatin1String("https") ? 443 : 80;
    return location.host().compare(base.host(), Qt::CaseInsensitive) == 0 &&
           location.port(defaultPort) == base.port(defaultPort);
}

bool YouTubePublisher::validVideoID(const QString& id) {
    // The id is appended to the watch address, where a slash or a question mark would change what
    // the link points to.
    static const QRegularExpression re(QStringLiteral("^[A-Za-z0-9_-]{1,64}$"));
    return re.match(id).hasMatch();
}

QString YouTubePublisher::contentTypeFor(const QString& file) {
    // "Trip.MOV" counts as QuickTime; any other ending, or none, is sent as MP4.
    return QFileInfo(file).suffix().toLower() == QLatin1String("mov") ? QStringLiteral("video/quicktime")
                                                                      : QStringLiteral("video/mp4");
}

// ---- Token exchange -----------------------------------------------------------------------

std::variant<YouTubePublisher::Tokens, YouTubePublisher::Failure> YouTubePublisher::exchange(
    http::HttpClient& client, const QString& url, std::vector<std::pair<QByteArray, QString>> form, bool refresh) {
    // Runs on a worker thread, so everything it needs comes in as arguments. Both grants use it,
    // and the refresh flag changes just how a 400 is read.
    http::Request rq;
    rq.method = "POST";
    rq.url = url;
    rq.headers = {{"Content-Type", "application/x-www-form-urlencoded"}};
    rq.body = formEncode(form);
    rq.timeout = std::chrono::seconds(60);
    const Reply r = sendCatching(client, rq);
    if (r.errorKind) return Failure{r.errorText};
    if (r.status == 200) {
        const QJsonDocument doc = QJsonDocument::fromJson(r.body);
        const QJsonObject o = doc.object();
        // expires_in must be a JSON number; an answer with "3600" in quotes is refused as
        // unreadable.
        if (!doc.isObject() || !o.value(QLatin1String("access_token")).isString() ||
            !o.value(QLatin1String("expires_in")).isDouble())
            return Failure{QStringLiteral("Google's sign-in answer could not be read.")};
        Tokens t;
        t.accessToken = o.value(QLatin1String("access_token")).toString();
        t.expiresIn = qint64(o.value(QLatin1String("expires_in")).toDouble());
        // A missing refresh token becomes an empty string rather than a failure, and the sign-in
        // tests for that.
        t.refreshToken = o.value(QLatin1String("refresh_token")).toString();
        return t;
    }
    // The true marks the refresh token as refused, which makes upload() sign the user out. Other
    // failures, such as a 500, leave the sign-in in place so a later upload can try again.
    if (r.status == 400 && refresh) return Failure{QStringLiteral("YouTube session expired \u2014 sign in again."), true};
    return Failure{friendly(r.status, r.body)};
}

// ---- Sign-in ------------------------------------------------------------------------------

void YouTubePublisher::signIn() {
    if (!client_) return;
    if (attempt_) endAttempt(std::nullopt);  // a new attempt replaces the old one
    errorText_.reset();
    // Both random values are made before anything opens. If either fails there is no listener,
    // timer or browser page to undo.
    auto pkce = makePkce();
    auto state = crypto::randomBytes(32);
    if (!pkce || !state) {
        setError(QStringLiteral("Could not prepare a secure sign-in on this computer."));
        return;
    }
    auto attempt = std::make_unique<Attempt>();
    attempt->verifier = pkce->verifier;
    attempt->state = crypto::base64Url(*state);
    attempt->listener = std::make_unique<AuthCallbackListener>();
    // The address serves as the attempt's identity. The queued call compares it with attempt_
    // before using it, since the attempt may have ended meanwhile.
    Attempt* raw = attempt.get();
    QPointer<YouTubePublisher> self(this);
    QString error;
    // This callback runs on the listener's thread, so it just queues the parameters; the members
    // are read later, on the application's thread.
    const auto port = attempt->listener->start(attempt->state, [self, raw](AuthCallbackListener::Params params) {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, raw, params = std::move(params)]() mutable {
                if (self && self->attempt_.get() == raw) self->onCallback(raw, std::move(params));
            },
            Qt::QueuedConnection);
    }, &error);
    if (!port) {
        attempt->listener->stop();
        setError(error);
        return;
    }
    // The port is known once the listener runs, so the redirect address and the authorization
    // address have to be built after start().
    attempt->redirectURI = QStringLiteral("http://127.0.0.1:%1/callback").arg(*port);
    attempt->timer.setSingleShot(true);
    connect(&attempt->timer, &QTimer::timeout, this, [this] {
        endAttempt(QStringLiteral("Sign-in timed out \u2014 nothing came back from the browser. Try again."));
    });
    attempt->timer.start(options_.signInTimeout);
    const QUrl url = authorizationURL(attempt->redirectURI, pkce->challenge, attempt->state);
    // Stored before the browser opens, because a callback that finds a different attempt_ is
    // dropped.
    attempt_ = std::move(attempt);
    emit changed();
    options_.openBrowser(url);
}

void YouTubePublisher::cancelSignIn() {
    if (attempt_) endAttempt(QStringLiteral("Sign-in was cancelled."));
}

// The common end of an attempt, whether it worked or not. Without a message the current error text
// stays. The Attempt is destroyed here, so callers must not use their pointer to it afterwards.
void YouTubePublisher::endAttempt(const std::optional<QString>& message) {
    if (!attempt_) return;
    attempt_->listener->stop();
    attempt_.reset();
    if (message) errorText_ = message;
    emit changed();
}

void YouTubePublisher::onCallback(Attempt* attempt, std::map<QString, QString> params) {
    if (attempt->exchanging) return;
    // The port is no longer needed, but the timer keeps running, so the sign-in limit covers the
    // token exchange as well.
    attempt->listener->stop();
    // A refusal arrives as a normal redirect with an error item; error=access_denied reads "Google
    // sign-in failed: access_denied."
    if (auto e = params.find(QStringLiteral("error")); e != params.end())
        return endAttempt(QStringLiteral("Google sign-in failed: ") + e->second + QStringLiteral("."));
    auto code = params.find(QStringLiteral("code"));
    if (code == params.end()) return endAttempt(QStringLiteral("Google did not return an authorization code."));
    attempt->exchanging = true;
    std::vector<std::pair<QByteArray, QString>> form{{"grant_type", QStringLiteral("authorization_code")},
                                                     {"code", code->second},
                                                     {"client_id", client_->id},
                                                     {"redirect_uri", attempt->redirectURI},
                                                     {"code_verifier", QString::fromLatin1(attempt->verifier)}};
    if (!client_->secret.isEmpty()) form.emplace_back("client_secret", client_->secret);
    // Copied into locals so that the worker's lambda needs no access to this object.
    http::HttpClient* client = http_;
    const QString url = options_.endpoints.token;
    using Result = std::variant<Tokens, Failure>;
    runAsync<Result>([client, url, form] { return exchange(*client, url, form, false); },
                     [this, attempt](Result result) {
                         // A timeout, a cancel or a new sign-in may have replaced the attempt
                         // while the request ran; its tokens are then dropped and nothing is
                         // stored.
                         if (attempt_.get() != attempt) return;  // ended meanwhile
                         if (auto* f = std::get_if<Failure>(&result)) return endAttempt(f->message);
                         const Tokens& t = std::get<Tokens>(result);
                         std::optional<QString> note;
                         if (!t.refreshToken.isEmpty()) {
                             QString why;
                             if (secrets_->write(QLatin1String(kRefreshTokenItem), t.refreshToken, &why)) {
                                 // A leftover session token would hide the one just stored,
                                 // because storedRefreshToken() looks at it first.
                                 sessionRefreshToken_.reset();
                             } else {
                                 sessionRefreshToken_ = t.refreshToken;
                                 note = QStringLiteral(
                                     "Signed in for this session only \u2014 your desktop keyring could not keep the "
                                     "sign-in, so you will be asked again next time.");
                             }
                         }
                         accessToken_ = t.accessToken;
                         // Counted as expired a minute early: a token good for 3600 seconds is
                         // used for 3540, so one that passes the test in upload() still has time
                         // to reach the server.
                         accessTokenExpiry_ = options_.now().addSecs(t.expiresIn - 60);
                         signedIn_ = true;
                         // The note travels as the error text although the sign-in worked;
                         // signedIn_ is what tells the two apart.
                         endAttempt(note);
                     });
}

void YouTubePublisher::signOut() {
    // Revoking is a best effort: the request holds its own copy of the token, nobody reads its
    // outcome, and the local sign-out does not wait for it.
    if (const auto token = storedRefreshToken()) {
        http::HttpClient* client = http_;
        http::Request rq;
        rq.method = "POST";
        rq.url = options_.endpoints.revocation;
        rq.headers = {{"Content-Type", "application/x-www-form-urlencoded"}};
        rq.body = formEncode({{"token", *token}});
        rq.timeout = std::chrono::seconds(60);
        std::thread([client, rq] { sendCatching(*client, rq); }).detach();
        secrets_->remove(QLatin1String(kRefreshTokenItem));
    }
    // Cleared along with the stored item, or storedRefreshToken() would still find a token and the
    // next upload would refresh with it.
    sessionRefreshToken_.reset();
    accessToken_.clear();
    accessTokenExpiry_ = QDateTime::fromMSecsSinceEpoch(0, Qt::UTC);
    signedIn_ = false;
    emit changed();
}

// ---- Upload -------------------------------------------------------------------------------

void YouTubePublisher::upload(const QString& file, const QString& title, const QString& description, Privacy privacy,
                              std::function<void(std::optional<QUrl>, QString)> done) {
    // Refused through the new caller's own callback, so the running upload keeps its progress, its
    // error text and its done function.
    if (uploading_) {
        if (done) done(std::nullopt, QStringLiteral("An upload is already running."));
        return;
    }
    uploading_ = true;
    uploadProgress_ = 0;
    errorText_.reset();
    uploadDone_ = std::move(done);
    // A stop request cannot be taken back, so each upload gets a new source; a reused one would
    // stop the next upload after a cancel.
    uploadStop_ = std::make_shared<std::stop_source>();
    emit changed();

    auto fail = [this](const QString& message) { finishUpload(std::nullopt, message); };

    // The session request and the streamed PUT, once a token is at hand.
    auto withToken = [this, file, title, description, privacy, fail](const QString& token) {
        // This lambda may run after upload() has returned, once a refresh is through, so it holds
        // copies of the arguments.
        const QFileInfo info(file);
        // An empty title falls back to the file name without its last ending: "My.Trip.mp4" gives
        // "My.Trip".
        QJsonObject snippet{{QStringLiteral("title"), title.isEmpty() ? info.completeBaseName() : title},
                            {QStringLiteral("description"), description}};
        QJsonObject status{{QStringLiteral("privacyStatus"), rawValue(privacy)}, {QStringLiteral("selfDeclaredMadeForKids"), false}};
        http::Request open;
        open.method = "POST";
        open.url = options_.endpoints.upload + QStringLiteral("/upload/youtube/v3/videos?uploadType=resumable&part=snippet,status");
        // Content-Type describes the JSON sent now; the X-Upload headers announce the movie that
        // follows in the second request.
        open.headers = {{"Authorization", "Bearer " + token.toUtf8()},
                        {"Content-Type", "application/json; charset=UTF-8"},
                        {"X-Upload-Content-Type", contentTypeFor(file).toUtf8()}};
        if (info.isFile()) open.headers.push_back({"X-Upload-Content-Length", QByteArray::number(info.size())});
        open.body = QJsonDocument(QJsonObject{{QStringLiteral("snippet"), snippet}, {QStringLiteral("status"), status}})
                        .toJson(QJsonDocument::Compact);
        open.timeout = std::chrono::seconds(60);
        http::HttpClient* client = http_;
        // The worker shares ownership of the source, because finishUpload() drops the member.
        auto stop = uploadStop_;
        runAsync<Reply>([client, open, stop] { return sendCatching(*client, open, stop->get_token()); },
                        [this, file, token, fail](Reply r) {
                            if (r.errorKind) return fail(r.errorKind == http::HttpError::Cancelled ? QStringLiteral("Upload cancelled.") : r.errorText);
                            const QUrl location(QString::fromUtf8(r.location));
                            // A 200 without a usable Location fails too, since there would be
                            // nowhere to send the file.
                            if (r.status != 200 || r.location.isEmpty() || !location.isValid())
                                return fail(friendly(r.status, r.body));
                            // Tested before the PUT is built, as that request hands over the
                            // token.
                            if (!uploadLocationAllowed(location))
                                return fail(QStringLiteral("YouTube answered with an upload address on another server; "
                                                           "nothing was sent there."));
                            http::Request put;
                            put.method = "PUT";
                            put.url = location.toString(QUrl::FullyEncoded);
                            put.headers = {{"Authorization", "Bearer " + token.toUtf8()},
                                           {"Content-Type", contentTypeFor(file).toUtf8()}};
                            put.uploadFile = file;
                            put.timeout = std::chrono::milliseconds(0);  // as long as bytes keep moving
                            put.idleTimeout = options_.uploadIdleTimeout;
                            QPointer<YouTubePublisher> self(this);
                            // Shared so that copies of the progress function see one value.
                            // Starting at -1 lets the first report through, even at 0.
                            auto last = std::make_shared<int>(-1);
                            put.onUploadProgress = [self, last](const http::Progress& p) {
                                // Without a known total there is no fraction to show, and the
                                // division below would be by zero.
                                if (p.total <= 0) return;
                                const double f = std::clamp(double(p.done) / double(p.total), 0.0, 1.0);
                                // Thousandths limit the traffic to the event loop: 5,000,000 of
                                // 20,000,000 bytes gives 250, and 5,010,000 still gives 250, so
                                // that second report is not queued.
                                const int permille = int(f * 1000);
                                if (permille == *last) return;  // hand over only what changed
                                *last = permille;
                                QMetaObject::invokeMethod(QCoreApplication::instance(), [self, f] {
                                    // A report queued before the end may arrive after it, and must
                                    // not touch the progress of an upload that is over.
                                    if (!self || !self->uploading_) return;
                                    self->uploadProgress_ = f;
                                    emit self->changed();
                                }, Qt::QueuedConnection);
                            };
                            http::HttpClient* client = http_;
                            auto stop = uploadStop_;
                            const int idleSeconds = int(options_.uploadIdleTimeout.count() / 1000);
                            runAsync<Reply>([client, put, stop] { return sendCatching(*client, put, stop->get_token()); },
                                            [this, fail, idleSeconds](Reply r) {
                                                if (r.errorKind) {
                                                    // Errors without an HTTP answer get a text by cause
                                                    // here; the tests after it deal with answers that
                                                    // did arrive.
                                                    switch (*r.errorKind) {
                                                    case http::HttpError::IdleTimeout:
                                                        return fail(QStringLiteral("The upload stalled: no data moved for %1 seconds. Try again.").arg(idleSeconds));
                                                    case http::HttpError::Cancelled:
                                                        return fail(QStringLiteral("Upload cancelled."));
                                                    case http::HttpError::File:
                                                        return fail(QStringLiteral("The movie file could not be read: ") + r.errorText);
                                                    default:
                                                        return fail(QStringLiteral("The connection to YouTube dropped during the upload: ") + r.errorText);
                                                    }
                                                }
                                                const QJsonDocument doc = QJsonDocument::fromJson(r.body);
                                                const QJsonValue id = doc.object().value(QLatin1String("id"));
                                                // Both 200 and 201 count as success, but just with a
                                                // JSON object that holds a text id, because the link
                                                // is built from that id.
                                                if ((r.status != 200 && r.status != 201) || !doc.isObject() || !id.isString())
                                                    return fail(friendly(r.status, r.body));
                                                if (!validVideoID(id.toString()))
                                                    return fail(QStringLiteral("YouTube answered with a video id that is not one."));
                                                finishUpload(QUrl(options_.endpoints.watch + QStringLiteral("/") + id.toString()), {});
                                            });
                        });
    };

    // An access token good for the next minute, refreshed when needed.
    if (!accessToken_.isEmpty() && accessTokenExpiry_ > options_.now()) return withToken(accessToken_);
    const auto refresh = client_ ? storedRefreshToken() : std::nullopt;
    // Here done runs before upload() returns, unlike on the paths that go through a worker thread.
    // Callers must be ready for both.
    if (!refresh) return fail(QStringLiteral("Sign in with Google first."));
    std::vector<std::pair<QByteArray, QString>> form{
        {"grant_type", QStringLiteral("refresh_token")}, {"refresh_token", *refresh}, {"client_id", client_->id}};
    if (!client_->secret.isEmpty()) form.emplace_back("client_secret", client_->secret);
    http::HttpClient* client = http_;
    const QString url = options_.endpoints.token;
    using Result = std::variant<Tokens, Failure>;
    // The refresh takes no stop token. A cancel during it is seen by the requests that withToken
    // makes afterwards, which share this upload's stop source.
    runAsync<Result>([client, url, form] { return exchange(*client, url, form, true); },
                     [this, fail, withToken](Result result) {
                         if (auto* f = std::get_if<Failure>(&result)) {
                             // The refused token is forgotten before the failure is reported, so
                             // whoever handles done already sees the signed-out state.
                             if (f->signOut) signOut();
                             return fail(f->message);
                         }
                         const Tokens& t = std::get<Tokens>(result);
                         // Kept in the members as well, so further uploads within its lifetime
                         // need no refresh.
                         accessToken_ = t.accessToken;
                         accessTokenExpiry_ = options_.now().addSecs(t.expiresIn - 60);
                         withToken(accessToken_);
                     });
}

void YouTubePublisher::cancelUpload() {
    // This just asks. uploading_ stays true until the worker comes back and finishUpload() runs,
    // so a new upload is refused until then.
    if (uploading_ && uploadStop_) uploadStop_->request_stop();
}

void YouTubePublisher::finishUpload(std::optional<QUrl> link, QString error) {
    uploading_ = false;
    uploadStop_.reset();
    if (!link) errorText_ = error;
    // The callback is moved out and the state cleared before anyone is told, so done may start the
    // next upload at once without its new callback being overwritten here.
    auto done = std::move(uploadDone_);
    uploadDone_ = nullptr;
    emit changed();
    if (done) done(std::move(link), std::move(error));
}

}  // namespace morvane
