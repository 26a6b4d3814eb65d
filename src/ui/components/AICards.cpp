/*
 * Runs two AI tools from small cards and turns their JSON replies into one line of text. A card's
 * run() picks a clip, builds the tool's arguments and passes both to AICardBase::start, which
 * hands the work to the application state. When the reply comes back, handleReply stores the
 * outcome in result_ and resultIsError_, and refresh redraws the card from its members, the status
 * line and, for translation, the shared settings. Controls of the translation card write to those
 * settings rather than to the card, and the changed signal brings the new value back through
 * refresh.
 */
#include "ui/components/AICards.h"

#include <QCheckBox>
#include <QColorDialog>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QLoggingCategory>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QPushButton>
#include <QSettings>
#include <QSlider>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>

#include "editor/EditorViewModel.h"
#include "tools/MCPToolExecutor.h"
#include "tools/ToolRunner.h"
#include "ui/AppState.h"
#include "ui/components/PlainLabel.h"
#include "ui/theme/Icons.h"
#include "ui/theme/KorrinTheme.h"
#include "model/LogText.h"

// Takes the replies' detail texts, which the cards log but do not show.
Q_LOGGING_CATEGORY(lcAICards, "morvane.aicards")

namespace morvane {

namespace T = KorrinTheme;

// ---- Rules ------------------------------------------------------------------------------

QColor colorFromHex(const QString& text) {
    // Trims spaces and tabs at both ends, then one "#". So " #336699 " becomes 336699, while
    // "##336699" keeps seven characters and gives white.
    QString s = text;
    while (!s.isEmpty() && (s.front() == QLatin1Char(' ') || s.front() == QLatin1Char('\t'))) s.remove(0, 1);
    while (!s.isEmpty() && (s.back() == QLatin1Char(' ') || s.back() == QLatin1Char('\t'))) s.chop(1);
    if (s.startsWith(QLatin1Char('#'))) s.remove(0, 1);
    if (s.size() != 6) return Qt::white;
    bool ok = false;
    // Each character is checked before the conversion because toUInt in base 16 also takes a
    // prefix: "0x12AB" has six characters and would otherwise pass as a number.
    for (QChar c : s)
        if (!c.isDigit() && !(c.toLower() >= QLatin1Char('a') && c.toLower() <= QLatin1Char('f'))) return Qt::white;
    const uint v = s.toUInt(&ok, 16);
    // isDigit also accepts decimal digits of other scripts, so the conversion's own verdict is
    // still needed.
    if (!ok) return Qt::white;
    // Red is the top byte. For 336699 the components are 0x33 / 255 = 0.2, 0x66 / 255 = 0.4 and
    // 0x99 / 255 = 0.6.
    return QColor::fromRgbF(((v >> 16) & 0xFF) / 255.0, ((v >> 8) & 0xFF) / 255.0, (v & 0xFF) / 255.0, 1.0);
}

// The inverse of colorFromHex for opaque colours: 0.2 * 255 = 51 is written as 33 again. Alpha is
// dropped, and colours of other models (HSV, for example) are converted to RGB first.
QString hexFromColor(const QColor& color) {
    const QColor c = color.toRgb();
    // An invalid colour becomes white, the same fallback as in colorFromHex.
    if (!c.isValid()) return QStringLiteral("#FFFFFF");
    auto byte = [](double f) { return int(std::clamp<long>(std::lround(f * 255.0), 0, 255)); };
    return QString::asprintf("#%02X%02X%02X", byte(c.redF()), byte(c.greenF()), byte(c.blueF()));
}

// Walks the timeline and not the selection, because a QSet has no fixed order and the same
// selection could otherwise give a different clip. An empty selection, or one without a suitable
// clip, gives no value, and the argument builders then leave out clip_id.
std::optional<QUuid> aiCardClip(const Timeline& timeline, const QSet<QUuid>& selection) {
    for (const Track& track : timeline.tracks)
        for (const Clip& clip : track.clips)
            if (clip.mediaID && !clip.isFreeze && selection.contains(clip.id)) return clip.id;
    return std::nullopt;
}

namespace {

// The form in which clip ids go into the tool arguments: upper-case hex digits with dashes,
// without the braces QUuid adds by default.
QString uuidText(const QUuid& id) { return id.toString(QUuid::WithoutBraces).toUpper(); }

// Gives no value both for text that is not JSON and for valid JSON that is not an object, such as
// a list. The outcome functions report either case as an unfinished job, so no parse exception
// leaves this function.
std::optional<nlohmann::json> parseObject(const QString& reply) {
    try {
        nlohmann::json j = nlohmann::json::parse(reply.toStdString());
        if (j.is_object()) return j;
    } catch (const nlohmann::json::exception&) {
    }
    return std::nullopt;
}

// A member of another type, null included, counts as absent. The type check comes first because
// get would throw on a mismatch.
std::optional<QString> stringMember(const nlohmann::json& o, const char* key) {
    const auto it = o.find(key);
    if (it == o.end() || !it->is_string()) return std::nullopt;
    return QString::fromStdString(it->get<std::string>());
}

// True only for a real JSON true; a 1 or the text "true" reads as false.
bool boolMember(const nlohmann::json& o, const char* key) {
    const auto it = o.find(key);
    return it != o.end() && it->is_boolean() && it->get<bool>();
}

// An absent member reads as 0, and so does a number with a fraction part: 3 gives 3, but 3.0 gives
// 0.
qint64 intMember(const nlohmann::json& o, const char* key) {
    const auto it = o.find(key);
    if (it == o.end() || !it->is_number_integer()) return 0;
    return it->get<qint64>();
}

// The leading blank lets the word follow the number directly: "1 line", "0 lines", "5 lines".
QString linesWord(qint64 n) { return n == 1 ? QStringLiteral(" line") : QStringLiteral(" lines"); }

}  // namespace

// Sorts a reply into three cases: unreadable, failed (ok is not true), or done. A done reply may
// still be partial or cancelled, which adds "Stopped — ". For example, ok and cancelled both true
// with two ids in caption_clip_ids gives "Stopped — Added 2 captions to the timeline." in the
// success colour.
CardOutcome captionsOutcome(const QString& reply) {
    const QString unfinished = QStringLiteral("Transcription didn't finish. Please try again.");
    const auto o = parseObject(reply);
    if (!o) return {unfinished, true, std::nullopt};
    CardOutcome out;
    out.detail = stringMember(*o, "detail");
    const auto ids = o->find("caption_clip_ids");
    // The count comes from the list of new clips; a missing list, or a member that is not a list,
    // counts as 0.
    const qint64 n = ids != o->end() && ids->is_array() ? qint64(ids->size()) : 0;
    const auto ok = o->find("ok");
    // A reply without a boolean ok is a failure, so an incomplete reply is not reported as
    // finished.
    if (o->empty() || ok == o->end() || !ok->is_boolean() || !ok->get<bool>()) {
        out.isError = true;
        out.text = stringMember(*o, "error").value_or(unfinished);
        return out;
    }
    const bool partial = boolMember(*o, "partial");
    const bool stopped = boolMember(*o, "cancelled") || partial;
    // A partial result is marked as an error although captions were added; a plain cancel by the
    // user is not.
    out.isError = partial;
    // An error text in an otherwise successful reply replaces the count sentence. It does not
    // change isError, which depends on partial alone here.
    if (const auto error = stringMember(*o, "error")) {
        out.text = *error;
    } else {
        out.text = (stopped ? QStringLiteral("Stopped — ") : QString()) + QStringLiteral("Added %1 caption").arg(n) +
                   (n == 1 ? QString() : QStringLiteral("s")) + QStringLiteral(" to the timeline.");
    }
    return out;
}

// The order of the checks decides the wording. A failure that stopped the job comes first, then
// success or a user's stop, and whatever is left is a failure. Testing ok or cancelled earlier
// would hide the stopping error.
CardOutcome translateOutcome(const QString& reply, const QString& targetName) {
    const QString unfinished = QStringLiteral("Translation didn't finish. Please try again.");
    const auto o = parseObject(reply);
    if (!o) return {unfinished, true, std::nullopt};
    const qint64 placed = intMember(*o, "placed");
    const qint64 untranslated = intMember(*o, "untranslated");
    const bool cancelled = boolMember(*o, "cancelled");
    const auto error = stringMember(*o, "error");
    // Both members are needed: "stopped" without an error text has nothing to report here and
    // falls through to the checks below. With placed at 3 the line reads "3 lines placed, then
    // stopped: " and the error; with 0 it is the error alone.
    if (error && boolMember(*o, "stopped")) {
        if (placed < 1) return {*error, true, std::nullopt};
        return {QString::number(placed) + linesWord(placed) + QStringLiteral(" placed, then stopped: ") + *error, true, std::nullopt};
    }
    // A job the user stopped ends as stopped, also before anything was placed
    // (then the tool also says it found no text, or could not translate yet).
    if (boolMember(*o, "ok") || cancelled) {
        // With 12 placed, 2 untranslated and English as the target, this gives "12 lines
        // translated into English and placed. 2 couldn't be translated — run again to retry them."
        QString text = (cancelled ? QStringLiteral("Stopped — ") : QString()) + QString::number(placed) + linesWord(placed) +
                       QStringLiteral(" translated into ") + targetName + QStringLiteral(" and placed.");
        if (untranslated > 0)
            text += QStringLiteral(" %1 couldn't be translated — run again to retry them.").arg(untranslated);
        return {text, false, std::nullopt};
    }
    // The one branch that passes on the detail, which handleReply then writes to the log.
    return {error.value_or(unfinished), true, stringMember(*o, "detail")};
}

// "auto" and a missing clip are expressed by leaving the key out, so with neither set the
// arguments are an empty object. Choosing the clip under the playhead, as the button's tool tip
// says, is then left to the tool.
nlohmann::json captionsArguments(const QString& language, const std::optional<QUuid>& clip) {
    nlohmann::json args = nlohmann::json::object();
    if (language != QLatin1String("auto")) args["language"] = language.toStdString();
    if (clip) args["clip_id"] = uuidText(*clip).toStdString();
    return args;
}

// Target, cover and text colour are sent every time. The two background keys go together and are
// present only while the label is switched on, so their absence is what says "no label".
nlohmann::json translateArguments(const OnScreenChoices& c, const std::optional<QUuid>& clip) {
    nlohmann::json args = nlohmann::json::object();
    args["target_language"] = c.target.toStdString();
    args["cover"] = c.cover.toStdString();
    args["text_color"] = c.textHex.toStdString();
    if (c.bgOn) {
        args["background_color"] = c.bgHex.toStdString();
        args["background_opacity"] = c.bgOpacity;
    }
    if (c.source != QLatin1String("auto")) args["source_language"] = c.source.toStdString();
    if (clip) args["clip_id"] = uuidText(*clip).toStdString();
    return args;
}

// The first text of a pair is the code sent to the tool, the second is what the menu shows. The
// display names must stay distinct, because refresh finds the entry to tick by its name.
const std::vector<std::pair<QString, QString>>& captionLanguages() {
    static const std::vector<std::pair<QString, QString>> list = {
        {"auto", "Auto-detect"}, {"vi", "Tiếng Việt"}, {"en", "English"}, {"zh", "中文"},     {"ja", "日本語"},
        {"ko", "한국어"},        {"es", "Español"},    {"fr", "Français"}, {"de", "Deutsch"},
    };
    return list;
}

// Has no "auto" entry because it fills the target menu too, and a target must be a real language.
// The source menu adds its own Auto entry.
const std::vector<std::pair<QString, QString>>& onScreenLanguages() {
    static const std::vector<std::pair<QString, QString>> list = {
        {"vi", "Tiếng Việt"}, {"en", "English"}, {"zh", "中文"},     {"ja", "日本語"},   {"ko", "한국어"},   {"th", "ไทย"},
        {"id", "Bahasa Indonesia"}, {"es", "Español"}, {"fr", "Français"}, {"de", "Deutsch"}, {"ru", "Русский"},
    };
    return list;
}

const std::vector<std::pair<QString, QString>>& onScreenCovers() {
    static const std::vector<std::pair<QString, QString>> list = {
        {"blur", "Blur original"}, {"black", "Black box"}, {"none", "No cover"}};
    return list;
}

// A code that is not in the list is returned as it is, so an unknown stored value still shows as
// something on the menu button.
QString onScreenLanguageName(const QString& code) {
    if (code == QLatin1String("auto")) return QStringLiteral("Auto");
    for (const auto& [c, name] : onScreenLanguages())
        if (c == code) return name;
    return code;
}

QString onScreenCoverName(const QString& code) {
    for (const auto& [c, name] : onScreenCovers())
        if (c == code) return name;
    return code;
}

// ---- Shared settings ------------------------------------------------------------------

OnScreenTranslateSettings& OnScreenTranslateSettings::shared() {
    static auto* s = new OnScreenTranslateSettings;  // lives for the run
    return *s;
}

// Reads the stored values afresh on every call and keeps no copy. A key that was never written
// falls back to the default set in OnScreenChoices, which is why c is built first and passed in as
// the default.
OnScreenChoices OnScreenTranslateSettings::choices() const {
    QSettings q;
    OnScreenChoices c;
    c.target = q.value("MorvaneOnScreenTargetLang", c.target).toString();
    c.source = q.value("MorvaneOnScreenSourceLang", c.source).toString();
    c.cover = q.value("MorvaneOnScreenCover", c.cover).toString();
    c.textHex = q.value("MorvaneOnScreenTextColor", c.textHex).toString();
    c.bgHex = q.value("MorvaneOnScreenBgColor", c.bgHex).toString();
    c.bgOn = q.value("MorvaneOnScreenBgOn", c.bgOn).toBool();
    c.bgOpacity = q.value("MorvaneOnScreenBgOpacity", c.bgOpacity).toDouble();
    return c;
}

// The value is stored before the signal goes out, because the slots call choices() and must find
// the new value. The signal is sent even when the value did not change, so a slot must not write
// back unconditionally.
void OnScreenTranslateSettings::write(const char* key, const QVariant& value) {
    QSettings().setValue(QLatin1String(key), value);
    emit changed();
}
void OnScreenTranslateSettings::setTarget(const QString& v) { write("MorvaneOnScreenTargetLang", v); }
void OnScreenTranslateSettings::setSource(const QString& v) { write("MorvaneOnScreenSourceLang", v); }
void OnScreenTranslateSettings::setCover(const QString& v) { write("MorvaneOnScreenCover", v); }
void OnScreenTranslateSettings::setTextHex(const QString& v) { write("MorvaneOnScreenTextColor", v); }
void OnScreenTranslateSettings::setBgHex(const QString& v) { write("MorvaneOnScreenBgColor", v); }
void OnScreenTranslateSettings::setBgOn(bool v) { write("MorvaneOnScreenBgOn", v); }
// The limits match the slider's range of 20 to 100 percent: 0.05 is stored as 0.2.
void OnScreenTranslateSettings::setBgOpacity(double v) { write("MorvaneOnScreenBgOpacity", std::clamp(v, 0.2, 1.0)); }

// ---- Card pieces --------------------------------------------------------------------------

namespace {

// The picture is rendered once, for the parent's pixel ratio at that moment.
QLabel* symbol(const QString& name, int size, const QColor& color, QWidget* parent) {
    auto* l = new QLabel(parent);
    l->setPixmap(Icons::render(name, size, color, parent->devicePixelRatioF()));
    return l;
}

// InstantPopup opens the menu on a plain click, so the button has no action of its own. The menu
// is created empty and belongs to the button; callers fill it through menu().
QToolButton* menuButton(const QString& help, QWidget* parent) {
    auto* b = new QToolButton(parent);
    b->setPopupMode(QToolButton::InstantPopup);
    b->setFont(T::Typography::caption());
    b->setToolTip(help);
    b->setStyleSheet(QStringLiteral("QToolButton { color: %1; background: %2; border: none; border-radius: 4px; padding: 2px 6px; }"
                                    "QToolButton::menu-indicator { image: none; }")
                         .arg(styleSheetRgba(T::Colors::textPrimary()), styleSheetRgba(T::Colors::controlBackground())));
    b->setMenu(new QMenu(b));
    return b;
}

QPushButton* actionButton(const QString& title, const QString& help, QWidget* parent) {
    auto* b = new QPushButton(title, parent);
    b->setIcon(QIcon(Icons::render(QStringLiteral("sparkles"), 11, Qt::white, parent->devicePixelRatioF())));
    b->setFont(T::Typography::captionMedium());
    b->setToolTip(help);
    b->setFixedWidth(AIActionButton::width);
    b->setCursor(Qt::PointingHandCursor);
    b->setStyleSheet(QStringLiteral("QPushButton { color: white; background: %1; border: none; border-radius: 5px; padding: 3px 6px; }"
                                    "QPushButton:pressed { background: %2; }")
                         .arg(styleSheetRgba(T::Colors::accent()), styleSheetRgba(T::Colors::accent().darker(120))));
    return b;
}

QPushButton* miniButton(const QString& title, const QString& help, QWidget* parent) {
    auto* b = new QPushButton(title, parent);
    b->setFont(T::Typography::caption());
    b->setToolTip(help);
    b->setStyleSheet(QStringLiteral("QPushButton { color: %1; background: %2; border: none; border-radius: 4px; padding: 2px 8px; }")
                         .arg(styleSheetRgba(T::Colors::textPrimary()), styleSheetRgba(T::Colors::controlBackgroundHover())));
    return b;
}

// Equal minimum and maximum make a QProgressBar show a busy animation instead of a percentage, as
// the jobs report text and no progress value.
QProgressBar* spinner(QWidget* parent) {
    auto* p = new QProgressBar(parent);
    p->setRange(0, 0);
    p->setTextVisible(false);
    p->setFixedSize(28, 4);
    return p;
}

// Starts hidden and empty; showOutcome reveals it once there is a result.
QLabel* outcomeLabel(QWidget* parent) {
    auto* l = plainLabel(QString(), T::Typography::micro(), T::Colors::success(), parent);
    l->setWordWrap(true);
    l->hide();
    return l;
}

// No text hides the label, and isError is then ignored. The colour is set in the palette, as the
// text can change from success to warning between runs.
void showOutcome(QLabel* label, const std::optional<QString>& text, bool isError) {
    label->setVisible(text.has_value());
    if (!text) return;
    label->setText(*text);
    QPalette p = label->palette();
    p.setColor(QPalette::WindowText, isError ? T::Colors::warning() : T::Colors::success());
    label->setPalette(p);
}

QWidget* header(const QString& icon, const QString& title, const QString& help, QWidget* parent) {
    auto* row = new QWidget(parent);
    auto* l = new QHBoxLayout(row);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(T::Spacing::xs);
    l->addWidget(symbol(icon, 11, T::Colors::accent(), row));
    auto* t = plainLabel(title, T::Typography::captionMedium(), T::Colors::textPrimary(), row);
    t->setToolTip(help);
    l->addWidget(t);
    l->addWidget(symbol(QStringLiteral("sparkles"), 9, T::Colors::accent(), row));
    l->addStretch(1);
    return row;
}

QHBoxLayout* rowLayout(QWidget* row, int spacing = T::Spacing::xs) {
    auto* l = new QHBoxLayout(row);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(spacing);
    return l;
}

}  // namespace

// The factory is tested through the member, since the parameter has been moved from. The default
// factory refers to app, which must therefore outlive the card.
AICardBase::AICardBase(AppState& app, ToolRunnerFactory runners, QWidget* parent)
    : QWidget(parent), app_(app), runners_(std::move(runners)) {
    if (!runners_) runners_ = [&app] { return std::make_unique<MCPToolExecutor>(&app); };
    // Here refresh is only connected, not called: it is pure virtual and the derived card's
    // widgets do not exist yet. Each derived constructor calls it at its end.
    connect(&app, &AppState::aiStatusChanged, this, [this] { refresh(); });
}

void AICardBase::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), T::Radius::sm, T::Radius::sm);
    p.fillPath(path, T::Colors::panelElevated());
}

// Puts the card into its running state, starts the job and returns without waiting. The two
// lambdas split the work: the first runs the tool and touches no member of the card, the second
// brings the reply back to the card.
void AICardBase::start(int kind, const QString& tool, const nlohmann::json& arguments, const QString& thrownReply) {
    running_ = true;
    result_.reset();
    // A lambda holding a unique_ptr could not be copied. Shared ownership keeps it copyable and
    // keeps the runner alive as long as the work needs it.
    std::shared_ptr<ToolRunner> runner(runners_().release());
    // Becomes null when the card is destroyed, which the reply lambda tests before it touches any
    // member.
    QPointer<AICardBase> self(this);
    app_.startAIJob(
        AppState::AIJob(kind),
        [runner, tool, arguments, thrownReply](std::stop_token stop) {
            // An exception of any type is turned into thrownReply, a JSON text with ok false and
            // an error. It then takes the same path through handleReply as a failure reported by
            // the tool.
            try {
                return runner->executeAsJSON(tool, arguments, stop);
            } catch (...) {
                return thrownReply;
            }
        },
        [self](const QString& reply) {
            if (!self) return;  // the card went away; the slot is cleared all the same
            // The flag and the result must both be set before refresh, which reads them to swap
            // the rows and show the outcome.
            self->running_ = false;
            self->handleReply(reply);
            self->refresh();
        });
    refresh();
}

// ---- Auto captions -----------------------------------------------------------------------

AutoCaptionsCard::AutoCaptionsCard(AppState& app, ToolRunnerFactory runners, QWidget* parent)
    : AICardBase(app, std::move(runners), parent) {
    setObjectName(QStringLiteral("AutoCaptionsCard"));
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(T::Spacing::sm, T::Spacing::sm, T::Spacing::sm, T::Spacing::sm);
    col->setSpacing(T::Spacing::xs);
    col->addWidget(header(QStringLiteral("captions.bubble"), QStringLiteral("Auto Captions"),
                          QStringLiteral("Transcribes the clip's speech and adds synced captions."), this));

    // The running row and the idle row are both built once, here; refresh shows one and hides the
    // other.
    runningRow_ = new QWidget(this);
    {
        auto* l = rowLayout(runningRow_);
        l->addWidget(spinner(runningRow_));
        status_ = plainLabel(QString(), T::Typography::caption(), T::Colors::textSecondary(), runningRow_);
        l->addWidget(status_, 1);
        auto* stopButton = miniButton(QStringLiteral("Stop"), QStringLiteral("Stop here — captions already placed stay on the timeline"),
                                      runningRow_);
        connect(stopButton, &QPushButton::clicked, this, &AutoCaptionsCard::stop);
        l->addWidget(stopButton);
    }
    col->addWidget(runningRow_);

    idleRow_ = new QWidget(this);
    {
        auto* l = rowLayout(idleRow_);
        languageMenu_ = menuButton(QStringLiteral("Speech language — Auto-detect works for most clips"), idleRow_);
        for (const auto& [code, name] : captionLanguages()) {
            QAction* a = languageMenu_->menu()->addAction(name);
            a->setCheckable(true);
            connect(a, &QAction::triggered, this, [this, code = code] { setLanguage(code); });
        }
        l->addWidget(languageMenu_);
        l->addStretch(1);
        auto* generate = actionButton(QStringLiteral("Generate"), QStringLiteral("Caption the selected clip, or the clip under the playhead"),
                                      idleRow_);
        connect(generate, &QPushButton::clicked, this, &AutoCaptionsCard::run);
        l->addWidget(generate);
    }
    col->addWidget(idleRow_);
    outcome_ = outcomeLabel(this);
    col->addWidget(outcome_);
    // Comes last because refresh uses every widget pointer set above, and those are null until
    // then.
    refresh();
}

// The choice belongs to this card alone and is not stored, unlike the choices for on-screen
// translation.
void AutoCaptionsCard::setLanguage(const QString& code) {
    language_ = code;
    refresh();
}

// The clip is chosen at the moment of the click, so a later change of selection does not affect
// the running job.
void AutoCaptionsCard::run() {
    EditorViewModel& editor = app_.editorModel();
    const auto clip = aiCardClip(editor.timeline(), editor.selectedClipIDs());
    start(int(AppState::AIJob::autoCaptions), QStringLiteral("auto_captions"), captionsArguments(language_, clip),
          QStringLiteral("{\"error\":\"Transcription stopped unexpectedly. Please try again.\",\"ok\":false}"));
}

// Asks for the stop and changes nothing on the card. The running row stays until the job's reply
// arrives, since the reply lambda in start is what clears running_.
void AutoCaptionsCard::stop() { app_.stopAIJob(AppState::AIJob::autoCaptions); }

void AutoCaptionsCard::handleReply(const QString& reply) {
    const CardOutcome o = captionsOutcome(reply);
    // result_ and resultIsError_ are set together; the caller in start refreshes the card
    // afterwards.
    result_ = o.text;
    resultIsError_ = o.isError;
    if (o.detail) qCInfo(lcAICards).noquote() << QStringLiteral("AutoCaptionsCard: ") + logText(*o.detail);
}

// Rebuilds everything visible from the current state, so it may be called at any time after
// construction and as often as needed.
void AutoCaptionsCard::refresh() {
    runningRow_->setVisible(running_);
    idleRow_->setVisible(!running_);
    status_->setText(app_.autoCaptionsStatus().value_or(QStringLiteral("Transcribing…")));
    QString name = language_;
    for (const auto& [code, n] : captionLanguages())
        if (code == language_) name = n;
    languageMenu_->setText(name);
    // Ticks the current language and clears the rest, also undoing the toggle a click has just
    // made on a checkable entry. setChecked does not emit triggered, so this does not lead back
    // into setLanguage.
    for (QAction* a : languageMenu_->menu()->actions()) a->setChecked(a->text() == name);
    showOutcome(outcome_, result_, resultIsError_);
}

// ---- On-screen translation ------------------------------------------------------------------

OnScreenTranslateCard::OnScreenTranslateCard(AppState& app, ToolRunnerFactory runners, QWidget* parent)
    : AICardBase(app, std::move(runners), parent) {
    setObjectName(QStringLiteral("OnScreenTranslateCard"));
    OnScreenTranslateSettings& settings = OnScreenTranslateSettings::shared();
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(T::Spacing::sm, T::Spacing::sm, T::Spacing::sm, T::Spacing::sm);
    col->setSpacing(T::Spacing::xs);
    col->addWidget(header(QStringLiteral("character.bubble"), QStringLiteral("Translate On-Screen Text"),
                          QStringLiteral("Reads subtitles and titles burned into the video, translates them with Morvane AI and "
                                         "lays the translation over the original."),
                          this));

    runningRow_ = new QWidget(this);
    {
        auto* l = rowLayout(runningRow_);
        l->addWidget(spinner(runningRow_));
        status_ = plainLabel(QString(), T::Typography::caption(), T::Colors::textSecondary(), runningRow_);
        l->addWidget(status_, 1);
        auto* stopButton = miniButton(QStringLiteral("Stop"),
                                      QStringLiteral("Stop here — translations already placed stay on the timeline"), runningRow_);
        connect(stopButton, &QPushButton::clicked, this, &OnScreenTranslateCard::stop);
        l->addWidget(stopButton);
    }
    col->addWidget(runningRow_);

    idleRows_ = new QWidget(this);
    auto* idle = new QVBoxLayout(idleRows_);
    idle->setContentsMargins(0, 0, 0, 0);
    idle->setSpacing(T::Spacing::xs);
    {
        auto* row = new QWidget(idleRows_);
        auto* l = rowLayout(row);
        sourceMenu_ = menuButton(QStringLiteral("Language of the text in the video (Auto detects it)"), row);
        // Auto is added by hand ahead of the shared language list. Like the other entries it
        // writes to the settings, and the card's own text changes only when the changed signal
        // arrives.
        connect(sourceMenu_->menu()->addAction(QStringLiteral("Auto")), &QAction::triggered, this,
                [] { OnScreenTranslateSettings::shared().setSource(QStringLiteral("auto")); });
        targetMenu_ = menuButton(QStringLiteral("Translate into"), row);
        for (const auto& [code, name] : onScreenLanguages()) {
            connect(sourceMenu_->menu()->addAction(name), &QAction::triggered, this,
                    [code = code] { OnScreenTranslateSettings::shared().setSource(code); });
            connect(targetMenu_->menu()->addAction(name), &QAction::triggered, this,
                    [code = code] { OnScreenTranslateSettings::shared().setTarget(code); });
        }
        l->addWidget(sourceMenu_);
        l->addWidget(symbol(QStringLiteral("arrow.right"), 9, T::Colors::textTertiary(), row));
        l->addWidget(targetMenu_);
        l->addStretch(1);
        idle->addWidget(row);
    }
    {
        auto* row = new QWidget(idleRows_);
        auto* l = rowLayout(row, T::Spacing::sm);
        auto well = [this](const QString& help, QWidget* parent) {
            auto* b = new QToolButton(parent);
            b->setFixedSize(22, 14);
            b->setToolTip(help);
            return b;
        };
        auto* textGroup = new QHBoxLayout();
        textGroup->setSpacing(4);
        textGroup->addWidget(plainLabel(QStringLiteral("Text"), T::Typography::micro(), T::Colors::textTertiary(), row));
        textWell_ = well(QStringLiteral("Colour of the translated text"), row);
        textGroup->addWidget(textWell_);
        l->addLayout(textGroup);
        auto* labelGroup = new QHBoxLayout();
        labelGroup->setSpacing(4);
        bgOn_ = new QCheckBox(row);
        bgOn_->setToolTip(QStringLiteral("Put a coloured label behind the text"));
        labelGroup->addWidget(bgOn_);
        labelGroup->addWidget(plainLabel(QStringLiteral("Label"), T::Typography::micro(), T::Colors::textTertiary(), row));
        bgWell_ = well(QStringLiteral("Label colour"), row);
        labelGroup->addWidget(bgWell_);
        bgOpacity_ = new QSlider(Qt::Horizontal, row);
        // Whole percent, because QSlider holds integers: 82 here stands for an opacity of 0.82.
        bgOpacity_->setRange(20, 100);
        bgOpacity_->setFixedWidth(48);
        bgOpacity_->setToolTip(QStringLiteral("Label opacity"));
        labelGroup->addWidget(bgOpacity_);
        l->addLayout(labelGroup);
        l->addStretch(1);
        idle->addWidget(row);

        connect(bgOn_, &QCheckBox::toggled, this, [](bool on) {
            // Writes only on a real difference, so a toggle that matches the stored value causes
            // no further changed signal.
            if (OnScreenTranslateSettings::shared().choices().bgOn != on) OnScreenTranslateSettings::shared().setBgOn(on);
        });
        connect(bgOpacity_, &QSlider::valueChanged, this, [](int v) {
            OnScreenTranslateSettings::shared().setBgOpacity(v / 100.0);
        });
        // Opens a colour dialog for the label (true) or the text (false), starting from the stored
        // colour. The connections below hold copies of this lambda, as the local one ends with its
        // block.
        auto pick = [this](bool label) {
            const OnScreenChoices c = OnScreenTranslateSettings::shared().choices();
            auto* dialog = new QColorDialog(colorFromHex(label ? c.bgHex : c.textHex), this);
            dialog->setOption(QColorDialog::ShowAlphaChannel, false);
            // open() returns at once, so the dialog cannot live on the stack; it deletes itself
            // when closed.
            dialog->setAttribute(Qt::WA_DeleteOnClose);
            connect(dialog, &QColorDialog::colorSelected, this, [label](const QColor& color) {
                OnScreenTranslateSettings& s = OnScreenTranslateSettings::shared();
                if (label) {
                    s.setBgHex(hexFromColor(color));
                    // Choosing a label colour also switches the label on, so the chosen colour is
                    // used.
                    s.setBgOn(true);
                } else {
                    s.setTextHex(hexFromColor(color));
                }
            });
            dialog->open();
        };
        connect(textWell_, &QToolButton::clicked, this, [pick] { pick(false); });
        connect(bgWell_, &QToolButton::clicked, this, [pick] { pick(true); });
    }
    {
        // The cover menu leads the action row, so that the card fits the
        // narrowest side panel with the label's opacity slider shown.
        auto* row = new QWidget(idleRows_);
        auto* l = rowLayout(row);
        coverMenu_ = menuButton(QStringLiteral("How to hide the original text underneath"), row);
        for (const auto& [code, name] : onScreenCovers())
            connect(coverMenu_->menu()->addAction(name), &QAction::triggered, this,
                    [code = code] { OnScreenTranslateSettings::shared().setCover(code); });
        l->addWidget(coverMenu_);
        l->addStretch(1);
        auto* translate = actionButton(QStringLiteral("Translate"),
                                       QStringLiteral("Translate the selected clip, or the clip under the playhead"), row);
        connect(translate, &QPushButton::clicked, this, &OnScreenTranslateCard::run);
        l->addWidget(translate);
        idle->addWidget(row);
    }
    col->addWidget(idleRows_);
    outcome_ = outcomeLabel(this);
    col->addWidget(outcome_);
    // Naming this as the receiver ends the connection with the card, while the settings object
    // lives on. Through it a choice made in any card redraws this one.
    connect(&settings, &OnScreenTranslateSettings::changed, this, [this] { refresh(); });
    refresh();
}

// The choices are copied into the arguments at the click, together with the clip, so the job does
// not read the settings itself.
void OnScreenTranslateCard::run() {
    EditorViewModel& editor = app_.editorModel();
    const auto clip = aiCardClip(editor.timeline(), editor.selectedClipIDs());
    start(int(AppState::AIJob::onScreenTranslate), QStringLiteral("translate_onscreen_text"),
          translateArguments(OnScreenTranslateSettings::shared().choices(), clip),
          QStringLiteral("{\"error\":\"Translation stopped unexpectedly. Please try again.\",\"ok\":false}"));
}

void OnScreenTranslateCard::stop() { app_.stopAIJob(AppState::AIJob::onScreenTranslate); }

void OnScreenTranslateCard::handleReply(const QString& reply) {
    const CardOutcome o =
        translateOutcome(reply, onScreenLanguageName(OnScreenTranslateSettings::shared().choices().target));
    result_ = o.text;
    resultIsError_ = o.isError;
    if (o.detail) qCInfo(lcAICards).noquote() << QStringLiteral("OnScreenTranslateCard: ") + logText(*o.detail);
}

void OnScreenTranslateCard::refresh() {
    runningRow_->setVisible(running_);
    idleRows_->setVisible(!running_);
    status_->setText(app_.onScreenTranslateStatus().value_or(QStringLiteral("Reading the video…")));
    const OnScreenChoices c = OnScreenTranslateSettings::shared().choices();
    sourceMenu_->setText(onScreenLanguageName(c.source));
    targetMenu_->setText(onScreenLanguageName(c.target));
    coverMenu_->setText(onScreenCoverName(c.cover));
    // The stored text goes through colorFromHex and name(), so the style sheet gets a well-formed
    // colour; unreadable text shows as white.
    auto paintWell = [](QToolButton* w, const QString& hex, bool enabled) {
        w->setStyleSheet(QStringLiteral("QToolButton { background: %1; border: 1px solid rgba(255,255,255,0.3); border-radius: 3px; }")
                             .arg(colorFromHex(hex).name()));
        w->setEnabled(enabled);
        // The style sheet's fixed background looks the same when disabled, so an opacity effect
        // dims the button. It is created on the first call and reused. The cast relies on no other
        // kind of effect being set on these buttons.
        if (!w->graphicsEffect()) w->setGraphicsEffect(new QGraphicsOpacityEffect(w));
        static_cast<QGraphicsOpacityEffect*>(w->graphicsEffect())->setOpacity(enabled ? 1.0 : 0.5);
    };
    paintWell(textWell_, c.textHex, true);
    paintWell(bgWell_, c.bgHex, c.bgOn);
    {
        // Blocked because setChecked would emit toggled, whose handler is meant for the user's
        // clicks.
        QSignalBlocker block(bgOn_);
        bgOn_->setChecked(c.bgOn);
    }
    bgOpacity_->setVisible(c.bgOn);
    {
        // Without the block, showing a stored value would send it back through setBgOpacity and
        // start another round of changed and refresh.
        QSignalBlocker block(bgOpacity_);
        // Rounds rather than truncates: 0.29 * 100 is slightly below 29 in floating point and
        // would otherwise move the slider to 28. The clamp keeps a stored value outside the range
        // on the slider's scale.
        bgOpacity_->setValue(int(std::lround(std::clamp(c.bgOpacity, 0.2, 1.0) * 100)));
    }
    showOutcome(outcome_, result_, resultIsError_);
}

}  // namespace morvane
