/*
 * Supplies what preview tests run on: timelines, a playback engine under manual control, and small
 * media files. The engine's build requests go to a builder that holds them until the test
 * completes them, and its timers run on a clock the test advances, so the test decides the order
 * of events. Importing a file is the exception: it waits in real time while the event loop runs.
 */
#include "support/PreviewFixtures.h"

#include "platform/media/AudioOutput.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

namespace morvane::test {

// The first letter of a lane's name picks the kind: "A1" is audio, "T1" is text, and other names,
// the empty one included, are video. Text clips get one default overlay and no media id. The
// others get a random id that belongs to no imported asset.
Timeline timelineOf(const std::vector<Lane>& lanes, double fps) {
    Timeline tl;
    tl.fps = fps;
    for (const Lane& l : lanes) {
        const QChar k = l.name.isEmpty() ? QChar('V') : l.name.front();
        const Track::Kind kind = k == QChar('A') ? Track::Kind::audio : k == QChar('T') ? Track::Kind::text
                                                                                          : Track::Kind::video;
        Track t = Track::make(kind, l.name);
        t.hidden = l.hidden;
        for (const auto& [start, dur] : l.clips) {
            Clip c = Clip::make(kind == Track::Kind::text ? std::nullopt : std::optional<QUuid>(QUuid::createUuid()),
                                QStringLiteral("Clip"), kind, start, dur);
            if (kind == Track::Kind::text) c.texts.push_back(TextOverlay{});
            t.clips.push_back(c);
        }
        tl.tracks.push_back(t);
    }
    return tl;
}

// The returned function captures this builder, which must outlive the engine that calls it.
// Requests answered empty are counted as started too, but they are answered inside the call and
// never queued.
PlaybackEngine::BuildFunction ManualBuilder::function() {
    return [this](const Timeline& tl, PlaybackEngine::BuildDone done) {
        ++started_;
        if (answerEmpty) {
            done(std::nullopt);
            return;
        }
        calls_.push_back(Call{tl, std::move(done)});
    };
}

// Ids are handed out only to tracks that are kept, so they have no gaps. For a hidden V1, then V2,
// A1 and V3 with clips, V2 gets 1 and V3 gets 2.
CompositionBuilder::Output ManualBuilder::mimic(const Timeline& tl) {
    CompositionBuilder::Output out;
    out.composition = std::make_shared<media::Composition>();
    int32_t id = 1;
    for (const Track& t : tl.tracks) {
        if (t.kind == Track::Kind::audio || t.hidden || t.clips.empty()) continue;
        out.clipsByTrack[id] = t.clips;
        out.videoTrackIDs.push_back(id);
        ++id;
    }
    return out;
}

// No argument answers with the mimicked output. An outer optional holding an empty inner one
// answers that the build gave nothing.
void ManualBuilder::complete(std::optional<std::optional<CompositionBuilder::Output>> answer) {
    if (calls_.empty()) return;
    // The request leaves the queue before its callback runs, because the callback may start
    // another build and so change `calls_`.
    Call c = std::move(calls_.front());
    calls_.erase(calls_.begin());
    c.done(answer ? *answer : std::optional<CompositionBuilder::Output>(mimic(c.timeline)));
}

void ManualBuilder::completeAt(size_t index) {
    Call c = std::move(calls_.at(index));
    calls_.erase(calls_.begin() + qsizetype(index));
    c.done(mimic(c.timeline));
}

// Also answers requests that the callbacks add while the loop runs.
void ManualBuilder::completeAll() {
    while (!calls_.empty()) complete();
}

EngineRig::EngineRig(const Timeline& initial) {
    editor = std::make_unique<EditorViewModel>(clock);
    editor->setTimeline(initial);
    library = std::make_unique<MediaLibrary>();
    PlaybackEngine::Options o;
    o.scheduler = clock;
    o.audioOutput = std::make_unique<media::NullAudioOutput>(media::NullAudioOutput::Pace::AsFastAsPossible);
    o.slot = slot.get();
    o.build = builder.function();
    o.log = [this](const QString& line) { logLines << line; };
    engine = std::make_unique<PlaybackEngine>(*editor, *library, std::move(o));
}

// The engine goes first, while the clock, builder and log its callbacks use still exist.
EngineRig::~EngineRig() { engine.reset(); }

// The quiet period must pass before a changed timeline leads to a build request. That request is
// then answered, and advancing by 0 runs work already due without moving the time.
void EngineRig::settle() {
    clock->advance(PlaybackEngine::quietPeriodMs);
    builder.completeAll();
    clock->advance(0);
}

QStringList EngineRig::takeLog() {
    QStringList out = logLines;
    logLines.clear();
    return out;
}

// After the timeout the predicate gets one last test, so a condition met during the final pass
// still counts.
bool waitUntil(const std::function<bool()>& pred, int timeoutMs) {
    QElapsedTimer t;
    t.start();
    while (!pred()) {
        if (t.elapsed() > timeoutMs) return pred();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(1);
    }
    return true;
}

}  // namespace morvane::test

#include <QDir>
#include <QFile>
#include <QImage>
#include <QtEndian>
#include <cmath>

namespace morvane::test {

QString writePng(const QString& dir, const QString& name, QColor color, int w, int h) {
    QImage im(w, h, QImage::Format_RGB32);
    im.fill(color);
    const QString path = QDir(dir).filePath(name);
    im.save(path, "PNG");
    return path;
}

// Writes a 440 Hz tone as 16-bit stereo, 4 bytes per frame. One second is 48000 frames or 192000
// data bytes, and the RIFF size is 36 more, 192036, because it leaves out the first 8 bytes of the
// 44-byte header.
QString writeWav(const QString& dir, const QString& name, double seconds) {
    const int rate = 48000, channels = 2;
    const int frames = int(seconds * rate);
    QByteArray data;
    data.resize(frames * channels * 2);
    auto* p = reinterpret_cast<int16_t*>(data.data());
    for (int i = 0; i < frames; ++i) {
        const int16_t v = int16_t(8000 * std::sin(2 * M_PI * 440.0 * i / rate));
        p[2 * i] = qToLittleEndian(v);
        p[2 * i + 1] = qToLittleEndian(v);
    }
    auto u32 = [](QByteArray& b, uint32_t v) { v = qToLittleEndian(v); b.append(reinterpret_cast<const char*>(&v), 4); };
    auto u16 = [](QByteArray& b, uint16_t v) { v = qToLittleEndian(v); b.append(reinterpret_cast<const char*>(&v), 2); };
    QByteArray out("RIFF");
    u32(out, uint32_t(36 + data.size()));
    out.append("WAVEfmt ");
    u32(out, 16);
    u16(out, 1);
    u16(out, channels);
    u32(out, rate);
    u32(out, rate * channels * 2);
    u16(out, channels * 2);
    u16(out, 16);
    out.append("data");
    u32(out, uint32_t(data.size()));
    out.append(data);
    const QString path = QDir(dir).filePath(name);
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write(out);
    return path;
}

// Makes the asynchronous import look synchronous. The result is empty when the import gives no
// asset or does not finish within 20 seconds.
std::optional<MediaAsset> importNow(MediaLibrary& library, const QString& path, double fps) {
    bool finished = false;
    std::optional<MediaAsset> asset;
    library.importFile(path, fps, nullptr, [&](const MediaLibrary::ImportResult& r) {
        asset = r.asset;
        finished = true;
    });
    waitUntil([&] { return finished; }, 20000);
    return asset;
}

}  // namespace morvane::test
