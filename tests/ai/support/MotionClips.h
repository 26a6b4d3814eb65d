#pragma once
// A clip of a textured square moving in a straight line over a still, noisy
// background, rendered by the test and encoded as H.264.
#include <QPointF>
#include <QString>

namespace morvane::test::ai {

struct MovingPatch {
    int width = 640, height = 360, fps = 30;
    double seconds = 2;
    int patch = 64;                  // side, pixels
    QPointF from{120, 140};          // centre at frame 0, pixels from the top-left
    QPointF velocity{3, 1};          // pixels per frame
    QPointF centreAt(int frame) const { return from + velocity * frame; }
};

QString renderMovingPatch(const QString& name, const MovingPatch& clip);

}  // namespace morvane::test::ai
