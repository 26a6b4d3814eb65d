/*
 * Runs a model operator by operator in the order the model lists them, keeping the values of every
 * tensor in one table indexed by tensor number. Constants and the input are filled in first; each
 * operator then reads its inputs from the table and writes its output back for later ones. Shapes
 * are brought to four dimensions so that the loops share one indexing scheme, and small helpers
 * supply padding and activation. An operator it does not know ends the run with an empty result.
 */
#include "support/TfliteReference.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace morvane::test {

using namespace vision::tflite;

namespace {

// Missing dimensions count as 1, which is also what lets add and mul broadcast them.
struct Shape4 {
    int n = 1, h = 1, w = 1, c = 1;
};

// A one-dimensional tensor is taken as channels, so a constant of 16 values becomes 1 x 1 x 1 x 16
// and applies to every pixel. Ranks other than 1 and 4 stay 1 x 1 x 1 x 1.
Shape4 shape4(const Tensor& t) {
    Shape4 s;
    const auto& d = t.shape;
    if (d.size() == 4) s = {d[0], d[1], d[2], d[3]};
    else if (d.size() == 1) s.c = d[0];
    return s;
}

// Kinds other than relu and relu6 pass the value through unchanged.
float activate(float v, Activation a) {
    switch (a) {
    case Activation::relu: return std::max(0.f, v);
    case Activation::relu6: return std::min(6.f, std::max(0.f, v));
    default: return v;
    }
}

// TensorFlow Lite's padding before the first row/column.
int padBefore(Padding p, int in, int out, int k, int stride, int dilation) {
    if (p == Padding::valid) return 0;
    // Padding needed for the last window to fit. Halving rounds down, so an odd pixel goes after
    // the data: 256 in, 128 out, stride 2 and kernel 3 need 1 in total and 0 before; kernel 5
    // needs 3, with 1 before.
    const int total = std::max(0, (out - 1) * stride + (k - 1) * dilation + 1 - in);
    return total / 2;
}

}  // namespace

std::vector<std::vector<float>> evaluateTflite(const Model& m, const std::vector<float>& input, std::string* error) {
    // Sized once and never resized, so the references taken into it below stay valid while outputs
    // are assigned.
    std::vector<std::vector<float>> v(m.tensors.size());
    for (size_t i = 0; i < m.tensors.size(); ++i) v[i] = floatData(m, int(i));
    // Set after the loop, which would otherwise overwrite it.
    v[size_t(m.inputs[0])] = input;
    auto T = [&](int i) -> const Tensor& { return m.tensors[size_t(i)]; };

    for (const Operator& op : m.operators) {
        const int y = op.outputs[0];
        const Shape4 os = shape4(T(y));
        std::vector<float>& out = v[size_t(y)];
        // Cleared before the inputs are read, so an operator's output has to be a different tensor
        // from its inputs.
        out.assign(Model::elementCount(T(y)), 0.f);
        const auto& o = op.options;
        const int x = op.inputs[0];
        const Shape4 is = shape4(T(x));
        const std::vector<float>& in = v[size_t(x)];
        // Reads batch 0 only; the n of the shape plays no part in the index.
        auto at = [](const std::vector<float>& a, const Shape4& s, int yy, int xx, int c) {
            return a[(size_t(yy) * s.w + xx) * s.c + c];
        };
        switch (TfliteOp(op.code)) {
        case TfliteOp::dequantize:
            // Taken from the model's stored data rather than from the table, so this serves
            // constants, not computed values.
            out = floatData(m, x);
            break;
        case TfliteOp::conv2d:
        case TfliteOp::depthwiseConv2d: {
            const bool dw = TfliteOp(op.code) == TfliteOp::depthwiseConv2d;
            const auto& w = v[size_t(op.inputs[1])];
            const Shape4 ws = shape4(T(op.inputs[1]));
            const std::vector<float>* b = op.inputs.size() > 2 ? &v[size_t(op.inputs[2])] : nullptr;
            const int pt = padBefore(o.padding, is.h, os.h, ws.h, o.strideH, o.dilationH);
            const int pl = padBefore(o.padding, is.w, os.w, ws.w, o.strideW, o.dilationW);
            // Output channels per input channel in a depthwise convolution: with 16 in and 32 out
            // it is 2, and output channel 5 reads input channel 5 / 2 = 2.
            const int mult = dw ? os.c / is.c : 1;
            for (int oy = 0; oy < os.h; ++oy)
                for (int ox = 0; ox < os.w; ++ox)
                    for (int oc = 0; oc < os.c; ++oc) {
                        // Summed in double so that rounding in the reference stays small beside
                        // the differences the tests look for.
                        double acc = b ? (*b)[size_t(oc)] : 0.0;
                        for (int ky = 0; ky < ws.h; ++ky)
                            for (int kx = 0; kx < ws.w; ++kx) {
                                const int iy = oy * o.strideH - pt + ky * o.dilationH;
                                const int ix = ox * o.strideW - pl + kx * o.dilationW;
                                // Positions in the padding count as zero, so they are skipped.
                                if (iy < 0 || ix < 0 || iy >= is.h || ix >= is.w) continue;
                                // The filter layouts differ: depthwise weights run height, width,
                                // output channel, while ordinary ones run output channel, height,
                                // width, input channel.
                                if (dw) {
                                    acc += double(at(in, is, iy, ix, oc / mult)) *
                                           w[(size_t(ky) * ws.w + kx) * ws.c + oc];
                                } else {
                                    for (int ic = 0; ic < is.c; ++ic)
                                        acc += double(at(in, is, iy, ix, ic)) *
                                               w[((size_t(oc) * ws.h + ky) * ws.w + kx) * ws.c + ic];
                                }
                            }
                        out[(size_t(oy) * os.w + ox) * os.c + oc] = activate(float(acc), o.activation);
                    }
            break;
        }
        case TfliteOp::add:
        case TfliteOp::mul: {
            const bool mul = TfliteOp(op.code) == TfliteOp::mul;
            const auto& a = v[size_t(op.inputs[0])];
            const auto& b = v[size_t(op.inputs[1])];
            const Shape4 as = shape4(T(op.inputs[0])), bs = shape4(T(op.inputs[1]));
            for (int yy = 0; yy < os.h; ++yy)
                for (int xx = 0; xx < os.w; ++xx)
                    for (int c = 0; c < os.c; ++c) {
                        // A dimension of size 1 is held at index 0, so a 1 x 1 x C tensor on
                        // either side is applied to every pixel.
                        const float p = at(a, as, as.h == 1 ? 0 : yy, as.w == 1 ? 0 : xx, as.c == 1 ? 0 : c);
                        const float q = at(b, bs, bs.h == 1 ? 0 : yy, bs.w == 1 ? 0 : xx, bs.c == 1 ? 0 : c);
                        out[(size_t(yy) * os.w + xx) * os.c + c] = activate(mul ? p * q : p + q, o.activation);
                    }
            break;
        }
        case TfliteOp::relu:
            for (size_t i = 0; i < out.size(); ++i) out[i] = std::max(0.f, in[i]);
            break;
        case TfliteOp::relu6:
            for (size_t i = 0; i < out.size(); ++i) out[i] = std::min(6.f, std::max(0.f, in[i]));
            break;
        case TfliteOp::hardSwish:
            // Zero up to -3, the input itself from 3 upwards, and a curve between: 1 gives 1 * 4 /
            // 6 = 0.667.
            for (size_t i = 0; i < out.size(); ++i) out[i] = in[i] * std::min(6.f, std::max(0.f, in[i] + 3.f)) / 6.f;
            break;
        case TfliteOp::logistic:
            for (size_t i = 0; i < out.size(); ++i) out[i] = 1.f / (1.f + std::exp(-in[i]));
            break;
        case TfliteOp::averagePool2d:
        case TfliteOp::mean: {
            // A mean is handled as one pooling window over the whole picture. Its axes are not
            // consulted, so it stands for the mean over height and width, with the output kept in
            // four dimensions.
            const bool whole = TfliteOp(op.code) == TfliteOp::mean;
            const int fh = whole ? is.h : o.filterH, fw = whole ? is.w : o.filterW;
            const int sh = whole ? 1 : o.strideH, sw = whole ? 1 : o.strideW;
            const int pt = whole ? 0 : padBefore(o.padding, is.h, os.h, fh, sh, 1);
            const int pl = whole ? 0 : padBefore(o.padding, is.w, os.w, fw, sw, 1);
            for (int oy = 0; oy < os.h; ++oy)
                for (int ox = 0; ox < os.w; ++ox)
                    for (int c = 0; c < os.c; ++c) {
                        double acc = 0;
                        // Counts only the cells inside the picture. A 2 x 2 window hanging half
                        // over the edge is divided by 2, not 4.
                        int n = 0;
                        for (int ky = 0; ky < fh; ++ky)
                            for (int kx = 0; kx < fw; ++kx) {
                                const int iy = oy * sh - pt + ky, ix = ox * sw - pl + kx;
                                if (iy < 0 || ix < 0 || iy >= is.h || ix >= is.w) continue;
                                acc += at(in, is, iy, ix, c);
                                ++n;
                            }
                        out[(size_t(oy) * os.w + ox) * os.c + c] = activate(float(n ? acc / n : 0), o.activation);
                    }
            break;
        }
        case TfliteOp::resizeBilinear: {
            const float sy = float(is.h) / os.h, sx = float(is.w) / os.w;
            for (int oy = 0; oy < os.h; ++oy) {
                // Going from 2 rows to 4 with half-pixel centres, the output rows sample at -0.25,
                // 0.25, 0.75 and 1.25; without them at 0, 0.5, 1 and 1.5.
                const float fy = o.halfPixelCenters ? (oy + 0.5f) * sy - 0.5f : oy * sy;
                const int y0 = std::max(0, int(std::floor(fy)));
                const int y1 = std::min(is.h - 1, y0 + 1);
                // Clamped like y0. At -0.25 the weight would otherwise be negative and extrapolate
                // beyond the first row. At the far edge y1 equals y0, so the last row is repeated.
                const float dy = std::max(0.f, fy) - float(y0);
                for (int ox = 0; ox < os.w; ++ox) {
                    const float fx = o.halfPixelCenters ? (ox + 0.5f) * sx - 0.5f : ox * sx;
                    const int x0 = std::max(0, int(std::floor(fx)));
                    const int x1 = std::min(is.w - 1, x0 + 1);
                    const float dx = std::max(0.f, fx) - float(x0);
                    for (int c = 0; c < os.c; ++c) {
                        const float top = at(in, is, y0, x0, c) * (1 - dx) + at(in, is, y0, x1, c) * dx;
                        const float bot = at(in, is, y1, x0, c) * (1 - dx) + at(in, is, y1, x1, c) * dx;
                        out[(size_t(oy) * os.w + ox) * os.c + c] = top * (1 - dy) + bot * dy;
                    }
                }
            }
            break;
        }
        case TfliteOp::custom: {
            if (op.customCode != "Convolution2DTransposeBias") {
                if (error) *error = "custom operator " + op.customCode;
                return {};
            }
            int32_t raw[3];
            // Copied rather than cast, so the alignment of the option bytes does not matter. The
            // second value is the horizontal stride and the third the vertical one; the first is
            // not used.
            std::memcpy(raw, op.customOptions.data(), 12);
            const int sw = raw[1], sh = raw[2];
            const auto& w = v[size_t(op.inputs[1])];
            const auto& b = v[size_t(op.inputs[2])];
            const Shape4 ws = shape4(T(op.inputs[1]));
            // Half of what the full transposed output exceeds the wanted size by is cut from the
            // front: 8 rows at stride 2 with kernel 4 give 18, so for 16 rows the offset is 1.
            const int pt = ((is.h - 1) * sh + ws.h - os.h) / 2, pl = ((is.w - 1) * sw + ws.w - os.w) / 2;
            // The bias goes in first, once per output value. Added in the loop below, it would
            // count once for every input pixel reaching that output.
            for (int oy = 0; oy < os.h; ++oy)
                for (int ox = 0; ox < os.w; ++ox)
                    for (int oc = 0; oc < os.c; ++oc) out[(size_t(oy) * os.w + ox) * os.c + oc] = b[size_t(oc)];
            for (int iy = 0; iy < is.h; ++iy)
                for (int ix = 0; ix < is.w; ++ix)
                    for (int ky = 0; ky < ws.h; ++ky)
                        for (int kx = 0; kx < ws.w; ++kx) {
                            // Works the other way round from the convolution above: each input
                            // pixel is spread over the outputs its kernel covers, and overlapping
                            // contributions add up.
                            const int oy = iy * sh + ky - pt, ox = ix * sw + kx - pl;
                            if (oy < 0 || ox < 0 || oy >= os.h || ox >= os.w) continue;
                            for (int oc = 0; oc < os.c; ++oc) {
                                double acc = 0;
                                for (int ic = 0; ic < is.c; ++ic)
                                    acc += double(at(in, is, iy, ix, ic)) * w[((size_t(oc) * ws.h + ky) * ws.w + kx) * ws.c + ic];
                                out[(size_t(oy) * os.w + ox) * os.c + oc] += float(acc);
                            }
                        }
            break;
        }
        default:
            if (error) *error = "operator code " + std::to_string(op.code);
            // Drops the values computed so far, so callers can tell failure by the empty result
            // even without an error string.
            return {};
        }
    }
    return v;
}

}  // namespace morvane::test
