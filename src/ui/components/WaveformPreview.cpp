/*
 * Turns a run of peaks into a row of bars and fills them with one draw call. The static paint
 * function works out which bars are visible, takes a value and then a rectangle for each, and
 * collects them in a reused buffer. The widget form chooses where the peaks come from, a
 * MediaLibrary or its own list, and looks them up again at each paint, so a change needs no more
 * than a repaint.
 */
#include "ui/components/WaveformPreview.h"

#include <QPaintEvent>
#include <QPainter>

#include <algorithm>
#include <cmath>

#include "compositing/MediaLibrary.h"

namespace morvane {

int WaveformPreview::barCount(double width) {
    if (!(width > 0)) return 1;
    const double n = std::floor(width / barPitch);
    return n < 1 ? 1 : (n > 1e7 ? 10'000'000 : int(n));
}

double WaveformPreview::barValue(int i, int n, std::span<const float> peaks) {
    double v;
    if (!peaks.empty() && n > 0) {
        const size_t c = peaks.size();
        // Multiplying before dividing keeps the sampling even: with 4 peaks over 10 bars, bar 7
        // reads index 28 / 10 = 2. The limit of c - 1 keeps an i of n or more inside the list.
        const size_t k = std::min(size_t((unsigned long long)(i) * c / size_t(n)), c - 1);
        v = peaks[k];
    } else {
        return std::fabs(0.5 * std::sin(0.4 * i) + 0.4 * std::cos(0.13 * i) + 0.5);
    }
    // Tested before the clamp, since NaN fails both of its comparisons and would come out
    // unchanged.
    if (std::isnan(v)) return 0;
    return std::clamp(v, 0.0, 1.0);
}

QRectF WaveformPreview::barRect(int i, double value, double height) {
    // The placeholder curve reaches 1.4; no bar leaves its area.
    const double h = std::min(std::max(value * height * peakFill, minBarHeight), std::max(height, minBarHeight));
    // A value of 0.5 in a height of 40 gives a bar of 17 with its top at 11.5. Silence still
    // leaves a line of 1.5.
    return {barPitch * i, (height - h) / 2, barWidth, h};
}

void WaveformPreview::paint(QPainter& painter, const QRectF& bounds, const QColor& color, std::span<const float> peaks,
                            const QRectF& visible) {
    const QRectF area(bounds.left() + inset, bounds.top(), bounds.width() - 2 * inset, bounds.height() - inset);
    const int n = barCount(area.width());
    int first = 0;
    int last = n - 1;
    if (!visible.isEmpty()) {
        // The bar width is subtracted so that a bar starting left of the visible part but reaching
        // into it is kept.
        first = std::max(0, int(std::floor((visible.left() - area.left() - barWidth) / barPitch)));
        last = std::min(n - 1, int(std::ceil((visible.right() - area.left()) / barPitch)));
        if (visible.bottom() < area.top() || visible.top() > area.bottom() + inset) return;
    }
    if (first > last) return;

    // One fill call for every bar of the strip.
    thread_local std::vector<QRectF> bars;
    // Clearing keeps the capacity, so later paints on this thread seldom allocate.
    bars.clear();
    bars.reserve(size_t(last - first + 1));
    for (int i = first; i <= last; ++i) bars.push_back(barRect(i, barValue(i, n, peaks), area.height()).translated(area.topLeft()));

    QColor fill = color;
    fill.setAlphaF(float(color.alphaF() * barOpacity));
    // Pen and brush put back by hand: a strip is drawn per clip, and saving
    // the whole painter state each time cost more than its bars.
    const QPen pen = painter.pen();
    const QBrush brush = painter.brush();
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    painter.drawRects(bars.data(), int(bars.size()));
    painter.setPen(pen);
    painter.setBrush(brush);
}

WaveformPreview::WaveformPreview(QColor color, std::vector<float> peaks, QWidget* parent)
    : QWidget(parent), color_(color), peaks_(std::move(peaks)) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void WaveformPreview::setColor(QColor color) {
    if (color == color_) return;
    color_ = color;
    update();
}

void WaveformPreview::setPeaks(std::vector<float> peaks) {
    peaks_ = std::move(peaks);
    update();
}

void WaveformPreview::setSource(const MediaLibrary* library, const QUuid& mediaID) {
    // The old connection goes first, otherwise each call would add another repaint per signal and
    // a replaced library would still trigger updates.
    QObject::disconnect(libraryConnection_);
    library_ = library;
    mediaID_ = mediaID;
    if (library_)
        libraryConnection_ = connect(library_, &MediaLibrary::waveformsChanged, this, [this] { update(); });
    update();
}

std::span<const float> WaveformPreview::currentPeaks() const {
    if (library_) {
        const auto& all = library_->waveforms();
        const auto it = all.find(mediaID_);
        // A library without an entry for the item yields the placeholder, not the widget's own
        // peaks. Those return once the library is set to null or destroyed, which clears the
        // QPointer.
        if (it == all.end()) return {};
        return it->second;
    }
    return peaks_;
}

void WaveformPreview::paintEvent(QPaintEvent* event) {
    QPainter p(this);
    paint(p, QRectF(rect()), color_, currentPeaks(), QRectF(event->rect()));
}

}  // namespace morvane
