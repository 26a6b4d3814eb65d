#pragma once
// PlayerLayerView: shows a player's picture, aspect-fitted and centred on
// black (letterboxed or pillarboxed). It only displays: it draws nothing of
// its own and takes no input, so clicks reach the views under it.
//
// While the player has no picture (no item, or the item was cleared) the
// view is solid black. Handing it another player switches at once.

#include "platform/media/MediaTime.h"

#include <QImage>
#include <QMetaObject>
#include <QPointer>
#include <QWidget>

namespace morvane {

namespace media {
class Player;
}

class PlayerLayerView : public QWidget {
    Q_OBJECT
public:
    explicit PlayerLayerView(media::Player* player = nullptr, QWidget* parent = nullptr);

    void setPlayer(media::Player* player);
    media::Player* player() const { return player_; }
    // The picture being shown (null while black).
    const QImage& picture() const { return picture_; }
    // Where a picture of `pictureSize` lands inside a view of `viewSize`.
    static QRectF fittedRect(QSizeF pictureSize, QSizeF viewSize);

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QPointer<media::Player> player_;
    QMetaObject::Connection frameConnection_;
    QImage picture_;
};

}  // namespace morvane
