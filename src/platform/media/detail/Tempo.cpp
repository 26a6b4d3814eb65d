/*
 * Changes the tempo of packed float audio by running it through a libavfilter graph: source, one
 * or more atempo stages, a format filter and a sink. create() builds and configures the whole
 * graph before anyone gets the object. After that the caller alternates push() and pull(), signals
 * the end with an empty push, and pulls once more for the tail. The library's functions are
 * reached through one table of pointers, resolved on first use and shared by all instances.
 */
#include "platform/media/detail/Tempo.h"

#include "platform/SharedLibrary.h"
#include "platform/media/detail/FFmpeg.h"

extern "C" {
#include <libavfilter/avfilter.h>
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
}

#include <cstring>
#include <vector>

namespace morvane::media::detail {

namespace {

// libavfilter is loaded when the first tempo is made, not linked: sound at
// another speed is rare, and the library brings some thirty others with it
// that every start of the program paid for.
struct FilterLibrary {
    // decltype does not evaluate its operand, so the pointers get the exact signatures from the
    // headers without making the program refer to the library's symbols.
    decltype(&avfilter_graph_alloc) graphAlloc = nullptr;
    decltype(&avfilter_graph_free) graphFree = nullptr;
    decltype(&avfilter_get_by_name) byName = nullptr;
    decltype(&avfilter_graph_create_filter) createFilter = nullptr;
    decltype(&avfilter_link) link = nullptr;
    decltype(&avfilter_graph_config) config = nullptr;
    decltype(&av_buffersrc_add_frame_flags) addFrame = nullptr;
    decltype(&av_buffersink_get_frame) getFrame = nullptr;
    QString error;  // why it is not there
    bool loaded() const { return error.isEmpty(); }
};

const FilterLibrary& filterLibrary() {
    // A function's static is initialised once, even with several threads calling. A failed load is
    // therefore remembered too, and later calls report the same error without another try.
    static const FilterLibrary lib = [] {
        FilterLibrary l;
        // The major version comes from the headers compiled against, so the library loaded has the
        // interface that the pointer types describe.
        platform::SharedLibrary so("libavfilter.so." + QByteArray::number(LIBAVFILTER_VERSION_MAJOR));
        so.find(l.graphAlloc, "avfilter_graph_alloc");
        so.find(l.graphFree, "avfilter_graph_free");
        so.find(l.byName, "avfilter_get_by_name");
        so.find(l.createFilter, "avfilter_graph_create_filter");
        so.find(l.link, "avfilter_link");
        so.find(l.config, "avfilter_graph_config");
        so.find(l.addFrame, "av_buffersrc_add_frame_flags");
        so.find(l.getFrame, "av_buffersink_get_frame");
        l.error = so.error();
        return l;
    }();
    return lib;
}

}  // namespace

Result<std::unique_ptr<Tempo>> Tempo::create(double factor, int sampleRate, int channels) {
    // Written as a negated range so that NaN, which fails both comparisons, is refused as well.
    // The limits themselves are excluded.
    if (!(factor > 0.01 && factor < 100))
        return MediaError::make(MediaError::InvalidArgument, QStringLiteral("Unsupported speed %1").arg(factor));
    const FilterLibrary& lib = filterLibrary();
    if (!lib.loaded())
        return MediaError::make(MediaError::Unknown, QStringLiteral("Cannot make the tempo filter: %1").arg(lib.error));
    // The constructor is private, which rules out make_unique. An early return below destroys the
    // object, and with it the graph and the filters created so far.
    std::unique_ptr<Tempo> t(new Tempo());
    t->m_rate = sampleRate;
    t->m_channels = channels;
    t->m_graph = lib.graphAlloc();
    if (!t->m_graph) return MediaError::make(MediaError::Unknown, QStringLiteral("Out of memory"));
    // Has to be set before filters are added to the graph.
    t->m_graph->nb_threads = 1;
    AVChannelLayout layout;
    av_channel_layout_default(&layout, channels);
    char layoutName[64] = {0};
    av_channel_layout_describe(&layout, layoutName, sizeof layoutName);
    av_channel_layout_uninit(&layout);
    // Each %1 takes the sample rate: 48000 Hz stereo gives
    // "sample_rate=48000:sample_fmt=flt:channel_layout=stereo:time_base=1/48000". With that time
    // base a timestamp counts audio frames, which is how push() sets pts.
    const QByteArray srcArgs = QStringLiteral("sample_rate=%1:sample_fmt=flt:channel_layout=%2:time_base=1/%1")
                                   .arg(sampleRate)
                                   .arg(QString::fromLatin1(layoutName))
                                   .toLatin1();
    int rc = lib.createFilter(&t->m_src, lib.byName("abuffer"), "in", srcArgs.constData(), nullptr,
                                          t->m_graph);
    if (rc < 0) return MediaError::fromFFmpeg(MediaError::Unknown, QStringLiteral("Cannot make the tempo filter"), rc);
    rc = lib.createFilter(&t->m_sink, lib.byName("abuffersink"), "out", nullptr, nullptr, t->m_graph);
    if (rc < 0) return MediaError::fromFFmpeg(MediaError::Unknown, QStringLiteral("Cannot make the tempo filter"), rc);
    // atempo takes 0.5 ... 100 per instance; chain for slower factors.
    std::vector<double> stages;
    double f = factor;
    // The speeds of chained stages multiply. A factor of 0.2 gives 0.5, then 0.5, and leaves 0.8,
    // and 0.5 * 0.5 * 0.8 is 0.2 again. A factor of exactly 0.5 or more stays one stage.
    while (f < 0.5) {
        stages.push_back(0.5);
        f /= 0.5;
    }
    stages.push_back(f);
    AVFilterContext* prev = t->m_src;
    for (size_t i = 0; i < stages.size(); ++i) {
        AVFilterContext* at = nullptr;
        // QByteArray::number() writes a decimal point in any locale, as the filter's option parser
        // expects: 0.8 becomes "0.800000000".
        const QByteArray args = QByteArray::number(stages[i], 'f', 9);
        const QByteArray name = "tempo" + QByteArray::number(qulonglong(i));
        rc = lib.createFilter(&at, lib.byName("atempo"), name.constData(),
                                          (QByteArray("tempo=") + args).constData(), nullptr, t->m_graph);
        if (rc < 0) return MediaError::fromFFmpeg(MediaError::Unknown, QStringLiteral("Cannot make the tempo filter"), rc);
        rc = lib.link(prev, 0, at, 0);
        if (rc < 0) return MediaError::fromFFmpeg(MediaError::Unknown, QStringLiteral("Cannot link the tempo filter"), rc);
        // The next stage, or the format filter after the last one, is linked to this output.
        prev = at;
    }
    // Force the sink to float interleaved at our rate.
    AVFilterContext* fmt = nullptr;
    // pull() depends on this: packed float keeps all channels in data[0], with m_channels samples
    // per frame.
    const QByteArray fmtArgs = QStringLiteral("sample_fmts=flt:sample_rates=%1:channel_layouts=%2")
                                   .arg(sampleRate)
                                   .arg(QString::fromLatin1(layoutName))
                                   .toLatin1();
    rc = lib.createFilter(&fmt, lib.byName("aformat"), "fmt", fmtArgs.constData(), nullptr, t->m_graph);
    if (rc < 0) return MediaError::fromFFmpeg(MediaError::Unknown, QStringLiteral("Cannot make the tempo filter"), rc);
    if ((rc = lib.link(prev, 0, fmt, 0)) < 0 || (rc = lib.link(fmt, 0, t->m_sink, 0)) < 0)
        return MediaError::fromFFmpeg(MediaError::Unknown, QStringLiteral("Cannot link the tempo filter"), rc);
    // Checks the links and settles the formats between the filters, so it has to follow the last
    // link and come before the first push().
    rc = lib.config(t->m_graph, nullptr);
    if (rc < 0) return MediaError::fromFFmpeg(MediaError::Unknown, QStringLiteral("Cannot configure the tempo filter"), rc);
    return t;
}

// Freeing the graph also frees the source and the sink, so they are not released separately. The
// graph is null when its allocation failed.
Tempo::~Tempo() {
    if (m_graph) filterLibrary().graphFree(&m_graph);
}

Status Tempo::push(const float* interleaved, int64_t frames) {
    // Input after the end is ignored and reported as success, so signalling the end twice does no
    // harm.
    if (m_ended) return {};
    // A block of zero frames counts as the end even with a valid pointer, so a caller with nothing
    // to send for now must skip the call. The null frame tells the source that the input is over,
    // which lets atempo give out what it still buffers.
    if (!interleaved || frames <= 0) {
        m_ended = true;
        int rc = filterLibrary().addFrame(m_src, nullptr, 0);
        if (rc < 0) return MediaError::fromFFmpeg(MediaError::Unknown, QStringLiteral("Tempo filter failed"), rc);
        return {};
    }
    FramePtr f = makeFrame();
    f->format = AV_SAMPLE_FMT_FLT;
    f->sample_rate = m_rate;
    av_channel_layout_default(&f->ch_layout, m_channels);
    f->nb_samples = int(frames);
    // The position is a running count of frames: blocks of 1024 and 512 get 0 and 1024, and the
    // next one starts at 1536.
    f->pts = m_pts;
    m_pts += frames;
    // Allocates from the format, layout and frame count set above, so those have to come first.
    int rc = av_frame_get_buffer(f.get(), 0);
    if (rc < 0) return MediaError::fromFFmpeg(MediaError::Unknown, QStringLiteral("Out of memory"), rc);
    // The sample data is copied, so the caller may reuse its buffer after the call. For 1024
    // stereo frames that is 1024 * 2 * 4 = 8192 bytes.
    std::memcpy(f->data[0], interleaved, size_t(frames) * m_channels * sizeof(float));
    // With KEEP_REF the source takes its own reference and leaves `f` to us, to be freed by its
    // FramePtr.
    rc = filterLibrary().addFrame(m_src, f.get(), AV_BUFFERSRC_FLAG_KEEP_REF);
    if (rc < 0) return MediaError::fromFFmpeg(MediaError::Unknown, QStringLiteral("Tempo filter failed"), rc);
    return {};
}

int64_t Tempo::pull(QByteArray& out) {
    int64_t total = 0;
    FramePtr f = makeFrame();
    // Stops at any negative code, be it "more input needed", end of stream or an error. A return
    // of 0 therefore means that nothing was ready, not that the stream is over.
    while (filterLibrary().getFrame(m_sink, f.get()) >= 0) {
        out.append(reinterpret_cast<const char*>(f->data[0]), qsizetype(f->nb_samples) * m_channels * qsizetype(sizeof(float)));
        total += f->nb_samples;
        // The next getFrame() overwrites the frame without releasing it, so this block's buffer
        // would leak if it were not dropped here.
        av_frame_unref(f.get());
    }
    return total;
}

}  // namespace morvane::media::detail
