#include "ui/export/ExportHUD.h"

#include "ui/AppState.h"
#include "ui/export/ExportTexts.h"
#include "ui/theme/KorrinTheme.h"

#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QPropertyAnimation>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QPushButton>

#include <cmath>

namespace morvane {

namespace {
QColor withAlpha(QColor c, double a) {
    c.setAlphaF(float(a));
    return c;
}
}  // namespace

ExportHUD::ExportHUD(AppState& app, QWidget* parent) : QWidget(parent), app_(app) {
    using namespace KorrinTheme;
    setAttribute(Qt::WA_TranslucentBackground);
    auto* outer = new QHBoxLayout(this);
    outer->setContentsMargins(Spacing::md, Spacing::sm, Spacing::md, Spacing::sm);
    outer->setSpacing(0);
    auto* content = new QWidget(this);
    auto* inner = new QHBoxLayout(content);
    inner->setContentsMargins(0, 0, 0, 0);
    inner->setSpacing(0);
    outer->addWidget(content);
    fade_ = new QGraphicsOpacityEffect(content);
    fade_->setOpacity(1.0);
    content->setGraphicsEffect(fade_);
    fadeIn_ = new QPropertyAnimation(fade_, "opacity", this);
    fadeIn_->setDuration(200);
    fadeIn_->setStartValue(0.0);
    fadeIn_->setEndValue(1.0);
    fadeIn_->setEasingCurve(QEasingCurve::InOutQuad);

    progressBox_ = new QWidget(content);
    auto* row = new QHBoxLayout(progressBox_);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(Spacing::sm);
    bar_ = new QProgressBar(progressBox_);
    bar_->setRange(0, 1000);
    bar_->setTextVisible(false);
    bar_->setFixedSize(160, 6);
    percent_ = new QLabel(progressBox_);
    percent_->setFont(Typography::captionMedium());
    percent_->setFixedWidth(38);
    percent_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    cancel_ = new QPushButton(QStringLiteral("Cancel"), progressBox_);
    cancel_->setFlat(true);
    cancel_->setCursor(Qt::PointingHandCursor);
    cancel_->setFont(Typography::caption());
    cancel_->setStyleSheet(QStringLiteral("QPushButton { border: none; background: transparent; color: %1; padding: 0; }")
                               .arg(Colors::accent().name()));
    row->addWidget(bar_);
    row->addWidget(percent_);
    row->addWidget(cancel_);
    inner->addWidget(progressBox_);

    status_ = new QLabel(content);
    status_->setFont(Typography::captionMedium());
    status_->setTextFormat(Qt::PlainText);
    inner->addWidget(status_);

    QPalette pal = palette();
    pal.setColor(QPalette::WindowText, Colors::textPrimary());
    setPalette(pal);

    auto* shadow = new QGraphicsDropShadowEffect(this);
    shadow->setColor(withAlpha(Qt::black, 0.4));
    shadow->setBlurRadius(16);  // Qt's radius is the full spread; 8 on each side
    shadow->setOffset(0, 2);
    setGraphicsEffect(shadow);

    connect(cancel_, &QPushButton::clicked, this, [this] { app_.cancelExport(); });
    connect(&app_, &AppState::exportStateChanged, this, &ExportHUD::sync);
    connect(&app_, &AppState::exportSheetVisibleChanged, this, &ExportHUD::sync);
    sync();
}

bool ExportHUD::showsProgress() const { return !progressBox_->isHidden(); }

void ExportHUD::sync() {
    const std::optional<double> p = app_.exportProgress();
    const std::optional<QString> status = app_.exportStatusText();
    // An export starting or ending eases the new content in; a status line
    // set or cleared on its own changes at once.
    if (p.has_value() != hadProgress_) {
        hadProgress_ = p.has_value();
        fadeIn_->stop();
        fadeIn_->start();
    }
    if (app_.exportSheetVisible()) {
        hide();
    } else if (p) {
        const double v = std::isfinite(*p) ? std::clamp(*p, 0.0, 1.0) : 0.0;
        bar_->setValue(int(std::lround(v * 1000)));
        percent_->setText(exporttexts::percentText(*p));
        progressBox_->show();
        status_->hide();
        show();
    } else if (status) {
        status_->setText(*status);
        status_->show();
        progressBox_->hide();
        show();
    } else {
        hide();
    }
    adjustSize();
}

bool ExportHUD::animating() const { return fadeIn_->state() == QAbstractAnimation::Running; }

bool ExportHUD::wanted() const {
    return !app_.exportSheetVisible() && (app_.exportProgress() || app_.exportStatusText());
}

void ExportHUD::showEvent(QShowEvent* e) {
    QWidget::showEvent(e);
    // Whoever shows it, it stays away while there is nothing to say.
    if (!wanted()) QMetaObject::invokeMethod(this, &ExportHUD::sync, Qt::QueuedConnection);
}

void ExportHUD::paintEvent(QPaintEvent*) {
    using namespace KorrinTheme;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath path;
    path.addRoundedRect(r, Radius::sm, Radius::sm);
    p.fillPath(path, Colors::panelHeader());
    p.setPen(QPen(withAlpha(Qt::white, 0.1), 1));
    p.drawPath(path);
}

}  // namespace morvane
