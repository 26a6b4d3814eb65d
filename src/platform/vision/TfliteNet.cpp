/*
 * Rebuilds a parsed TensorFlow Lite model as an OpenCV DNN network. `Builder` goes through the
 * operators in file order; `add` picks a handler, which checks operands and options, brings
 * constant weights into OpenCV's order and hands the layer to `produce`. Two maps carry the state
 * between operators: `sources_` tells which layer output holds a computed tensor, `constants_`
 * holds weights already turned into floats. An operator can therefore use only tensors that
 * earlier ones have produced. Shapes are read as NHWC while the layers work in NCHW, and the first
 * operator that cannot be carried over ends the build with an error.
 */
#include "platform/vision/TfliteNet.h"

#include <algorithm>
#include <cstring>
#include <map>

namespace morvane::vision::tflite {

namespace {

// The place a tensor is read from: an OpenCV layer id and one of that layer's outputs. The layers
// added here are read at output 0.
struct Source {
    int layer = -1;
    int output = 0;
};

// The padding TensorFlow Lite applies before and after along one axis.
std::pair<int, int> tflitePads(Padding p, int in, int out, int kernel, int stride, int dilation) {
    if (p == Padding::valid) return {0, 0};
    // The span the dilated kernel covers: kernel 3 with dilation 2 reaches over 5 cells.
    const int effective = (kernel - 1) * dilation + 1;
    // For in 224, out 112, kernel 3 and stride 2 this is 111 * 2 + 3 - 224 = 1, split into 0
    // before and 1 after. A stride larger than the kernel can make the sum negative, which means
    // no padding.
    const int total = std::max(0, (out - 1) * stride + effective - in);
    return {total / 2, total - total / 2};
}

class Builder {
public:
    // Holds a reference to the model, which must stay alive until `build` returns. A builder
    // serves one build, as the result is moved out of it.
    Builder(const Model& m) : m_(m) {}

    std::optional<BuiltNet> build(std::string& error) {
        if (m_.inputs.size() != 1 || m_.outputs.size() != 1) return fail(error, "the model must have one input and one output");
        const Tensor& in = m_.tensors[size_t(m_.inputs[0])];
        if (in.shape.size() != 4 || in.shape[0] != 1 || in.shape[1] < 1 || in.shape[2] < 1 || in.shape[3] < 1)
            return fail(error, "the model input is not one NHWC picture");
        out_.inputSize = cv::Size(in.shape[2], in.shape[1]);
        out_.inputChannels = in.shape[3];
        // One name per tensor, empty until `produce` fills it; constants and the graph input keep
        // an empty name.
        out_.tensorLayer.assign(m_.tensors.size(), {});
        out_.net.setInputsNames({"input"});
        // OpenCV gives the network's input layer the id 0, so the graph input counts as computed
        // before any operator is added.
        sources_[m_.inputs[0]] = Source{0, 0};

        for (size_t i = 0; i < m_.operators.size(); ++i) {
            std::string why;
            try {
                if (!add(m_.operators[i], why)) return fail(error, "operator " + std::to_string(i) + ": " + why);
            } catch (const cv::Exception& e) {
                // OpenCV reports a layer or connection it refuses by throwing. The exception ends
                // here as an ordinary failure that carries the operator's index.
                return fail(error, "operator " + std::to_string(i) + ": " + e.what());
            }
        }
        const auto it = sources_.find(m_.outputs[0]);
        if (it == sources_.end()) return fail(error, "the model output is not computed");
        out_.outputLayer = out_.tensorLayer[size_t(m_.outputs[0])];
        return std::move(out_);
    }

private:
    std::optional<BuiltNet> fail(std::string& error, const std::string& why) {
        error = why;
        return std::nullopt;
    }

    const Tensor& tensor(int i) const { return m_.tensors[size_t(i)]; }

    // NHWC shape of an activation, padded to four axes.
    bool nhwc(int i, int& h, int& w, int& c) const {
        // Accepts only shapes of exactly four axes with a batch of 1 and positive sizes. The three
        // results may have been written even when it returns false, so callers must test the
        // return value before using them.
        const auto& s = tensor(i).shape;
        if (s.size() != 4 || s[0] != 1) return false;
        h = s[1];
        w = s[2];
        c = s[3];
        return h > 0 && w > 0 && c > 0;
    }

    // True for the graph input and for outputs of operators already added, false for constants and
    // for tensors still to come. The handlers test it before they wire a layer.
    bool isActivation(int i) const { return sources_.count(i) != 0; }

    const std::vector<float>* constant(int i) {
        // The cache is searched first because dequantize stores its widened weights here under an
        // output tensor that has no data of its own in the file.
        auto it = constants_.find(i);
        if (it != constants_.end()) return &it->second;
        std::vector<float> v = floatData(m_, i);
        if (v.empty()) return nullptr;
        // The pointer stays valid while further constants are added, since inserting into a
        // `std::map` does not move its elements. `transposedConv` relies on this when it holds
        // weights and bias together.
        return &(constants_[i] = std::move(v));
    }

    int addLayer(const std::string& name, const std::string& type, cv::dnn::LayerParams& p,
                 const std::vector<int>& inputs) {
        p.name = name;
        p.type = type;
        const int id = out_.net.addLayer(name, type, p);
        for (size_t k = 0; k < inputs.size(); ++k) {
            // `inputs` are keys of `sources_`, either tensor indices or the negative keys made by
            // `padded`, and must be present already. Their order matters: entry `k` feeds input
            // `k` of the layer.
            const Source s = sources_.at(inputs[k]);
            out_.net.connect(s.layer, s.output, id, int(k));
        }
        return id;
    }

    // Adds the layer producing `outTensor`, followed by its fused activation.
    void produce(int outTensor, const std::string& type, cv::dnn::LayerParams& p, const std::vector<int>& inputs,
                 Activation act) {
        const std::string name = "t" + std::to_string(outTensor);
        if (act == Activation::none) {
            sources_[outTensor] = Source{addLayer(name, type, p, inputs), 0};
        } else {
            // The operator's own layer takes the "_pre" name and the activation takes the plain
            // one, so "t12" names the final value of tensor 12 whether or not an activation was
            // fused into it.
            const int pre = addLayer(name + "_pre", type, p, inputs);
            cv::dnn::LayerParams a;
            // Anything other than relu6 becomes a plain ReLU here, so callers must first turn away
            // other kinds with `supportedActivation`.
            std::string atype = "ReLU";
            if (act == Activation::relu6) {
                atype = "ReLU6";
                a.set("min_value", 0.f);
                a.set("max_value", 6.f);
            }
            a.name = name;
            a.type = atype;
            const int id = out_.net.addLayer(name, atype, a);
            out_.net.connect(pre, 0, id, 0);
            sources_[outTensor] = Source{id, 0};
        }
        out_.tensorLayer[size_t(outTensor)] = name;
    }

    // OpenCV's convolution takes only the same padding on both sides of an
    // axis; TensorFlow Lite's SAME padding puts the odd row or column after.
    // For those, a padding layer of its own goes first and the convolution
    // pads nothing. Returns the source key to read from.
    int padded(int x, int y, int pt, int pb, int pl, int pr) {
        if (pt == pb && pl == pr) return x;
        cv::dnn::LayerParams p;
        // A before and after pair for each axis in NCHW order, so the first four zeros leave batch
        // and channels alone.
        const int pads[] = {0, 0, 0, 0, pt, pb, pl, pr};
        p.set("paddings", cv::dnn::DictValue::arrayInt(pads, 8));
        p.set("value", 0.f);
        // Tensor indices start at 0 and -1 marks an omitted input, so keys from -2 downwards
        // collide with neither: output tensor 5 gives -7. Deriving the key from the output `y`
        // keeps two convolutions that read the same `x` apart.
        const int key = -2 - y;
        sources_[key] = Source{addLayer("t" + std::to_string(y) + "_pad", "Padding", p, {x}), 0};
        return key;
    }

    static bool supportedActivation(Activation a) {
        return a == Activation::none || a == Activation::relu || a == Activation::relu6;
    }

    bool conv(const Operator& op, bool depthwise, std::string& why) {
        if (op.inputs.size() < 2 || op.outputs.size() != 1) return (why = "wrong operand count", false);
        // The bias is optional; a missing third input is treated like an explicit -1.
        const int x = op.inputs[0], wt = op.inputs[1], b = op.inputs.size() > 2 ? op.inputs[2] : -1, y = op.outputs[0];
        int ih, iw, ic, oh, ow, oc;
        if (!isActivation(x) || !nhwc(x, ih, iw, ic) || !nhwc(y, oh, ow, oc)) return (why = "bad activation shapes", false);
        const std::vector<float>* w = constant(wt);
        const auto& ws = tensor(wt).shape;
        if (!w || ws.size() != 4) return (why = "weights are not constant 4-D", false);
        const int kh = ws[1], kw = ws[2];
        const auto& o = op.options;
        // A stride left out of the file arrives as 0 and is refused here, before it reaches the
        // padding arithmetic or OpenCV.
        if (o.strideH < 1 || o.strideW < 1 || o.dilationH < 1 || o.dilationW < 1 || !supportedActivation(o.activation))
            return (why = "unsupported options", false);

        cv::Mat weights;
        int group = 1;
        if (!depthwise) {
            // OHWI -> OIHW
            if (ws[0] != oc || ws[3] != ic) return (why = "weights do not match the channels", false);
            const int sz[] = {oc, ic, kh, kw};
            weights.create(4, sz, CV_32F);
            float* d = weights.ptr<float>();
            // Only the order changes, and `floatData` or dequantize has matched the value count to
            // the shape, so the source index stays in range. With 8 input channels and a 3x3
            // kernel, output 1, input 2, row 0, column 1 moves from (3 * 3 + 1) * 8 + 2 = 82 to
            // (10 * 3 + 0) * 3 + 1 = 91.
            for (int a = 0; a < oc; ++a)
                for (int yy = 0; yy < kh; ++yy)
                    for (int xx = 0; xx < kw; ++xx)
                        for (int c = 0; c < ic; ++c)
                            d[((size_t(a) * ic + c) * kh + yy) * kw + xx] = (*w)[((size_t(a) * kh + yy) * kw + xx) * ic + c];
        } else {
            // 1HW(C*m) -> (C*m)1HW
            if (ws[0] != 1 || ws[3] != oc || o.depthMultiplier < 1 || oc != ic * o.depthMultiplier)
                return (why = "weights do not match the channels", false);
            // One group per input channel, so each filter sees a single channel and the second
            // weight axis is 1. With a multiplier of 2, input channel 3 feeds output channels 6
            // and 7.
            group = ic;
            const int sz[] = {oc, 1, kh, kw};
            weights.create(4, sz, CV_32F);
            float* d = weights.ptr<float>();
            for (int a = 0; a < oc; ++a)
                for (int yy = 0; yy < kh; ++yy)
                    for (int xx = 0; xx < kw; ++xx) d[(size_t(a) * kh + yy) * kw + xx] = (*w)[(size_t(yy) * kw + xx) * oc + a];
        }
        // Starts at zero so that an omitted bias needs no separate path: the layer is given two
        // blobs and `bias_term` true in either case.
        cv::Mat bias(1, oc, CV_32F, cv::Scalar(0));
        if (b >= 0) {
            const std::vector<float>* bv = constant(b);
            if (!bv || int(bv->size()) != oc) return (why = "bias does not match the channels", false);
            std::memcpy(bias.ptr<float>(), bv->data(), size_t(oc) * 4);
        }
        const auto [pt, pb] = tflitePads(o.padding, ih, oh, kh, o.strideH, o.dilationH);
        const auto [pl, pr] = tflitePads(o.padding, iw, ow, kw, o.strideW, o.dilationW);
        // Returns `x` itself when both axes are padded evenly. Any other key means a padding layer
        // now stands in between, and the convolution's own pads must then be 0 or the picture
        // would be padded twice.
        const int from = padded(x, y, pt, pb, pl, pr);
        const bool own = from != x;
        cv::dnn::LayerParams p;
        p.set("kernel_h", kh);
        p.set("kernel_w", kw);
        p.set("stride_h", o.strideH);
        p.set("stride_w", o.strideW);
        p.set("dilation_h", o.dilationH);
        p.set("dilation_w", o.dilationW);
        p.set("pad_t", own ? 0 : pt);
        p.set("pad_b", own ? 0 : pb);
        p.set("pad_l", own ? 0 : pl);
        p.set("pad_r", own ? 0 : pr);
        p.set("num_output", oc);
        p.set("group", group);
        p.set("bias_term", true);
        p.blobs = {weights, bias};
        produce(y, "Convolution", p, {from}, o.activation);
        return true;
    }

    bool transposedConv(const Operator& op, std::string& why) {
        if (op.inputs.size() != 3 || op.outputs.size() != 1) return (why = "wrong operand count", false);
        const int x = op.inputs[0], wt = op.inputs[1], b = op.inputs[2], y = op.outputs[0];
        int ih, iw, ic, oh, ow, oc;
        if (!isActivation(x) || !nhwc(x, ih, iw, ic) || !nhwc(y, oh, ow, oc)) return (why = "bad activation shapes", false);
        // Options: padding (1 = same, 2 = valid), stride width, stride height.
        if (op.customOptions.size() < 12) return (why = "missing transposed convolution options", false);
        int32_t raw[3];
        // Copied out because the option bytes need not be aligned for `int32_t`. The padding kind
        // in `raw[0]` is not used, as the padding follows from the shapes below.
        std::memcpy(raw, op.customOptions.data(), 12);
        const int sw = raw[1], sh = raw[2];
        const std::vector<float>* w = constant(wt);
        const std::vector<float>* bv = constant(b);
        const auto& ws = tensor(wt).shape;
        if (!w || !bv || ws.size() != 4 || ws[0] != oc || ws[3] != ic || int(bv->size()) != oc || sw < 1 || sh < 1)
            return (why = "weights do not match the channels", false);
        const int kh = ws[1], kw = ws[2];
        // Output = (in - 1) * stride + kernel - padTotal (+ adjustment).
        const int padH = (ih - 1) * sh + kh - oh, padW = (iw - 1) * sw + kw - ow;
        // With input 16, stride 2, kernel 4 and output 32 the total is 15 * 2 + 4 - 32 = 2, which
        // gives 1 on each side.
        const int pt = padH / 2, pl = padW / 2;
        // OHWI -> IOHW
        const int sz[] = {ic, oc, kh, kw};
        cv::Mat weights(4, sz, CV_32F);
        // The input channel becomes the outermost axis here, unlike in `conv`, because OpenCV's
        // deconvolution expects its weights as input, output, height, width.
        float* d = weights.ptr<float>();
        for (int a = 0; a < oc; ++a)
            for (int yy = 0; yy < kh; ++yy)
                for (int xx = 0; xx < kw; ++xx)
                    for (int c = 0; c < ic; ++c)
                        d[((size_t(c) * oc + a) * kh + yy) * kw + xx] = (*w)[((size_t(a) * kh + yy) * kw + xx) * ic + c];
        cv::Mat bias(1, oc, CV_32F);
        std::memcpy(bias.ptr<float>(), bv->data(), size_t(oc) * 4);
        // One value serves both sides of an axis, so an odd total cannot be expressed: kernel 3 in
        // the example above would leave 1. A negative total means the output is larger than stride
        // and kernel alone produce.
        if (padH < 0 || padW < 0 || (padH & 1) || (padW & 1))
            return (why = "unsupported transposed convolution padding", false);
        cv::dnn::LayerParams p;
        p.set("kernel_h", kh);
        p.set("kernel_w", kw);
        p.set("stride_h", sh);
        p.set("stride_w", sw);
        p.set("pad_t", pt);
        p.set("pad_b", pt);
        p.set("pad_l", pl);
        p.set("pad_r", pl);
        p.set("num_output", oc);
        p.set("bias_term", true);
        p.blobs = {weights, bias};
        produce(y, "Deconvolution", p, {x}, Activation::none);
        return true;
    }

    bool binary(const Operator& op, bool multiply, std::string& why) {
        if (op.inputs.size() != 2 || op.outputs.size() != 1) return (why = "wrong operand count", false);
        int a = op.inputs[0], b = op.inputs[1];
        const int y = op.outputs[0];
        // Operands are wired as layer inputs through `sources_`, where constants do not appear.
        if (!isActivation(a) || !isActivation(b)) return (why = "constant operands are not supported", false);
        if (!supportedActivation(op.options.activation)) return (why = "unsupported activation", false);
        const auto& sa = tensor(a).shape;
        const auto& sb = tensor(b).shape;
        cv::dnn::LayerParams p;
        if (sa == sb) {
            p.set("operation", multiply ? "prod" : "sum");
            produce(y, "Eltwise", p, {a, b}, op.options.activation);
            return true;
        }
        // A per-channel factor [1,1,1,C] against [1,H,W,C].
        if (!multiply) return (why = "broadcast addition is not supported", false);
        int ah, aw, ac, bh, bw, bc;
        if (!nhwc(a, ah, aw, ac) || !nhwc(b, bh, bw, bc)) return (why = "bad operand shapes", false);
        // The factor may come first in the file, but the Scale layer takes it as its second input.
        // Swapping the sizes along with the indices lets one test below cover both orders:
        // [1,1,1,24] times [1,40,40,24] ends with the picture in `a`.
        if (ah == 1 && aw == 1) {
            std::swap(a, b);
            std::swap(ah, bh);
            std::swap(aw, bw);
            std::swap(ac, bc);
        }
        if (bh != 1 || bw != 1 || bc != ac) return (why = "unsupported broadcast", false);
        // Axis 1 is the channel axis in the network's NCHW layout, although it is the last one in
        // the model's shapes.
        p.set("axis", 1);
        p.set("bias_term", false);
        produce(y, "Scale", p, {a, b}, op.options.activation);
        return true;
    }

    bool unary(const Operator& op, const std::string& type, std::string& why) {
        if (op.inputs.empty() || op.outputs.size() != 1 || !isActivation(op.inputs[0])) return (why = "wrong operands", false);
        cv::dnn::LayerParams p;
        if (type == "ReLU6") {
            p.set("min_value", 0.f);
            p.set("max_value", 6.f);
        }
        // The operator is itself the activation, so nothing is fused after it.
        produce(op.outputs[0], type, p, {op.inputs[0]}, Activation::none);
        return true;
    }

    bool globalAverage(const Operator& op, std::string& why) {
        cv::dnn::LayerParams p;
        p.set("pool", "ave");
        p.set("global_pooling", true);
        // Checks nothing itself: `pool` and `mean` must have tested the operands first. For a mean
        // the activation is still the default none, since its options carry no activation.
        produce(op.outputs[0], "Pooling", p, {op.inputs[0]}, op.options.activation);
        return true;
    }

    bool pool(const Operator& op, std::string& why) {
        if (op.inputs.size() != 1 || op.outputs.size() != 1 || !isActivation(op.inputs[0])) return (why = "wrong operands", false);
        int ih, iw, ic, oh, ow, oc;
        if (!nhwc(op.inputs[0], ih, iw, ic) || !nhwc(op.outputs[0], oh, ow, oc)) return (why = "bad shapes", false);
        const auto& o = op.options;
        if (!supportedActivation(o.activation) || o.filterH < 1 || o.filterW < 1 || o.strideH < 1 || o.strideW < 1)
            return (why = "unsupported options", false);
        // A window as large as the picture with a single output cell, such as 7x7 over 7x7, is a
        // global average whatever its stride.
        if (oh == 1 && ow == 1 && o.filterH == ih && o.filterW == iw) return globalAverage(op, why);
        const auto [pt, pb] = tflitePads(o.padding, ih, oh, o.filterH, o.strideH, 1);
        const auto [pl, pr] = tflitePads(o.padding, iw, ow, o.filterW, o.strideW, 1);
        cv::dnn::LayerParams p;
        p.set("pool", "ave");
        p.set("kernel_h", o.filterH);
        p.set("kernel_w", o.filterW);
        p.set("stride_h", o.strideH);
        p.set("stride_w", o.strideW);
        p.set("pad_t", pt);
        p.set("pad_b", pb);
        p.set("pad_l", pl);
        p.set("pad_r", pr);
        // Divides by the number of cells inside the picture and not by the full window, as
        // TensorFlow Lite does at padded borders.
        p.set("ave_pool_padded_area", false);
        produce(op.outputs[0], "Pooling", p, {op.inputs[0]}, o.activation);
        return true;
    }

    bool mean(const Operator& op, std::string& why) {
        if (op.inputs.size() != 2 || op.outputs.size() != 1 || !isActivation(op.inputs[0])) return (why = "wrong operands", false);
        std::vector<int64_t> axes = intData(m_, op.inputs[1]);
        // Sorted so that the axes may be stored in either order. Negative axes are not converted
        // and fail the comparison.
        std::sort(axes.begin(), axes.end());
        if (axes != std::vector<int64_t>{1, 2} || !op.options.keepDims)
            return (why = "only a mean over both spatial axes keeping them is supported", false);
        return globalAverage(op, why);
    }

    bool resize(const Operator& op, std::string& why) {
        if (op.inputs.size() != 2 || op.outputs.size() != 1 || !isActivation(op.inputs[0])) return (why = "wrong operands", false);
        const std::vector<int64_t> size = intData(m_, op.inputs[1]);
        int oh, ow, oc;
        // The constant holds height, then width. It must agree with the declared output shape,
        // because later operators take their sizes from the declared shapes and not from the
        // layers.
        if (size.size() != 2 || !nhwc(op.outputs[0], oh, ow, oc) || size[0] != oh || size[1] != ow)
            return (why = "the new size is not a constant matching the output", false);
        cv::dnn::LayerParams p;
        p.set("interpolation", "bilinear");
        p.set("height", oh);
        p.set("width", ow);
        p.set("align_corners", op.options.alignCorners);
        p.set("half_pixel_centers", op.options.halfPixelCenters);
        produce(op.outputs[0], "Resize", p, {op.inputs[0]}, Activation::none);
        return true;
    }

    bool add(const Operator& op, std::string& why) {
        switch (TfliteOp(op.code)) {
        case TfliteOp::dequantize: {
            if (op.inputs.size() != 1 || op.outputs.size() != 1) return (why = "wrong operands", false);
            // No layer is added for this operator. The weights are widened now and stored under
            // the output's index, where `constant` finds them when a later convolution asks.
            std::vector<float> v = floatData(m_, op.inputs[0]);
            if (v.empty() || v.size() != Model::elementCount(tensor(op.outputs[0])))
                return (why = "dequantize of a tensor that is not float16 data", false);
            constants_[op.outputs[0]] = std::move(v);
            return true;
        }
        case TfliteOp::conv2d: return conv(op, false, why);
        case TfliteOp::depthwiseConv2d: return conv(op, true, why);
        case TfliteOp::add: return binary(op, false, why);
        case TfliteOp::mul: return binary(op, true, why);
        case TfliteOp::relu: return unary(op, "ReLU", why);
        case TfliteOp::relu6: return unary(op, "ReLU6", why);
        case TfliteOp::hardSwish: return unary(op, "HardSwish", why);
        case TfliteOp::logistic: return unary(op, "Sigmoid", why);
        case TfliteOp::averagePool2d: return pool(op, why);
        case TfliteOp::mean: return mean(op, why);
        case TfliteOp::resizeBilinear: return resize(op, why);
        case TfliteOp::custom:
            // Custom operators share one builtin code, so the name decides; others are reported by
            // that name.
            if (op.customCode == "Convolution2DTransposeBias") return transposedConv(op, why);
            why = "unsupported custom operator " + op.customCode;
            return false;
        // Kinds that the enum lists but no case handles, such as reshape, maxPool2d and
        // concatenation, end here too: a reshape gives "unsupported operator code 22".
        default:
            why = "unsupported operator code " + std::to_string(op.code);
            return false;
        }
    }

    const Model& m_;
    BuiltNet out_;
    // Keyed by tensor index, or by -2 and below for the padding layers that belong to no tensor.
    std::map<int, Source> sources_;
    std::map<int, std::vector<float>> constants_;
};

}  // namespace

std::optional<BuiltNet> buildNet(const Model& model, std::string* error) {
    std::string why;
    auto net = Builder(model).build(why);
    // `error` is written only on failure; after a success the caller's string keeps its former
    // content.
    if (!net && error) *error = why;
    return net;
}

}  // namespace morvane::vision::tflite
