/*
 * Finds effects by their exact type name in tables built once from the recipes, and supplies the
 * values and regions those effects work with. One parameter map per effect carries both the slider
 * values and the reserved keys that start with an underscore: time, canvas size, region to read
 * and whole extent. The frame values come first, because planning looks for the canvas size in the
 * last effect's map. Planning then walks a stack forward for extents and backward for regions, and
 * leaves its results in the maps, from which they can be read back. The last part holds the
 * sliders with their defaults, and the geometry and easing helpers.
 */
#include "compositing/effects/EffectRegistry.h"

#include "compositing/effects/Recipes.h"

namespace morvane {

namespace {

using Params = EffectRegistry::Params;
using Slider = EffectRegistry::ParamSpec;

// Built on the first call and only read afterwards; C++ makes the initialisation of a local static
// safe across threads. With emplace, the first of two equal names would stay.
const std::map<QString, EffectRegistry::RenderFn>& renderTable() {
    static const std::map<QString, EffectRegistry::RenderFn> table = [] {
        std::map<QString, EffectRegistry::RenderFn> m;
        for (const auto& [name, fn] : recipes::all()) m.emplace(QString::fromLatin1(name), fn);
        return m;
    }();
    return table;
}

}  // namespace

EffectRegistry::EffectRegistry() {
    // The deleter does nothing because the table has static storage: the pointer refers to it
    // without owning it, and every registry shares the one table.
    static const std::shared_ptr<const std::map<QString, RenderFn>> shared(&renderTable(),
                                                                          [](const auto*) {});
    map_ = shared;
}

// An unknown type gives an empty function, which render tests before calling.
EffectRegistry::RenderFn EffectRegistry::apply(const QString& type) const {
    const auto it = map_->find(type);
    return it == map_->end() ? nullptr : it->second;
}

// No value means the entry is disabled or its type is unknown, so the caller can tell that apart
// from a rendered picture.
std::optional<Image> EffectRegistry::render(const Effect& entry, const Image& input, const Params& reserved) const {
    if (!entry.enabled) return std::nullopt;
    const RenderFn fn = apply(entry.type);
    if (!fn) return std::nullopt;
    // Works on a copy, so the reserved values never end up in the stored entry; on an equal key
    // the reserved value replaces the entry's own.
    Params params = entry.params;
    for (const auto& [k, v] : reserved) params[k] = v;
    return fn(input, params);
}

namespace {

const std::map<QString, recipes::RowFormFn>& rowFormTable() {
    static const std::map<QString, recipes::RowFormFn> table = [] {
        std::map<QString, recipes::RowFormFn> m;
        for (const auto& [name, fn] : recipes::rowForms()) m.emplace(QString::fromLatin1(name), fn);
        return m;
    }();
    return table;
}

}  // namespace

// An empty function tells the caller that the type has no row form; hasRowForm answers the same
// question without building one.
PixelRowFn EffectRegistry::rowForm(const QString& type, const Params& params, const RectF& extent) {
    const auto it = rowFormTable().find(type);
    return it == rowFormTable().end() ? PixelRowFn{} : it->second(params, extent);
}

bool EffectRegistry::hasRowForm(const QString& type) { return rowFormTable().count(type) > 0; }

// Frame 45 of a clip that starts at 30 and lasts 60 frames at 30 fps gives local 15, _sec 0.5 and
// _t 0.25. Neither value is clamped: both are negative before the clip starts, and _t reaches 1
// only one frame past its last.
Params EffectRegistry::reservedParams(long long outputFrame, long long clipStartFrame, long long clipDurationFrames,
                                      double fps, double renderWidth, double renderHeight) {
    const double local = double(outputFrame - clipStartFrame);
    Params p;
    // A zero or negative rate counts as 30, which avoids a division by zero.
    p[QStringLiteral("_sec")] = local / (fps > 0 ? fps : 30.0);
    p[QStringLiteral("_t")] = clipDurationFrames < 1 ? 0.0 : local / double(clipDurationFrames);
    p[QStringLiteral("_w")] = renderWidth;
    p[QStringLiteral("_h")] = renderHeight;
    return p;
}

const QString& EffectRegistry::canvasOnlyKey() {
    static const QString key = QStringLiteral("_canvasOnly");
    return key;
}

namespace {

// The index must be 0 to 3, in the order x, y, width, height; it is not checked.
const QString& readKey(int i) {
    static const QString keys[4] = {QStringLiteral("_readX"), QStringLiteral("_readY"), QStringLiteral("_readW"),
                                    QStringLiteral("_readH")};
    return keys[i];
}

const std::map<QString, recipes::RegionFn>& regionTable() {
    static const std::map<QString, recipes::RegionFn> table = [] {
        std::map<QString, recipes::RegionFn> m;
        for (const auto& [name, fn] : recipes::regionForms()) m.emplace(QString::fromLatin1(name), fn);
        return m;
    }();
    return table;
}

}  // namespace

void EffectRegistry::setRegionRead(Params& params, const RectF& region) {
    params[readKey(0)] = region.x;
    params[readKey(1)] = region.y;
    params[readKey(2)] = region.w;
    params[readKey(3)] = region.h;
}

// The four keys count only together: if one is missing there is no region at all, rather than a
// partly filled one.
std::optional<RectF> EffectRegistry::regionRead(const Params& params) {
    double v[4];
    for (int i = 0; i < 4; ++i) {
        const auto it = params.find(readKey(i));
        if (it == params.end()) return std::nullopt;
        v[i] = it->second;
    }
    // Negative sizes become 0 here, on reading; setRegionRead stores what it is given.
    return RectF{v[0], v[1], std::max(0.0, v[2]), std::max(0.0, v[3])};
}

// Answers which part of its input an effect needs to produce the needed part of its output.
// Without a region form there is no answer, and planStack then stops restricting the effects
// before it.
std::optional<RectF> EffectRegistry::inputRegion(const QString& type, const Params& params, const RectF& needed) {
    const auto it = regionTable().find(type);
    if (it == regionTable().end()) return std::nullopt;
    return it->second(params, needed);
}

namespace {

const QString& wholeKey(int i) {
    static const QString keys[4] = {QStringLiteral("_wholeX"), QStringLiteral("_wholeY"), QStringLiteral("_wholeW"),
                                    QStringLiteral("_wholeH")};
    return keys[i];
}

const std::map<QString, recipes::ExtentFn>& extentTable() {
    static const std::map<QString, recipes::ExtentFn> table = [] {
        std::map<QString, recipes::ExtentFn> m;
        for (const auto& [name, fn] : recipes::extentForms()) m.emplace(QString::fromLatin1(name), fn);
        return m;
    }();
    return table;
}

}  // namespace

void EffectRegistry::setWholeExtent(Params& params, const RectF& extent) {
    params[wholeKey(0)] = extent.x;
    params[wholeKey(1)] = extent.y;
    params[wholeKey(2)] = extent.w;
    params[wholeKey(3)] = extent.h;
}

// Falls back to the extent of the input at hand when any of the four keys is missing, so an effect
// outside a planned stack treats its input as the whole.
RectF EffectRegistry::wholeExtent(const Params& params, const RectF& input) {
    double v[4];
    for (int i = 0; i < 4; ++i) {
        const auto it = params.find(wholeKey(i));
        if (it == params.end()) return input;
        v[i] = it->second;
    }
    return RectF{v[0], v[1], std::max(0.0, v[2]), std::max(0.0, v[3])};
}

// Three cases: a type that cannot be rendered has no known extent, one without an extent form
// keeps the extent of its input, and the others compute theirs from the parameters.
std::optional<RectF> EffectRegistry::outputExtent(const QString& type, const Params& params, const RectF& extent) {
    if (!renderTable().count(type)) return std::nullopt;
    const auto it = extentTable().find(type);
    return it == extentTable().end() ? extent : it->second(params, extent);
}

// The pointers must not be null, and each effect needs its own map. Keys are only added or
// overwritten, so a map should not bring region keys from an earlier plan.
void EffectRegistry::planStack(const std::vector<QString>& types, const std::vector<Params*>& params,
                               const RectF& extent, const std::optional<RectF>& read) {
    // With lists of unequal length only the common part is planned; n is at least 1 below, which
    // keeps n - 1 valid.
    const size_t n = std::min(types.size(), params.size());
    if (n == 0) return;
    // Forward: the whole extent of each effect's input, as far as the types
    // are known; known[i] says whether entry i's is.
    std::vector<bool> known(n, false);
    std::optional<RectF> whole = extent;
    for (size_t i = 0; i < n && whole; ++i) {
        setWholeExtent(*params[i], *whole);
        known[i] = true;
        // An empty or unknown type ends the walk only after its own input was recorded. With three
        // effects and the second unknown, known becomes true, true, false.
        whole = types[i].isEmpty() ? std::nullopt : outputExtent(types[i], *params[i], *whole);
    }
    // The last result: the canvas alone, or the region read of it.
    Params& last = *params[n - 1];
    // Without a region to read, the backward walk does not run and no read keys are written.
    std::optional<RectF> wanted = read;
    if (read) {
        const auto w = last.find(QStringLiteral("_w")), h = last.find(QStringLiteral("_h"));
        // Needs _w and _h already in the last map; without them even a canvas-sized region is
        // written as an ordinary read region.
        const bool canvas = w != last.end() && h != last.end() && *read == RectF{0, 0, w->second, h->second};
        if (canvas) last[canvasOnlyKey()] = 1;
        else setRegionRead(last, *read);
    }
    // Backward: an earlier effect makes only what the rest read of it, where
    // the effect after it knows what it reads and is told the whole extent
    // of its input (the part it is then given stands for that whole).
    for (size_t i = n - 1; i > 0 && wanted; --i) {
        // With three effects, i = 2 turns the final region into what effect 2 reads and stores it
        // for effect 1, then i = 1 does the same for effect 0. Once a step has no answer the loop
        // ends, and the earlier effects get no read region.
        wanted = known[i] && !types[i].isEmpty() ? inputRegion(types[i], *params[i], *wanted) : std::nullopt;
        if (wanted) setRegionRead(*params[i - 1], *wanted);
    }
}

const QStringList& EffectRegistry::allTypes() {
    static const QStringList names = {
        "Exposure",   "Brightness", "Saturation", "Contrast",    "Blur",        "Glow",        "Vignette",
        "Sharpen",    "Sepia",      "Invert",     "ColorTemperature", "Shake",  "Spin Jitter", "Glitch",
        "VHS",        "Flash",      "Zoom Blur",  "Film Grain",  "Mirror",      "Pulse",       "Wobble",
        "Slide Up",   "Slide Down", "Slide Left", "Slide Right", "Zoom In",     "Zoom Out",    "Flip In",
        "Spin In",    "Fade In"};
    return names;
}

// The tail of allTypes from Shake on, in the same order; a new name of this kind has to go into
// both lists.
const QStringList& EffectRegistry::animationTypes() {
    static const QStringList names = {"Shake",      "Spin Jitter", "Glitch",      "VHS",        "Flash",
                                      "Zoom Blur",  "Film Grain",  "Mirror",      "Pulse",      "Wobble",
                                      "Slide Up",   "Slide Down",  "Slide Left",  "Slide Right", "Zoom In",
                                      "Zoom Out",   "Flip In",     "Spin In",     "Fade In"};
    return names;
}

// Keyed by the same names as allTypes. The numbers of each slider are minimum, maximum and
// default, followed by a printf-style format for its value.
const std::map<QString, std::vector<Slider>>& EffectRegistry::sliderTable() {
    static const std::map<QString, std::vector<Slider>> table = [] {
        std::map<QString, std::vector<Slider>> m;
        auto s = [](const char* key, const QString& label, double lo, double hi, double def, const char* fmt) {
            return Slider{QString::fromLatin1(key), label, lo, hi, def, QString::fromLatin1(fmt)};
        };
        m["Exposure"] = {s("ev", "EV", -3, 3, 0.5, "%.2f")};
        m["Brightness"] = {s("value", "Amount", -1, 1, 0.1, "%.2f")};
        m["Saturation"] = {s("value", "Amount", 0, 2, 1.3, "%.2f")};
        m["Contrast"] = {s("value", "Amount", 0.25, 4, 1.2, "%.2f")};
        m["Blur"] = {s("radius", "Radius", 0, 50, 10, "%.1f")};
        m["Glow"] = {s("radius", "Radius", 0, 50, 12, "%.1f"), s("intensity", "Intensity", 0, 1, 0.7, "%.2f")};
        m["Vignette"] = {s("intensity", "Intensity", 0, 2, 1.0, "%.2f"), s("radius", "Radius", 0, 3, 1.5, "%.2f")};
        m["Sharpen"] = {s("value", "Sharpness", 0, 2, 0.5, "%.2f")};
        m["Sepia"] = {s("intensity", "Intensity", 0, 1, 1.0, "%.2f")};
        // An empty list keeps the type in the table although it has nothing to adjust.
        m["Invert"] = {};
        m["ColorTemperature"] = {s("temperature", "Temp (K)", 2000, 10000, 6500, "%.0f"),
                                 s("targetTemperature", "Target (K)", 2000, 10000, 5500, "%.0f")};
        m["Shake"] = {s("intensity", "Intensity (px)", 0, 60, 12, "%.0f"),
                      s("frequency", "Frequency (Hz)", 1, 20, 8, "%.1f")};
        m["Spin Jitter"] = {s("duration", "Spin (s)", 0.2, 3, 1.0, "%.1f"),
                            s("jitter_duration", "Jitter (s)", 0.1, 2, 0.6, "%.1f"),
                            s("intensity", "Intensity (px)", 0, 60, 16, "%.0f")};
        m["Glitch"] = {s("intensity", "Intensity", 0, 1, 0.6, "%.2f"), s("speed", "Speed (Hz)", 1, 30, 12, "%.0f")};
        m["VHS"] = {s("intensity", "Intensity", 0, 1, 0.7, "%.2f")};
        m["Flash"] = {s("intensity", "Intensity", 0, 1, 0.8, "%.2f"),
                      s("frequency", "Frequency (Hz)", 0.2, 8, 1.0, "%.1f")};
        m["Zoom Blur"] = {s("amount", "Amount", 0, 40, 12, "%.0f"), s("frequency", "Pulse (Hz)", 0, 8, 2.0, "%.1f")};
        m["Film Grain"] = {s("intensity", "Intensity", 0, 1, 0.5, "%.2f")};
        m["Mirror"] = {};
        m["Pulse"] = {s("amount", "Amount", 0, 0.5, 0.08, "%.2f"),
                      s("frequency", "Frequency (Hz)", 0.2, 8, 2.0, "%.1f")};
        // The label becomes a QString directly, which Qt decodes as UTF-8, so the degree sign
        // survives; key and format go through Latin-1.
        m["Wobble"] = {s("angle", "Angle (\u00b0)", 0, 20, 4.0, "%.1f"),
                       s("frequency", "Frequency (Hz)", 0.2, 8, 1.5, "%.1f")};
        // The nine intros share one slider, whose default of 0.6 matches the fallback in
        // introProgress.
        for (const char* intro : {"Slide Up", "Slide Down", "Slide Left", "Slide Right", "Zoom In", "Zoom Out",
                                  "Flip In", "Spin In", "Fade In"})
            m[QString::fromLatin1(intro)] = {s("duration", "Duration (s)", 0.1, 3, 0.6, "%.1f")};
        return m;
    }();
    return table;
}

// An unknown type and a type without sliders both give an empty map.
Params EffectRegistry::defaultParams(const QString& type) {
    Params out;
    const auto& table = sliderTable();
    const auto it = table.find(type);
    if (it == table.end()) return out;
    for (const Slider& s : it->second) out[s.key] = s.defaultValue;
    return out;
}

// Moves the canvas centre to the origin, scales, rotates and moves back, so the centre stays
// fixed. With _w 1920 and scaleX 2, x = 1060 goes to 100, 200 and then 1160. Scaling comes before
// rotation, which matters when the two scales differ. Without a size, the centre of a 1920 x 1080
// canvas is used.
AffineMap EffectRegistry::centeredMap(const Params& params, double rotate, double scaleX, double scaleY) {
    const auto w = params.find(QStringLiteral("_w"));
    const auto h = params.find(QStringLiteral("_h"));
    const double cx = w == params.end() ? 960.0 : w->second * 0.5;
    const double cy = h == params.end() ? 540.0 : h->second * 0.5;
    AffineMap m = AffineMap::translation(-cx, -cy).then(AffineMap::scaling(scaleX, scaleY));
    if (rotate != 0) m = m.then(AffineMap::rotation(rotate));
    return m.then(AffineMap::translation(cx, cy));
}

Image EffectRegistry::centered(const Image& input, const Params& params, double rotate, double scaleX,
                               double scaleY) {
    const AffineMap m = centeredMap(params, rotate, scaleX, scaleY);
    // Returns the picture as it is when nothing would move, which spares a resampling.
    if (m.isIdentity()) return input;
    return input.transformed(m);
}

// Cubic ease-out from 0 to 1: with duration 0.6 and _sec 0.3, u and r are 0.5 and the result is
// 0.875. Times before the start give 0, times past the duration stay at 1.
double EffectRegistry::introProgress(const Params& params) {
    const auto d = params.find(QStringLiteral("duration"));
    const auto s = params.find(QStringLiteral("_sec"));
    // The floor of 0.05 seconds keeps the division below defined for a zero or negative duration.
    const double duration = d == params.end() ? 0.6 : std::max(d->second, 0.05);
    // A missing time counts as one second, which is past the default duration, so the intro then
    // shows as finished.
    const double sec = s == params.end() ? 1.0 : s->second;
    const double u = sec < 0 ? 0.0 : sec / duration;
    const double r = 1.0 - std::min(u, 1.0);
    return 1.0 - r * r * r;
}

}  // namespace morvane
