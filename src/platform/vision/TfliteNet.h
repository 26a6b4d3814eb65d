#pragma once
// TfliteNet: an OpenCV dnn network rebuilt from a parsed TensorFlow Lite
// model, layer by layer, without a TensorFlow Lite runtime.
//
// Supported operators: CONV_2D, DEPTHWISE_CONV_2D, ADD, MUL (same shapes, or
// a per-channel 1x1 factor), RELU, RELU6, HARD_SWISH, LOGISTIC,
// AVERAGE_POOL_2D, MEAN over the two spatial axes, RESIZE_BILINEAR,
// DEQUANTIZE of float16 constants, and the custom
// "Convolution2DTransposeBias" (a transposed convolution with bias). Fused
// activations NONE, RELU and RELU6 are honoured. Anything else makes the
// build fail with a text naming the operator.
//
// The model's NHWC activations become NCHW blobs; weights are transposed
// accordingly, and TensorFlow Lite's SAME padding (the extra row or column
// after, not before) is set explicitly per layer from the tensor shapes.
// The network takes one blob, N=1 x 3 x H x W float, named "input".
//
// Every activation tensor keeps a layer of its own name ("t<index>"), so a
// caller can read any intermediate result with forward(layerName). A Net is
// not safe to run from two threads at once; build one per thread.

#include "platform/vision/TfliteModel.h"

#include <opencv2/dnn.hpp>

#include <optional>
#include <string>
#include <vector>

namespace morvane::vision::tflite {

struct BuiltNet {
    cv::dnn::Net net;
    cv::Size inputSize;   // width x height the network takes
    int inputChannels = 0;
    std::string outputLayer;
    // tensorLayer[i] = the layer whose first output is tensor i, or empty
    // for constants and tensors the network does not produce.
    std::vector<std::string> tensorLayer;
};

std::optional<BuiltNet> buildNet(const Model& model, std::string* error = nullptr);

}  // namespace morvane::vision::tflite
