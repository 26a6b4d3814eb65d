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

// The letters as drawn: unwrapped on one or more lines, or wrapped in a box.
// The picture's extent starts at (0, 0).
std::optional<Image> drawLetters(const QString& text, const QFont& font, const QColor& colour,
                                 std::optional<double> wrapWidth) {
    QImage probe(1, 1, QImage::Format_ARGB32_Premultiplied);
    FontResolver::makePointsPixels(probe);
    QTextLayout layout(displayText(text), font, &probe);
    const double height = layoutText(layout, wrapWidth);
    double width = wrapWidth ? *wrapWidth : naturalWidth(layout);
    int pw, ph;
    if (wrapWidth) {
        pw = std::max(int(width), 1);
        ph = std::max(int(std::ceil(height)), 1);
    } else {
        pw = int(std::ceil(width));
        ph = int(std::ceil(height));
        if (pw < 1 || ph < 1) return std::nullopt;
    }
    pw = std::min(pw, kMaxTextBitmapSide);
    ph = std::min(ph, kMaxTextBitmapSide);
    QImage img(pw, ph, QImage::Format_ARGB32_Premultiplied);
    if (img.isNull()) return std::nullopt;
    FontResolver::makePointsPixels(img);
    img.fill(Qt::transparent);
    {
        QPainter p(&img);
        p.setRenderHint(QPainter::Antialiasing);
        p.setRenderHint(QPainter::TextAntialiasing);
        p.setPen(colour);
        layout.draw(&p, QPointF(0, 0));
    }
    ++g_rasterizations;
    return toImage(img, 0, 0);
}

// A rounded box behind the text image.
Image withBox(const Image& text, double fs, const TextOverlay& o) {
    const RectF r = text.extent;
    const double px = 0.35 * fs, py = 0.18 * fs;
    const RectF box{r.x - px, r.y - py, r.w + 2 * px, r.h + 2 * py};
    const RectF grid{std::floor(box.x), std::floor(box.y), std::ceil(box.maxX()) - std::floor(box.x),
                     std::ceil(box.maxY()) - std::floor(box.y)};
    const int w = std::min(int(grid.w), kMaxTextBitmapSide), h = std::min(int(grid.h), kMaxTextBitmapSide);
    if (w < 1 || h < 1) return text;
    QImage img(w, h, QImage::Format_ARGB32_Premultiplied);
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
        // Qt's y runs down from the bitmap's top edge.
        const QRectF q(box.x - grid.x, grid.maxY() - box.maxY(), box.w, box.h);
        const double radius = 0.16 * fs;
        p.drawRoundedRect(q, radius, radius);
    }
    const Image boxImage = toImage(img, grid.x, grid.y);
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

// The drawn-letters cache: bounded by bytes, least recently used out first.
class RasterCache {
public:
    std::optional<Image> find(const QString& key) {
        std::lock_guard<std::mutex> g(m_lock);
        auto it = m_index.find(key);
        if (it == m_index.end()) return std::nullopt;
        m_order.splice(m_order.begin(), m_order, it->second);
        return it->second->second;
    }
    // An entry costs its picture and its key (the whole text).
    static size_t costOf(const QString& key, const Image& im) {
        return (im.empty() ? 64 : im.pixels.total() * im.pixels.elemSize()) + size_t(key.size()) * sizeof(QChar);
    }
    void put(const QString& key, const Image& im) {
        const size_t bytes = costOf(key, im);
        if (bytes > kLimit / 4) return;
        std::lock_guard<std::mutex> g(m_lock);
        if (m_index.count(key)) return;
        m_order.emplace_front(key, im);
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
    std::list<std::pair<QString, Image>> m_order;
    std::unordered_map<QString, std::list<std::pair<QString, Image>>::iterator> m_index;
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
    QTextLayout layout(displayText(text), font, &probe);
    const double height = layoutText(layout, wrapWidth);
    if (wrapWidth) return {*wrapWidth, std::ceil(height)};
    return {naturalWidth(layout), height};
}

std::optional<Image> wrappedTextImage(const QString& text, const QFont& font, const QColor& colour, double width) {
    if (!(width > 0)) return std::nullopt;
    return drawLetters(text, font, colour, std::min(width, kMaxBoxWidth));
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
    std::optional<double> wrap;
    if (o.wraps()) wrap = std::min(o.boxWidth.value_or(0), kMaxBoxWidth);
    const QString key = cacheKey(content, o, fs, wrap, fx);
    std::optional<Image> drawn = RasterCache::shared().find(key);
    if (!drawn) {
        const QFont font = FontResolver::font(o.fontName, o.fontWeight, fs);
        QColor colour;
        colour.setRgbF(float(std::clamp(o.colorR, 0.0, 1.0)), float(std::clamp(o.colorG, 0.0, 1.0)),
                       float(std::clamp(o.colorB, 0.0, 1.0)), float(std::clamp(o.opacity, 0.0, 1.0)));
        std::optional<Image> letters = drawLetters(content, font, colour, wrap);
        if (!letters) return std::nullopt;
        Image im = *letters;
        if (o.drawsBackground()) im = withBox(im, fs, o);
        im = staticEffect(im, fx, fs, o);
        RasterCache::shared().put(key, im);
        drawn = im;
    }
    Image im = *drawn;

    if (fx == TextEffect::rainbow) {
        const QColor hue = QColor::fromHsvF(float(t / 3 - std::floor(t / 3)), 0.85f, 1.0f);
        im = ops::colorMatrix(im, ops::ColorMatrix::channelScale(hue.redF(), hue.greenF(), hue.blueF()));
    }

    // 7. Placement: the extent's centre on c (whole pixels keep letters sharp).
    const double cx = W / 2 + o.positionX, cy = H / 2 + o.positionY;
    im = ops::translated(im, std::round(cx - im.extent.midX()), std::round(cy - im.extent.midY()));
    const double w = im.extent.w, h = im.extent.h;
    const RectF work{-W, -H, 3 * W, 3 * H};  // nothing beyond this can reach the canvas usefully
    double m = 1;

    // 8. Entry animation.
    if (p < 1) {
        const RectF ex = im.extent;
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
        const RectF ex = im.extent;
        if (ex.w > 1 && ex.h > 1 && std::isfinite(ex.w)) {
            const double phase = t / 2.2 - std::floor(t / 2.2);
            const Image dim = ops::colorMatrix(im, ops::ColorMatrix::channelScale(0.72, 0.72, 0.72));
            const Image band = ops::gaussianGradient(ex.minX() - 0.3 * ex.w + 1.6 * ex.w * phase, ex.midY(),
                                                     0.18 * ex.w, Rgba(0.9f, 0.9f, 0.9f, 0.9f), Rgba(0, 0, 0, 0),
                                                     1, 60, ex);
            const Image lit = ops::blendWithAlphaMask(im, Image{}, band, ex);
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

uint64_t rasterizationCount() { return g_rasterizations.load(); }
void clearTextCache() { RasterCache::shared().clear(); }
size_t textCacheBytes() { return RasterCache::shared().bytes(); }
size_t textCacheLimit() { return RasterCache::kLimit; }

}  // namespace morvane::text
