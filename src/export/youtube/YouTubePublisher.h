#pragma once
// YouTubePublisher: sign-in to Google (browser, loopback redirect, PKCE),
// the refresh token in the desktop keyring, and the resumable upload of one
// exported movie to the signed-in channel. One publisher per export sheet.
//
// Lives on the GUI thread; every published field changes there and
// `changed()` follows. Network exchanges run on worker threads and their
// results come back to the GUI thread (dropped once the publisher is gone).
//
// Client: the user default "YouTubeClientID" when set (an empty value turns
// publishing off), else the environment's MORVANE_YOUTUBE_CLIENT_ID. A
// client secret is taken only from MORVANE_YOUTUBE_CLIENT_SECRET and only
// sent with the environment's client id; without one, PKCE alone.
//
// Sign-in: a fresh verifier (48 random bytes, base64url: 64 characters),
// its S256 challenge, and a random `state` on the authorization URL; the
// redirect listener accepts only a callback carrying that state. An attempt
// ends after 5 minutes, when a new one starts or when the sheet closes
// (cancelSignIn), each with a message; `signingIn()` is true meanwhile.
//
// Tokens: the refresh token is written once to the keyring; when the keyring
// cannot keep it, it is kept for this session only and the user is told. The
// access token lives in memory, used until 60 s before it expires. A refresh
// rejected with 400 signs out. Sign-out revokes in the background.
//
// Upload: a POST opens the session; its Location must be https (http only
// when the upload endpoint itself is loopback http) on the upload
// endpoint's host and port, else the upload fails before the token is sent
// there. One PUT then streams the file; it ends only when no byte has moved
// for 60 s (no overall limit), and a dropped connection fails with a clear
// message. The answer's video id must match [A-Za-z0-9_-]{1,64}.
//
// Tokens, codes, the verifier and form bodies never reach a log, errorText
// or a report.

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QUrl>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stop_token>
#include <variant>
#include <vector>

namespace morvane {

class AuthCallbackListener;
namespace http {
class HttpClient;
}
namespace keychain {
class SecretStore;
}

class YouTubePublisher : public QObject {
    Q_OBJECT
public:
    enum class Privacy { publicVideo, unlisted, privateVideo };
    static const std::vector<Privacy>& allPrivacies();
    static QString rawValue(Privacy p);    // "public", "unlisted", "private"
    static QString displayName(Privacy p); // "Public", "Unlisted", "Private"

    static constexpr char kClientIDKey[] = "YouTubeClientID";
    static constexpr char kRefreshTokenItem[] = "MorvaneYouTubeRefreshToken";

    struct Endpoints {
        QString authorization = QStringLiteral("https://accounts.google.com/o/oauth2/v2/auth");
        QString token = QStringLiteral("https://oauth2.googleapis.com/token");
        QString revocation = QStringLiteral("https://oauth2.googleapis.com/revoke");
        QString upload = QStringLiteral("https://www.googleapis.com");  // + "/upload/youtube/v3/videos"
        QString watch = QStringLiteral("https://youtu.be");
        QString scope = QStringLiteral("https://www.googleapis.com/auth/youtube.upload");
    };

    struct Client {
        QString id;
        QString secret;  // empty: PKCE alone
    };
    // The configured client, or none when publishing is not configured.
    static std::optional<Client> configuredClient();

    struct Options {
        Endpoints endpoints;
        std::optional<Client> client;                        // default: configuredClient()
        // The application's secret store; default: kept in memory only
        // (nothing outlives the publisher).
        std::shared_ptr<keychain::SecretStore> secrets;
        http::HttpClient* httpClient = nullptr;              // default: the shared client
        std::function<void(const QUrl&)> openBrowser;        // default: QDesktopServices
        std::function<QDateTime()> now;                      // default: the current time
        std::chrono::milliseconds signInTimeout{5 * 60 * 1000};
        std::chrono::milliseconds uploadIdleTimeout{60 * 1000};
    };

    explicit YouTubePublisher(QObject* parent = nullptr);
    explicit YouTubePublisher(Options options, QObject* parent = nullptr);
    ~YouTubePublisher() override;

    bool configured() const { return client_.has_value(); }
    bool isSignedIn() const { return signedIn_; }
    bool signingIn() const { return attempt_ != nullptr; }
    bool isUploading() const { return uploading_; }
    double uploadProgress() const { return uploadProgress_; }
    std::optional<QString> errorText() const { return errorText_; }

    // Starts a browser sign-in (ends a running attempt first). Nothing
    // without a client.
    void signIn();
    // Ends a running attempt ("Sign-in was cancelled.").
    void cancelSignIn();
    void signOut();
    // Uploads; `done` gets the watch link or nothing (errorText says why).
    // A second call while one runs answers "An upload is already running."
    // through `done` without touching the running upload's state.
    void upload(const QString& file, const QString& title, const QString& description, Privacy privacy,
                std::function<void(std::optional<QUrl> link, QString error)> done);
    // Stops a running upload (it fails with the cancellation's message).
    void cancelUpload();

    // ---- Rules, apart from the network ----
    struct Pkce {
        QByteArray verifier;
        QByteArray challenge;
    };
    static std::optional<Pkce> makePkce();
    static QByteArray challengeFor(const QByteArray& verifier);
    // Letters, marks and numbers kept; every other character as %XX per byte.
    static QByteArray formEncode(const std::vector<std::pair<QByteArray, QString>>& fields);
    QUrl authorizationURL(const QString& redirectURI, const QByteArray& challenge, const QByteArray& state) const;
    // The user message for a failed reply (status 0: not an HTTP reply).
    static QString friendly(int status, const QByteArray& body);
    // Whether an upload address may receive the token.
    bool uploadLocationAllowed(const QUrl& location) const;
    static bool validVideoID(const QString& id);
    static QString contentTypeFor(const QString& file);

signals:
    void changed();

private:
    struct Attempt;
    struct Tokens {
        QString accessToken;
        qint64 expiresIn = 0;
        QString refreshToken;
    };
    struct Failure {
        QString message;
        bool signOut = false;
    };
    void endAttempt(const std::optional<QString>& message);
    void onCallback(Attempt* attempt, std::map<QString, QString> params);
    void setError(std::optional<QString> text);
    void finishUpload(std::optional<QUrl> link, QString error);
    // Runs on a worker: one token request.
    static std::variant<Tokens, Failure> exchange(http::HttpClient& client, const QString& url,
                                                  std::vector<std::pair<QByteArray, QString>> form, bool refresh);
    std::optional<QString> storedRefreshToken();
    template <typename R>
    void runAsync(std::function<R()> work, std::function<void(R)> done);

    Options options_;
    std::optional<Client> client_;
    std::shared_ptr<keychain::SecretStore> secrets_;
    http::HttpClient* http_ = nullptr;
    bool signedIn_ = false;
    bool uploading_ = false;
    double uploadProgress_ = 0;
    std::optional<QString> errorText_;
    QString accessToken_;
    QDateTime accessTokenExpiry_;
    std::optional<QString> sessionRefreshToken_;
    std::unique_ptr<Attempt> attempt_;
    std::shared_ptr<std::stop_source> uploadStop_;
    std::function<void(std::optional<QUrl>, QString)> uploadDone_;
};

}  // namespace morvane
