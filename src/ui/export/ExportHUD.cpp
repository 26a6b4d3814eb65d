#include "ui/export/ExportHUD.h"

#include "ui/AppState.h"
#include "ui/export/ExportTexts.h"
#include "ui/theme/KorrinTheme.h"

#include <QHBoxLayout>
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QPropertyAnimation>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QPushButton>

#include <cmath>
#include <vector>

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
    // Only while easing in: at rest the content draws straight into the toast.
    fade_->setEnabled(false);
    connect(fadeIn_, &QPropertyAnimation::finished, this, [this] { fade_->setEnabled(false); });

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

    // The shadow is painted around the box, in margins kept for it: a
    // graphics effect here would nest the content's fade inside it, and Qt
    // then draws the content stale or out of place.
    setContentsMargins(kShadowBlur, kShadowBlur - kShadowOffsetY, kShadowBlur, kShadowBlur + kShadowOffsetY);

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
        fade_->setEnabled(true);
        fadeIn_->start();
    }
    if (app_.exportSheetVisible()) {
        hide();
    } else if (p) {
        const double v = std::isfinite(*p) ? std::clamp(*p, 0.0, 1.0) : 0.0;
        bar_->setValue(int(std::lround(v * 1000)));
        // The bar on its own repaints only once the change reaches a whole
        // chunk of the style's: draw every step, as the percentage is.
        bar_->update();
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

QImage ExportHUD::shadowImage(QSize size, QRect box) {
    // Black at 0.4 under the box, moved down and blurred: three box blurs of
    // a third of the radius each come close to the Gaussian a shadow wants.
    QImage alpha(size, QImage::Format_Alpha8);
    alpha.fill(0);
    {
        QPainter p(&alpha);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        path.addRoundedRect(QRectF(box.translated(0, kShadowOffsetY)), KorrinTheme::Radius::sm, KorrinTheme::Radius::sm);
        p.fillPath(path, QColor(0, 0, 0, int(0.4 * 255)));
    }
    const int w = alpha.width(), h = alpha.height(), r = std::max(1, kShadowBlur / 3);
    std::vector<int> line(size_t(std::max(w, h)));
    for (int pass = 0; pass < 3; ++pass) {
        for (int y = 0; y < h; ++y) {
            uchar* row = alpha.scanLine(y);
            for (int x = 0; x < w; ++x) line[size_t(x)] = row[x];
            for (int x = 0; x < w; ++x) {
                int sum = 0, n = 0;
                for (int k = std::max(0, x - r); k <= std::min(w - 1, x + r); ++k, ++n) sum += line[size_t(k)];
                row[x] = uchar(sum / std::max(n, 1));
            }
        }
        for (int x = 0; x < w; ++x) {
            for (int y = 0; y < h; ++y) line[size_t(y)] = alpha.scanLine(y)[x];
            for (int y = 0; y < h; ++y) {
                int sum = 0, n = 0;
                for (int k = std::max(0, y - r); k <= std::min(h - 1, y + r); ++k, ++n) sum += line[size_t(k)];
                alpha.scanLine(y)[x] = uchar(sum / std::max(n, 1));
            }
        }
    }
    QImage shadow(size, QImage::Format_ARGB32_Premultiplied);
    shadow.fill(Qt::black);
    QPainter p(&shadow);
    p.setCompositionMode(QPainter::CompositionMode_DestinationIn);
    p.drawImage(0, 0, alpha);
    return shadow;
}

void ExportHUD::paintEvent(QPaintEvent*) {
    using namespace KorrinTheme;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRect box = contentsRect();
    if (shadow_.size() != size() || shadowBox_ != box) {
        shadow_ = shadowImage(size(), box);
        shadowBox_ = box;
    }
    p.drawImage(0, 0, shadow_);
    const QRectF r = QRectF(box).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath path;
    path.addRoundedRect(r, Radius::sm, Radius::sm);
    p.fillPath(path, Colors::panelHeader());
    p.setPen(QPen(withAlpha(Qt::white, 0.1), 1));
    p.drawPath(path);
}

}  // namespace morvane
