#pragma once
// The image filters the effect recipes are built from, written on OpenCV
// (resampling, blurs) and hand-written per-pixel loops (colour work).
//
// Every filter takes a positioned image and returns a new one over the same
// extent unless its comment says otherwise; inputs are never written. Colour
// filters work on the stored values of the premultiplied pixels; where a
// formula is stated on unpremultiplied colour the result equals dividing by
// alpha, applying it and multiplying back (the affine formulas are applied
// to the premultiplied values directly; transparent pixels stay
// transparent). Colour is not clamped between filters.

#include "compositing/Image.h"

namespace morvane::fx {

// The per-pixel filters below also come as row forms (see PixelRowFn), each
// giving on every row bit for bit what its whole-image form gives; the
// whole-image forms are made from them. The row form of the vignette is made
// for the extent of the image it will filter.
PixelRowFn scaledComponentsRows(float kr, float kg, float kb, float ka);
PixelRowFn affineColorRows(const double m[9], const double t[3], bool clampToAlpha = false);
PixelRowFn colorControlsRows(double saturation, double brightness, double contrast);
PixelRowFn exposureRows(double ev);
PixelRowFn sepiaRows(double intensity);
PixelRowFn invertRows();
PixelRowFn temperatureRows(double neutralK, double targetK);
PixelRowFn vignetteRows(const RectF& extent, double intensity, double radius);
// A new image over the same extent with `rows` run on every row.
Image filteredByRows(const Image& im, const PixelRowFn& rows);

// A picture may be handed to a filter as a part of a larger one, its whole
// (see EffectRegistry::wholeExtent): the filters below that take `whole`
// read the shape of the picture (centre, size) and its clamped edges from
// it, so that a part holding everything they read for some region gives
// there the pixels the whole picture gives. A part must lie inside its
// whole on the same pixel grid; `whole` null, or one that does not hold the
// part, means the picture is whole.
struct PartOf {
    RectF whole;     // the whole picture's extent
    int col = 0;     // the part's first column and row within it
    int row = 0;
    int cols = 0;    // the whole picture's columns and rows
    int rows = 0;
    static PartOf of(const Image& part, const RectF* whole);
};
// `rows` run on every row of the part as on the rows of the whole picture
// it covers (the row form made for the whole extent).
Image filteredByRows(const Image& im, const PixelRowFn& rows, const PartOf& part);

// Premultiplied components multiplied by (kr, kg, kb, ka). On unpremultiplied
// colour this is a colour matrix with diagonal vectors (kr, 0, 0, 0), ... and
// alpha vector (0, 0, 0, ka) with kr, kg, kb the products of the diagonal and
// ka: scaling every component by ka scales the alpha, and (kr, kg, kb) = 1
// keeps the colour.
Image scaledComponents(const Image& im, float kr, float kg, float kb, float ka);

// rgb * 2^ev.
Image exposureAdjust(const Image& im, double ev);

// On unpremultiplied colour, in this order: saturation as the blend from the
// luma grey (weights 0.2125, 0.7154, 0.0721) to the colour by `saturation`;
// rgb + brightness; (rgb - 0.5) * contrast + 0.5.
Image colorControls(const Image& im, double saturation, double brightness, double contrast);

// Gaussian blur with standard deviation `sigma` of the input clamped to its
// extent (edge pixels repeat outward), over the input's extent. Large
// deviations are computed on a reduced copy with the deviation corrected for
// the reduction and the bilinear enlargement.
Image gaussianBlurClamped(const Image& im, double sigma, const RectF* whole = nullptr);
// (The clamped blur with its alpha scaled by `intensity`) over the input.
Image glowOver(const Image& im, double sigma, double intensity, const RectF* whole = nullptr);
// How far from a pixel (in pixels, either way) the clamped blur of
// deviation `sigma` reads to make it, for a picture whose whole extent is
// `whole` (null: any picture).
int blurReach(double sigma, const RectF* whole);

// Natural vignetting about the extent's centre: colour times
// max(0, 1 - intensity * (1 - cos^4 theta)) with tan theta = d / radius, d the
// distance from the centre in units of half the extent's diagonal. A radius
// of 0 or less darkens everything but the centre by `intensity`.
Image vignette(const Image& im, double intensity, double radius, const RectF* whole = nullptr);

// Unsharp masking of luma only: rgb + sharpness * (Y - G(Y)), Y the luma
// (0.2126, 0.7152, 0.0722), G an 11-tap Gaussian of deviation 1.69 with
// clamped edges.
Image sharpenLuminance(const Image& im, double sharpness);

// The classic sepia matrix blended with the input by `intensity`, colour kept
// within 0 ... alpha.
Image sepiaTone(const Image& im, double intensity);

// Unpremultiplied colour 1 - rgb; alpha kept.
Image colorInvert(const Image& im);

// Chromatic adaptation (Bradford, in sRGB primaries) from the white of a
// light of `neutralK` kelvin to the white of `targetK` kelvin, both at tint 0.
// The whites are points on the Planckian locus (Kim et al.'s cubic fit,
// temperatures clamped to 1667 ... 25000 K). Equal temperatures give the
// input.
Image temperatureAndTint(const Image& im, double neutralK, double targetK);
// The 3 x 3 matrix temperatureAndTint applies to rgb, row-major.
void temperatureAndTintMatrix(double neutralK, double targetK, double out[9]);

// out.rgb = M . rgb + t * alpha on premultiplied pixels (M row-major), alpha
// kept: any affine map of unpremultiplied colour. With `clampToAlpha` the
// colour is limited to 0 ... alpha.
Image affineColor(const Image& im, const double m[9], const double t[3], bool clampToAlpha = false);

// Zoom blur of the input clamped to its extent, over the input's extent:
// every point is the mean of the picture along the segment from it toward
// (cx, cy) whose length is amount * r / R pixels, r the point's distance from
// the centre and R half the extent's diagonal (so `amount` is the streak
// length at the corners). Computed as the mean of 2^n copies scaled about the
// centre by successive squarings, spaced at most two pixels apart along the
// longest streak; on tiny pictures the smallest scale stays above 0.05.
Image zoomBlurClamped(const Image& im, double cx, double cy, double amount, const RectF* whole = nullptr);
// The smallest scale about the centre that zoomBlurClamped reads at, and
// the number of its halving passes, for a picture whose whole extent is
// `whole`: every pixel is made from the picture along the segment from it
// toward the centre that this scale reaches, within a pixel per pass.
void zoomBlurSpan(const RectF& whole, double amount, double& minScale, int& passes);

// Whether kernels may use the processor's 256-bit vector unit (AVX2 + FMA)
// where it has one; on by default. Both code paths give the same pixels
// within float rounding. Meant for tests and diagnosis; not for use while
// frames render.
void allowWideVectors(bool allowed);
// Whether the kernels use that unit now (the processor has it and it is
// allowed).
bool wideVectorsInUse();

// The fixed field of random colours the noise recipes use: four independent
// uniform values in 0 ... 1 per canvas pixel, repeating every 512 pixels in x
// and y. Row y of the field: 512 cells of (r, g, b, a); cell x is at 4 * (x & 511).
const float* noiseRow(long long y);
// The same field's luma 0.2125 r + 0.7154 g + 0.0721 b (summed in floats in
// that order) and alpha, one float per cell: row y, cell x at x & 511.
const float* noiseLumaRow(long long y);
const float* noiseAlphaRow(long long y);

// Hash of x: frac(sin(x) * 43758.5453).
double hash01(double x);

}  // namespace morvane::fx
