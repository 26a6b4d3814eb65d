// The TensorFlow Lite reader and the OpenCV network rebuilt from it: every
// intermediate tensor of the shipped segmentation models matches a direct
// evaluation of the model in its own layout, and damaged files are refused
// without a crash.

#include "platform/vision/TfliteModel.h"
#include "platform/vision/TfliteNet.h"
#include "support/ModelFiles.h"
#include "support/TfliteReference.h"

#include <gtest/gtest.h>

#include <QFile>

#include <opencv2/imgproc.hpp>

#include <cmath>

using namespace morvane::vision::tflite;

namespace {

std::vector<uint8_t> readAll(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    const QByteArray b = f.readAll();
    return std::vector<uint8_t>(b.begin(), b.end());
}

// A picture with edges, gradients and a bright blob, as NHWC floats in
// [0, 1], and the same picture as an NCHW blob.
void testPicture(int h, int w, std::vector<float>& nhwc, cv::Mat& nchw) {
    cv::Mat im(h, w, CV_32FC3);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const float r = float(x) / w, g = float(y) / h;
            const float b = 0.5f + 0.5f * std::sin(0.2f * x + 0.13f * y);
            im.at<cv::Vec3f>(y, x) = cv::Vec3f(r, g, b);
        }
    cv::circle(im, cv::Point(w / 2, h / 2), std::min(w, h) / 4, cv::Scalar(0.9, 0.8, 0.7), cv::FILLED);
    nhwc.assign(size_t(h) * w * 3, 0);
    std::memcpy(nhwc.data(), im.ptr<float>(), nhwc.size() * sizeof(float));
    nchw = cv::dnn::blobFromImage(im);  // keeps values, HWC -> CHW
}

}  // namespace

TEST(TfliteNet, EveryTensorMatchesADirectEvaluationOfTheModel) {
    for (const char* file : {"selfie_segmentation.tflite", "selfie_segmentation_landscape.tflite"}) {
        SCOPED_TRACE(file);
        MORVANE_REQUIRE_MODEL(path, file);
        std::string err;
        const auto model = parseModel(readAll(path), &err);
        ASSERT_TRUE(model) << err;
        auto built = buildNet(*model, &err);
        ASSERT_TRUE(built) << err;
        const cv::Size in = built->inputSize;

        std::vector<float> nhwc;
        cv::Mat blob;
        testPicture(in.height, in.width, nhwc, blob);
        const auto expected = morvane::test::evaluateTflite(*model, nhwc, &err);
        ASSERT_FALSE(expected.empty()) << err;

        std::vector<std::string> names;
        std::vector<int> tensors;
        for (size_t t = 0; t < built->tensorLayer.size(); ++t)
            if (!built->tensorLayer[t].empty()) {
                names.push_back(built->tensorLayer[t]);
                tensors.push_back(int(t));
            }
        // Every operator output but the dequantized constants is a layer.
        ASSERT_GT(names.size(), 100u);
        built->net.setInput(blob, "input");
        std::vector<cv::Mat> outs;
        built->net.forward(outs, names);
        ASSERT_EQ(outs.size(), names.size());

        for (size_t k = 0; k < names.size(); ++k) {
            const Tensor& t = model->tensors[size_t(tensors[k])];
            const std::vector<float>& want = expected[size_t(tensors[k])];
            const cv::Mat& got = outs[k];
            ASSERT_EQ(got.total(), want.size()) << t.name;
            const int h = t.shape[1], w = t.shape[2], c = t.shape[3];
            double worst = 0, scale = 1e-6;
            for (int ch = 0; ch < c; ++ch)
                for (int y = 0; y < h; ++y)
                    for (int x = 0; x < w; ++x) {
                        const float e = want[(size_t(y) * w + x) * c + ch];
                        const float g = got.ptr<float>()[(size_t(ch) * h + y) * w + x];
                        worst = std::max(worst, double(std::abs(e - g)));
                        scale = std::max(scale, double(std::abs(e)));
                    }
            EXPECT_LT(worst, 1e-3 * scale + 1e-5) << names[k] << " (" << t.name << ") differs by " << worst
                                                  << " at scale " << scale;
        }
        // The model's output is a probability map at the input size.
        const cv::Mat& last = outs[size_t(std::find(names.begin(), names.end(), built->outputLayer) - names.begin())];
        double lo, hi;
        cv::minMaxLoc(last.reshape(1, 1), &lo, &hi);
        EXPECT_GE(lo, 0.0);
        EXPECT_LE(hi, 1.0);
    }
}

TEST(TfliteModel, DamagedFilesAreRefusedWithAReason) {
    MORVANE_REQUIRE_MODEL(path, "selfie_segmentation.tflite");
    const std::vector<uint8_t> good = readAll(path);
    ASSERT_TRUE(parseModel(good));
    // Cut anywhere: the buffers, tables or vectors then point past the end.
    for (size_t len : {size_t(0), size_t(7), size_t(8), size_t(64), good.size() / 3, good.size() / 2, good.size() - 16,
                       good.size() - 1}) {
        std::vector<uint8_t> cut(good.begin(), good.begin() + long(len));
        std::string err;
        EXPECT_FALSE(parseModel(cut, &err)) << "length " << len;
        EXPECT_FALSE(err.empty()) << "length " << len;
    }
    // Another file mark.
    std::vector<uint8_t> marked = good;
    marked[4] = 'X';
    EXPECT_FALSE(parseModel(marked));
    // Bytes flipped all over the file: whatever is read stays inside it, and
    // a model that still parses either builds or says why it does not.
    cv::RNG rng(11);
    for (int round = 0; round < 200; ++round) {
        std::vector<uint8_t> bad = good;
        for (int k = 0; k < 4; ++k) bad[size_t(rng.uniform(0, int(bad.size())))] ^= uint8_t(1 + rng.uniform(0, 255));
        std::string err;
        const auto m = parseModel(bad, &err);
        if (!m) {
            EXPECT_FALSE(err.empty());
            continue;
        }
        const auto net = buildNet(*m, &err);
        if (!net) EXPECT_FALSE(err.empty());
    }
}

TEST(TfliteModel, HalfPrecisionValuesWiden) {
    const struct {
        uint16_t half;
        float value;
    } cases[] = {{0x3c00, 1.f}, {0xc000, -2.f}, {0x7bff, 65504.f}, {0x0001, std::ldexp(1.f, -24)},
                 {0x0400, std::ldexp(1.f, -14)}, {0x3555, 0.333251953125f}, {0x8000, -0.f}, {0x7c00, INFINITY}};
    for (const auto& c : cases) EXPECT_EQ(halfToFloat(c.half), c.value) << std::hex << c.half;
    EXPECT_TRUE(std::isnan(halfToFloat(0x7e00)));
}
