// Damaged and hostile media through every public path: import, the library's
// thumbnail and waveform, frame grabs (the engine's image generator and the
// inspect_timeline tool), playback through the preview engine, and export.
//
// Each file is made at test time from a small ffmpeg-made movie, sound or
// picture by byte edits (truncation, a zeroed or missing index, bit flips and
// garbage in the coded stream, lying headers and extensions). Whatever the
// file holds, every path ends within a bounded time with a clear error or a
// usable (possibly partial) result, the process lives, the timeline stays one
// the editor could have made, and the user's file and its folder are left
// exactly as they were.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <functional>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <thread>

#include "compositing/MediaLibrary.h"
#include "compositing/library/MediaFiles.h"
#include "editor/EditorViewModel.h"
#include "export/ExportService.h"
#include "platform/media/AudioOutput.h"
#include "platform/media/ImageGenerator.h"
#include "preview/PlaybackEngine.h"
#include "support/Fixtures.h"
#include "support/LibraryFixtures.h"
#include "support/RawHttp.h"
#include "support/TimelineInvariants.h"
#include "support/ToolFixture.h"

namespace morvane {
namespace {

using Json = nlohmann::json;
namespace fx = test::library;

// ---- Making the files -------------------------------------------------------------

QByteArray readAll(const QString& path) {
    // A file that can't be opened gives the same empty array as an empty one. The table's
    // generators pass that emptiness on, and the test then stops with "could not make the file"
    // instead of testing nothing.
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// An empty path reports failure, and a short write counts as one, because a file cut by a full
// disk would be a different kind of damage from the one the row describes. The local QFile closes
// on return, so the bytes are flushed before another reader opens the path.
QString writeFile(const QString& dir, const QString& name, const QByteArray& bytes) {
    const QString path = QDir(dir).filePath(name);
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size()) return {};
    return path;
}

// The generator's output sequence is fixed by the C++ standard, so a seed gives the same garbage
// on each run and platform, and a failing row can be repeated. Each byte takes the low 8 bits of
// one 64-bit draw.
QByteArray seededBytes(uint64_t seed, qsizetype count) {
    std::mt19937_64 rng(seed);
    QByteArray out(count, Qt::Uninitialized);
    for (char& c : out) c = char(rng() & 0xff);
    return out;
}

// Where the box `type` (e.g. "moov", "mdat") starts in an ISO media file: the
// offset of its size field, or -1. Walks the top-level boxes only.
qsizetype topLevelBox(const QByteArray& file, const char* type) {
    qsizetype at = 0;
    // A box header needs 8 bytes, a 4-byte size and a 4-byte type, so the walk stops as soon as
    // fewer remain.
    while (at + 8 <= file.size()) {
        // The size is big-endian. The uchar casts matter: where char is signed, a byte such as
        // 0x80 would otherwise widen to a negative value and fill the upper bits of the sum.
        quint64 size = (quint64(uchar(file[at])) << 24) | (quint64(uchar(file[at + 1])) << 16) |
                       (quint64(uchar(file[at + 2])) << 8) | quint64(uchar(file[at + 3]));
        if (file.mid(at + 4, 4) == type) return at;
        // A size of 1 means the real size is the 64-bit number stored right after the type, at
        // offsets 8 to 15 of the box.
        if (size == 1 && at + 16 <= file.size()) {
            size = 0;
            for (int i = 0; i < 8; ++i) size = (size << 8) | uchar(file[at + 8 + i]);
        }
        // A size below 8 can't cover its own header. It includes 0, which marks a box running to
        // the file's end; stepping by it would keep the walk on the same spot for ever. The type
        // was compared first, so a last box of that form is still found.
        if (size < 8) return -1;
        at += qsizetype(size);
    }
    return -1;
}

// Expects an offset returned by topLevelBox, which ensures the header bytes exist, and a box that
// uses the 32-bit size form.
qsizetype boxSize(const QByteArray& file, qsizetype at) {
    return qsizetype((quint32(uchar(file[at])) << 24) | (quint32(uchar(file[at + 1])) << 16) |
                     (quint32(uchar(file[at + 2])) << 8) | quint32(uchar(file[at + 3])));
}

// Flips `count` seeded bits in [from, to).
QByteArray withFlippedBits(QByteArray bytes, qsizetype from, qsizetype to, int count, uint64_t seed) {
    std::mt19937_64 rng(seed);
    // An empty range leaves the bytes as they were, and checking it here also keeps the modulo
    // below from dividing by zero. Positions may repeat, and a bit drawn twice flips back, so
    // `count` is an upper limit on the changed bits.
    for (int i = 0; i < count && to > from; ++i) {
        const qsizetype at = from + qsizetype(rng() % uint64_t(to - from));
        bytes[at] = char(bytes[at] ^ char(1 << (rng() % 8)));
    }
    return bytes;
}

// The coded samples of a movie whose index comes first: the mdat payload.
std::pair<qsizetype, qsizetype> mdatPayload(const QByteArray& file) {
    // Callers take the empty range {0, 0} as "no samples found" and turn it into a failed row.
    const qsizetype at = topLevelBox(file, "mdat");
    if (at < 0) return {0, 0};
    // The 8 skipped bytes are the box's size and type, which must stay intact for the movie to be
    // readable at all. An mdat at 5000 with size 1000 gives [5008, 6000); the minimum keeps the
    // end inside a file that is shorter than its box claims.
    return {at + 8, std::min(file.size(), at + boxSize(file, at))};
}

// The checksum PNG puts after each chunk: the register starts as all ones, takes the bits lowest
// first and is inverted at the end.
quint32 crc32(const QByteArray& bytes) {
    quint32 crc = 0xffffffffu;
    for (const char ch : bytes) {
        crc ^= uchar(ch);
        // Subtracting the low bit from 0 gives a mask of all ones or all zeros, so the polynomial
        // is mixed in only when the bit shifted out was 1.
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// PNG numbers are stored high byte first: 100000 is 0x000186a0 and becomes 00 01 86 a0. The four
// bytes from `at` must already exist, since nothing here grows the array.
void putBigEndian(QByteArray& bytes, qsizetype at, quint32 v) {
    for (int i = 0; i < 4; ++i) bytes[at + i] = char((v >> (24 - 8 * i)) & 0xff);
}
void putLittleEndian16(QByteArray& bytes, qsizetype at, quint16 v) {
    bytes[at] = char(v & 0xff);
    bytes[at + 1] = char(v >> 8);
}
// WAV headers store numbers low byte first, so 0xffffff00 becomes 00 ff ff ff.
void putLittleEndian32(QByteArray& bytes, qsizetype at, quint32 v) {
    for (int i = 0; i < 4; ++i) bytes[at + i] = char((v >> (8 * i)) & 0xff);
}

// The base files, made once per build tree.
QString movieIndexLast() {
    // Without the faststart flag ffmpeg writes the index after the samples, so cutting this file
    // in half loses the index completely. That is the opposite of what the same cut does to
    // movieIndexFirst.
    return fx::ffmpegFixture("bad-base-index-last.mp4",
                             {"-f", "lavfi", "-i", "testsrc=size=320x180:rate=30:duration=2", "-f", "lavfi", "-i",
                              "sine=frequency=440:sample_rate=48000:duration=2", "-c:v", "libx264", "-preset",
                              "ultrafast", "-g", "15", "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest"});
}
QString movieIndexFirst(const char* codec, const char* name) {
    // faststart moves the index ahead of the samples, so edits to the tail or to the mdat payload
    // leave it readable. The result is kept under `name`, so each codec needs a name of its own; a
    // shared one would hand HEVC rows the H.264 file.
    return fx::ffmpegFixture(name, {"-f", "lavfi", "-i", "testsrc=size=320x180:rate=30:duration=2", "-f", "lavfi", "-i",
                                    "sine=frequency=440:sample_rate=48000:duration=2", "-c:v", codec, "-preset",
                                    "ultrafast", "-g", "15", "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest",
                                    "-movflags", "+faststart"});
}
QString movieNoSound() {
    return fx::ffmpegFixture("bad-base-silent.mp4", {"-f", "lavfi", "-i", "testsrc=size=320x180:rate=30:duration=1",
                                                     "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p"});
}
QString soundOnlyMp4() {
    return fx::ffmpegFixture("bad-base-sound.mp4",
                             {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=1", "-c:a", "aac"});
}
QString rawH264() {
    // A bare H.264 stream has no container timestamps, which lets matroskaAtRate give the same
    // pictures whatever rate it likes.
    return fx::ffmpegFixture("bad-base.h264", {"-f", "lavfi", "-i", "testsrc=size=320x180:rate=30:duration=1", "-c:v",
                                               "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-f", "h264"});
}
// The raw stream in Matroska, declared at `rate` frames per second.
QString matroskaAtRate(const char* rate, const char* name) {
    const QString raw = rawH264();
    if (raw.isEmpty()) return {};
    // The rate stands before -i, so it applies to the input, and the copy keeps the coded pictures
    // untouched; only their timing changes. The 30 pictures span 30 microseconds at "1000000" and
    // 30000 seconds at "1/1000".
    return fx::ffmpegFixture(name, {"-r", rate, "-i", raw, "-c", "copy"});
}
QString singleFrameMatroska() {
    // This source has no duration and would run without end, so the limit of one frame is what
    // makes ffmpeg stop.
    return fx::ffmpegFixture("bad-base-one-frame.mkv", {"-f", "lavfi", "-i", "testsrc=size=320x180:rate=30", "-frames:v",
                                                        "1", "-c:v", "libx264", "-pix_fmt", "yuv420p"});
}

// ---- The table ----------------------------------------------------------------------

enum class Import { refused, imported, either };
// `none` demands an empty waveform and `some` a non-empty one. With `any` the peaks are still
// checked for their range, but not for being there.
enum class Sound { none, some, any };

struct BadMedia {
    const char* label;
    const char* fileName;                                  // the name the user's file has
    // A function rather than finished bytes, because the table is read while tests are being
    // registered. ffmpeg then runs inside the test that needs the file, and a failure is reported
    // there.
    std::function<QByteArray()> bytes;                     // its content (empty: making it failed)
    // With `either` no expectation is placed on the import's answer, and the test goes on along
    // whichever branch the answer leads to.
    Import import;
    std::optional<MediaAsset::Kind> kind;                  // when imported
    Sound sound = Sound::any;                              // the waveform, when imported
};

// googletest finds this by argument-dependent lookup. Without it, a failing parameter would be
// printed as the raw bytes of the struct.
void PrintTo(const BadMedia& row, std::ostream* os) { *os << row.label; }

QString kindName(MediaAsset::Kind k) {
    return k == MediaAsset::Kind::video ? QStringLiteral("video") : k == MediaAsset::Kind::audio ? QStringLiteral("audio") : QStringLiteral("image");
}

// The kept length is rounded down: 0.6 of a 1001-byte file leaves 600 bytes. A missing source
// gives an empty array, which the test reports as a file it could not make.
QByteArray cutAt(const QString& path, double share) {
    const QByteArray all = readAll(path);
    return all.left(qsizetype(double(all.size()) * share));
}

// Labels become test names once their punctuation is replaced, so two labels must differ in more
// than punctuation, or googletest sees a duplicate name.
const std::vector<BadMedia>& table() {
    static const std::vector<BadMedia> rows = {
        {"empty file named as a movie", "empty.mp4", [] { return QByteArray(""); }, Import::refused, {}},
        {"random bytes named as a movie", "noise.mp4", [] { return seededBytes(11, 64 * 1024); }, Import::refused, {}},
        {"random bytes named as a recording", "noise.mov", [] { return seededBytes(12, 9000); }, Import::refused, {}},
        // Probes as a movie, but not one of its pictures decodes: it used to
        // come in as a 3 s video that nothing could draw.
        {"random bytes read as raw H.263", "noise.mp4", test::undecodableMovieBytes, Import::refused, {}},
        {"text named as a picture", "note.png", [] { return QByteArray("this is not a picture\n"); }, Import::refused, {}},
        {"picture declaring 100000 x 100000", "huge.png",
         [] {
             QByteArray png = readAll(fx::pngImage());
             // 33 bytes are the 8-byte signature plus the whole IHDR chunk: 4 of length, 4 of
             // type, 13 of data and 4 of CRC. The fixed offsets below all lie inside them.
             if (png.size() < 33) return QByteArray();
             putBigEndian(png, 16, 100000);  // IHDR width and height, then its CRC again
             putBigEndian(png, 20, 100000);
             // The CRC covers the type and the data, 4 + 13 = 17 bytes from offset 12. It has to
             // match again, or a decoder could turn the file down for its checksum and never get
             // to the huge size.
             putBigEndian(png, 29, crc32(png.mid(12, 17)));
             return png;
         },
         Import::refused, {}},
        {"picture cut in its pixel data", "cut.png", [] { return cutAt(fx::pngImage(), 0.6); }, Import::either,
         MediaAsset::Kind::image},
        {"movie cut before its index", "cut-index-last.mp4", [] { return cutAt(movieIndexLast(), 0.5); }, Import::refused,
         {}},
        {"movie with its index first cut in half", "cut-index-first.mp4",
         [] { return cutAt(movieIndexFirst("libx264", "bad-base-index-first.mp4"), 0.5); }, Import::imported,
         MediaAsset::Kind::video},
        {"QuickTime movie cut in half", "cut.mov",
         [] { return cutAt(movieIndexFirst("libx264", "bad-base-index-first.mp4"), 0.45); }, Import::imported,
         MediaAsset::Kind::video},
        {"movie whose index is zeroed", "zeroed-index.mp4",
         [] {
             QByteArray m = readAll(movieIndexFirst("libx264", "bad-base-index-first.mp4"));
             const qsizetype at = topLevelBox(m, "moov");
             if (at < 0) return QByteArray();
             // Starts after the box header, so the size and type survive and a reader still steps
             // over the box to the samples. Only what the index says is gone.
             for (qsizetype i = at + 8; i < at + boxSize(m, at); ++i) m[i] = 0;
             return m;
         },
         Import::refused, {}},
        {"movie without its index", "no-index.mp4",
         [] {
             QByteArray m = readAll(movieIndexFirst("libx264", "bad-base-index-first.mp4"));
             const qsizetype at = topLevelBox(m, "moov");
             if (at < 0) return QByteArray();
             // Takes the header out along with the content, so unlike the zeroed row there is no
             // index box left to find.
             m.remove(at, boxSize(m, at));
             return m;
         },
         Import::refused, {}},
        {"H.264 with flipped bits in its samples", "flipped-h264.mp4",
         [] {
             const QByteArray m = readAll(movieIndexFirst("libx264", "bad-base-index-first.mp4"));
             const auto [from, to] = mdatPayload(m);
             // The flips stay within the samples, so the index still describes the movie correctly
             // and the import is expected to succeed; the damage shows up only in decoding.
             return from < to ? withFlippedBits(m, from, to, 400, 21) : QByteArray();
         },
         Import::imported, MediaAsset::Kind::video},
        {"H.264 with garbage in the middle", "garbage-h264.mp4",
         [] {
             QByteArray m = readAll(movieIndexFirst("libx264", "bad-base-index-first.mp4"));
             const auto [from, to] = mdatPayload(m);
             // The minimum leaves room for the garbage: half of 40000 is 20000, more than the
             // 16384 bytes replaced from the middle on.
             if (to - from < 40000) return QByteArray();
             // Replaces exactly as many bytes as it inserts. The file keeps its length, so the
             // sample offsets in the index still point where they did.
             m.replace(from + (to - from) / 2, 16384, seededBytes(22, 16384));
             return m;
         },
         Import::imported, MediaAsset::Kind::video},
        {"HEVC with flipped bits in its samples", "flipped-hevc.mp4",
         [] {
             const QByteArray m = readAll(movieIndexFirst("libx265", "bad-base-hevc.mp4"));
             const auto [from, to] = mdatPayload(m);
             return from < to ? withFlippedBits(m, from, to, 400, 23) : QByteArray();
         },
         Import::imported, MediaAsset::Kind::video},
        {"sound whose header claims no channels", "no-channels.wav",
         [] {
             QByteArray w = readAll(fx::toneWav(1.0));
             // 44 bytes is the plain PCM WAV header, which puts the channel count at offset 22 and
             // the sample rate at offset 24.
             if (w.size() < 44) return QByteArray();
             putLittleEndian16(w, 22, 0);
             return w;
         },
         Import::either, MediaAsset::Kind::audio},
        {"sound whose header claims a rate of 0", "no-rate.wav",
         [] {
             QByteArray w = readAll(fx::toneWav(1.0));
             if (w.size() < 44) return QByteArray();
             putLittleEndian32(w, 24, 0);
             return w;
         },
         Import::either, MediaAsset::Kind::audio},
        {"sound whose data runs past the file's end", "long-data.wav",
         [] {
             QByteArray w = readAll(fx::toneWav(1.0));
             // Looks for the chunk by its name instead of assuming offset 36, as other chunks may
             // come before it. Its size field follows the 4-byte name.
             const qsizetype data = w.indexOf("data");
             if (data < 0) return QByteArray();
             // Both the outer RIFF size and the data size now claim nearly 4 GiB, while the file
             // holds one second of sound. The row expects peaks, so the reader has to stop at the
             // real end and keep what it got.
             putLittleEndian32(w, 4, 0xfffffff0u);
             putLittleEndian32(w, data + 4, 0xffffff00u);
             return w;
         },
         Import::imported, MediaAsset::Kind::audio, Sound::some},
        {"Matroska at a million frames a second", "fast.mkv", [] { return readAll(matroskaAtRate("1000000", "bad-base-fast.mkv")); },
         Import::either, MediaAsset::Kind::video},
        {"Matroska at one frame in a thousand seconds", "slow.mkv",
         [] { return readAll(matroskaAtRate("1/1000", "bad-base-slow.mkv")); }, Import::either, MediaAsset::Kind::video},
        {"Matroska of a single frame", "one-frame.mkv", [] { return readAll(singleFrameMatroska()); }, Import::either,
         MediaAsset::Kind::video},
        // The extension names the kind; the content only has to decode.
        {"sound named as a movie", "tone.mp4", [] { return readAll(fx::toneWav(1.0)); }, Import::imported,
         MediaAsset::Kind::video, Sound::some},
        {"movie named as a picture", "movie.png", [] { return readAll(movieNoSound()); }, Import::either,
         MediaAsset::Kind::image},
        {"movie named as a sound", "movie.wav", [] { return readAll(movieNoSound()); }, Import::imported,
         MediaAsset::Kind::audio, Sound::none},
        {"movie without sound", "silent.mp4", [] { return readAll(movieNoSound()); }, Import::imported,
         MediaAsset::Kind::video, Sound::none},
        {"sound-only movie file", "sound.mp4", [] { return readAll(soundOnlyMp4()); }, Import::imported,
         MediaAsset::Kind::video, Sound::some},
    };
    return rows;
}

// ---- Running a path with a bound --------------------------------------------------

// Runs `fn` on its own thread and waits up to `ms`; none when it did not end
// in time (the thread is left to finish on its own, the test fails).
template <typename T>
std::optional<T> bounded(const char* what, int ms, std::function<T()> fn) {
    struct State {
        std::mutex m;
        std::condition_variable cv;
        std::optional<T> value;
    };
    // Shared between the waiter and the detached thread, so a result that arrives after the
    // timeout is still written to live memory.
    auto state = std::make_shared<State>();
    std::thread([state, fn = std::move(fn)] {
        T v = fn();
        std::lock_guard lock(state->m);
        state->value = std::move(v);
        state->cv.notify_all();
    }).detach();
    std::unique_lock lock(state->m);
    // The predicate covers a result stored before the wait began, when the notification has
    // already passed, as well as wake-ups without cause.
    if (!state->cv.wait_for(lock, std::chrono::milliseconds(ms), [&] { return state->value.has_value(); })) {
        // This records the failure without ending the test. Callers get an empty optional and skip
        // the checks that need a value, but the later paths still run.
        ADD_FAILURE() << what << " did not end within " << ms << " ms";
        return std::nullopt;
    }
    return state->value;
}

QStringList folderListing(const QString& dir) {
    // Hidden entries are included so that a dot file left beside the user's media shows up.
    // Sorting by name lets the listings taken before and after be compared directly.
    return QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

// Library log lines, for the end of each thumbnail attempt.
// Decoders log from worker threads, so the list is guarded.
std::mutex g_linesMutex;
// Points at the running test's `lines` and is null between tests, when captured messages are
// dropped. Read and append only under g_linesMutex.
QStringList* g_lines = nullptr;
QtMessageHandler g_previous = nullptr;
void captureMessage(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    {
        // The lock covers just the append and is released before the message is passed on, so the
        // previous handler never runs with it held.
        std::lock_guard lock(g_linesMutex);
        if (g_lines) g_lines->append(text);
    }
    if (g_previous) g_previous(type, context, text);
}

class BadMediaPaths : public test::ToolFixture, public ::testing::WithParamInterface<BadMedia> {
protected:
    BadMediaPaths() : ToolFixture(HeadlessToolHost::LibraryMode::real) {}
    void SetUp() override {
        g_lines = &lines;
        g_previous = qInstallMessageHandler(captureMessage);
    }
    void TearDown() override {
        // The old handler goes back first, so no new message comes here. A worker already inside
        // captureMessage either finishes its append before the lock is taken or finds a null
        // pointer, and so can't write to a list that dies with the fixture.
        qInstallMessageHandler(g_previous);
        std::lock_guard lock(g_linesMutex);
        g_lines = nullptr;
    }
    MediaLibrary& library() { return *host.mediaLibrary(); }
    QStringList lines;
};

TEST_P(BadMediaPaths, EveryPathEndsWithAnErrorOrAUsableResult) {
    const BadMedia& row = GetParam();
    const QByteArray content = row.bytes();
    QStringList outcome;  // what each path gave, printed for the record
    // Empty content is the point of one row, recognised by its file name. For any other row it
    // means that a base file or an edit failed.
    ASSERT_TRUE(!content.isEmpty() || QString(row.fileName) == "empty.mp4") << "could not make the file";
    // The user's file gets a folder apart from the export's, so whatever appears in it later was
    // left there by one of the paths under test.
    const QString userDir = test::scratchDir(QStringLiteral("bad-media-user"));
    const QString path = writeFile(userDir, QString::fromUtf8(row.fileName), content);
    ASSERT_FALSE(path.isEmpty());
    const QByteArray before = QCryptographicHash::hash(content, QCryptographicHash::Sha256);
    const QStringList listingBefore = folderListing(userDir);

    // Import.
    std::optional<MediaLibrary::ImportResult> imported;
    // The answer arrives through the event loop, which is why the test waits by processing events
    // and not by blocking.
    library().importFile(path, 30, nullptr, [&](const MediaLibrary::ImportResult& r) { imported = r; });
    ASSERT_TRUE(fx::waitUntil([&] { return imported.has_value(); }, 30000)) << "import never answered";
    if (row.import == Import::refused) EXPECT_FALSE(imported->ok()) << "imported as kind " << int(imported->asset->kind);
    if (row.import == Import::imported) EXPECT_TRUE(imported->ok()) << imported->error.toStdString();
    outcome << (imported->ok() ? QStringLiteral("imported as %1").arg(kindName(imported->asset->kind))
                               : QStringLiteral("refused: \u201C%1\u201D").arg(imported->error));

    // A refused file has no further paths to try, so the test goes on to the closing check that
    // the user's file and folder are untouched, which holds for both branches.
    if (!imported->ok()) {
        EXPECT_FALSE(imported->error.trimmed().isEmpty()) << "a refusal says why";
        EXPECT_TRUE(library().assets().empty()) << "a refused file leaves no item behind";
    } else {
        const MediaAsset a = *imported->asset;
        if (row.kind) EXPECT_EQ(int(a.kind), int(*row.kind));
        // The bounds matter most for the rows with extreme frame rates: however short or long the
        // file claims to be, the clip must have at least one frame and stay within the editor's
        // limit.
        EXPECT_GE(a.durationFrames, 1);
        EXPECT_LE(a.durationFrames, test::kFrameClamp);
        EXPECT_GE(a.naturalWidth, 1);
        EXPECT_GE(a.naturalHeight, 1);

        // Thumbnail: a picture's is the decoded picture itself, stored at
        // import; a movie's attempt ends (its log line) with a frame of bounded
        // size or none.
        if (a.kind == MediaAsset::Kind::image) {
            const auto thumb = library().thumbnail(a.id);
            EXPECT_TRUE(thumb && !thumb->isNull());
            outcome << (thumb ? QStringLiteral("thumbnail: the picture") : QStringLiteral("thumbnail: none"));
        } else {
            // The attempt's end is recognised by the start of a log line, including the item's
            // name. If the library changes that wording, this wait runs into its 30 seconds and
            // fails although nothing else broke.
            const QString attempt = QStringLiteral("Korrin: import metadata for ") + a.name;
            EXPECT_TRUE(fx::waitUntil([&] {
                std::lock_guard lock(g_linesMutex);
                return std::any_of(lines.begin(), lines.end(), [&](const QString& l) { return l.startsWith(attempt); });
            }, 30000)) << "the thumbnail attempt never ended";
            const auto thumb = library().thumbnail(a.id);
            if (thumb) {
                EXPECT_FALSE(thumb->isNull());
                EXPECT_LE(thumb->width(), 320);
                EXPECT_LE(thumb->height(), 180);
            }
            outcome << (thumb ? QStringLiteral("thumbnail: %1x%2").arg(thumb->width()).arg(thumb->height())
                              : QStringLiteral("thumbnail: none"));
        }

        // Waveform: what the library computes, as peaks in [0, 1].
        if (a.kind != MediaAsset::Kind::image) {
            // The path is captured by value because the worker thread may still be running after
            // the wait has given up.
            const auto peaks = bounded<std::vector<float>>("the waveform", 30000, [path] { return library::computeWaveform(path, 200); });
            if (peaks) {
                for (float p : *peaks) EXPECT_TRUE(std::isfinite(p) && p >= 0 && p <= 1) << p;
                if (row.sound == Sound::none) EXPECT_TRUE(peaks->empty());
                if (row.sound == Sound::some) EXPECT_FALSE(peaks->empty());
                // The library fills its own waveform later, so it is waited for only when the
                // direct computation found peaks. An empty result would look the same as one that
                // hasn't arrived.
                if (!peaks->empty())
                    EXPECT_TRUE(fx::waitUntil([&] { return !library().waveform(a.id).empty(); }, 30000));
                outcome << QStringLiteral("waveform: %1 peaks").arg(peaks->size());
            }
        }

        // Frame grabs from the engine: exact frames at the start, the middle,
        // past the end; each is a picture or an error that says what failed.
        if (const media::AssetPtr av = library().avAsset(a.id); av && a.kind == MediaAsset::Kind::video) {
            // Holds the description for the printed record, while the function's return value is
            // the verdict: an empty string passes and any text names the problem.
            QString lastGrab;
            // Assets were imported at 30 frames a second, so dividing the frames by 60 gives half
            // the length in seconds: 60 frames last 2 s and are grabbed at 1 s.
            for (const double seconds : {0.0, double(a.durationFrames) / 60.0, 1e6}) {
                const auto grab = bounded<QString>("a frame grab", 30000, [av, seconds, &lastGrab]() -> QString {
                    media::ImageGenerator gen(av);
                    gen.appliesPreferredTrackTransform = true;
                    gen.maximumSize = QSize(320, 180);
                    // Zero tolerance on both sides asks for the exact time. With slack, a
                    // generator could answer with a nearby picture that decodes and never touch
                    // the damaged one.
                    gen.requestedTimeToleranceBefore = media::MediaTime::zero();
                    gen.requestedTimeToleranceAfter = media::MediaTime::zero();
                    const auto r = gen.copyImage(media::MediaTime::fromSeconds(seconds, 600));
                    if (!r) {
                        lastGrab = QStringLiteral("error \u201C%1\u201D").arg(r.error().description());
                        return r.error().description().trimmed().isEmpty() ? QStringLiteral("error without text") : QString();
                    }
                    lastGrab = QStringLiteral("%1x%2 picture").arg(r->image.width()).arg(r->image.height());
                    if (r->image.isNull() || r->image.width() > 320 || r->image.height() > 180)
                        return QStringLiteral("unusable picture");
                    return QString();
                });
                // A missing value needs no check here, since bounded has already reported the
                // timeout.
                if (grab) EXPECT_EQ(grab->toStdString(), "") << "at " << seconds << " s";
                if (grab) outcome << QStringLiteral("grab at %1 s: %2").arg(seconds).arg(lastGrab);
            }
        }

        // On the timeline (at most 20 frames of it), through the tools.
        const Json added = call("add_clips", {{"media_ids", {id(a.id)}}, {"start_frame", 0}});
        EXPECT_EQ(added.value("ok", false), true) << added.dump();
        // Every lane that got a clip has its first one cut to 20 frames or fewer. Otherwise a file
        // claiming 30000 seconds would make playback and export run past their time limits.
        for (size_t lane = 0; lane < tl().tracks.size(); ++lane)
            if (!tl().tracks[lane].clips.empty())
                ed().editClipAt(int(lane), 0, [](Clip& c) { c.durationFrames = std::min<int64_t>(c.durationFrames, 20); });
        for (const auto& f : test::timelineInvariantFaults(ed())) ADD_FAILURE() << f;

        const auto frames = test::offMain([&] { return call("inspect_timeline", {{"frames", {0, 10, 19}}, {"width", 160}}); });
        // Pictures, or one error that says why there are none (a timeline
        // without a picture cannot be drawn).
        if (frames.contains("frames")) {
            int pictures = 0;
            for (const Json& f : frames["frames"]) {
                EXPECT_TRUE(f.contains("jpeg_base64") || !f.value("error", "").empty()) << f.dump().substr(0, 200);
                // The boolean adds 1 for a frame that came with a picture, so the record can tell
                // a partial result from a full one.
                pictures += f.contains("jpeg_base64");
            }
            outcome << QStringLiteral("inspect_timeline: %1 of %2 frames").arg(pictures).arg(frames["frames"].size());
        } else {
            EXPECT_FALSE(frames.value("error", "").empty()) << frames.dump().substr(0, 400);
            outcome << QStringLiteral("inspect_timeline: \u201C%1\u201D").arg(QString::fromStdString(frames.value("error", "")));
        }

        // Playback: the preview engine builds and plays the 20 frames to the end.
        {
            PlaybackEngine::Options o;
            o.audioOutput = std::make_unique<media::NullAudioOutput>(media::NullAudioOutput::Pace::RealTime);
            // Declared before the engine, whose log callback refers to it, so it is destroyed
            // after the engine.
            QStringList engineLog;
            o.log = [&engineLog](const QString& l) { engineLog << l; };
            PlaybackEngine engine(ed(), library(), std::move(o));
            // The answer is deliberately not checked: with nothing to compose, the counter may
            // stay at 0, and the record then says "nothing to build". Playback still has to end in
            // that case.
            fx::waitUntil([&] { return engine.rebuildCounter() >= 1; }, 20000);
            ed().setPlayheadFrame(0);
            ed().setIsPlaying(true);
            // Only the engine can end the run here, by clearing the editor's playing flag at the
            // end of the timeline.
            EXPECT_TRUE(fx::waitUntil([&] { return !ed().isPlaying(); }, 20000))
                << "playback never ended; " << engineLog.join("\n").toStdString();
            outcome << QStringLiteral("playback: %1, played to frame %2")
                           .arg(engine.rebuildCounter() >= 1 ? QStringLiteral("built") : QStringLiteral("nothing to build"))
                           .arg(ed().playheadFrame());
            // Stops playback even when the wait above timed out, before the engine is destroyed at
            // the end of this block and the export starts.
            ed().setIsPlaying(false);
        }

        // Export: a movie that plays, or a failure with its reason.
        ExportService service;
        std::optional<ExportOutcome> exported;
        const QString outDir = test::scratchDir(QStringLiteral("bad-media-export"));
        const QString out = QDir(outDir).filePath(QStringLiteral("out.mp4"));
        QObject owner;
        auto job = service.start(tl(), library(), ExportSettings{}, out, &owner, {},
                                 [&](ExportOutcome o) { exported = o; });
        ASSERT_TRUE(fx::waitUntil([&] { return exported.has_value(); }, 120000)) << "the export never ended";
        if (exported->status == ExportOutcome::Status::completed) {
            // A "completed" status alone does not pass: the written file is opened and loaded
            // again as any other movie would be.
            const auto probed = media::Asset::open(out)->load();
            EXPECT_TRUE(probed.ok()) << probed.error().description().toStdString();
        } else {
            EXPECT_FALSE(exported->error.message().trimmed().isEmpty());
            EXPECT_FALSE(QFileInfo::exists(out)) << "a failed export leaves no file";
        }
        outcome << (exported->status == ExportOutcome::Status::completed
                        ? QStringLiteral("export: completed")
                        : QStringLiteral("export: \u201C%1\u201D").arg(exported->error.message()));
    }

    // Nothing of the user's changed: the same bytes, nothing new beside them.
    EXPECT_EQ(QCryptographicHash::hash(readAll(path), QCryptographicHash::Sha256), before);
    EXPECT_EQ(folderListing(userDir), listingBefore);
    std::cout << "bad media | " << row.label << " | " << outcome.join(QStringLiteral("; ")).toStdString() << "\n";
}

INSTANTIATE_TEST_SUITE_P(Robustness, BadMediaPaths, ::testing::ValuesIn(table()), [](const auto& info) {
    std::string s = info.param.label;
    // googletest accepts only letters, digits and underscores in names, so "H.264 with flipped
    // bits in its samples" becomes "H_264_with_flipped_bits_in_its_samples".
    for (char& ch : s)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
    return s;
});

}  // namespace
}  // namespace morvane
