#pragma once
// MediaError: what the media engine reports when something fails, and
// Result<T>, a value or an error.
//
// `description()` is the user-facing text ("Cannot open file: …"); encoder and
// demuxer failures carry FFmpeg's own message in it. `code` is one of the
// MediaError::Code values unless `domain` says otherwise (a custom compositor
// may finish a frame with its own domain and code).

#include <QString>

#include <optional>
#include <utility>
#include <variant>

namespace morvane::media {

struct MediaError {
    enum Code : int {
        Unknown = -11800,
        FileNotFound = -11801,
        NotARegularFile = -11802,
        CannotOpen = -11803,
        NoSuchTrack = -11804,
        DecodeFailed = -11805,
        EncodeFailed = -11806,
        WriteFailed = -11807,
        InvalidArgument = -11808,
        Cancelled = -11809,
        CompositorFailed = -11810,
        UnsupportedPreset = -11811,
        NoFrame = -11812,
    };

    QString domain = QStringLiteral("MediaEngine");
    int code = Unknown;
    QString message;

    QString description() const { return message; }

    static MediaError make(int code, QString message) {
        MediaError e;
        e.code = code;
        e.message = std::move(message);
        return e;
    }
    // Text of an FFmpeg error number, e.g. "Invalid data found when processing input".
    static QString ffmpegText(int averror);
    // `what` + ": " + the FFmpeg text of `averror`.
    static MediaError fromFFmpeg(int code, const QString& what, int averror);
};

// A value or a MediaError.
template <class T>
class Result {
public:
    Result(T value) : m_v(std::in_place_index<0>, std::move(value)) {}
    Result(MediaError error) : m_v(std::in_place_index<1>, std::move(error)) {}

    bool ok() const { return m_v.index() == 0; }
    explicit operator bool() const { return ok(); }
    T& value() { return std::get<0>(m_v); }
    const T& value() const { return std::get<0>(m_v); }
    T& operator*() { return value(); }
    const T& operator*() const { return value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    const MediaError& error() const { return std::get<1>(m_v); }

private:
    std::variant<T, MediaError> m_v;
};

// Success or a MediaError.
class Status {
public:
    Status() = default;
    Status(MediaError e) : m_error(std::move(e)) {}
    static Status success() { return {}; }
    bool ok() const { return !m_error.has_value(); }
    explicit operator bool() const { return ok(); }
    const MediaError& error() const { return *m_error; }

private:
    std::optional<MediaError> m_error;
};

}  // namespace morvane::media
