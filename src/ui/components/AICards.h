#pragma once
// The two AI cards of the text tab and the media panel's text section:
// AutoCaptionsCard runs the auto_captions tool on one clip; OnScreenTranslate-
// Card runs translate_onscreen_text with the user's language, cover and
// colour choices. Both show the tool's live status line while their job runs,
// offer Stop, and end with one outcome line built from the tool's reply.
//
// The jobs live in the application state (one slot per kind, shared by every
// card): a card that goes away leaves its job running, and the job's reply is
// shown only by the card that started it (it is dropped when that card is
// gone). Tools run on a worker thread through a fresh tool runner; the tool
// hops to the GUI thread for its edits itself.
//
// The on-screen translation choices are shared settings ("MorvaneOnScreen…"
// keys) with a change signal, so a choice made in one card shows in the
// other at once. Rules live in free functions, tested as tables.

#include <QColor>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QUuid>
#include <QWidget>

#include <nlohmann/json.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "model/Timeline.h"

class QLabel;
class QProgressBar;
class QPushButton;
class QSlider;
class QCheckBox;
class QToolButton;

namespace morvane {

class AppState;
class ToolRunner;

namespace AIActionButton {
inline constexpr int width = 96;
}

// ---- Rules --------------------------------------------------------------------------

// "#RRGGBB" (blanks, a missing "#" allowed) as an opaque colour; anything else is white.
QColor colorFromHex(const QString& text);
// "#RRGGBB" with upper-case digits, components rounded half away from zero.
QString hexFromColor(const QColor& color);

// The clip a card works on: the first selected clip, walking lanes from the
// top and clips in order, that has media and is not a freeze frame.
std::optional<QUuid> aiCardClip(const Timeline& timeline, const QSet<QUuid>& selection);

struct CardOutcome {
    QString text;
    bool isError = false;
    std::optional<QString> detail;  // for the log only
};
CardOutcome captionsOutcome(const QString& reply);
// A job the user stopped (`cancelled`) reads "Stopped — ..." even when nothing
// was placed yet; a failure that stopped it (`stopped`) still reads as a failure.
CardOutcome translateOutcome(const QString& reply, const QString& targetDisplayName);

nlohmann::json captionsArguments(const QString& language, const std::optional<QUuid>& clip);

struct OnScreenChoices {
    QString target = QStringLiteral("vi");
    QString source = QStringLiteral("auto");
    QString cover = QStringLiteral("blur");
    QString textHex = QStringLiteral("#FFFFFF");
    QString bgHex = QStringLiteral("#000000");
    bool bgOn = false;
    double bgOpacity = 0.82;
};
nlohmann::json translateArguments(const OnScreenChoices& choices, const std::optional<QUuid>& clip);

// Language and cover lists with their display names.
const std::vector<std::pair<QString, QString>>& captionLanguages();
const std::vector<std::pair<QString, QString>>& onScreenLanguages();
const std::vector<std::pair<QString, QString>>& onScreenCovers();
QString onScreenLanguageName(const QString& code);
QString onScreenCoverName(const QString& code);

// ---- Shared settings ----------------------------------------------------------------

class OnScreenTranslateSettings : public QObject {
    Q_OBJECT
public:
    static OnScreenTranslateSettings& shared();
    OnScreenChoices choices() const;
    void setTarget(const QString& v);
    void setSource(const QString& v);
    void setCover(const QString& v);
    void setTextHex(const QString& v);
    void setBgHex(const QString& v);
    void setBgOn(bool v);
    void setBgOpacity(double v);

signals:
    void changed();

private:
    void write(const char* key, const QVariant& value);
};

// ---- Cards ----------------------------------------------------------------------------

using ToolRunnerFactory = std::function<std::unique_ptr<ToolRunner>()>;

class AICardBase : public QWidget {
    Q_OBJECT
public:
    bool isRunning() const { return running_; }
    std::optional<QString> resultText() const { return result_; }
    bool resultIsError() const { return resultIsError_; }

protected:
    AICardBase(AppState& app, ToolRunnerFactory runners, QWidget* parent);
    void paintEvent(QPaintEvent*) override;
    void start(int kind, const QString& tool, const nlohmann::json& arguments, const QString& thrownReply);
    virtual void handleReply(const QString& reply) = 0;
    virtual void refresh() = 0;

    AppState& app_;
    ToolRunnerFactory runners_;
    bool running_ = false;
    std::optional<QString> result_;
    bool resultIsError_ = false;
};

class AutoCaptionsCard : public AICardBase {
    Q_OBJECT
public:
    explicit AutoCaptionsCard(AppState& app, ToolRunnerFactory runners = {}, QWidget* parent = nullptr);
    QString language() const { return language_; }
    void setLanguage(const QString& code);
    void run();
    void stop();

protected:
    void handleReply(const QString& reply) override;
    void refresh() override;

private:
    QString language_ = QStringLiteral("auto");
    QWidget* idleRow_ = nullptr;
    QWidget* runningRow_ = nullptr;
    QLabel* status_ = nullptr;
    QToolButton* languageMenu_ = nullptr;
    QLabel* outcome_ = nullptr;
};

class OnScreenTranslateCard : public AICardBase {
    Q_OBJECT
public:
    explicit OnScreenTranslateCard(AppState& app, ToolRunnerFactory runners = {}, QWidget* parent = nullptr);
    void run();
    void stop();

protected:
    void handleReply(const QString& reply) override;
    void refresh() override;

private:
    QWidget* runningRow_ = nullptr;
    QWidget* idleRows_ = nullptr;
    QLabel* status_ = nullptr;
    QToolButton* sourceMenu_ = nullptr;
    QToolButton* targetMenu_ = nullptr;
    QToolButton* coverMenu_ = nullptr;
    QToolButton* textWell_ = nullptr;
    QToolButton* bgWell_ = nullptr;
    QCheckBox* bgOn_ = nullptr;
    QSlider* bgOpacity_ = nullptr;
    QLabel* outcome_ = nullptr;
};

}  // namespace morvane
