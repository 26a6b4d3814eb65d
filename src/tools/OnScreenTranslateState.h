#pragma once
// OnScreenTranslateState: the memory of one translate_onscreen_text run.
//
// Recognition hands finished segments in (enqueue), translation takes them
// out in batches (takePending) and stores what came back (store), placement
// records the clips it made (notePlaced) and what had to wait (keepUnplaced).
// Every line is handed out for translation at most once during the run
// (takePending skips lines already translated or already handed out); only
// untranslatedLines() offers the failed ones again, for the final retry.
// The first fatal failure (noteFatal) is kept and never replaced; sample()
// keeps the first five translated pairs. Lines compare by exact text.
//
// One object per run, shared by the recognition callbacks and the run's own
// steps: every member is safe to call from any thread.

#include <QString>
#include <QStringList>

#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "tools/AIServices.h"

namespace morvane {

class OnScreenTranslateState {
public:
    using Segment = AIServices::TextSegment;

    struct Fatal {
        int code = 0;
        QString message;
        bool operator==(const Fatal&) const = default;
    };
    struct Summary {
        int unique = 0;        // lines handed out
        int placed = 0;        // text clips placed
        int untranslated = 0;  // lines handed out without a translation
        QStringList textIDs;
        QStringList coverIDs;
        std::vector<std::pair<QString, QString>> sample;
        std::optional<QString> lastFailure;
    };
    struct Taken {
        std::vector<Segment> segments;  // every segment taken, in arrival order
        QStringList lines;              // their new lines, first seen first
    };

    void enqueue(const std::vector<Segment>& segments);
    int pendingCount() const;
    // Nothing when `force` is off and fewer than `batchSize` wait; else all.
    Taken takePending(bool force, int batchSize);
    // Non-empty translations only; the first five pairs become the sample.
    void store(const std::map<QString, QString>& translations);
    void noteFailure(const QString& description);
    // Only the first call counts.
    void noteFatal(int code, const QString& message);
    std::optional<Fatal> fatal() const;
    std::map<QString, QString> dictionary() const;
    std::optional<QString> lastFailure() const;
    void keepUnplaced(const std::vector<Segment>& segments);
    std::vector<Segment> takeUnplaced();
    void notePlaced(const QStringList& texts, const QStringList& covers);
    int placedCount() const;
    // Handed-out lines without a translation, in ascending text order.
    QStringList untranslatedLines() const;
    Summary summary() const;

private:
    mutable std::mutex mutex_;
    std::vector<Segment> pending_;
    std::map<QString, QString> dictionary_;
    std::set<QString> attempted_;
    int failedLines_ = 0;
    std::optional<QString> lastFailure_;
    QStringList textIDs_;
    QStringList coverIDs_;
    std::vector<std::pair<QString, QString>> sampleOut_;
    std::optional<Fatal> fatal_;
    std::vector<Segment> unplaced_;
};

}  // namespace morvane
