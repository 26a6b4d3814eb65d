#include "compositing/compositor/TextRenderer.h"

#include "compositing/compositor/ImageOps.h"
#include "model/fonts/FontResolver.h"

#include <QColor>
#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <QTextBoundaryFinder>
#include <QTextLayout>

#include <atomic>
#include <cmath>
#include <list>
#include <memory>
#include <mutex>
#include <unordered_map>

namespace morvane::text {

using ops::Affine;
using ops::Rgba;

namespace {

std::atomic<uint64_t> g_rasterizations{0};

double finiteOr(double v, double fallback) { return std::isfinite(v) ? v : fallback; }

cv::Mat matOf(const QImage& im) {
    return cv::Mat(im.height(), im.width(), CV_8UC4, const_cast<uchar*>(im.constBits()), size_t(im.bytesPerLine()));
}

Image toImage(const QImage& im, double x, double y) {
    return ops::transformedBgra(matOf(im), Affine::translation(x, y));
}

// Lines of a layout; returns the laid-out height.
double layoutLines(QTextLayout& layout, double width, bool wrap) {
    layout.beginLayout();
    double y = 0;
    for (;;) {
        QTextLine line = layout.createLine();
        if (!line.isValid()) break;
        if (wrap) line.setLineWidth(width);
        else line.setLineWidth(1e7);
        line.setPosition(QPointF(0, y));
        y += line.height();
    }
    layout.endLayout();
    return y;
}

double naturalWidth(const QTextLayout& layout) {
    double w = 0;
    for (int i = 0; i < layout.lineCount(); ++i) w = std::max(w, layout.lineAt(i).naturalTextWidth());
    return w;
}

QString displayText(const QString& s) {
    QString t = s;
    t.replace(QLatin1Char('\n'), QChar::LineSeparator);
    return t;
}

// Lays the text out as the compositor draws it: unwrapped and left-aligned
// on one or more lines, or word-wrapped and centred in a box `wrapWidth`
// wide. Returns the laid-out height. `device` gives the 72 dpi resolution.
double layoutText(QTextLayout& layout, std::optional<double> wrapWidth) {
    QTextOption opt;
    if (wrapWidth) {
        // Words break between words; a word longer than the box breaks
        // inside itself rather than running out of the box.
        opt.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        opt.setAlignment(Qt::AlignHCenter);
    } else {
        opt.setWrapMode(QTextOption::NoWrap);
        opt.setAlignment(Qt::AlignLeft);
    }
    layout.setTextOption(opt);
    return layoutLines(layout, wrapWidth.value_or(0), wrapWidth.has_value());
}

std::atomic<uint64_t> g_laidOutCharacters{0};

bool isLineBreak(QChar c) { return c == QLatin1Char('\n') || c == QChar::LineSeparator || c == QChar::ParagraphSeparator; }

// A layout of as much of a text as its picture can show, and its height.
struct ShownLayout {
    std::unique_ptr<QTextLayout> layout;
    double height = 0;
};

// Lays out the part of `text` that can show in a picture of at most
// kMaxTextBitmapSide on each side drawn from the layout's top left: the
// lines that start above its bottom edge, and of an unwrapped line the
// letters up to a little past its right edge. A longer text is cut to that
// before it is laid out, line by line, so a megabyte of text costs what its
// picture shows and no more (laying out a long wrapped word costs the square
// of its length). The part is found by laying out growing cuts until the
// lines a cut could still change all lie past the picture's edges, and is
// at most kMaxShownCharacters; a shorter text is laid out whole.
ShownLayout layoutShown(const QString& text, const QFont& font, std::optional<double> wrapWidth, QPaintDevice* device) {
    const QString all = displayText(text);
    const qsizetype n = all.size();
    const double side = kMaxTextBitmapSide;
    const double margin = 2 * QFontMetricsF(font, device).height();
    qsizetype perLine = 512, lines = 32;
    for (;;) {
        // The first `lines` lines, each cut to `perLine` characters.
        QString part;
        struct Piece {
            qsizetype start, length;
            bool cut;
        };
        std::vector<Piece> pieces;
        qsizetype pos = 0;
        bool more = false;
        if (n <= kMaxShownCharacters && n <= perLine * lines) {
            part = all;  // short enough to lay out whole, whatever its lines
            pos = n;
        } else {
            part.reserve(std::min(n, perLine * lines + lines));
            while (pos <= n) {
                if (qsizetype(pieces.size()) == lines || part.size() >= kMaxShownCharacters) {
                    more = true;
                    break;
                }
                qsizetype end = pos;
                while (end < n && !isLineBreak(all[end])) ++end;
                const qsizetype take = std::min({end - pos, perLine, kMaxShownCharacters - part.size()});
                pieces.push_back({part.size(), take, take < end - pos});
                part += QStringView(all).mid(pos, take);
                if (end == n) {
                    pos = n + 1;
                    break;
                }
                part += QChar::LineSeparator;
                pos = end + 1;
            }
        }
        ShownLayout out;
        out.layout = std::make_unique<QTextLayout>(part, font, device);
        out.height = layoutText(*out.layout, wrapWidth);
        g_laidOutCharacters += uint64_t(part.size());
        if (pieces.empty() || part.size() >= kMaxShownCharacters) return out;

        // Whether a longer cut could change what shows.
        bool needLines = more, needLength = false;
        const QTextLayout& l = *out.layout;
        int li = 0;
        for (const Piece& piece : pieces) {
            int first = -1, last = -1;
            for (; li < l.lineCount(); ++li) {
                const QTextLine line = l.lineAt(li);
                if (line.textStart() > piece.start + piece.length) break;
                if (first < 0) first = li;
                last = li;
            }
            if (first < 0) continue;
            if (l.lineAt(first).y() >= side) {
                needLines = false;  // this line and all after it lie below the picture
                break;
            }
            if (!piece.cut) continue;
            if (wrapWidth) {
                // Letters after the cut move only its last two lines; once
                // those lie below the picture, so does everything after it.
                if (last - 2 >= first && l.lineAt(last - 2).y() >= side) {
                    needLines = false;
                    break;
                }
                needLength = true;
            } else if (l.lineAt(first).naturalTextWidth() < side + margin) {
                needLength = true;
            }
        }
        if (needLines && out.height >= side) needLines = false;
        if (!needLines && !needLength) return out;
        if (needLines) lines *= 2;
        if (needLength) perLine *= 2;
    }
}

// Letters laid out as the compositor draws them, before any bitmap exists:
// the bitmap is `width` x `height` (within kMaxTextBitmapSide), its extent
// (0, 0, width, height).
struct LaidOut {
    QImage probe{1, 1, QImage::Format_ARGB32_Premultiplied};
    std::unique_ptr<QTextLayout> layout;
    int width = 0, height = 0;

    RectF extent() const { return RectF{0, 0, double(width), double(height)}; }
};

std::optional<LaidOut> layOut(const QString& text, const QFont& font, std::optional<double> wrapWidth) {
    LaidOut l;
    FontResolver::makePointsPixels(l.probe);
    ShownLayout shown = layoutShown(text, font, wrapWidth, &l.probe);
    l.layout = std::move(shown.layout);
    const double height = shown.height;
    const double width = wrapWidth ? *wrapWidth : naturalWidth(*l.layout);
    int pw, ph;
    if (wrapWidth) {
        pw = std::max(int(width), 1);
        ph = std::max(int(std::ceil(height)), 1);
    } else {
        pw = int(std::ceil(width));
        ph = int(std::ceil(height));
        if (pw < 1 || ph < 1) return std::nullopt;
    }
    l.width = std::min(pw, kMaxTextBitmapSide);
    l.height = std::min(ph, kMaxTextBitmapSide);
    return l;
}

// The laid-out letters drawn into a bitmap: all of them, or only the part
// inside `window` (whole pixels in the letters' own extent) when it is not
// empty. The part is drawn with a whole-pixel shift of the same painting, so
// its pixels are those of the whole bitmap at the same places.
std::optional<Image> drawLetters(const LaidOut& l, const QColor& colour, const RectF& window = {}) {
    const RectF all = l.extent();
    const RectF part = window.isEmpty() ? all : ops::intersect(all, window);
    if (part.isEmpty()) return Image{};
    QImage img(int(part.w), int(part.h), QImage::Format_ARGB32_Premultiplied);
    if (img.isNull()) return std::nullopt;
    FontResolver::makePointsPixels(img);
    img.fill(Qt::transparent);
    {
        QPainter p(&img);
        p.setRenderHint(QPainter::Antialiasing);
        p.setRenderHint(QPainter::TextAntialiasing);
        p.setPen(colour);
        if (part == all) {
            l.layout->draw(&p, QPointF(0, 0));
        } else {
            // Qt's y runs down from the bitmap's top edge.
            const double top = all.maxY() - part.maxY();
            p.translate(-part.x, -top);
            // Lines far from the part are skipped; a line's letters may
            // reach a little beyond its box, so the clip is generous.
            const double reach = l.layout->lineCount() > 0 ? 2 * l.layout->lineAt(0).height() : 0;
            l.layout->draw(&p, QPointF(0, 0), {}, QRectF(part.x - reach, top - reach, part.w + 2 * reach, part.h + 2 * reach));
        }
    }
    ++g_rasterizations;
    return toImage(img, part.x, part.y);
}

// Where withBox puts the box bitmap for letters covering `letters`.
RectF boxBitmapRect(const RectF& r, double fs) {
    const double px = 0.35 * fs, py = 0.18 * fs;
    const RectF box{r.x - px, r.y - py, r.w + 2 * px, r.h + 2 * py};
    const RectF grid{std::floor(box.x), std::floor(box.y), std::ceil(box.maxX()) - std::floor(box.x),
                     std::ceil(box.maxY()) - std::floor(box.y)};
    const int w = std::min(int(grid.w), kMaxTextBitmapSide), h = std::min(int(grid.h), kMaxTextBitmapSide);
    if (w < 1 || h < 1) return RectF{};
    return RectF{grid.x, grid.y, double(w), double(h)};
}

// A rounded box behind the text image, sized for letters covering
// `letters`; only the part inside `window` is drawn when it is not empty.
Image withBox(const Image& text, const RectF& letters, double fs, const TextOverlay& o, const RectF& window = {}) {
    const RectF r = letters;
    const double px = 0.35 * fs, py = 0.18 * fs;
    const RectF box{r.x - px, r.y - py, r.w + 2 * px, r.h + 2 * py};
    const RectF grid{std::floor(box.x), std::floor(box.y), std::ceil(box.maxX()) - std::floor(box.x),
                     std::ceil(box.maxY()) - std::floor(box.y)};
    const RectF all = boxBitmapRect(letters, fs);
    if (all.isEmpty()) return text;
    const RectF part = window.isEmpty() ? all : ops::intersect(all, window);
    if (part.isEmpty()) return text;
    QImage img(int(part.w), int(part.h), QImage::Format_ARGB32_Premultiplied);
    if (img.isNull()) return text;
    img.fill(Qt::transparent);
    {
        QPainter p(&img);
        p.setRenderHint(QPainter::Antialiasing);
        QColor c;
        c.setRgbF(float(std::clamp(o.bgColorR.value_or(0), 0.0, 1.0)), float(std::clamp(o.bgColorG.value_or(0), 0.0, 1.0)),
                  float(std::clamp(o.bgColorB.value_or(0), 0.0, 1.0)), float(std::clamp(*o.bgOpacity, 0.0, 1.0)));
        p.setPen(Qt::NoPen);
        p.setBrush(c);
        if (part != all) p.translate(-(part.x - all.x), -(all.maxY() - part.maxY()));
        // Qt's y runs down from the bitmap's top edge.
        const QRectF q(box.x - grid.x, grid.maxY() - box.maxY(), box.w, box.h);
        const double radius = 0.16 * fs;
        p.drawRoundedRect(q, radius, radius);
    }
    const Image boxImage = toImage(img, part.x, part.y);
    if (text.empty()) return boxImage;
    return ops::over(text, boxImage);
}

Image grown(const Image& im, double d) {
    return ops::crop(im, RectF{im.extent.x - d, im.extent.y - d, im.extent.w + 2 * d, im.extent.h + 2 * d});
}

Image staticEffect(const Image& text, TextEffect effect, double fs, const TextOverlay& o) {
    switch (effect) {
    case TextEffect::glow: {
        const double g = std::max(0.22 * fs, 3.0);
        ops::ColorMatrix m;
        m.a = {0, 0, 0, 1.6f};
        Image layer = ops::blurred(ops::colorMatrix(text, m), g);
        layer = ops::crop(layer, RectF{text.extent.x - 2.5 * g, text.extent.y - 2.5 * g, text.extent.w + 5 * g,
                                       text.extent.h + 5 * g});
        return ops::over(text, layer);
    }
    case TextEffect::shadow: {
        const double off = 0.07 * fs;
        ops::ColorMatrix m;
        m.r = {0, 0, 0, 0};
        m.g = {0, 0, 0, 0};
        m.b = {0, 0, 0, 0};
        m.a = {0, 0, 0, 0.65f};
        Image layer = ops::blurred(ops::colorMatrix(text, m), std::max(0.05 * fs, 1.5));
        layer = grown(layer, 0);
        layer = ops::crop(layer, RectF{text.extent.x - 4 * off, text.extent.y - 4 * off, text.extent.w + 8 * off,
                                       text.extent.h + 8 * off});
        layer = ops::translated(layer, off, -off);  // exact: resampled when fractional
        return ops::over(text, layer);
    }
    case TextEffect::outline: {
        const double lum = 0.2126 * o.colorR + 0.7152 * o.colorG + 0.0722 * o.colorB;
        const float k = lum > 0.5 ? 0.0f : 1.0f;
        ops::ColorMatrix m;
        m.r = {0, 0, 0, k};
        m.g = {0, 0, 0, k};
        m.b = {0, 0, 0, k};
        m.a = {0, 0, 0, 1};
        Image layer = ops::colorMatrix(ops::dilated(text, std::max(0.045 * fs, 1.5)), m);
        return ops::over(text, layer);
    }
    default:
        return text;
    }
}

// The extent staticEffect(withBox(letters)) has, from the letters' extent
// alone: the same arithmetic on rectangles as the drawing.
RectF drawnExtent(const RectF& letters, TextEffect effect, double fs, const TextOverlay& o) {
    RectF e = letters;
    if (o.drawsBackground()) e = ops::unite(e, boxBitmapRect(letters, fs));
    auto grownBy = [](const RectF& r, double d) { return RectF{r.x - d, r.y - d, r.w + 2 * d, r.h + 2 * d}; };
    switch (effect) {
    case TextEffect::glow: {
        const double g = std::max(0.22 * fs, 3.0);
        const RectF blur = grownBy(e, std::ceil(3 * g));
        return ops::unite(e, ops::intersect(ops::snapped(grownBy(e, 2.5 * g)), blur));
    }
    case TextEffect::shadow: {
        const double off = 0.07 * fs;
        const RectF blur = grownBy(e, std::ceil(3 * std::max(0.05 * fs, 1.5)));
        RectF layer = ops::intersect(ops::snapped(grownBy(e, 4 * off)), blur);
        if (layer.isEmpty()) return e;
        if (std::abs(off - std::round(off)) < 1e-9) {
            layer.x += std::round(off);
            layer.y -= std::round(off);
        } else {
            const double x0 = std::floor(layer.x + off + 1e-6), y0 = std::floor(layer.y - off + 1e-6);
            const double x1 = std::ceil(layer.maxX() + off - 1e-6), y1 = std::ceil(layer.maxY() - off - 1e-6);
            layer = RectF{x0, y0, x1 - x0, y1 - y0};
        }
        return ops::unite(e, layer);
    }
    case TextEffect::outline: return grownBy(e, std::ceil(std::max(0.045 * fs, 1.5)));
    default: return e;
    }
}

// How far from a pixel of the drawn picture the static effect reads.
double effectReach(TextEffect effect, double fs) {
    switch (effect) {
    case TextEffect::glow: return std::ceil(8 * std::max(0.22 * fs, 3.0)) + 4;
    case TextEffect::shadow: return std::ceil(8 * std::max(0.05 * fs, 1.5) + 4 * 0.07 * fs) + 4;
    case TextEffect::outline: return std::ceil(std::max(0.045 * fs, 1.5)) + 2;
    default: return 0;
    }
}

// Drawn letters with their box and static effect: the whole picture, or
// only the part of it that can reach the canvas.
struct Drawn {
    Image image;
    RectF whole;  // the extent of the whole picture, at the letters' own place
    RectF held;   // the part `image` holds (== whole when it is all of it)
};

// The drawn-letters cache: bounded by bytes, least recently used out first.
class RasterCache {
public:
    std::optional<Drawn> find(const QString& key) {
        std::lock_guard<std::mutex> g(m_lock);
        auto it = m_index.find(key);
        if (it == m_index.end()) return std::nullopt;
        m_order.splice(m_order.begin(), m_order, it->second);
        return it->second->second;
    }
    // An entry costs its picture and its key (the whole text).
    static size_t costOf(const QString& key, const Drawn& d) {
        const Image& im = d.image;
        return (im.empty() ? 64 : im.pixels.total() * im.pixels.elemSize()) + size_t(key.size()) * sizeof(QChar);
    }
    // Keeps `d` under `key`, in place of what was there.
    void put(const QString& key, const Drawn& d) {
        const size_t bytes = costOf(key, d);
        std::lock_guard<std::mutex> g(m_lock);
        if (auto it = m_index.find(key); it != m_index.end()) {
            m_bytes -= costOf(key, it->second->second);
            m_order.erase(it->second);
            m_index.erase(it);
        }
        if (bytes > kLimit / 4) return;
        m_order.emplace_front(key, d);
        m_index[key] = m_order.begin();
        m_bytes += bytes;
        while (m_bytes > kLimit && !m_order.empty()) {
            m_bytes -= costOf(m_order.back().first, m_order.back().second);
            m_index.erase(m_order.back().first);
            m_order.pop_back();
        }
    }
    void clear() {
        std::lock_guard<std::mutex> g(m_lock);
        m_order.clear();
        m_index.clear();
        m_bytes = 0;
    }
    size_t bytes() {
        std::lock_guard<std::mutex> g(m_lock);
        return m_bytes;
    }
    static RasterCache& shared() {
        static RasterCache c;
        return c;
    }

    static constexpr size_t kLimit = size_t(48) << 20;

private:
    std::mutex m_lock;
    std::list<std::pair<QString, Drawn>> m_order;
    std::unordered_map<QString, std::list<std::pair<QString, Drawn>>::iterator> m_index;
    size_t m_bytes = 0;
};

QString cacheKey(const QString& text, const TextOverlay& o, double fs, std::optional<double> wrap, TextEffect fx) {
    QString k;
    k.reserve(text.size() + 128);
    k += text;
    k += QChar(0x1f);
    k += o.fontName;
    k += QChar(0x1f);
    k += o.fontWeight.value_or(QString());
    auto num = [&k](double v) {
        k += QChar(0x1f);
        k += QString::number(v, 'g', 17);
    };
    num(fs);
    num(o.colorR);
    num(o.colorG);
    num(o.colorB);
    num(o.opacity);
    num(wrap.value_or(-1));
    if (o.drawsBackground()) {
        num(o.bgColorR.value_or(0));
        num(o.bgColorG.value_or(0));
        num(o.bgColorB.value_or(0));
        num(*o.bgOpacity);
    } else {
        num(-1);
    }
    num(fx == TextEffect::glow || fx == TextEffect::shadow || fx == TextEffect::outline ? int(fx) : -1);
    return k;
}

Image scaledAbout(const Image& im, double cx, double cy, double sx, double sy, const RectF& clip) {
    if (sx == 1 && sy == 1) return im;
    const Affine t = Affine::translation(-cx, -cy).then(Affine::scaling(sx, sy)).then(Affine::translation(cx, cy));
    return ops::transformed(im, t, clip);
}

Image rotatedAbout(const Image& im, double cx, double cy, double radians, const RectF& clip) {
    if (radians == 0) return im;
    const Affine t = Affine::translation(-cx, -cy).then(Affine::rotation(radians)).then(Affine::translation(cx, cy));
    return ops::transformed(im, t, clip);
}

Image moved(const Image& im, double dx, double dy) { return ops::translated(im, std::round(dx), std::round(dy)); }


struct Moment {
    TextAnimation anim;
    TextEffect fx;
    double p, e, q, t;  // progress, its eased forms, the clip clock
    double fs, W, H, cx, cy, w, h;
    double clipSeconds;
};

Affine scaleAbout(double cx, double cy, double sx, double sy) {
    return Affine::translation(-cx, -cy).then(Affine::scaling(sx, sy)).then(Affine::translation(cx, cy));
}

// Where the entry animation and the live effect put the placed picture at
// this moment (the geometry of steps 8 and 9 below, without their crops and
// opacity), so that the part of the picture that can reach the canvas is
// known before it is drawn.
Affine motionAt(const Moment& k) {
    Affine g;
    if (k.p < 1) {
        const double p = k.p, e = k.e, q = k.q;
        switch (k.anim) {
        case TextAnimation::burst: {
            const double s = std::max(1 + 2.70158 * std::pow(p - 1, 3) + 1.70158 * std::pow(p - 1, 2), 0.01);
            g = scaleAbout(k.cx, k.cy, s, s);
            break;
        }
        case TextAnimation::pop: {
            double s = p <= 0 ? 0 : std::pow(2, -10 * p) * std::sin((10 * p - 0.75) * 2 * M_PI / 3) + 1;
            s = std::max(s, 0.01);
            g = scaleAbout(k.cx, k.cy, s, s);
            break;
        }
        case TextAnimation::stomp: g = scaleAbout(k.cx, k.cy, 1 + 1.5 * q, 1 + 1.5 * q); break;
        case TextAnimation::breathe: g = scaleAbout(k.cx, k.cy, 1.15 - 0.15 * e, 1.15 - 0.15 * e); break;
        case TextAnimation::skate: g = Affine::translation(std::round(-0.18 * k.W * q), 0); break;
        case TextAnimation::drift: g = Affine::translation(std::round(0.12 * k.W * q), 0); break;
        case TextAnimation::roll: g = Affine::translation(0, std::round(-k.h * q)); break;
        case TextAnimation::rise: g = Affine::translation(0, std::round(-0.66 * k.h * q)); break;
        case TextAnimation::bounce:
            g = Affine::translation(0, std::round(1.5 * k.h * (1 - easeOutBounce(p))));
            break;
        case TextAnimation::tumble:
            g = Affine::translation(-k.cx, -k.cy)
                    .then(Affine::rotation(-0.9 * q))
                    .then(Affine::translation(k.cx, k.cy))
                    .then(Affine::translation(std::round(-0.1 * k.W * q), 0));
            break;
        case TextAnimation::spin: {
            const double s = std::max(e, 0.01);
            g = Affine::translation(-k.cx, -k.cy)
                    .then(Affine::rotation(2 * M_PI * q))
                    .then(Affine::scaling(s, s))
                    .then(Affine::translation(k.cx, k.cy));
            break;
        }
        case TextAnimation::shake:
            g = Affine::translation(std::round(0.35 * k.fs * (1 - p) * std::sin(34 * p)), 0);
            break;
        case TextAnimation::merge: g = scaleAbout(k.cx, k.cy, 1 + 1.6 * q, 1); break;
        default: break;
        }
    }
    switch (k.fx) {
    case TextEffect::pulse: {
        const double s = 1 + 0.05 * std::sin(2 * M_PI * k.t / 1.6);
        g = g.then(scaleAbout(k.cx, k.cy, s, s));
        break;
    }
    case TextEffect::float_:
        g = g.then(Affine::translation(0, std::round(0.16 * k.fs * std::sin(2 * M_PI * k.t / 2.4))));
        break;
    case TextEffect::cinematic: {
        const CinematicPhase ph = cinematicPhase(k.t, k.clipSeconds);
        const double s = ph.push * std::pow(80.0, std::pow(ph.exit, 3));
        g = g.then(scaleAbout(k.cx, k.cy, s, s));
        break;
    }
    default: break;
    }
    return g;
}

// The part of the placed picture (whole pixels, in the picture's own
// coordinates before the placing shift) that can reach the W x H canvas at
// this moment: the canvas taken back through the motion, with a pixel or two
// for resampling.
RectF reachingPart(const RectF& whole, double shiftX, double shiftY, const Moment& k) {
    const Affine back = motionAt(k).inverted();
    const double pad = 2;
    const double xs[4] = {-pad, k.W + pad, -pad, k.W + pad}, ys[4] = {-pad, -pad, k.H + pad, k.H + pad};
    double x0 = INFINITY, y0 = INFINITY, x1 = -INFINITY, y1 = -INFINITY;
    for (int i = 0; i < 4; ++i) {
        double x, y;
        back.map(xs[i], ys[i], x, y);
        x0 = std::min(x0, x);
        y0 = std::min(y0, y);
        x1 = std::max(x1, x);
        y1 = std::max(y1, y);
    }
    if (!std::isfinite(x0) || !std::isfinite(y0) || !std::isfinite(x1) || !std::isfinite(y1)) return whole;
    const RectF part{std::floor(x0 - shiftX) - 1, std::floor(y0 - shiftY) - 1, 0, 0};
    const RectF r{part.x, part.y, std::ceil(x1 - shiftX) + 1 - part.x, std::ceil(y1 - shiftY) + 1 - part.y};
    return ops::intersect(r, whole);
}

// The bounds of `r` carried through `g`.
RectF movedBounds(const Affine& g, const RectF& r) {
    double x0 = INFINITY, y0 = INFINITY, x1 = -INFINITY, y1 = -INFINITY;
    for (const auto& [px, py] : {std::pair{r.minX(), r.minY()}, {r.maxX(), r.minY()}, {r.minX(), r.maxY()}, {r.maxX(), r.maxY()}}) {
        double x, y;
        g.map(px, py, x, y);
        x0 = std::min(x0, x);
        y0 = std::min(y0, y);
        x1 = std::max(x1, x);
        y1 = std::max(y1, y);
    }
    return RectF{x0, y0, x1 - x0, y1 - y0};
}

bool holds(const RectF& outer, const RectF& inner) {
    return inner.x >= outer.x && inner.y >= outer.y && inner.maxX() <= outer.maxX() && inner.maxY() <= outer.maxY();
}

}  // namespace

double easeOutBounce(double x) {
    const double n = 7.5625, d = 2.75;
    if (x < 1 / d) return n * x * x;
    if (x < 2 / d) {
        x -= 1.5 / d;
        return n * x * x + 0.75;
    }
    if (x < 2.5 / d) {
        x -= 2.25 / d;
        return n * x * x + 0.9375;
    }
    x -= 2.625 / d;
    return n * x * x + 0.984375;
}

CinematicPhase cinematicPhase(double clock, double total) {
    CinematicPhase r;
    if (!std::isfinite(total) || total <= 0.2) {
        r.push = clock >= 0 ? 1 + 0.12 * std::min(clock / 5, 1.0) : 1;
        r.exit = 0;
        return r;
    }
    const double exitLength = std::min(0.3 * total, 1.2);
    const double hold = std::max(total - exitLength, 0.1);
    r.push = 1 + 0.12 * std::clamp(clock / hold, 0.0, 1.0);
    const double e = (clock - hold) / exitLength;
    r.exit = std::isnan(e) ? 0 : std::clamp(e, 0.0, 1.0);
    return r;
}

QSizeF measureText(const QString& text, const QFont& font, std::optional<double> wrapWidth) {
    if (wrapWidth && !(*wrapWidth > 0)) wrapWidth.reset();
    if (wrapWidth) wrapWidth = std::min(*wrapWidth, kMaxBoxWidth);
    QImage probe(1, 1, QImage::Format_ARGB32_Premultiplied);
    FontResolver::makePointsPixels(probe);
    const ShownLayout shown = layoutShown(text, font, wrapWidth, &probe);
    // No larger than the picture the compositor draws for it.
    const double side = kMaxTextBitmapSide;
    if (wrapWidth) return {*wrapWidth, std::min(std::ceil(shown.height), side)};
    return {std::min(naturalWidth(*shown.layout), side), std::min(shown.height, side)};
}

std::optional<Image> wrappedTextImage(const QString& text, const QFont& font, const QColor& colour, double width) {
    if (!(width > 0)) return std::nullopt;
    const std::optional<LaidOut> laid = layOut(text, font, std::min(width, kMaxBoxWidth));
    if (!laid) return std::nullopt;
    return drawLetters(*laid, colour);
}

Image videoFillLayer(const Image& glyphs, double backdropOpacity, QSizeF size) {
    const RectF canvas{0, 0, size.width(), size.height()};
    const double b = std::clamp(finiteOr(backdropOpacity, 1), 0.0, 1.0);
    const Image backdrop = ops::solid(canvas, Rgba(0, 0, 0, float(b)));
    return ops::blendWithAlphaMask(Image{}, backdrop, ops::crop(glyphs, canvas), canvas);
}

std::optional<Image> renderText(const TextOverlay& o, QSizeF renderSize, double secondsIntoClip, double clipSeconds) {
    const double W = renderSize.width(), H = renderSize.height();
    const double fs = std::clamp(finiteOr(o.fontSize, 0), 0.0, kMaxFontSize);

    // 1. Progress and its easings.
    // Durations below 0.1 s count as 0.1 s; a progress that is not a number
    // (an unknown duration or clock) counts as finished.
    const double d = o.animationDuration < 0.1 ? 0.1 : o.animationDuration;
    double p = secondsIntoClip / d;
    p = std::isnan(p) ? 1 : std::clamp(p, 0.0, 1.0);
    const double e = 1 - std::pow(1 - p, 3);
    const double q = 1 - e;
    const double t = std::isfinite(secondsIntoClip) ? secondsIntoClip : 0;
    const TextAnimation anim = o.animationCase();
    const TextEffect fx = o.effectCase();

    // 2. Typewriter.
    QString content = o.content;
    if (anim == TextAnimation::typewriter) {
        std::vector<int> ends;
        QTextBoundaryFinder bf(QTextBoundaryFinder::Grapheme, content);
        for (int pos = bf.toNextBoundary(); pos > 0; pos = bf.toNextBoundary()) ends.push_back(pos);
        const int count = int(ends.size());
        const int n = int(std::ceil(p * count - 1e-9));
        if (n < 1) return std::nullopt;
        content = content.left(ends[size_t(std::min(n, count) - 1)]);
    }
    if (content.isEmpty()) return std::nullopt;

    // 3-6. Letters, box and static effect, drawn once per distinct input.
    // A picture wider or taller than the canvas is drawn only as far as it
    // can reach the canvas at this moment (a megabyte of text at a large
    // size would otherwise be a 4096-pixel float bitmap); anything smaller
    // is drawn whole.
    std::optional<double> wrap;
    if (o.wraps()) wrap = std::min(o.boxWidth.value_or(0), kMaxBoxWidth);
    const QString key = cacheKey(content, o, fs, wrap, fx);
    const double cx = W / 2 + o.positionX, cy = H / 2 + o.positionY;
    std::optional<Drawn> drawn = RasterCache::shared().find(key);
    std::optional<LaidOut> laid;
    const QFont font = drawn ? QFont() : FontResolver::font(o.fontName, o.fontWeight, fs);
    RectF whole;
    if (drawn) {
        whole = drawn->whole;
    } else {
        laid = layOut(content, font, wrap);
        if (!laid) return std::nullopt;
        whole = drawnExtent(laid->extent(), fx, fs, o);
    }
    RectF part = whole;
    const double oversize = 64;
    const Moment k{anim, fx, p, e, q, t, fs, W, H, cx, cy, whole.w, whole.h, clipSeconds};
    if (whole.w > W + oversize || whole.h > H + oversize)
        part = reachingPart(whole, std::round(cx - whole.midX()), std::round(cy - whole.midY()), k);
    if (!drawn || !holds(drawn->held, part)) {
        const QFont f = drawn ? FontResolver::font(o.fontName, o.fontWeight, fs) : font;
        if (!laid) laid = layOut(content, f, wrap);
        if (!laid) return std::nullopt;
        QColor colour;
        colour.setRgbF(float(std::clamp(o.colorR, 0.0, 1.0)), float(std::clamp(o.colorG, 0.0, 1.0)),
                       float(std::clamp(o.colorB, 0.0, 1.0)), float(std::clamp(o.opacity, 0.0, 1.0)));
        const bool all = part == whole;
        const double reach = effectReach(fx, fs);
        const RectF window =
            all ? RectF{} : RectF{part.x - reach, part.y - reach, part.w + 2 * reach, part.h + 2 * reach};
        std::optional<Image> letters = drawLetters(*laid, colour, window);
        if (!letters) return std::nullopt;
        Image im = *letters;
        if (o.drawsBackground()) im = withBox(im, laid->extent(), fs, o, window);
        im = staticEffect(im, fx, fs, o);
        if (all) {
            drawn = Drawn{im, im.extent, im.extent};
        } else {
            drawn = Drawn{ops::crop(im, part), whole, part};
        }
        RasterCache::shared().put(key, *drawn);
    }
    Image im = drawn->image;
    if (im.empty()) return std::nullopt;  // nothing of it reaches the canvas

    if (fx == TextEffect::rainbow) {
        const QColor hue = QColor::fromHsvF(float(t / 3 - std::floor(t / 3)), 0.85f, 1.0f);
        im = ops::colorMatrix(im, ops::ColorMatrix::channelScale(hue.redF(), hue.greenF(), hue.blueF()));
    }

    // 7. Placement: the whole picture's centre on c (whole pixels keep
    // letters sharp). `ex` is where the whole picture lies, which is more
    // than `im` holds when only a part was drawn.
    const RectF at = drawn->whole;
    const double shiftX = std::round(cx - at.midX()), shiftY = std::round(cy - at.midY());
    im = ops::translated(im, shiftX, shiftY);
    const RectF placed{at.x + shiftX, at.y + shiftY, at.w, at.h};
    const bool wholeDrawn = drawn->held == drawn->whole;
    const double w = placed.w, h = placed.h;
    const RectF work{-W, -H, 3 * W, 3 * H};  // nothing beyond this can reach the canvas usefully
    double m = 1;

    // 8. Entry animation.
    if (p < 1) {
        const RectF ex = placed;
        switch (anim) {
        case TextAnimation::block: im = ops::crop(im, RectF{ex.x, ex.y, std::max(e * w, 1.0), ex.h}); break;
        case TextAnimation::wipe: {
            const double cw = std::max(e * w, 1.0);
            im = ops::crop(im, RectF{ex.maxX() - cw, ex.y, cw, ex.h});
            break;
        }
        case TextAnimation::split: {
            const double cw = std::max(e * w, 1.0);
            im = ops::crop(im, RectF{ex.midX() - cw / 2, ex.y, cw, ex.h});
            break;
        }
        case TextAnimation::burst: {
            const double s = std::max(1 + 2.70158 * std::pow(p - 1, 3) + 1.70158 * std::pow(p - 1, 2), 0.01);
            im = scaledAbout(im, cx, cy, s, s, work);
            m = std::min(3 * p, 1.0);
            break;
        }
        case TextAnimation::pop: {
            double s = p <= 0 ? 0 : std::pow(2, -10 * p) * std::sin((10 * p - 0.75) * 2 * M_PI / 3) + 1;
            s = std::max(s, 0.01);
            im = scaledAbout(im, cx, cy, s, s, work);
            break;
        }
        case TextAnimation::stomp: {
            const double s = 1 + 1.5 * q;
            im = scaledAbout(im, cx, cy, s, s, work);
            m = std::min(5 * p, 1.0);
            break;
        }
        case TextAnimation::breathe: {
            const double s = 1.15 - 0.15 * e;
            im = scaledAbout(im, cx, cy, s, s, work);
            m = e;
            break;
        }
        case TextAnimation::skate: im = moved(im, -0.18 * W * q, 0); m = e; break;
        case TextAnimation::drift: im = moved(im, 0.12 * W * q, 0); m = e; break;
        case TextAnimation::roll: im = ops::crop(moved(im, 0, -h * q), ex); break;
        case TextAnimation::rise: im = moved(im, 0, -0.66 * h * q); m = e; break;
        case TextAnimation::bounce:
            im = moved(im, 0, 1.5 * h * (1 - easeOutBounce(p)));
            m = std::min(4 * p, 1.0);
            break;
        case TextAnimation::tumble:
            im = moved(rotatedAbout(im, cx, cy, -0.9 * q, work), -0.1 * W * q, 0);
            m = e;
            break;
        case TextAnimation::spin: {
            const double s = std::max(e, 0.01);
            const Affine tr = Affine::translation(-cx, -cy)
                                  .then(Affine::rotation(2 * M_PI * q))
                                  .then(Affine::scaling(s, s))
                                  .then(Affine::translation(cx, cy));
            im = ops::transformed(im, tr, work);
            m = e;
            break;
        }
        case TextAnimation::shake: im = moved(im, 0.35 * fs * (1 - p) * std::sin(34 * p), 0); m = std::min(4 * p, 1.0); break;
        case TextAnimation::neon:
            m = p < 0.75 ? (std::sin(47 * p) * std::sin(23 * p + 1.3) > -0.2 ? e : 0.12) : 1;
            break;
        case TextAnimation::merge: im = scaledAbout(im, cx, cy, 1 + 1.6 * q, 1, work); m = e; break;
        case TextAnimation::fade: m = e; break;
        default: break;
        }
    }

    // 9. Live effects.
    switch (fx) {
    case TextEffect::pulse: {
        const double s = 1 + 0.05 * std::sin(2 * M_PI * t / 1.6);
        im = scaledAbout(im, cx, cy, s, s, work);
        break;
    }
    case TextEffect::float_: im = moved(im, 0, 0.16 * fs * std::sin(2 * M_PI * t / 2.4)); break;
    case TextEffect::shimmer: {
        // The band runs over the whole picture (of a part drawn: the whole
        // one where the entry motion puts it); only what is held is lit.
        const RectF ex = wholeDrawn ? im.extent : movedBounds(motionAt(k), placed);
        if (ex.w > 1 && ex.h > 1 && std::isfinite(ex.w) && !im.empty()) {
            const double phase = t / 2.2 - std::floor(t / 2.2);
            const Image dim = ops::colorMatrix(im, ops::ColorMatrix::channelScale(0.72, 0.72, 0.72));
            const Image band = ops::gaussianGradient(ex.minX() - 0.3 * ex.w + 1.6 * ex.w * phase, ex.midY(),
                                                     0.18 * ex.w, Rgba(0.9f, 0.9f, 0.9f, 0.9f), Rgba(0, 0, 0, 0),
                                                     1, 60, im.extent);
            const Image lit = ops::blendWithAlphaMask(im, Image{}, band, im.extent);
            im = ops::over(lit, dim);
        }
        break;
    }
    case TextEffect::flicker:
        m *= (std::sin(31 * t) * std::sin(7.3 * t + 1.7) < -0.72) ? 0.2 : 0.93 + 0.07 * std::sin(13 * t);
        break;
    case TextEffect::cinematic: {
        const CinematicPhase ph = cinematicPhase(t, clipSeconds);
        const double s = ph.push * std::pow(80.0, std::pow(ph.exit, 3));
        const RectF bounds{-4, -4, W + 8, H + 8};
        im = ops::crop(scaledAbout(im, cx, cy, s, s, bounds), bounds);
        break;
    }
    default: break;
    }

    // 10. Opacity.
    if (m < 1) im = ops::colorMatrix(im, ops::ColorMatrix::alphaScale(std::max(m, 0.0)));
    return im;
}

uint64_t laidOutCharacters() { return g_laidOutCharacters.load(); }

uint64_t rasterizationCount() { return g_rasterizations.load(); }
void clearTextCache() { RasterCache::shared().clear(); }
size_t textCacheBytes() { return RasterCache::shared().bytes(); }
size_t textCacheLimit() { return RasterCache::kLimit; }

}  // namespace morvane::text
