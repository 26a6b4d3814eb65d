/*
 * Takes the place of the dialogs a user would answer, so that tests run unattended. Harness owns
 * the two fakes and hands them to AppState through its options, while the test keeps the same
 * objects to queue answers beforehand and read afterwards what was asked. Queued answers are used
 * up from the front, and an empty queue answers as a user who cancels would. LogRecorder works
 * apart from these by taking over Qt's process-wide message handler for its lifetime.
 */
#pragma once
// Scripted answers for the file dialogs and questions of the application,
// and a log recorder.
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "ui/AppState.h"
#include "ui/Dialogs.h"

namespace morvane::test {

class ScriptedChooser : public FileChooser {
public:
    // A queued nullopt is a scripted cancel. It gives the same result as an empty queue but uses
    // up one place, so a cancel can be put between two real answers.
    std::deque<std::optional<QString>> openAnswers;
    std::deque<std::optional<QString>> saveAnswers;
    // Not a queue: the same list is returned at each import until the test changes it.
    QStringList mediaAnswer;
    QStringList proposedNames;
    int openAsked = 0;

    std::optional<QString> projectToOpen() override {
        ++openAsked;
        if (openAnswers.empty()) return std::nullopt;
        auto a = openAnswers.front();
        openAnswers.pop_front();
        return a;
    }
    std::optional<QString> projectSaveLocation(const QString& proposed) override {
        proposedNames << proposed;
        if (saveAnswers.empty()) return std::nullopt;
        auto a = saveAnswers.front();
        saveAnswers.pop_front();
        return a;
    }
    QStringList mediaFilesToImport() override { return mediaAnswer; }

    // Export destinations: each question is kept until the test answers it.
    struct ExportQuestion {
        QString proposedFileName;
        QString extension;
        std::function<void(std::optional<QString>)> answer;
    };
    // Answering does not remove a question. The test calls answer itself, with a path or nullopt,
    // so it can check the state while an export still waits for its destination.
    std::vector<ExportQuestion> exportQuestions;
    void chooseExportDestination(const QString& proposed, const QString& extension,
                                 std::function<void(std::optional<QString>)> done) override {
        exportQuestions.push_back({proposed, extension, std::move(done)});
    }
};

class ScriptedPrompts : public UserPrompts {
public:
    std::deque<SaveChoice> answers;
    QStringList asked;   // the actions asked about
    QStringList errors;  // message + " | " + informative text
    QStringList infos;

    SaveChoice askToSaveChanges(const QString&, const QString& action) override {
        asked << action;
        if (answers.empty()) return SaveChoice::cancel;
        auto a = answers.front();
        answers.pop_front();
        return a;
    }
    QStringList announced;  // failures told without waiting: message + " | " + informative text
    // Runs after the text has been logged, so the hook already finds the message in errors or
    // announced.
    std::function<void()> whileErrorShows;  // runs inside showError / announceError, as the alert shows
    void showError(const QString& m, const QString& i) override {
        errors << m + " | " + i;
        if (whileErrorShows) whileErrorShows();
    }
    void announceError(const QString& m, const QString& i) override {
        announced << m + " | " + i;
        if (whileErrorShows) whileErrorShows();
    }
    void showInfo(const QString& m, const QString& i) override { infos << m + " | " + i; }
    // Destructive questions: each asked text, answered from the front (no when empty).
    std::deque<bool> confirmAnswers;
    QStringList confirmations;
    bool confirmDestructive(const QString& m, const QString&, const QString& label) override {
        confirmations << m + " | " + label;
        if (confirmAnswers.empty()) return false;
        const bool a = confirmAnswers.front();
        confirmAnswers.pop_front();
        return a;
    }
};

// Collects every log line written while it lives.
class LogRecorder {
public:
    // The pointer is set before the handler goes in, and the destructor undoes the two in reverse
    // order. There is one shared pointer, so use one recorder at a time.
    LogRecorder() {
        current() = this;
        previous_ = qInstallMessageHandler(&LogRecorder::handler);
    }
    ~LogRecorder() {
        qInstallMessageHandler(previous_);
        current() = nullptr;
    }
    QStringList lines;
    int count(const QString& prefix) const {
        int n = 0;
        for (const QString& l : lines) n += l.startsWith(prefix) ? 1 : 0;
        return n;
    }
    bool any(const QString& needle) const {
        for (const QString& l : lines)
            if (l.contains(needle)) return true;
        return false;
    }

private:
    static LogRecorder*& current() {
        static LogRecorder* r = nullptr;
        return r;
    }
    // Qt accepts only a plain function here, so the recorder is reached through current().
    // Messages are not passed on to the previous handler.
    static void handler(QtMsgType, const QMessageLogContext&, const QString& msg) {
        if (current()) current()->lines << msg;
    }
    QtMessageHandler previous_ = nullptr;
};

// The options share ownership of the fakes, so answers queued after the AppState was built still
// take effect.
struct Harness {
    std::shared_ptr<ScriptedChooser> chooser = std::make_shared<ScriptedChooser>();
    std::shared_ptr<ScriptedPrompts> prompts = std::make_shared<ScriptedPrompts>();
    AppState::Options options(std::shared_ptr<Scheduler> scheduler = nullptr) {
        AppState::Options o;
        o.mcpEnabled = false;
        o.fileChooser = chooser;
        o.prompts = prompts;
        o.editorScheduler = std::move(scheduler);
        return o;
    }
};

}  // namespace morvane::test
