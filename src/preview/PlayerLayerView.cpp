/*
 * Shows a player's latest picture in a widget. setPlayer() takes the player's current frame and
 * connects to its frame signal; each new frame then replaces the picture and asks for a repaint,
 * and paintEvent() fits it into the widget.
 */
#include "preview/PlayerLayerView.h"

#include "platform/media/Player.h"

#include <QPainter>

#include <algorithm>

namespace morvane {

PlayerLayerView::PlayerLayerView(media::Player* player, QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    // Qt does not clear an opaque widget first, so paintEvent() has to fill all of it.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setPlayer(player);
}

void PlayerLayerView::setPlayer(media::Player* player) {
    if (player == player_) return;
    // Without this the former player would go on replacing the picture.
    disconnect(frameConnection_);
    player_ = player;
    picture_ = player ? player->currentFrame() : QImage();
    if (player) {
        frameConnection_ = connect(player, &media::Player::frameChanged, this,
                                   [this](const QImage& frame, const media::MediaTime&) {
                                       picture_ = frame;
                                       update();
                                   });
    }
    update();
}

QRectF PlayerLayerView::fittedRect(QSizeF picture, QSizeF view) {
    if (picture.width() <= 0 || picture.height() <= 0 || view.width() <= 0 || view.height() <= 0) return {};
    // The smaller ratio wins: 1920x1080 in 800x800 gives 800/1920, so 800x450 at (0, 175).
    const double s = std::min(view.width() / picture.width(), view.height() / picture.height());
    const QSizeF size(picture.width() * s, picture.height() * s);
    return QRectF(QPointF((view.width() - size.width()) / 2, (view.height() - size.height()) / 2), size);
}

void PlayerLayerView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), Qt::black);
    if (picture_.isNull()) return;
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.drawImage(fittedRect(picture_.size(), size()), picture_);
}

}  // namespace morvane
