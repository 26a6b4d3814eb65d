#pragma once
// TfliteModel: a reader for TensorFlow Lite model files (the "TFL3"
// flatbuffer), enough of it to rebuild a small convolutional network
// elsewhere.
//
// The file is parsed by hand: every offset, length and index is checked
// against the file's bounds and the tables it points into, so a truncated or
// altered file gives an error text, never a read outside the bytes.
// Only the first subgraph is read. Operator options are decoded for the
// operators listed in `TfliteOp`; other operators keep their code and inputs
// and carry default options.
//
// Tensors are in TensorFlow Lite's layout (NHWC activations, OHWI
// convolution weights, 1HWC depthwise weights). Pure data; no state.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace morvane::vision::tflite {

// Builtin operator codes of the schema (the subset rebuilt here).
enum class TfliteOp : int32_t {
    add = 0,
    averagePool2d = 1,
    concatenation = 2,
    conv2d = 3,
    depthwiseConv2d = 4,
    dequantize = 6,
    logistic = 14,
    maxPool2d = 17,
    mul = 18,
    relu = 19,
    relu6 = 21,
    reshape = 22,
    resizeBilinear = 23,
    custom = 32,
    mean = 40,
    hardSwish = 117,
};

enum class TensorType : int8_t { float32 = 0, float16 = 1, int32 = 2, uint8 = 3, int64 = 4 };
enum class Padding : int8_t { same = 0, valid = 1 };
enum class Activation : int8_t { none = 0, relu = 1, reluN1To1 = 2, relu6 = 3, tanh = 4 };

struct Tensor {
    std::vector<int32_t> shape;
    TensorType type = TensorType::float32;
    uint32_t buffer = 0;  // 0 = no data (an activation)
    std::string name;
};

// The options of one operator, whichever of them its kind has.
struct OpOptions {
    Padding padding = Padding::same;
    int strideW = 1, strideH = 1;
    int dilationW = 1, dilationH = 1;
    int filterW = 0, filterH = 0;  // pools
    int depthMultiplier = 1;
    Activation activation = Activation::none;
    bool alignCorners = false, halfPixelCenters = false;  // RESIZE_BILINEAR
    bool keepDims = false;                                // MEAN
};

struct Operator {
    int32_t code = 0;        // TfliteOp value (or another builtin code)
    std::string customCode;  // for code == custom
    std::vector<int32_t> inputs, outputs;  // tensor indices; -1 = omitted input
    OpOptions options;
    std::vector<uint8_t> customOptions;
};

struct Model {
    std::vector<Tensor> tensors;
    std::vector<Operator> operators;
    std::vector<int32_t> inputs, outputs;
    std::vector<std::vector<uint8_t>> buffers;  // buffers[t.buffer] = raw bytes

    // The raw bytes of a tensor's constant data; empty for activations.
    const std::vector<uint8_t>& data(int tensor) const;
    // Element count of a tensor's shape (0 for an empty or negative shape).
    static size_t elementCount(const Tensor& t);
};

// Parses the bytes of a .tflite file. On failure returns nothing and, when
// `error` is given, a short text saying what was wrong.
std::optional<Model> parseModel(const std::vector<uint8_t>& bytes, std::string* error = nullptr);

// The float value of an IEEE half-precision number.
float halfToFloat(uint16_t h);

// A tensor's constant data as float32 (float32 stored, or float16 widened);
// empty when the tensor holds no data of those types or its size is wrong.
std::vector<float> floatData(const Model& m, int tensor);
// A tensor's constant data as int32 (int32 or int64 stored); empty otherwise.
std::vector<int64_t> intData(const Model& m, int tensor);

}  // namespace morvane::vision::tflite
