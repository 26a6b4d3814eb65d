#pragma once
// EffectRegistry: the catalogue of the 30 clip effects.
//
// For every effect type name it holds a render function that turns an image
// and a parameter dictionary into a new image; beside that it offers the type
// names in menu order, the time-based ("animation") names, the slider
// specifications with their defaults and the two helpers shared by the
// time-based recipes.
//
// A registry is a plain value; copies share the one read-only table built on
// first use. Render functions are pure: they read only their arguments (time
// only from "_sec") and read-only statics, never fail and are safe to call
// from any thread at once.

#include "compositing/Image.h"
#include "model/Effect.h"

#include <QString>
#include <QStringList>

#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace morvane {

class EffectRegistry {
public:
    using Params = Effect::Params;
    // Takes the current image and the parameters (with the reserved keys
    // "_sec", "_t", "_w", "_h" already written over them) and returns the new
    // image.
    using RenderFn = Image (*)(const Image& input, const Params& params);

    struct ParamSpec {
        QString key;            // the parameter name inside Effect::params
        QString label;          // slider caption
        double rangeMin = 0;    // slider bounds (closed range)
        double rangeMax = 1;
        double defaultValue = 0;
        QString format;         // printf-style format for one double
        friend bool operator==(const ParamSpec&, const ParamSpec&) = default;
    };

    EffectRegistry();

    // The render function registered under exactly `type` (no trimming, no
    // case folding), or nullptr.
    RenderFn apply(const QString& type) const;

    // Runs one stack entry: nullopt when the entry is disabled or its type is
    // not registered; otherwise the entry's params with `reserved` ("_sec",
    // "_t", "_w", "_h") written over them are handed to the render function.
    std::optional<Image> render(const Effect& entry, const Image& input, const Params& reserved) const;

    // The row form (see PixelRowFn) of a per-pixel type (the colour looks
    // and the vignette) with these parameters, for an image at `extent`: run
    // on every row it gives the render function's pixels bit for bit, so a
    // caller may run it while it makes the rows. Empty for other types.
    static PixelRowFn rowForm(const QString& type, const Params& params, const RectF& extent);
    static bool hasRowForm(const QString& type);

    // The reserved keys for one output frame, as the compositor computes them.
    static Params reservedParams(long long outputFrame, long long clipStartFrame, long long clipDurationFrames,
                                 double fps, double renderWidth, double renderHeight);
    // The reserved key a caller sets to 1 when it will use only the part of
    // the result over the canvas (0, 0, "_w", "_h"): the moves then make no
    // pixels beyond it. Within the canvas the result is the same as without
    // the key; other types ignore it.
    static const QString& canvasOnlyKey();
    // The reserved keys "_readX", "_readY", "_readW", "_readH": the region
    // (canvas coordinates) of the result a caller will use, when it knows it
    // (the effects after this one in a stack read only that much of it). The
    // moves then make no pixels beyond it; within it the result is the same
    // as without the keys; other types ignore them. regionRead gives the
    // region when all four keys are present.
    static void setRegionRead(Params& params, const RectF& region);
    static std::optional<RectF> regionRead(const Params& params);
    // The region of its input an effect of `type` reads to make its result
    // over `needed`, with these parameters (reserved keys written): `needed`
    // itself for the types of one pixel at a time, where the moves take it
    // from for them, `needed` and the kernel's reach around it for the
    // blurs and the sharpening, and so on. nullopt for an unknown type, and
    // for the mirror and the zoom blur unless the parameters name the whole
    // extent of their input (setWholeExtent below): what they read depends
    // on it.
    static std::optional<RectF> inputRegion(const QString& type, const Params& params, const RectF& needed);
    // The reserved keys "_wholeX", "_wholeY", "_wholeW", "_wholeH": the
    // extent the effect's input has when every effect before it makes its
    // whole picture. A caller that hands an effect only a part of that
    // picture (the region it reads, above) names the whole one here: the
    // types whose result depends on their input's extent (the vignette's
    // centre, the blurs' clamped edges, the bands of the glitch, the mirror's
    // axis, ...) take it from these keys, and the part then gives the same
    // pixels as the whole picture over the region read. wholeExtent gives
    // the keys' rectangle, or `input` when they are absent.
    static void setWholeExtent(Params& params, const RectF& extent);
    static RectF wholeExtent(const Params& params, const RectF& input);
    // The extent of the result of `type` made from a whole input at
    // `extent` with these parameters (the region-read keys left out);
    // nullopt for an unknown type.
    static std::optional<RectF> outputExtent(const QString& type, const Params& params, const RectF& extent);
    // What a caller running a stack tells its effects before they run, on a
    // picture at `extent` whose last result is read over `read` (the whole
    // result when nullopt): every effect its input's whole extent; the last
    // one, when `read` is the canvas (0, 0, "_w", "_h"), the canvas alone
    // (canvasOnlyKey), otherwise `read`; and each earlier one the region the
    // effects after it read of its result (inputRegion, worked back from
    // `read`), so that a move makes only that. `types[i]` is the registry
    // type of entry i, or empty for a function the registry does not know
    // (its reads and extent are unknown: nothing before it is told a region,
    // nothing after it an extent). `params[i]` already holds the reserved
    // keys of one frame.
    static void planStack(const std::vector<QString>& types, const std::vector<Params*>& params, const RectF& extent,
                          const std::optional<RectF>& read);

    // Add-effect menu order (30 names).
    static const QStringList& allTypes();
    // Time-based names in animation-grid order (19 names).
    static const QStringList& animationTypes();
    // The sliders of every type (empty lists for "Invert" and "Mirror").
    static const std::map<QString, std::vector<ParamSpec>>& sliderTable();
    // key -> default for each slider of `type`; empty for unknown names.
    static Params defaultParams(const QString& type);

    // Shared helpers of the time-based recipes.
    // The map p -> c + R(rotate) . S(scaleX, scaleY) . (p - c) about the
    // canvas centre c = ("_w" / 2, "_h" / 2), (960, 540) when missing; the
    // rotation step is left out when `rotate` is exactly 0.
    static AffineMap centeredMap(const Params& params, double rotate, double scaleX, double scaleY);
    // The input mapped by centeredMap (the extent moves with the picture).
    static Image centered(const Image& input, const Params& params, double rotate, double scaleX, double scaleY);
    // Eased entry progress 1 - (1 - min(u, 1))^3, u = "_sec" / max("duration",
    // 0.05); "duration" 0.6 and "_sec" 1 when missing, u = 0 for negative time.
    static double introProgress(const Params& params);

private:
    std::shared_ptr<const std::map<QString, RenderFn>> map_;
};

}  // namespace morvane
