#pragma once
// Where shape sticker pictures are kept.
//
// A saved project refers to its stickers by path, so the pictures must
// outlive the temporary folder (emptied at boot). They live in the per-user
// data folder, $XDG_DATA_HOME/morvane/shapes (mode 0700), one file per
// distinct picture, named by its content:
//   "korrin-shape-<stored name>-<SHA-256 of the PNG, hex>.png"
// so a hundred stars added in a row write one file, not a hundred.
//
// Stateless; callable from any thread (two writers of the same picture write
// the same bytes to the same name, each atomically).

#include <QByteArray>
#include <QString>

#include "model/ShapePreset.h"

namespace morvane {

// The file that holds `png` for `preset`; empty when no private data folder
// can be had.
QString shapePicturePath(ShapePreset preset, const QByteArray& png);

// Makes sure that file holds exactly `png` (written atomically, mode 0600,
// left alone when it already does) and returns its path; empty, with
// `error` saying why, when it cannot be written.
QString writeShapePicture(ShapePreset preset, const QByteArray& png, QString* error);

}  // namespace morvane
