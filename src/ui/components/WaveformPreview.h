#pragma once
// WaveformPreview: the picture of a clip's or an item's sound as a row of
// bars, 2 pixels wide with 1-pixel gaps, centred vertically.
//
// It draws only what it is handed: a run of peak values from 0 to 1 (a
// stretch of MediaLibrary::waveforms()), or, while there are none, a fixed
// placeholder pattern that depends only on the bar index. It never decodes
// media or computes peaks; the widget form re-reads the library's cache when
// the library announces new waveforms.
//
// Geometry, inside the rectangle it is given: an inset of 4 pixels on the
// left, right and bottom (none at the top); n = floor(W / 3) bars, at least
// one, over the width W that is left; bar i samples peaks[min(floor(i * c / n),
// c - 1)] of c peaks, is max(v * H * 0.85, 1.5) tall and stands at x = 3i.
// The bars are filled with the colour at 0.85 of its opacity. The work per
// paint is one bar per 3 pixels of the part that is visible, however many
// peaks there are.

#include <QColor>
#include <QMetaObject>
#include <QPointer>
#include <QRectF>
#include <QUuid>
#include <QWidget>

#include <span>
#include <vector>

class QPainter;

namespace morvane {

class MediaLibrary;

class WaveformPreview : public QWidget {
    Q_OBJECT
public:
    static constexpr double inset = 4;
    static constexpr double barPitch = 3;
    static constexpr double barWidth = 2;
    static constexpr double peakFill = 0.85;     // of the height for a peak of 1
    static constexpr double minBarHeight = 1.5;
    static constexpr double barOpacity = 0.85;

    // Bars over a width W left after the inset: floor(W / 3), at least 1.
    static int barCount(double width);
    // Value of bar i of n: the peaks sampled evenly, or the placeholder curve
    // |0.5 sin(0.4 i) + 0.4 cos(0.13 i) + 0.5| when there are none. A peak that
    // is not a number counts as 0 and peaks are held to 0...1.
    static double barValue(int i, int n, std::span<const float> peaks);
    // Bar i with value v in an area `height` tall, relative to the area's top
    // left; never taller than the area (the placeholder curve reaches 1.4).
    static QRectF barRect(int i, double value, double height);
    // Paints into `bounds` (the inset is applied here). Only bars that meet
    // `visible` are drawn; an empty `visible` draws them all.
    static void paint(QPainter& painter, const QRectF& bounds, const QColor& color, std::span<const float> peaks,
                      const QRectF& visible = {});

    explicit WaveformPreview(QColor color, std::vector<float> peaks = {}, QWidget* parent = nullptr);

    void setColor(QColor color);
    QColor color() const { return color_; }
    // Peaks held by the widget itself (an empty list draws the placeholder).
    void setPeaks(std::vector<float> peaks);
    // Reads the item's peaks from the library's cache at every paint and
    // repaints when the library's waveforms change; null stops reading.
    void setSource(const MediaLibrary* library, const QUuid& mediaID);
    // The peaks the next paint draws.
    std::span<const float> currentPeaks() const;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QColor color_;
    std::vector<float> peaks_;
    QPointer<const MediaLibrary> library_;
    QUuid mediaID_;
    QMetaObject::Connection libraryConnection_;
};

}  // namespace morvane
