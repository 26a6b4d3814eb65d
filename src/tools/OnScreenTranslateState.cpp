/*
 * Holds what the steps of a translation run share, all of it guarded by one mutex. Lines are
 * marked in attempted_ when they are handed out and enter dictionary_ when a translation arrives,
 * so the gap between the two is what still lacks a translation. Each method locks for its whole
 * body and none calls another, because std::mutex cannot be locked twice by the same thread.
 * Getters return copies, which stay valid after the lock is released.
 */
#include "tools/OnScreenTranslateState.h"

namespace morvane {

void OnScreenTranslateState::enqueue(const std::vector<Segment>& segments) {
    std::lock_guard lock(mutex_);
    pending_.insert(pending_.end(), segments.begin(), segments.end());
}

int OnScreenTranslateState::pendingCount() const {
    std::lock_guard lock(mutex_);
    return int(pending_.size());
}

OnScreenTranslateState::Taken OnScreenTranslateState::takePending(bool force, int batchSize) {
    std::lock_guard lock(mutex_);
    Taken out;
    // With a batch size of 20, 19 waiting segments stay queued and the caller gets an empty
    // result, unless force is set.
    if (!force && int(pending_.size()) < batchSize) return out;
    out.segments.swap(pending_);
    for (const Segment& s : out.segments) {
        // Segments keep their repeats while lines do not: texts A, B, A with B already translated
        // give three segments and the single line A. The check against out.lines is needed because
        // attempted_ is updated only after the loop.
        if (dictionary_.count(s.text) || attempted_.count(s.text) || out.lines.contains(s.text)) continue;
        out.lines.push_back(s.text);
    }
    // Marked when handed out, not on success, so a later batch cannot request the same line while
    // its translation is still under way.
    for (const QString& line : out.lines) attempted_.insert(line);
    return out;
}

void OnScreenTranslateState::store(const std::map<QString, QString>& translations) {
    std::lock_guard lock(mutex_);
    for (const auto& [line, translation] : translations) {
        // An empty translation is not stored, so its line still counts as untranslated.
        if (translation.isEmpty()) continue;
        dictionary_[line] = translation;
        if (sampleOut_.size() < 5) sampleOut_.emplace_back(line, translation);
    }
}

void OnScreenTranslateState::noteFailure(const QString& description) {
    std::lock_guard lock(mutex_);
    ++failedLines_;
    lastFailure_ = description;
}

void OnScreenTranslateState::noteFatal(int code, const QString& message) {
    std::lock_guard lock(mutex_);
    if (!fatal_) fatal_ = Fatal{code, message};
}

std::optional<OnScreenTranslateState::Fatal> OnScreenTranslateState::fatal() const {
    std::lock_guard lock(mutex_);
    return fatal_;
}

std::map<QString, QString> OnScreenTranslateState::dictionary() const {
    std::lock_guard lock(mutex_);
    return dictionary_;
}

std::optional<QString> OnScreenTranslateState::lastFailure() const {
    std::lock_guard lock(mutex_);
    return lastFailure_;
}

void OnScreenTranslateState::keepUnplaced(const std::vector<Segment>& segments) {
    std::lock_guard lock(mutex_);
    unplaced_.insert(unplaced_.end(), segments.begin(), segments.end());
}

std::vector<OnScreenTranslateState::Segment> OnScreenTranslateState::takeUnplaced() {
    std::lock_guard lock(mutex_);
    std::vector<Segment> out;
    // The swap empties the list, so kept segments are handed back once.
    out.swap(unplaced_);
    return out;
}

void OnScreenTranslateState::notePlaced(const QStringList& texts, const QStringList& covers) {
    std::lock_guard lock(mutex_);
    textIDs_ += texts;
    coverIDs_ += covers;
}

int OnScreenTranslateState::placedCount() const {
    std::lock_guard lock(mutex_);
    return int(textIDs_.size());
}

QStringList OnScreenTranslateState::untranslatedLines() const {
    std::lock_guard lock(mutex_);
    QStringList out;
    for (const QString& line : attempted_)  // a std::set: ascending already
        if (!dictionary_.count(line)) out.push_back(line);
    return out;
}

OnScreenTranslateState::Summary OnScreenTranslateState::summary() const {
    std::lock_guard lock(mutex_);
    Summary s;
    s.unique = int(attempted_.size());
    s.placed = int(textIDs_.size());
    // Compares sizes, not lines: 10 handed out and 7 translated give 3. Stored lines that were
    // never handed out would lower the figure, and the clamp keeps it from going negative.
    s.untranslated = std::max(0, int(attempted_.size()) - int(dictionary_.size()));
    s.textIDs = textIDs_;
    s.coverIDs = coverIDs_;
    s.sample = sampleOut_;
    s.lastFailure = lastFailure_;
    return s;
}

}  // namespace morvane
