// Export settings: label texts and their round trip, the preset for each
// codec and size (always of the chosen codec and known to the media engine),
// and the export errors' messages.
#include "export/ExportService.h"
#include "export/ExportSettings.h"
#include "platform/media/ExportSession.h"

#include <gtest/gtest.h>

using namespace morvane;
using F = ExportSettings::Format;
using C = ExportSettings::Codec;
using R = ExportSettings::Resolution;

// Leaving all three fields alone gives the picker's starting choice. The copy then differs in its
// resolution and nothing else, so an equality operator that skipped that field would fail here.
TEST(ExportSettings, DefaultIsMp4H264AtTimelineSize) {
    const ExportSettings s;
    EXPECT_EQ(s.format, F::mp4);
    EXPECT_EQ(s.codec, C::h264);
    EXPECT_EQ(s.resolution, R::timeline);
    ExportSettings other = s;
    other.resolution = R::hd720;
    EXPECT_FALSE(s == other);
}

// Whole lists are compared, so a label that moves, changes or goes missing fails, and a new
// enumerator needs its label added here at the right place.
TEST(ExportSettings, LabelsInPickerOrderAndExactRoundTrip) {
    const QStringList formats{"MP4", "QuickTime (MOV)"};
    const QStringList codecs{"H.264", "HEVC (H.265)"};
    // The middle dot and the multiplication sign take two bytes each in UTF-8, so these labels
    // need fromUtf8; fromLatin1 would make two characters of each sign.
    const QStringList sizes{QString::fromUtf8("Timeline size"), QString::fromUtf8("4K \u00B7 3840\u00D72160"),
                            QString::fromUtf8("1080p \u00B7 1920\u00D71080"), QString::fromUtf8("720p \u00B7 1280\u00D7720")};
    QStringList got;
    for (F f : ExportSettings::allFormats()) got << ExportSettings::text(f);
    EXPECT_EQ(got, formats);
    got.clear();
    for (C c : ExportSettings::allCodecs()) got << ExportSettings::text(c);
    EXPECT_EQ(got, codecs);
    got.clear();
    for (R r : ExportSettings::allResolutions()) got << ExportSettings::text(r);
    EXPECT_EQ(got, sizes);

    // An unrecognised text gives an empty result, which equals no enumerator, so a label the
    // parser doesn't know fails here as well as one it maps to the wrong value.
    for (F f : ExportSettings::allFormats()) EXPECT_EQ(ExportSettings::formatFromText(ExportSettings::text(f)), f);
    for (C c : ExportSettings::allCodecs()) EXPECT_EQ(ExportSettings::codecFromText(ExportSettings::text(c)), c);
    for (R r : ExportSettings::allResolutions()) EXPECT_EQ(ExportSettings::resolutionFromText(ExportSettings::text(r)), r);

    struct Bad {
        const char* label;
        const char* text;
    };
    const Bad bad[] = {{"lower case", "mp4"}, {"trailing space", "MP4 "}, {"ASCII x instead of U+00D7", "720p \u00B7 1280x720"},
                       {"empty", ""}, {"codec text as format", "H.264"}};
    // Every row goes to both parsers, since none of these texts is a valid label for either.
    // "H.264" is a real label, but of a codec, so it must not leak into the other two pickers.
    for (const Bad& b : bad) {
        SCOPED_TRACE(b.label);
        EXPECT_FALSE(ExportSettings::formatFromText(QString::fromUtf8(b.text)));
        EXPECT_FALSE(ExportSettings::resolutionFromText(QString::fromUtf8(b.text)));
    }
    // The codec parser stays out of the loop because the table holds "H.264", which it accepts.
    // Here the case of one letter is enough to be refused.
    EXPECT_FALSE(ExportSettings::codecFromText(QStringLiteral("h.264")));
}

// A row has no column for the format: both formats are held to the same two names, which is how
// the test shows that the container doesn't influence the preset. Four sizes, two formats and two
// codecs make 16 combinations.
TEST(ExportSettings, PresetFollowsCodecAndSizeNeverFormat) {
    struct Row {
        R resolution;
        const char* h264;
        const char* hevc;
    };
    const Row rows[] = {
        {R::timeline, "AVAssetExportPresetHighestQuality", "AVAssetExportPresetHEVCHighestQuality"},
        {R::uhd4k, "AVAssetExportPreset3840x2160", "AVAssetExportPresetHEVC3840x2160"},
        {R::fullHD, "AVAssetExportPreset1920x1080", "AVAssetExportPresetHEVC1920x1080"},
        // 720p in HEVC has a 720p preset of its own, not the 1080p one.
        {R::hd720, "AVAssetExportPreset1280x720", "AVAssetExportPresetHEVC1280x720"},
    };
    for (const Row& row : rows) {
        for (F f : ExportSettings::allFormats()) {
            SCOPED_TRACE(ExportSettings::text(row.resolution).toStdString() + " / " + ExportSettings::text(f).toStdString());
            const ExportSettings h{f, C::h264, row.resolution};
            const ExportSettings v{f, C::hevc, row.resolution};
            EXPECT_EQ(h.presetName(), QString::fromLatin1(row.h264));
            EXPECT_EQ(v.presetName(), QString::fromLatin1(row.hevc));
            // The engine knows every preset, and each names the chosen codec.
            const auto hp = media::ExportSession::profileForPreset(h.presetName());
            const auto vp = media::ExportSession::profileForPreset(v.presetName());
            // Stops the test before the dereferences below if the engine lacks one of the presets.
            ASSERT_TRUE(hp && vp);
            EXPECT_EQ(hp->codec, media::VideoCodec::H264);
            EXPECT_EQ(vp->codec, media::VideoCodec::HEVC);
        }
    }
    // The loop compares names and codecs but not sizes. This checks that the engine's own limit
    // for the HEVC 720p preset really is 1280 by 720.
    const auto hd720 = media::ExportSession::profileForPreset(QStringLiteral("AVAssetExportPresetHEVC1280x720"));
    ASSERT_TRUE(hd720);
    EXPECT_EQ(hd720->maxSize, QSize(1280, 720));
}

// The braces fill the first member, the format, and leave codec and resolution at their defaults,
// so these lines depend on the order in which the members are declared.
TEST(ExportSettings, ExtensionAndContainerByFormat) {
    EXPECT_EQ(ExportSettings{F::mp4}.fileExtension(), "mp4");
    EXPECT_EQ(ExportSettings{F::mov}.fileExtension(), "mov");
    EXPECT_EQ(ExportSettings{F::mp4}.containerType(), media::ContainerType::Mpeg4);
    EXPECT_EQ(ExportSettings{F::mov}.containerType(), media::ContainerType::QuickTimeMovie);
}

// The first two errors have a fixed text, while failed() hands its reason through unchanged. A
// null reason gives an empty message, with no general text put in its place.
TEST(ExportErrors, FixedMessages) {
    EXPECT_EQ(ExportError::emptyTimeline().message(), QString::fromUtf8("Timeline is empty \u2014 nothing to export."));
    EXPECT_EQ(ExportError::cannotCreateSession().message(), "Could not create an export session.");
    EXPECT_EQ(ExportError::failed(QStringLiteral("disk full")).message(), "disk full");
    EXPECT_EQ(ExportError::failed(QString()).message(), "");
}
