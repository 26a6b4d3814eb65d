// FFmpeg's libraries come into the process with its first media call, not
// with the program: a program that has not touched media has none of them,
// and threads that make their first calls at the same moment all find them
// working.
#include "platform/media/Asset.h"

#include "support/MediaFixtures.h"

#include <QFile>

#include <gtest/gtest.h>

#include <thread>
#include <vector>

using namespace morvane::media;
namespace fx = morvane::test::media;

namespace {

bool mapped(const char* library) {
    QFile maps(QStringLiteral("/proc/self/maps"));
    if (!maps.open(QIODevice::ReadOnly)) return false;
    return maps.readAll().contains(library);
}

}  // namespace

TEST(FFmpegLibraries, ComeWithTheFirstMediaCallAndServeThreadsCallingAtOnce) {
    // Made by the ffmpeg program, in processes of their own.
    struct Case {
        QString path;
        double duration;
        int videoTracks, audioTracks;
    };
    const std::vector<Case> cases = {{fx::cfrH264(), 2.0, 1, 1}, {fx::vfrH264(), 2.0, 1, 0},
                                     {fx::hevcClip(), 1.0, 1, 0}, {fx::rotatedClip(), 1.0, 1, 0},
                                     {fx::toneWav(), 2.0, 0, 1},  {fx::toneM4a(), 2.0, 0, 1}};
    for (const Case& c : cases) ASSERT_FALSE(c.path.isEmpty()) << "fixture not made";

    for (const char* library : {"libavformat.so", "libavcodec.so", "libavutil.so", "libswscale.so", "libswresample.so"})
        EXPECT_FALSE(mapped(library)) << library << " is in a process that has not opened any media";

    std::vector<Result<AssetInfo>> results(cases.size(), MediaError::make(MediaError::Unknown, QStringLiteral("not run")));
    std::vector<std::thread> threads;
    for (size_t i = 0; i < cases.size(); ++i)
        threads.emplace_back([&, i] { results[i] = Asset::open(cases[i].path)->load(); });
    for (auto& t : threads) t.join();

    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].path.toStdString());
        ASSERT_TRUE(results[i].ok()) << results[i].error().description().toStdString();
        EXPECT_NEAR(results[i].value().duration.seconds(), cases[i].duration, 0.05);
        EXPECT_EQ(int(results[i].value().tracksWithMediaType(MediaType::Video).size()), cases[i].videoTracks);
        EXPECT_EQ(int(results[i].value().tracksWithMediaType(MediaType::Audio).size()), cases[i].audioTracks);
    }
    EXPECT_TRUE(mapped("libavformat.so"));
}
