/*
 * Lets the user select, move, resize and retype text overlays directly on the canvas. The
 * timeline's visible texts become a cached list of boxes in view points, ordered back to front,
 * which painting walks forwards and hit testing walks backwards. A press stores a copy of the part
 * it hit; later moves and the release work from that copy. A move shows a picture and writes the
 * position at release, while a resize writes the width as it goes. Whatever changes the timeline
 * or the selection must drop the cached boxes, because text, size and stacking order are baked
 * into them.
 */
#include "preview/overlays/TextEditOverlay.h"

#include "compositing/compositor/TextRenderer.h"
#include "editor/EditorViewModel.h"
#include "model/fonts/FontResolver.h"
#include "ui/components/InlineTextField.h"
#include "ui/theme/KorrinTheme.h"

#include <QHash>
#include <QPainter>
#include <QPainterPath>

#include <cmath>
#include <limits>

namespace morvane {

namespace th = KorrinTheme;
using textOverlayRules::Entry;

namespace textOverlayRules {

// Joins both ids so that equal overlay ids in two clips still give different keys; syncField
// compares it to decide whether the open field can be kept.
QString Entry::hitID() const {
    return clipID.toString(QUuid::WithoutBraces).toUpper() + overlayID.toString(QUuid::WithoutBraces).toUpper();
}

// Gathers the enabled texts under a frame in track, clip, text order, which becomes the stacking
// order. The stored indexes describe the timeline as it is now and can go stale after an edit,
// hence the checks in locate and clipAt.
std::vector<Entry> collect(const Timeline& tl, int64_t frame) {
    std::vector<Entry> out;
    for (size_t ti = 0; ti < tl.tracks.size(); ++ti) {
        const Track& track = tl.tracks[ti];
        if (track.hidden || track.locked) continue;
        for (size_t ci = 0; ci < track.clips.size(); ++ci) {
            const Clip& c = track.clips[ci];
            // The end is exclusive: a clip at frame 100 lasting 50 frames counts for 100 to 149.
            if (!(c.startFrame <= frame && frame < c.startFrame + c.durationFrames)) continue;
            for (const TextOverlay& o : c.texts) {
                if (!o.enabled) continue;
                out.push_back({int(ti), int(ci), c.id, o.id, o.content, o.fontName, o.fontWeight, o.fontSize,
                               o.positionX, o.positionY, o.boxWidth});
            }
        }
    }
    return out;
}

namespace {
// Counts real measurements; cache hits leave it alone.
uint64_t g_measured = 0;
}

QSizeF measuredSize(const QString& content, const QString& fontName, const std::optional<QString>& weight,
                    double fontSize, std::optional<double> boxWidth) {
    // Keyed by the whole text, a long one by its length and a 64-bit hash of
    // it instead, so every text is measured once; bounded by the characters
    // the keys hold.
    static QHash<QString, QSizeF> cache;
    // Sum of the key lengths held in the cache. It stays exact because a key is inserted only
    // after a miss, and it must be zeroed whenever the cache is cleared.
    static qsizetype keyChars = 0;
    constexpr qsizetype kKeyCharsLimit = qsizetype(2) << 20;
    constexpr qsizetype kLongestKeyText = qsizetype(4) << 10;
    const QString text = content.isEmpty() ? QStringLiteral("Text") : content;
    // Widths of 16 or less, and NaN, mean no wrapping.
    const std::optional<double> wrap = boxWidth && *boxWidth > 16 ? boxWidth : std::nullopt;
    const double size = std::isfinite(fontSize) ? std::clamp(fontSize, 0.0, text::kMaxFontSize) : 0;
    // The leading '=' or '#' keeps a short literal text from matching the hashed form of a long
    // one.
    QString key = text.size() <= kLongestKeyText ? QLatin1Char('=') + text
                                                 : QStringLiteral("#%1:%2").arg(text.size()).arg(qHash(text, size_t(0x9e3779b97f4a7c15u)));
    // Seventeen significant digits tell any two doubles apart, so nearly equal sizes don't share a
    // result. The -1 for no wrapping can't clash with a real width, which is above 16.
    key += QChar(0x1f) + fontName + QChar(0x1f) + weight.value_or(QString()) + QChar(0x1f) +
           QString::number(size, 'g', 17) + QChar(0x1f) + QString::number(wrap.value_or(-1), 'g', 17);
    const auto hit = cache.constFind(key);
    if (hit != cache.constEnd()) return *hit;
    ++g_measured;
    const QSizeF measured = text::measureText(text, FontResolver::font(fontName, weight, size), wrap);
    // At 4096 entries, or when the new key would take the total past 2,097,152 characters, the
    // whole cache is emptied rather than evicting single entries. The measured value is already in
    // hand, so clearing doesn't affect the result.
    if (cache.size() >= 4096 || keyChars + key.size() > kKeyCharsLimit) {
        cache.clear();
        keyChars = 0;
    }
    cache.insert(key, measured);
    keyChars += key.size();
    return measured;
}

uint64_t measureCount() { return g_measured; }

}  // namespace textOverlayRules

namespace {

// The overlay an entry names, in the live timeline, or null.
const TextOverlay* locate(const Timeline& tl, const Entry& e) {
    // The sign is tested before the cast, since a negative index turned into size_t would be huge.
    // The returned pointer points into the timeline and must not be kept across an edit.
    if (e.trackIdx < 0 || size_t(e.trackIdx) >= tl.tracks.size()) return nullptr;
    const Track& t = tl.tracks[size_t(e.trackIdx)];
    if (e.clipIdx < 0 || size_t(e.clipIdx) >= t.clips.size()) return nullptr;
    for (const TextOverlay& o : t.clips[size_t(e.clipIdx)].texts)
        if (o.id == e.overlayID) return &o;
    return nullptr;
}

const Clip* clipAt(const Timeline& tl, int t, int c) {
    if (t < 0 || size_t(t) >= tl.tracks.size()) return nullptr;
    const Track& track = tl.tracks[size_t(t)];
    if (c < 0 || size_t(c) >= track.clips.size()) return nullptr;
    return &track.clips[size_t(c)];
}

// Applies one change to the overlay an entry names. The lookup comes first so that a vanished
// overlay causes no clip edit at all; the search is then repeated inside the callback, because
// only there is the clip writable.
void editOverlay(EditorViewModel& editor, const Entry& e, const std::function<void(TextOverlay&)>& fn) {
    if (!locate(editor.timeline(), e)) return;
    editor.editClipAt(e.trackIdx, e.clipIdx, [&](Clip& c) {
        for (TextOverlay& o : c.texts)
            if (o.id == e.overlayID) {
                fn(o);
                return;
            }
    });
}

}  // namespace

// The cache is dropped before syncField runs, as the field is placed from freshly derived boxes.
TextEditOverlay::TextEditOverlay(OverlayEnv env, QObject* parent) : CanvasLayer(parent), env_(std::move(env)) {
    connect(env_.editor, &EditorViewModel::selectedClipIDsChanged, this, &TextEditOverlay::onSelectionChanged);
    connect(env_.editor, &EditorViewModel::stateChanged, this, [this] {
        controlsValid_ = false;
        syncField();
    });
}

// Resetting alive_ makes a pending delayed callback return before it touches this object. The
// field is a child of the host's widget, not of this overlay, so it has to be deleted here.
TextEditOverlay::~TextEditOverlay() {
    alive_.reset();
    delete field_.data();
}

void TextEditOverlay::attached() {
    syncSelectionFromTimeline();
    syncField();
}

CanvasFit TextEditOverlay::fit() const {
    const Timeline& tl = env_.editor->timeline();
    return CanvasFit::of(double(tl.width), double(tl.height), canvasSize());
}

// Both ids must match, so an overlay id shared by two clips marks just one box.
bool TextEditOverlay::isSelected(const Entry& e) const {
    return selected_ && selected_->overlayID == e.overlayID && selected_->clipID == e.clipID;
}

// Rebuilds lazily. The reference shows the new contents after the next rebuild, so code that may
// trigger one while iterating needs its own copy, as paint takes.
const std::vector<TextEditOverlay::Control>& TextEditOverlay::controls() const {
    if (!controlsValid_) {
        controls_ = deriveControls();
        controlsValid_ = true;
    }
    return controls_;
}

// Turns the texts at the playhead into boxes centred on their positions. measuredW stays in render
// pixels, because a resize starts from it, while the box is in view points.
std::vector<TextEditOverlay::Control> TextEditOverlay::deriveControls() const {
    std::vector<Control> out;
    const CanvasFit f = fit();
    if (!f.drawable()) return out;
    const auto entries = textOverlayRules::collect(env_.editor->timeline(), env_.editor->playheadFrame());
    out.reserve(entries.size());
    int index = 0;
    for (const Entry& e : entries) {
        const QSizeF m = textOverlayRules::measuredSize(e.content, e.fontName, e.fontWeight, e.fontSize, e.boxWidth);
        // Small texts keep a box that can be grabbed: 100 pixels at scale 0.25 would be 25 points
        // wide and becomes 48.
        const double w = std::max(m.width() * f.s, 48.0), h = std::max(m.height() * f.s, 24.0);
        const QPointF c = f.toView(e.positionX, e.positionY);
        Control ctl{e, QRectF(c.x() - w / 2, c.y() - h / 2, w, h), m.width(), index++};
        // A non-finite position or size makes the corner non-finite too, so this one test covers
        // both.
        if (!std::isfinite(ctl.box.x()) || !std::isfinite(ctl.box.y())) continue;
        out.push_back(std::move(ctl));
    }
    // Indexes run from 0 to size - 1, so size + 1 lifts the selected box above the others: with
    // three texts they are 0, 1 and 2, and the selected one gets 4.
    const int top = int(entries.size()) + 1;
    for (Control& c : out)
        if (isSelected(c.entry)) c.z = top;
    std::stable_sort(out.begin(), out.end(), [](const Control& a, const Control& b) { return a.z < b.z; });
    return out;
}

// Handles disappear while the text is being typed in or moved, and stay for the one being resized.
bool TextEditOverlay::showsHandles(const Control& c) const {
    const bool moving = dragStart_ && dragStart_->id == c.entry.overlayID;
    const bool editing = env_.editor->editingTextID() == c.entry.overlayID;
    if (editing) return false;
    return (isSelected(c.entry) && !moving) || (resizeStart_ && resizeStart_->id == c.entry.overlayID);
}

// The handle's centre sits 9 points outside the box edge, on the left for side -1 and the right
// for 1. With the right edge at 200 the centre is 209, the drawn capsule spans 205.5 to 212.5 and
// the hit area 199.5 to 218.5.
QRectF TextEditOverlay::handleRect(const Control& c, int side, bool hitArea) const {
    const QPointF centre = c.box.center() + QPointF(side * (c.box.width() / 2 + 9), 0);
    const double grow = hitArea ? 6 : 0;
    return QRectF(centre.x() - 3.5 - grow, centre.y() - 11 - grow, 7 + 2 * grow, 22 + 2 * grow);
}

// Searches from the front, testing a control's handles before its box because the hit area reaches
// slightly into the box.
std::optional<TextEditOverlay::Pressed> TextEditOverlay::partAt(QPointF p) const {
    const auto& all = controls();
    const auto editing = env_.editor->editingTextID();
    for (auto it = all.rbegin(); it != all.rend(); ++it) {
        if (editing == it->entry.overlayID) continue;  // the field takes its own clicks
        if (showsHandles(*it)) {
            if (handleRect(*it, -1, true).contains(p)) return Pressed{Part::leftHandle, *it};
            if (handleRect(*it, 1, true).contains(p)) return Pressed{Part::rightHandle, *it};
        }
        QRectF box = it->box;
        // During a move the stored box is still at the starting place, so the offset is added here
        // as it is in paint.
        if (dragStart_ && dragStart_->id == it->entry.overlayID) box.translate(dragTranslation_);
        if (box.contains(p)) return Pressed{Part::box, *it};
    }
    // While a field is open, a press beside the other boxes is claimed too, so that its release
    // can end the editing. Otherwise empty canvas is left to whatever lies below.
    if (editing) return Pressed{Part::background, std::nullopt};
    return std::nullopt;
}

bool TextEditOverlay::hitTest(QPointF p) const {
    if (!fit().drawable()) return false;
    return partAt(p).has_value();
}

// ---- Painting ----------------------------------------------------------------

void TextEditOverlay::paint(QPainter& p) {
    const CanvasFit f = fit();
    if (!f.drawable()) return;
    if (!dragImage_.isNull()) {
        const QRectF r = dragImageRect_;
        // The picture's rectangle is in render pixels with y counted up from the bottom, so its
        // top edge is H - y - height: with H 1080, y 100 and height 200 it lies 780 pixels down,
        // or 390 points below oy at scale 0.5.
        const QRectF view(f.ox + f.s * r.x(), f.oy + f.s * (f.H - r.y() - r.height()), f.s * r.width(),
                          f.s * r.height());
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        // The offset is in view points already and is therefore applied after the mapping.
        p.drawImage(view.translated(dragTranslation_), dragImage_);
    }
    const auto editing = env_.editor->editingTextID();
    const QColor accent = th::Colors::accent();
    const std::vector<Control> all = controls();
    for (const Control& c : all) {
        if (editing == c.entry.overlayID) {
            // The field may be wider than the text's box, so the frame follows the field when
            // there is one.
            const QRectF r = field_ ? QRectF(field_->geometry()) : c.box;
            QPainterPath bg;
            bg.addRoundedRect(r, 4, 4);
            p.fillPath(bg, QColor::fromRgbF(0, 0, 0, 0.35f));
            p.setPen(QPen(accent, 1.5));
            p.setBrush(Qt::NoBrush);
            // Insetting by half the pen width keeps the stroke inside the rectangle.
            p.drawRoundedRect(r.adjusted(0.75, 0.75, -0.75, -0.75), 4, 4);
            continue;
        }
        const bool selected = isSelected(c.entry);
        const bool moving = dragStart_ && dragStart_->id == c.entry.overlayID;
        const bool hovered = hovered_ == c.entry.overlayID;
        QRectF box = c.box;
        if (moving) box.translate(dragTranslation_);
        if (selected || moving || hovered) {
            QColor col = accent;
            double width = 1;
            QPen pen;
            if (selected) {
                width = 1.5;
                pen = QPen(col, width);
            } else if (moving) {
                pen = QPen(col, width);
            } else {
                col.setAlphaF(0.7f);
                pen = QPen(col, width, Qt::CustomDashLine);
                // Dash lengths are multiples of the pen width, here 1, giving 4 points on and 3
                // off.
                pen.setDashPattern({4, 3});
            }
            p.setPen(pen);
            p.setBrush(Qt::NoBrush);
            p.drawRoundedRect(box.adjusted(width / 2, width / 2, -width / 2, -width / 2), 3, 3);
        }
        if (showsHandles(c)) {
            for (int side : {-1, 1}) {
                const QRectF h = handleRect(c, side, false);
                QPainterPath capsule;
                capsule.addRoundedRect(h, 3.5, 3.5);
                p.fillPath(capsule, accent);
                p.setPen(QPen(QColor::fromRgbF(1, 1, 1, 0.9f), 1));
                p.setBrush(Qt::NoBrush);
                p.drawRoundedRect(h.adjusted(0.5, 0.5, -0.5, -0.5), 3, 3);
            }
        }
    }
}

// ---- Pointer -----------------------------------------------------------------

void TextEditOverlay::pointerPressed(const CanvasPointer& e) {
    pressed_ = partAt(e.pos);
    pressAt_ = e.pos;
    dragging_ = false;
    secondClick_ = false;
}

// The order matters: pointerPressed clears secondClick_, so the flag is set after it.
void TextEditOverlay::pointerDoubleClicked(const CanvasPointer& e) {
    pointerPressed(e);
    secondClick_ = true;
}

// A press becomes a drag after 3 points on a box or 1 on a handle; (2, 2) is about 2.8 points and
// still counts as a click on a box. Once dragging, the threshold no longer applies, even if the
// pointer comes back. Offsets are measured from the press, not from where the threshold was
// passed.
void TextEditOverlay::pointerMoved(const CanvasPointer& e) {
    if (!pressed_ || pressed_->part == Part::background) return;
    const QPointF d = e.pos - pressAt_;
    if (!dragging_) {
        const double minDistance = pressed_->part == Part::box ? 3 : 1;
        if (std::hypot(d.x(), d.y()) < minDistance) return;
        dragging_ = true;
        // Taken once per drag and held until the release, so it spans the writes in between.
        live_ = env_.holdLiveEdit();
    }
    if (pressed_->part == Part::box)
        moveChanged(*pressed_->control, d);
    else
        widthChanged(*pressed_->control, pressed_->part == Part::leftHandle ? -1 : 1, d);
    repaint();
}

void TextEditOverlay::pointerReleased(const CanvasPointer& e) {
    if (!pressed_) return;
    // Copied because pressed_ is cleared before the handlers run, and they take the control by
    // reference.
    const Pressed pressed = *pressed_;
    pressed_.reset();
    const bool dragged = dragging_;
    dragging_ = false;
    if (pressed.part == Part::background) {
        env_.editor->setEditingTextID(std::nullopt);
    } else if (pressed.part == Part::box) {
        if (dragged)
            moveEnded(*pressed.control, e.pos - pressAt_);
        else
            click(*pressed.control, secondClick_);
    } else if (dragged) {
        // The last move already wrote the width, so only the starting value is dropped.
        resizeStart_.reset();
    }
    live_.release();
    repaint();
}

// Finds the frontmost box under the pointer, ignoring the text being edited; no point means no
// hover. It repaints only when the result changes.
void TextEditOverlay::hoverMoved(std::optional<QPointF> p) {
    std::optional<QUuid> now;
    if (p) {
        const auto& all = controls();
        for (auto it = all.rbegin(); it != all.rend(); ++it)
            if (it->box.contains(*p) && env_.editor->editingTextID() != it->entry.overlayID) {
                now = it->entry.overlayID;
                break;
            }
    }
    if (now != hovered_) {
        hovered_ = now;
        repaint();
    }
}

// ---- Gestures ----------------------------------------------------------------

void TextEditOverlay::click(const Control& c, bool second) {
    const Clip* clip = clipAt(env_.editor->timeline(), c.entry.trackIdx, c.entry.clipIdx);
    if (!clip) return;
    const QUuid clipID = clip->id;
    // Selecting the clip can run onSelectionChanged, which may pick the clip's first enabled text.
    // selected_ is therefore set afterwards: clicking the second of two texts must end with the
    // second one selected.
    env_.editor->setSelectedClipIDs({clipID});
    controlsValid_ = false;
    selected_ = Selected{c.entry.overlayID, clipID};
    if (second)
        env_.editor->setEditingTextID(c.entry.overlayID);
    else if (env_.editor->editingTextID())
        env_.editor->setEditingTextID(std::nullopt);
}

// The first call of a drag records the start position, takes the picture and selects the text;
// later calls change only the offset. The timeline keeps the old position until moveEnded.
void TextEditOverlay::moveChanged(const Control& c, QPointF translation) {
    const Entry& e = c.entry;
    if (!dragStart_ || dragStart_->id != e.overlayID) {
        dragStart_ = DragStart{e.overlayID, e.positionX, e.positionY};
        // Makes the clearing still pending from an earlier drag do nothing, so it can't erase this
        // drag's picture.
        ++dragGeneration_;
        dragImage_ = snapshotImage(e, &dragImageRect_);
        if (const Clip* clip = clipAt(env_.editor->timeline(), e.trackIdx, e.clipIdx)) {
            const QUuid clipID = clip->id;
            env_.editor->setSelectedClipIDs({clipID});
            controlsValid_ = false;
    selected_ = Selected{e.overlayID, clipID};
            const auto editing = env_.editor->editingTextID();
            if (editing && *editing != e.overlayID) env_.editor->setEditingTextID(std::nullopt);
            env_.editor->setDraggingTextID(e.overlayID);
        }
    }
    dragTranslation_ = translation;
}

void TextEditOverlay::moveEnded(const Control& c, QPointF translation) {
    if (dragStart_) {
        const CanvasFit f = fit();
        // View y grows downwards and the stored y upwards, hence the minus. At scale 0.5 a drag of
        // 50 right and 20 down adds 100 to x and takes 40 from y. A zero scale gives a non-finite
        // result, which setPosition refuses.
        setPosition(c.entry, dragStart_->x + translation.x() / f.s, dragStart_->y - translation.y() / f.s);
    }
    dragStart_.reset();
    env_.editor->setDraggingTextID(std::nullopt);
    // The offset outlives dragStart_, so the picture stays at the drop point for another 250 ms
    // while the box already follows the written position.
    dragTranslation_ = translation;
    const int generation = dragGeneration_;
    env_.delays().schedule(250, [this, generation, alive = std::weak_ptr<bool>(alive_)] {
        // The lifetime check must come first, since reading dragGeneration_ needs a living object.
        if (alive.expired() || dragGeneration_ != generation) return;
        dragImage_ = QImage();
        dragTranslation_ = QPointF();
        repaint();
    });
}

// Works from the width at the start of the gesture, so repeated moves don't add up. A text without
// a box width starts from its measured one.
void TextEditOverlay::widthChanged(const Control& c, int side, QPointF translation) {
    const Entry& e = c.entry;
    if (!resizeStart_ || resizeStart_->id != e.overlayID)
        resizeStart_ = ResizeStart{e.overlayID, e.boxWidth.value_or(c.measuredW)};
    const CanvasFit f = fit();
    // The box is centred on its position, so a change of width is shared by both sides and the
    // pointer's travel counts twice. From 200 at scale 0.5, pulling the right handle 30 points
    // outwards gives 200 + 2 * 60 = 320. For the left handle the negative side turns a pull to the
    // left into growth.
    const double w = std::max(resizeStart_->width + 2 * side * (translation.x() / f.s), 40.0);
    setBoxWidth(e, w);
}

void TextEditOverlay::setPosition(const Entry& e, double x, double y) {
    // Both values are tested before either is written, so a bad one can't leave the text half
    // moved.
    if (!allFinite({x, y})) return;
    editOverlay(*env_.editor, e, [&](TextOverlay& o) { o.positionX = x; });
    editOverlay(*env_.editor, e, [&](TextOverlay& o) { o.positionY = y; });
}

void TextEditOverlay::setBoxWidth(const Entry& e, double width) {
    if (!allFinite({width})) return;
    editOverlay(*env_.editor, e, [&](TextOverlay& o) { o.boxWidth = width; });
}

void TextEditOverlay::setContent(const Entry& e, const QString& text) {
    editOverlay(*env_.editor, e, [&](TextOverlay& o) { o.content = text; });
}

// Renders the text as it looks at the playhead. On failure the image is null and rect is left
// untouched, so callers must test the image before using the rectangle.
QImage TextEditOverlay::snapshotImage(const Entry& e, QRectF* rect) const {
    const Timeline& tl = env_.editor->timeline();
    const TextOverlay* o = locate(tl, e);
    if (!o || o->content.isEmpty()) return {};
    const Clip* clip = clipAt(tl, e.trackIdx, e.clipIdx);
    const double fps = tl.fps > 0 ? tl.fps : 30;
    // Seconds since the clip's start: frame 75 in a clip starting at 30, at 30 fps, gives 1.5.
    const double t = double(env_.editor->playheadFrame() - (clip ? clip->startFrame : 0)) / fps;
    const auto im = text::renderText(*o, QSizeF(double(tl.width), double(tl.height)), t,
                                     std::numeric_limits<double>::infinity());
    if (!im || im->empty()) return {};
    // Only the part on the canvas, as a canvas-sized picture would show it.
    const Image onCanvas = im->cropped(RectF{0, 0, double(tl.width), double(tl.height)});
    if (onCanvas.empty()) return {};
    *rect = QRectF(onCanvas.extent.x, onCanvas.extent.y, onCanvas.extent.w, onCanvas.extent.h);
    return onCanvas.toQImage();
}

// ---- Selection and the in-place field --------------------------------------

void TextEditOverlay::onSelectionChanged() {
    // This has to precede the sync below, which returns at once while selected_ is set. A text
    // chosen in a clip that is still selected is thus kept.
    if (selected_ && !env_.editor->selectedClipIDs().contains(selected_->clipID)) selected_.reset();
    controlsValid_ = false;
    syncSelectionFromTimeline();
    repaint();
}

// Fills an empty selection with the first enabled text of a selected text clip. An existing choice
// is not replaced.
void TextEditOverlay::syncSelectionFromTimeline() {
    if (selected_) return;
    const QSet<QUuid>& sel = env_.editor->selectedClipIDs();
    if (sel.isEmpty()) return;
    // A QSet has no defined order, so with several clips selected it is unspecified which one is
    // used.
    const QUuid id = *sel.constBegin();
    for (const Track& t : env_.editor->timeline().tracks) {
        if (t.hidden) continue;
        for (const Clip& c : t.clips) {
            if (c.id != id) continue;
            if (c.kind != TrackKind::text) return;
            for (const TextOverlay& o : c.texts)
                if (o.enabled) {
                    controlsValid_ = false;
    selected_ = Selected{o.id, c.id};
                    return;
                }
            return;
        }
    }
}

// Makes the field match the editing id: creates, updates or removes it. A text that is being
// edited but has no box, for instance with the playhead outside its clip, loses its field while
// the id stays set.
void TextEditOverlay::syncField() {
    if (!host()) return;
    const auto editing = env_.editor->editingTextID();
    std::optional<Control> target;
    if (editing)
        for (const Control& c : controls())
            if (c.entry.overlayID == *editing) {
                target = c;
                break;
            }
    if (!target) {
        if (field_) {
            // Typing is over: the field lets go of the focus before it goes,
            // which leaves the keys with the window; hidden with the focus,
            // it would pass it on to the next field in the window (the
            // library's search), and the next keys would be typed there.
            if (field_->hasFocus()) field_->clearFocus();
            field_->hide();
            // Deferred because committed changes the editing id from inside the field's own
            // signal, and a sender must not be destroyed while it is emitting.
            field_->deleteLater();
        }
        field_.clear();
        fieldHitID_.clear();
        return;
    }
    const CanvasFit f = fit();
    QFont font = FontResolver::font(target->entry.fontName, target->entry.fontWeight, target->entry.fontSize);
    // Scales the font to the canvas, so size 64 at scale 0.4 gives 26 pixels. QFont rejects pixel
    // sizes of zero or less, hence the minimum of 1.
    font.setPixelSize(std::max(1, int(std::lround(target->entry.fontSize * f.s))));
    const QString hitID = target->entry.hitID();
    if (!field_ || fieldHitID_ != hitID) {
        delete field_.data();
        field_ = new InlineTextField(target->entry.content, font, Qt::white, host()->widgetParent());
        field_->setTextMargins(4, 0, 4, 0);
        fieldHitID_ = hitID;
        // The connection keeps its own copy, since target ends with this call.
        const Entry entry = target->entry;
        connect(field_, &QLineEdit::textEdited, this, [this, entry](const QString& text) { setContent(entry, text); });
        connect(field_, &InlineTextField::committed, this, [this] { env_.editor->setEditingTextID(std::nullopt); });
        placeField(target->box);
        field_->show();
        field_->raise();
    } else {
        // The text is updated before placing, because placeField measures what the field holds.
        field_->setBoundText(target->entry.content, font, Qt::white);
        placeField(target->box);
    }
}

void TextEditOverlay::placeField(const QRectF& box) {
    // The box is the text's width; the field's margins come on top of it, or
    // the line edit scrolls the first letters out of sight.
    const double w = std::max(box.width(), double(field_->widthShowing(field_->text())));
    // Any extra width is split evenly around the box's centre, and toAlignedRect rounds outwards,
    // so the field is never narrower than w.
    field_->setGeometry(QRectF(box.center().x() - w / 2, box.y(), w, box.height()).toAlignedRect());
    repaint();
}

}  // namespace morvane
