/*
 * Swaps in a static Qt message handler that appends message text to a mutex-guarded list for tests
 * to search. The constructor empties the list, which is shared by all instances, and keeps the
 * earlier handler for the destructor to restore; meanwhile messages are not passed on to it.
 */
#pragma once
// Collects the program's log lines while alive, from any thread.

#include <QMutex>
#include <QString>
#include <QtGlobal>

#include <algorithm>
#include <vector>

namespace morvane::test {

class LogCapture {
public:
    LogCapture() {
        QMutexLocker l(&s_lock);
        s_lines.clear();
        m_previous = qInstallMessageHandler(&LogCapture::handler);
    }
    ~LogCapture() { qInstallMessageHandler(m_previous); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;
    std::vector<QString> lines() const {
        QMutexLocker l(&s_lock);
        return s_lines;
    }
    bool contains(const QString& line) const {
        // Searches a copy, so logging threads do not wait during the comparison.
        const auto all = lines();
        return std::find(all.begin(), all.end(), line) != all.end();
    }
    bool anyStartsWith(const QString& prefix) const {
        for (const QString& l : lines())
            if (l.startsWith(prefix)) return true;
        return false;
    }

private:
    static void handler(QtMsgType, const QMessageLogContext&, const QString& msg) {
        QMutexLocker l(&s_lock);
        s_lines.push_back(msg);
    }
    // Static, because Qt calls the handler without an object.
    static inline QMutex s_lock;
    static inline std::vector<QString> s_lines;
    QtMessageHandler m_previous = nullptr;
};

}  // namespace morvane::test
