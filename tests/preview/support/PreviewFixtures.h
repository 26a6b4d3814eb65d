#pragma once
// Fixtures for the preview tests: timelines from lane layouts, a composition
// builder whose builds the test completes by hand, an engine rig on a manual
// clock with a private context slot, and event-loop waiting.

#include "compositing/CompositionBuilder.h"
#include "compositing/MediaLibrary.h"
#include "compositing/compositor/CompositorContext.h"
#include "editor/EditorViewModel.h"
#include "editor/Scheduler.h"
#include "model/Timeline.h"
#include "preview/PlaybackEngine.h"

#include <QString>
#include <QStringList>
#include <QColor>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace morvane::test {

// One lane: the kind from the name's first letter (V, A, T), clips as
// [start, start + duration) spans.
struct Lane {
    QString name;
    std::vector<std::pair<int64_t, int64_t>> clips;  // (start, duration)
    bool hidden = false;
};
Timeline timelineOf(const std::vector<Lane>& lanes, double fps = 30);

// Builds answered by the test. Each call is kept until complete() runs it.
// The answer mimics the builder: one composition track per visible video or
// text lane with clips, numbered from 1 in lane order.
class ManualBuilder {
public:
    struct Call {
        Timeline timeline;
        PlaybackEngine::BuildDone done;
    };
    PlaybackEngine::BuildFunction function();
    // Answers the oldest waiting call (the given answer, or the mimic).
    void complete(std::optional<std::optional<CompositionBuilder::Output>> answer = std::nullopt);
    void completeAll();
    // Answers the call at `index` of the waiting list.
    void completeAt(size_t index);
    size_t waiting() const { return calls_.size(); }
    int started() const { return started_; }
    const Timeline& waitingTimeline(size_t i) const { return calls_[i].timeline; }
    // Makes every later build answer "nothing to compose" while set.
    bool answerEmpty = false;

    static CompositionBuilder::Output mimic(const Timeline& tl);

private:
    std::vector<Call> calls_;
    int started_ = 0;
};

// An editor, a library and an engine on one manual clock, with a private
// slot, a silent fast audio output and captured log lines.
struct EngineRig {
    std::shared_ptr<ManualScheduler> clock = std::make_shared<ManualScheduler>();
    std::unique_ptr<EditorViewModel> editor;
    std::unique_ptr<MediaLibrary> library;
    std::unique_ptr<PreviewContextSlot> slot = std::make_unique<PreviewContextSlot>();
    ManualBuilder builder;
    QStringList logLines;
    std::unique_ptr<PlaybackEngine> engine;

    explicit EngineRig(const Timeline& initial);
    ~EngineRig();
    // Advances the clock past the quiet period and completes waiting builds.
    void settle();
    // The log lines written since the last call.
    QStringList takeLog();
    CompositorContextPtr context() const { return slot->snapshot(); }
};

// Processes events until `pred` holds or `timeoutMs` passes.
bool waitUntil(const std::function<bool()>& pred, int timeoutMs = 10000);

}  // namespace morvane::test

#include <ostream>
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace morvane::test {
// A solid-colour PNG in `dir`; answers its path.
QString writePng(const QString& dir, const QString& name, QColor color, int w = 64, int h = 48);
// A 16-bit stereo 48 kHz WAV of a sine tone in `dir`; answers its path.
QString writeWav(const QString& dir, const QString& name, double seconds);
// Imports a file into the library and waits for the answer.
std::optional<MediaAsset> importNow(MediaLibrary& library, const QString& path, double fps = 30);
}  // namespace morvane::test
