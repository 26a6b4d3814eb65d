#include "agent/AgentPanelView.h"

#include <QApplication>
#include <QComboBox>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStandardItemModel>
#include <QToolButton>
#include <QVBoxLayout>

#include "agent/AgentConversationView.h"
#include "agent/AgentSession.h"
#include "agent/AgentSettings.h"
#include "ui/AppState.h"
#include "ui/components/KorrinDivider.h"
#include "ui/components/KorrinPanelHeader.h"
#include "ui/components/PlainLabel.h"
#include "ui/theme/Icons.h"
#include "ui/theme/KorrinTheme.h"

namespace morvane {

namespace T = KorrinTheme;

namespace {

QIcon symbolIcon(const QString& name, int size, const QColor& color, qreal dpr) {
    return QIcon(Icons::render(name, size, color, dpr));
}

// The composer: Return sends, Shift+Return breaks the line; one to four lines tall.
class Composer final : public QPlainTextEdit {
public:
    std::function<void()> onSubmit;
    explicit Composer(QWidget* parent) : QPlainTextEdit(parent) {
        setTabChangesFocus(true);
        setFrameShape(QFrame::NoFrame);
        setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setFont(T::Typography::body());
        connect(this, &QPlainTextEdit::textChanged, this, [this] { fitHeight(); });
        fitHeight();
    }
    void fitHeight() {
        const int lines = std::clamp(int(document()->size().height()), 1, 4);
        const int h = lines * fontMetrics().lineSpacing() + 2 * int(document()->documentMargin()) + 2 * T::Spacing::sm;
        setFixedHeight(h);
    }

protected:
    void keyPressEvent(QKeyEvent* e) override {
        if ((e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) && !(e->modifiers() & Qt::ShiftModifier)) {
            if (onSubmit) onSubmit();
            return;
        }
        QPlainTextEdit::keyPressEvent(e);
    }
    void resizeEvent(QResizeEvent* e) override {
        QPlainTextEdit::resizeEvent(e);
        fitHeight();
    }
};

QWidget* horizontalDivider(QWidget* parent) { return new KorrinDivider(false, parent); }

}  // namespace

const AgentMessage& AgentMessage::welcome() {
    static const AgentMessage w{QUuid::createUuid(), Role::assistant, QString::fromUtf8(AgentPanelView::kWelcomeText), std::nullopt};
    return w;
}

const std::vector<AgentPanelView::Chip>& AgentPanelView::chips() {
    static const std::vector<Chip> all = {
        {QStringLiteral("Cut silence"), QStringLiteral("scissors"),
         QStringLiteral("Cut the silent parts out of my video. Keep pauses shorter than 0.4 seconds.")},
        {QStringLiteral("Add captions"), QStringLiteral("captions.bubble"),
         QStringLiteral("Auto-generate captions from my video's speech (use auto_captions).")},
        {QStringLiteral("Color grade"), QStringLiteral("paintpalette"),
         QStringLiteral("Give the main video clip a cinematic color grade: a bit more contrast and saturation, slightly "
                        "warm, subtle vignette.")},
    };
    return all;
}

AgentPanelView::AgentPanelView(AppState& app, AgentSettings& settings, AgentSession& session, Options options, QWidget* parent)
    : QWidget(parent), app_(app), settings_(&settings), session_(&session), options_(std::move(options)) {
    setObjectName(QStringLiteral("AgentPanelView"));
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, T::Colors::panelBackground());
    setPalette(pal);
    messages_.push_back(AgentMessage::welcome());

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    // ---- Header -----------------------------------------------------------------------
    auto* accessory = new QWidget;
    auto* acc = new QHBoxLayout(accessory);
    acc->setContentsMargins(0, 0, 0, 0);
    acc->setSpacing(6);
    statusDot_ = new QLabel(accessory);
    statusDot_->setFixedSize(6, 6);
    statusText_ = plainLabel(QString(), T::Typography::micro(), T::Colors::textTertiary(), accessory);
    settingsButton_ = new QToolButton(accessory);
    settingsButton_->setAutoRaise(true);
    settingsButton_->setToolTip(QStringLiteral("Model & API key"));
    settingsButton_->setIconSize(QSize(12, 12));
    settingsButton_->setStyleSheet(QStringLiteral("QToolButton { border: none; background: transparent; padding: 2px; }"));
    acc->addWidget(statusDot_);
    acc->addWidget(statusText_);
    acc->addWidget(settingsButton_);
    column->addWidget(new KorrinPanelHeader(QStringLiteral("Agent"), accessory, this));

    // ---- Settings block ------------------------------------------------------------------
    buildSettingsBlock();
    column->addWidget(settingsBlock_);
    settingsDivider_ = horizontalDivider(this);
    column->addWidget(settingsDivider_);

    // ---- Message list ------------------------------------------------------------------------
    conversation_ = new AgentConversationView(messages_, this);
    column->addWidget(conversation_, 1);
    column->addWidget(horizontalDivider(this));

    // ---- Bottom area -------------------------------------------------------------------------
    auto* bottom = new QWidget(this);
    bottom->setObjectName(QStringLiteral("AgentBottom"));
    bottom->setStyleSheet(QStringLiteral("#AgentBottom { background: %1; }").arg(styleSheetRgba(T::Colors::panelHeader())));
    auto* b = new QVBoxLayout(bottom);
    b->setContentsMargins(T::Spacing::md, T::Spacing::md, T::Spacing::md, T::Spacing::md);
    b->setSpacing(T::Spacing::sm);
    chipRow_ = new QWidget(bottom);
    auto* chipLayout = new QHBoxLayout(chipRow_);
    chipLayout->setContentsMargins(0, 0, 0, 0);
    chipLayout->setSpacing(T::Spacing::xs);
    for (size_t i = 0; i < chips().size(); ++i) {
        auto* chip = new QPushButton(chips()[i].text, chipRow_);
        chip->setFont(T::Typography::micro());
        chip->setIcon(symbolIcon(chips()[i].icon, 10, T::Colors::textSecondary(), devicePixelRatioF()));
        chip->setIconSize(QSize(10, 10));
        chip->setCursor(Qt::PointingHandCursor);
        chip->setStyleSheet(QStringLiteral("QPushButton { color: %1; background: %2; border: none; border-radius: 10px; padding: 4px 8px; }"
                                           "QPushButton:hover { color: %3; background: %4; }"
                                           "QPushButton:disabled { color: %5; }")
                                .arg(styleSheetRgba(T::Colors::textSecondary()), styleSheetRgba(T::Colors::controlBackground()),
                                     styleSheetRgba(T::Colors::textPrimary()), styleSheetRgba(T::Colors::accentMuted()), styleSheetRgba(T::Colors::textDisabled())));
        connect(chip, &QPushButton::clicked, this, [this, i] { sendChip(int(i)); });
        chipButtons_.push_back(chip);
        chipLayout->addWidget(chip);
    }
    chipLayout->addStretch(1);
    b->addWidget(chipRow_);
    auto* composerRow = new QHBoxLayout();
    composerRow->setSpacing(T::Spacing::sm);
    auto* composer = new Composer(bottom);
    composer->onSubmit = [this] { submit(); };
    composer_ = composer;
    composer_->setStyleSheet(QStringLiteral("QPlainTextEdit { background: %1; color: %2; border-radius: 5px; padding: %3px; }")
                                 .arg(styleSheetRgba(T::Colors::controlBackground()), styleSheetRgba(T::Colors::textPrimary()))
                                 .arg(T::Spacing::sm / 2));
    sendButton_ = new QToolButton(bottom);
    sendButton_->setAutoRaise(true);
    sendButton_->setIconSize(QSize(22, 22));
    sendButton_->setStyleSheet(QStringLiteral("QToolButton { border: none; background: transparent; }"));
    connect(sendButton_, &QToolButton::clicked, this, [this] {
        if (isThinking()) stopTurn();
        else submit();
    });
    composerRow->addWidget(composer_, 1, Qt::AlignBottom);
    composerRow->addWidget(sendButton_, 0, Qt::AlignBottom);
    b->addLayout(composerRow);
    column->addWidget(bottom);

    // ---- Wiring ------------------------------------------------------------------------------
    connect(settingsButton_, &QToolButton::clicked, this, [this] {
        showSettings_ = !showSettings_;
        refreshSettings();
        refreshHeader();
    });
    connect(&settings, &AgentSettings::changed, this, [this] {
        refreshSettings();
        refreshHeader();
        refreshControls();
    });
    connect(&app, &AppState::mcpStateChanged, this, &AgentPanelView::refreshHeader);
    connect(qApp, &QApplication::focusChanged, this, &AgentPanelView::focusMoved);
    connect(&session, &AgentSession::turnEvent, this, [this](quint64 turn, const AgentSession::Event& e) {
        if (turn != turn_) return;
        AgentMessage m;
        switch (e.kind) {
        case AgentSession::Event::toolRan:
            m.role = AgentMessage::Role::tool;
            m.text = e.text;
            m.toolName = e.toolName;
            break;
        case AgentSession::Event::reply:
        case AgentSession::Event::error:
        case AgentSession::Event::stopped:
            m.role = AgentMessage::Role::assistant;
            m.text = e.text;
            break;
        }
        appendRow(m);
    });
    connect(&session, &AgentSession::turnFinished, this, [this](quint64 turn) {
        if (turn != turn_) return;
        turn_ = 0;
        conversation_->setThinking(false);
        refreshControls();
    });
    connect(&session, &AgentSession::busyChanged, this, &AgentPanelView::refreshControls);

    refreshSettings();
    refreshHeader();
    refreshControls();
}

AgentPanelView::~AgentPanelView() {
    // The focus moves while the panel's own widgets go after this body has
    // run: no such move may reach the part of the panel already destroyed.
    disconnect(qApp, &QApplication::focusChanged, this, nullptr);
    // A hidden panel leaves no agent editing unseen.
    if (turn_ && session_ && session_->currentTurn() == turn_) session_->stop();
}

// ---- Settings block ----------------------------------------------------------------------------

void AgentPanelView::buildSettingsBlock() {
    settingsBlock_ = new QWidget(this);
    settingsBlock_->setObjectName(QStringLiteral("AgentSettingsBlock"));
    settingsBlock_->setStyleSheet(QStringLiteral("#AgentSettingsBlock { background: %1; }").arg(styleSheetRgba(T::Colors::panelHeader())));
    auto* l = new QVBoxLayout(settingsBlock_);
    l->setContentsMargins(T::Spacing::md, T::Spacing::md, T::Spacing::md, T::Spacing::md);
    l->setSpacing(T::Spacing::sm);
    l->addWidget(plainLabel(QStringLiteral("MODEL"), T::Typography::micro(), T::Colors::textTertiary(), settingsBlock_));

    modelPicker_ = new QComboBox(settingsBlock_);
    modelPicker_->setMaximumWidth(220);
    modelPicker_->setAccessibleName(QStringLiteral("Model"));
    auto* model = new QStandardItemModel(modelPicker_);
    QString section;
    for (const auto& entry : AgentSettings::catalog()) {
        if (entry.section != section) {
            section = entry.section;
            auto* heading = new QStandardItem(section);
            heading->setFlags(Qt::NoItemFlags);
            QFont f = T::Typography::micro();
            heading->setFont(f);
            model->appendRow(heading);
        }
        auto* item = new QStandardItem(entry.displayName);
        item->setData(entry.modelID, Qt::UserRole);
        model->appendRow(item);
    }
    modelPicker_->setModel(model);
    connect(modelPicker_, &QComboBox::activated, this, [this](int index) {
        const QString id = modelPicker_->itemData(index, Qt::UserRole).toString();
        if (!id.isEmpty() && settings_) settings_->setModel(id);
    });
    l->addWidget(modelPicker_, 0, Qt::AlignLeft);

    keyArea_ = new QWidget(settingsBlock_);
    keyLayout_ = new QVBoxLayout(keyArea_);
    keyLayout_->setContentsMargins(0, 0, 0, 0);
    keyLayout_->setSpacing(T::Spacing::sm);
    auto* noteRow = new QHBoxLayout();
    keyNote_ = plainLabel(QString(), T::Typography::micro(), T::Colors::textDisabled(), keyArea_);
    keyNote_->setWordWrap(true);
    doneButton_ = new QPushButton(QStringLiteral("Done"), keyArea_);
    doneButton_->setFont(T::Typography::caption());
    connect(doneButton_, &QPushButton::clicked, this, [this] { closeSettings(); });
    noteRow->addWidget(keyNote_, 1);
    noteRow->addWidget(doneButton_, 0, Qt::AlignTop);
    keyLayout_->addLayout(noteRow);
    l->addWidget(keyArea_);

    // The hosted service's token, for every model (the on-screen translation
    // and "morvane:" models use it).
    l->addWidget(plainLabel(QStringLiteral("MORVANE AI"), T::Typography::micro(), T::Colors::textTertiary(), settingsBlock_));
    tokenField_ = new QLineEdit(settingsBlock_);
    tokenField_->setEchoMode(QLineEdit::Password);
    tokenField_->setPlaceholderText(QStringLiteral("Morvane AI token"));
    tokenField_->setFont(T::Typography::body());
    tokenField_->setStyleSheet(QStringLiteral("QLineEdit { background: %1; color: %2; border: none; border-radius: 5px; padding: %3px; }")
                                   .arg(styleSheetRgba(T::Colors::controlBackground()), styleSheetRgba(T::Colors::textPrimary()))
                                   .arg(T::Spacing::sm));
    connect(tokenField_, &QLineEdit::textEdited, this, [this](const QString& t) {
        if (settings_) settings_->setHostedToken(t);
    });
    l->addWidget(tokenField_);
    storageNote_ = plainLabel(QString(), T::Typography::micro(), T::Colors::warning(), settingsBlock_);
    storageNote_->setWordWrap(true);
    l->addWidget(storageNote_);
}

bool AgentPanelView::settingsBlockShown() const {
    return showSettings_ || keyEntry_ || !(settings_ && settings_->canSend());
}

void AgentPanelView::closeSettings() {
    if (!settings_ || !settings_->canSend()) return;
    // The keys go on to the composer, not to whatever follows the hidden block.
    const bool hadFocus = settingsBlock_->isAncestorOf(QApplication::focusWidget());
    showSettings_ = false;
    keyEntry_ = false;
    if (hadFocus && composer_->isEnabled()) composer_->setFocus(Qt::OtherFocusReason);
    refreshSettings();
    refreshHeader();
}

void AgentPanelView::focusMoved(QWidget* from, QWidget* to) {
    // Typing a key holds the block open until the focus leaves it for another
    // place in this window; a popup, a dialog or another window (to paste the
    // key from) does not end it.
    if (!keyEntry_ || !from || !to || !settingsBlock_->isAncestorOf(from)) return;
    if (to->window() != window() || settingsBlock_->isAncestorOf(to)) return;
    keyEntry_ = false;
    refreshSettings();
    refreshHeader();
}

void AgentPanelView::refreshSettings() {
    if (!settings_) return;
    const QString id = settings_->model();
    int row = -1;
    for (int i = 0; i < modelPicker_->count(); ++i)
        if (modelPicker_->itemData(i, Qt::UserRole).toString() == id) row = i;
    modelPicker_->setCurrentIndex(row);
    if (row < 0) modelPicker_->setEditText(id);

    const auto provider = settings_->provider();
    keyArea_->setVisible(provider != AgentSettings::Provider::hosted);
    if (provider != AgentSettings::Provider::hosted) {
        // A field of its own per provider: nothing typed for one reaches the other.
        if (!keyField_ || keyFieldProvider_ != int(provider)) {
            // Whatever was being typed went with the old field.
            keyEntry_ = false;
            delete keyField_;
            keyField_ = new QLineEdit(keyArea_);
            keyField_->setObjectName(QStringLiteral("AgentKeyField"));
            keyField_->setEchoMode(QLineEdit::Password);
            keyField_->setFont(T::Typography::body());
            keyField_->setStyleSheet(QStringLiteral("QLineEdit { background: %1; color: %2; border: none; border-radius: 5px; padding: %3px; }")
                                         .arg(styleSheetRgba(T::Colors::controlBackground()), styleSheetRgba(T::Colors::textPrimary()))
                                         .arg(T::Spacing::sm));
            keyField_->setText(settings_->apiKey());
            connect(keyField_, &QLineEdit::textEdited, this, [this](const QString& t) {
                keyEntry_ = true;  // before the key makes a message possible
                if (settings_) settings_->setApiKey(t);
            });
            connect(keyField_, &QLineEdit::returnPressed, this, [this] { closeSettings(); });
            keyLayout_->insertWidget(0, keyField_);
            keyFieldProvider_ = int(provider);
        } else if (keyField_->text() != settings_->apiKey() && !keyField_->hasFocus()) {
            keyField_->setText(settings_->apiKey());
        }
        const bool anthropic = provider == AgentSettings::Provider::anthropic;
        keyField_->setPlaceholderText(anthropic ? QStringLiteral("Anthropic API key (sk-ant-…)") : QStringLiteral("OpenAI API key (sk-…)"));
        keyNote_->setText(anthropic ? QStringLiteral("Stored only on this computer, in your desktop keyring, and sent only to the "
                                                     "Anthropic API for Claude models.")
                                    : QStringLiteral("Stored only on this computer, in your desktop keyring, and sent only to the "
                                                     "OpenAI API."));
        doneButton_->setVisible(settings_->canSend());
    }
    if (!tokenField_->hasFocus()) tokenField_->setText(settings_->hostedToken().value_or(QString()));
    storageNote_->setText(settings_->storageNote());
    storageNote_->setVisible(!settings_->storageNote().isEmpty());
    // Last: a new key field ends the key entry of the old one.
    const bool shown = settingsBlockShown();
    settingsBlock_->setVisible(shown);
    settingsDivider_->setVisible(shown);
}

void AgentPanelView::refreshHeader() {
    const bool running = app_.mcpRunning();
    QPixmap dot(12, 12);
    dot.setDevicePixelRatio(2);
    dot.fill(Qt::transparent);
    {
        QPainter p(&dot);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(running ? T::Colors::success() : T::Colors::textDisabled());
        p.drawEllipse(QRectF(0, 0, 6, 6));
    }
    statusDot_->setPixmap(dot);
    statusText_->setText(running ? QStringLiteral("MCP :%1").arg(app_.mcpPort()) : app_.mcpStatus());
    if (auto* acc = statusText_->parentWidget()) acc->setToolTip(app_.mcpStatus());
    const bool hosted = settings_ && settings_->provider() == AgentSettings::Provider::hosted;
    settingsButton_->setIcon(symbolIcon(hosted ? QStringLiteral("sparkles") : QStringLiteral("key"), 10,
                                        settingsBlockShown() ? T::Colors::accent() : T::Colors::textTertiary(),
                                        devicePixelRatioF()));
}

void AgentPanelView::refreshControls() {
    const bool canSend = settings_ && settings_->canSend();
    const bool idle = !isThinking() && session_ && !session_->busy();
    const bool enabled = canSend && idle;
    chipRow_->setEnabled(enabled);
    for (auto* chip : chipButtons_) chip->setEnabled(enabled);
    if (!chipRow_->graphicsEffect()) chipRow_->setGraphicsEffect(new QGraphicsOpacityEffect(chipRow_));
    static_cast<QGraphicsOpacityEffect*>(chipRow_->graphicsEffect())->setOpacity(enabled ? 1.0 : 0.4);
    composer_->setEnabled(enabled);
    composer_->setPlaceholderText(composerPlaceholder());
    // While a turn runs the send button is the Stop button.
    if (isThinking()) {
        sendButton_->setEnabled(true);
        sendButton_->setToolTip(QStringLiteral("Stop"));
        sendButton_->setIcon(symbolIcon(QStringLiteral("stop.circle.fill"), 22, T::Colors::accent(), devicePixelRatioF()));
    } else {
        sendButton_->setEnabled(enabled);
        sendButton_->setToolTip(QStringLiteral("Send"));
        sendButton_->setIcon(symbolIcon(QStringLiteral("arrow.up.circle.fill"), 22,
                                        enabled ? T::Colors::accent() : T::Colors::textDisabled(), devicePixelRatioF()));
    }
}

QString AgentPanelView::composerPlaceholder() const {
    return settings_ && settings_->canSend() ? QStringLiteral("Ask agent to edit…")
                                             : QStringLiteral("Add an API key first (key icon above)");
}

QString AgentPanelView::draft() const { return composer_->toPlainText(); }
void AgentPanelView::setDraft(const QString& text) { composer_->setPlainText(text); }

// ---- Turns ----------------------------------------------------------------------------------------

std::vector<nlohmann::json> AgentPanelView::history() const { return modelHistory(messages_); }

void AgentPanelView::submit() {
    const QString text = draft().trimmed();
    if (text.isEmpty() || isThinking() || !settings_ || !settings_->canSend() || !session_ || session_->busy()) return;
    AgentMessage row;
    row.role = AgentMessage::Role::user;
    row.text = text;
    messages_.push_back(row);
    setDraft(QString());
    AgentEngine::Config config(settings_->apiKey(), settings_->model(), options_.siteURL ? options_.siteURL() : QString(),
                               settings_->hostedToken());
    if (options_.configure) options_.configure(config);
    turn_ = session_->start(config, messages_);
    // The "Working…" line first, so that scrolling to the new row shows it too.
    if (turn_) conversation_->setThinking(true);
    conversation_->rowsAppended();
    emit rowsChanged();
    refreshControls();
}

void AgentPanelView::sendChip(int index) {
    if (index < 0 || index >= int(chips().size())) return;
    if (isThinking() || !settings_ || !settings_->canSend()) return;
    setDraft(chips()[size_t(index)].message);
    submit();
}

void AgentPanelView::stopTurn() {
    if (turn_ && session_) session_->stop();
}

void AgentPanelView::appendRow(const AgentMessage& message) {
    messages_.push_back(message);
    conversation_->rowsAppended();
    emit rowsChanged();
}

}  // namespace morvane
