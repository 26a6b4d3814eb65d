#pragma once
// The application's own symbol pictures, looked up by the system-symbol names
// the views use ("sparkles", "square.and.arrow.up", "folder" ...). Each is a
// one-colour SVG under resources/icons, compiled into the program; it is
// drawn in any colour or gradient at any size.

#include <QBrush>
#include <QColor>
#include <QPixmap>
#include <QString>

namespace morvane::Icons {

// Whether a picture with that symbol name exists.
bool has(const QString& systemName);
// The resource path of the picture, drawn in black (for style sheets).
QString path(const QString& systemName);
// The symbol drawn `size` logical pixels square in `brush` (a colour or a
// gradient over the square), at the given device pixel ratio. An unknown name
// draws "questionmark.square".
QPixmap render(const QString& systemName, int size, const QBrush& brush, qreal devicePixelRatio = 1.0);

}  // namespace morvane::Icons
