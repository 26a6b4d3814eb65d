#pragma once
// A direct, loop-by-loop evaluation of a TensorFlow Lite model in its own
// NHWC layout, written from the operators' definitions and nothing else. It
// is slow and plain on purpose: tests compare the rebuilt OpenCV network
// against it, tensor by tensor.

#include "platform/vision/TfliteModel.h"

#include <string>
#include <vector>

namespace morvane::test {

// Values of every tensor after running the model on `input` (NHWC float,
// the model input's shape). Constants hold their data; tensors the
// evaluation does not reach stay empty. `error` names an operator it does
// not know.
std::vector<std::vector<float>> evaluateTflite(const vision::tflite::Model& m, const std::vector<float>& input,
                                               std::string* error = nullptr);

}  // namespace morvane::test
