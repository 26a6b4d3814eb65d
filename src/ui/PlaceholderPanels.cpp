#include "ui/PlaceholderPanels.h"

#include <QPainter>
#include <QVBoxLayout>

#include "editor/EditorViewModel.h"
#include "ui/AppState.h"
#include "ui/TimecodeFormatter.h"
#include "ui/components/KorrinPanelHeader.h"
#include "ui/theme/KorrinTheme.h"

namespace morvane {

using namespace KorrinTheme;

PlaceholderSidePanel::PlaceholderSidePanel(const QString& title, QWidget* parent) : QWidget(parent) {
    setObjectName(title);
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(0);
    col->addWidget(new KorrinPanelHeader(title, nullptr, this));
    col->addStretch(1);
}

void PlaceholderSidePanel::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), Colors::panelBackground());
}

PlaceholderPreview::PlaceholderPreview(AppState& app, QWidget* parent) : QWidget(parent), app_(app) {
    // update() has several overloads, so qOverload<>() picks the one without arguments.
    connect(app.editor(), &EditorViewModel::timelineChanged, this, qOverload<>(&QWidget::update));
}

void PlaceholderPreview::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), Colors::canvasBackground());
    const Timeline& t = app_.editor()->timeline();
    // A height of zero or less would make the division meaningless, so 16:9 stands in for it.
    const double aspect = t.height > 0 ? double(t.width) / double(t.height) : 16.0 / 9.0;
    // The extra 36 at the bottom keeps the canvas clear of the transport line drawn below.
    QRectF area = QRectF(rect()).adjusted(Spacing::lg, Spacing::lg, -Spacing::lg, -Spacing::lg - 36);
    // Fits by width first and by height only if that is too tall. In an 800 by 400 area at 16:9,
    // the height would be 450, so it becomes 400 and the width about 711.
    double w = area.width(), h = w / aspect;
    if (h > area.height()) {
        h = area.height();
        w = h * aspect;
    }
    const QRectF canvas(area.center().x() - w / 2, area.center().y() - h / 2, w, h);
    p.fillRect(canvas, Qt::black);
    p.setPen(Colors::hairline());
    p.drawRect(canvas);
    // Transport line: current time and duration.
    p.setFont(Typography::captionMedium());
    p.setPen(Colors::textSecondary());
    const QString time = TimecodeFormatter::format(app_.editor()->playheadFrame(), t.fps) + QStringLiteral("  /  ") +
                         TimecodeFormatter::format(t.durationFrames(), t.fps);
    p.drawText(QRectF(0, height() - 36, width(), 28), Qt::AlignCenter, time);
}

}  // namespace morvane
