// Volume settings over time and the mixed PCM: ramps measured in the output,
// tracks summed, gaps silent, speed changes keeping length exact and pitch.
#include "platform/media/AudioMix.h"

#include "support/MediaFixtures.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <cmath>
#include <mutex>

using namespace morvane::media;
namespace fx = morvane::test::media;

TEST(MediaAudioMixParameters, LaterRampsWinWhereTheyApplyAndSettingsHoldAfterwards) {
    // A clip at 1 s lasting 3 s, volume 0.8, 0.5 s fade-in, 1 s fade-out.
    AudioMixInputParameters p(1);
    p.setVolume(0.8f, MediaTime(30, 30));
    p.setVolumeRamp(0.8f, 0.8f, TimeRange(MediaTime(30, 30), MediaTime(90, 30)));
    p.setVolumeRamp(0.f, 0.8f, TimeRange(MediaTime(30, 30), MediaTime(15, 30)));
    p.setVolumeRamp(0.8f, 0.f, TimeRange(MediaTime(90, 30), MediaTime(30, 30)));
    struct Case {
        double t;
        float volume;
    };
    const Case cases[] = {
        {0.5, 1.0f},   // before any setting
        {1.0, 0.0f},   {1.25, 0.4f}, {1.5, 0.8f}, {2.0, 0.8f}, {2.999, 0.8f},
        {3.5, 0.4f},   {4.0, 0.0f},  // the fade-out's end volume holds
        {9.0, 0.0f},
    };
    for (const auto& c : cases) EXPECT_NEAR(p.volumeAtSeconds(c.t), c.volume, 1e-3) << "t=" << c.t;

    AudioMixInputParameters silenced(2);
    silenced.setVolume(0.f, MediaTime::zero());
    for (double t : {0.0, 1.0, 100.0}) EXPECT_EQ(silenced.volumeAtSeconds(t), 0.f);
}

namespace {

double windowRms(const std::vector<float>& s, int64_t from, int64_t n) {
    double acc = 0;
    for (int64_t i = from; i < from + n; ++i) acc += double(s[size_t(i) * 2]) * s[size_t(i) * 2];
    return std::sqrt(acc / double(n));
}

double frequency(const std::vector<float>& s, int64_t from, int64_t n) {
    int crossings = 0;
    int64_t first = -1, last = -1;
    for (int64_t i = from + 1; i < from + n; ++i)
        if (s[size_t(i - 1) * 2] < 0 && s[size_t(i) * 2] >= 0) {
            if (first < 0) first = i;
            last = i;
            ++crossings;
        }
    return crossings < 2 ? 0 : double(crossings - 1) * 48000 / double(last - first);
}

std::vector<float> mixAll(std::shared_ptr<const Composition> comp, AudioMixPtr mix, int64_t* liveOut = nullptr) {
    AudioMixer mixer(comp, mix);
    std::vector<float> out(size_t(mixer.durationFrames()) * 2);
    int64_t live = 0;
    for (int64_t pos = 0; pos < mixer.durationFrames(); pos += 1000) {
        const int64_t n = std::min<int64_t>(1000, mixer.durationFrames() - pos);
        live += mixer.read(out.data() + pos * 2, n);
    }
    if (liveOut) *liveOut = live;
    return out;
}

}  // namespace

TEST(MediaAudioMixer, AppliesRampsSumsTracksAndKeepsGapsSilent) {
    auto tone = Asset::open(fx::toneWav());  // 440 Hz, peak 1/16, 2 s
    auto comp = std::make_shared<Composition>();
    CompositionTrack* a = comp->addTrack(MediaType::Audio);
    CompositionTrack* b = comp->addTrack(MediaType::Audio);
    // Track a: 0-2 s with a fade-in over the first second. Track b: the same
    // tone from 3 s to 4 s at volume 0.5, after a silent gap.
    ASSERT_TRUE(a->insertTimeRange(TimeRange(MediaTime(0, 1), MediaTime(2, 1)), tone, 1, MediaTime(0, 1)).ok());
    ASSERT_TRUE(b->insertTimeRange(TimeRange(MediaTime(0, 1), MediaTime(1, 1)), tone, 1, MediaTime(3, 1)).ok());
    auto mix = std::make_shared<AudioMix>();
    AudioMixInputParameters pa(a->trackID());
    pa.setVolume(1.f, MediaTime::zero());
    pa.setVolumeRamp(0.f, 1.f, TimeRange(MediaTime(0, 1), MediaTime(1, 1)));
    AudioMixInputParameters pb(b->trackID());
    pb.setVolume(0.5f, MediaTime::zero());
    mix->inputParameters = {pa, pb};

    int64_t live = 0;
    const std::vector<float> out = mixAll(comp, mix, &live);
    ASSERT_EQ(out.size(), size_t(4 * 48000 * 2));
    EXPECT_EQ(live, 4 * 48000);
    const double full = (1.0 / 16) / std::sqrt(2.0);
    struct Case {
        double at;      // window centre, s
        double gain;    // expected loudness relative to the source
    };
    const Case cases[] = {{0.25, 0.25}, {0.5, 0.5}, {0.75, 0.75}, {1.5, 1.0}, {2.5, 0.0}, {3.5, 0.5}};
    for (const auto& c : cases) {
        // 20 ms windows: short enough for the ramp to be nearly flat.
        const int64_t from = int64_t(c.at * 48000) - 480;
        EXPECT_NEAR(windowRms(out, from, 960), c.gain * full, 0.02 * full + 1e-4) << "at " << c.at;
    }
    // Both channels carry the mono source equally.
    EXPECT_FLOAT_EQ(out[size_t(72000) * 2], out[size_t(72000) * 2 + 1]);

    // Without a mix every track plays at 1.0.
    const std::vector<float> plain = mixAll(comp, nullptr);
    EXPECT_NEAR(windowRms(plain, 12000 - 480, 960), full, 0.02 * full);
}

TEST(MediaAudioMixer, SpeedChangesKeepLengthExactAndPitch) {
    auto tone = Asset::open(fx::toneWav());
    struct Case {
        const char* name;
        double sourceSeconds, targetSeconds;
    };
    const Case cases[] = {{"speed 2", 2.0, 1.0}, {"speed 0.5", 1.0, 2.0}, {"speed 0.25", 0.5, 2.0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto comp = std::make_shared<Composition>();
        CompositionTrack* a = comp->addTrack(MediaType::Audio);
        const TimeRange src(MediaTime::zero(), MediaTime::fromSeconds(c.sourceSeconds, 600));
        ASSERT_TRUE(a->insertTimeRange(src, tone, 1, MediaTime::zero()).ok());
        a->scaleTimeRange(TimeRange(MediaTime::zero(), src.duration), MediaTime::fromSeconds(c.targetSeconds, 600));
        // Silence follows the stretched clip on a second track to show where it ends.
        CompositionTrack* tail = comp->addTrack(MediaType::Audio);
        ASSERT_TRUE(tail->insertTimeRange(TimeRange(MediaTime::zero(), MediaTime(1, 10)), tone, 1,
                                          MediaTime::fromSeconds(c.targetSeconds + 0.5, 600)).ok());
        auto mix = std::make_shared<AudioMix>();
        AudioMixInputParameters mute(tail->trackID());
        mute.setVolume(0.f, MediaTime::zero());
        mix->inputParameters.push_back(mute);
        const std::vector<float> out = mixAll(comp, mix);
        const int64_t len = int64_t(c.targetSeconds * 48000);
        ASSERT_GE(out.size(), size_t(len) * 2);
        // Pitch kept: still 440 Hz in the middle of the clip.
        EXPECT_NEAR(frequency(out, len / 4, len / 2), 440.0, 4.0);
        // Loud right up to the clip's end, silent right after it.
        EXPECT_GT(windowRms(out, len - 2400, 1200), 0.02);
        EXPECT_LT(windowRms(out, len + 240, 2400), 1e-4);
    }
}

namespace {

struct LoggedLine {
    QString category, text;
};
std::mutex g_loggedMutex;
std::vector<LoggedLine> g_logged;
void keepLine(QtMsgType, const QMessageLogContext& context, const QString& text) {
    std::lock_guard lock(g_loggedMutex);
    g_logged.push_back({QString::fromUtf8(context.category ? context.category : ""), text});
}

}  // namespace

// A sound file with a name of two hundred characters goes missing after it
// was placed: the mixer's line says so in the media engine's category,
// quoting at most 80 characters of the name (and of the error, which quotes
// the whole path).
TEST(MediaAudioMixer, ALineAboutAMissingFileQuotesAtMost80CharactersOfItsName) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString name = QString(200, QLatin1Char('n')) + QStringLiteral(".wav");
    const QString path = dir.filePath(name);
    ASSERT_TRUE(QFile::copy(fx::toneWav(), path));
    auto tone = Asset::open(path);
    ASSERT_TRUE(tone->load().ok());
    auto comp = std::make_shared<Composition>();
    CompositionTrack* a = comp->addTrack(MediaType::Audio);
    ASSERT_TRUE(a->insertTimeRange(TimeRange(MediaTime(0, 1), MediaTime(1, 1)), tone, 1, MediaTime(0, 1)).ok());
    ASSERT_TRUE(QFile::remove(path));

    g_logged.clear();
    const QtMessageHandler previous = qInstallMessageHandler(keepLine);
    AudioMixer mixer(comp, nullptr);
    std::vector<float> out(size_t(mixer.durationFrames()) * 2);
    mixer.read(out.data(), mixer.durationFrames());
    qInstallMessageHandler(previous);

    ASSERT_FALSE(mixer.takeWarnings().empty());
    std::lock_guard lock(g_loggedMutex);
    const auto line = std::find_if(g_logged.begin(), g_logged.end(),
                                   [](const LoggedLine& l) { return l.text.startsWith("media: no sound from "); });
    ASSERT_NE(line, g_logged.end());
    EXPECT_EQ(line->category.toStdString(), "morvane.media");
    EXPECT_TRUE(line->text.startsWith("media: no sound from " + name.left(80))) << line->text.toStdString();
    EXPECT_FALSE(line->text.contains(QString(81, QLatin1Char('n')))) << line->text.toStdString();
}
