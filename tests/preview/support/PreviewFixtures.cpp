#include "support/PreviewFixtures.h"

#include "platform/media/AudioOutput.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

namespace morvane::test {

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

CompositionBuilder::Output ManualBuilder::mimic(const Timeline& tl) {
    CompositionBuilder::Output out;
    out.composition = std::make_shared<media::Composition>();
    int32_t id = 1;
    for (const Track& t : tl.tracks) {
        if (t.kind == Track::Kind::audio || t.hidden || t.clips.empty()) continue;
        out.clipsByTrack[id] = t.clips.toVector();
        out.videoTrackIDs.push_back(id);
        ++id;
    }
    return out;
}

void ManualBuilder::complete(std::optional<std::optional<CompositionBuilder::Output>> answer) {
    if (calls_.empty()) return;
    Call c = std::move(calls_.front());
    calls_.erase(calls_.begin());
    c.done(answer ? *answer : std::optional<CompositionBuilder::Output>(mimic(c.timeline)));
}

void ManualBuilder::completeAt(size_t index) {
    Call c = std::move(calls_.at(index));
    calls_.erase(calls_.begin() + qsizetype(index));
    c.done(mimic(c.timeline));
}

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

EngineRig::~EngineRig() { engine.reset(); }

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
