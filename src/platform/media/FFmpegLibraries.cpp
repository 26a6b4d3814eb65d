// FFmpeg's libraries are opened the first time the media engine calls into
// them instead of being linked to the program: with the codecs and protocols
// they bring, they are well over a hundred libraries that the dynamic linker
// loaded and bound before main() on every start, most of the time it took
// before the window showed. Each FFmpeg function the program uses is defined
// here, hidden inside the program, and calls the library's own, found once
// for all of them. preloadSoon() opens them on a thread of its own once the
// window is up, so the first import or playback rarely waits for them.
//
// A function of FFmpeg's that is not listed here is still linked to the
// library directly (the linker records it as needed again): add it to the
// list so that a start does not load FFmpeg.

#include "platform/media/FFmpegLibraries.h"

#include "platform/SharedLibrary.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/avutil.h>
#include <libavutil/channel_layout.h>
#include <libavutil/display.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

namespace morvane::media::ffmpeg {

namespace {

#define MORVANE_STR2(x) #x
#define MORVANE_STR(x) MORVANE_STR2(x)

// Opened in this order, each after the ones it depends on.
constexpr const char* kUtil = "libavutil.so." MORVANE_STR(LIBAVUTIL_VERSION_MAJOR);
constexpr const char* kResample = "libswresample.so." MORVANE_STR(LIBSWRESAMPLE_VERSION_MAJOR);
constexpr const char* kScale = "libswscale.so." MORVANE_STR(LIBSWSCALE_VERSION_MAJOR);
constexpr const char* kCodec = "libavcodec.so." MORVANE_STR(LIBAVCODEC_VERSION_MAJOR);
constexpr const char* kFormat = "libavformat.so." MORVANE_STR(LIBAVFORMAT_VERSION_MAJOR);

// Every FFmpeg function the program calls: library, result, name,
// parameters, arguments.
#define MORVANE_FFMPEG_FUNCTIONS(X) \
    X(format, int, av_find_best_stream, (AVFormatContext* ic, enum AVMediaType type, int wanted_stream_nb, int related_stream, const AVCodec** decoder_ret, int flags), (ic, type, wanted_stream_nb, related_stream, decoder_ret, flags)) \
    X(format, int, av_index_search_timestamp, (AVStream* st, int64_t timestamp, int flags), (st, timestamp, flags)) \
    X(format, int, av_interleaved_write_frame, (AVFormatContext* s, AVPacket* pkt), (s, pkt)) \
    X(format, int, av_read_frame, (AVFormatContext* s, AVPacket* pkt), (s, pkt)) \
    X(format, int, av_seek_frame, (AVFormatContext* s, int stream_index, int64_t timestamp, int flags), (s, stream_index, timestamp, flags)) \
    X(format, uint8_t*, av_stream_get_side_data, (const AVStream* stream, enum AVPacketSideDataType type, size_t* size), (stream, type, size)) \
    X(format, int, av_write_trailer, (AVFormatContext* s), (s)) \
    X(format, AVFormatContext*, avformat_alloc_context, (void), ()) \
    X(format, int, avformat_alloc_output_context2, (AVFormatContext** ctx, const AVOutputFormat* oformat, const char* format_name, const char* filename), (ctx, oformat, format_name, filename)) \
    X(format, void, avformat_close_input, (AVFormatContext** s), (s)) \
    X(format, int, avformat_find_stream_info, (AVFormatContext* ic, AVDictionary** options), (ic, options)) \
    X(format, void, avformat_free_context, (AVFormatContext* s), (s)) \
    X(format, const AVIndexEntry*, avformat_index_get_entry, (AVStream* st, int idx), (st, idx)) \
    X(format, AVStream*, avformat_new_stream, (AVFormatContext* s, const AVCodec* c), (s, c)) \
    X(format, int, avformat_open_input, (AVFormatContext** ps, const char* url, const AVInputFormat* fmt, AVDictionary** options), (ps, url, fmt, options)) \
    X(format, int, avformat_seek_file, (AVFormatContext* s, int stream_index, int64_t min_ts, int64_t ts, int64_t max_ts, int flags), (s, stream_index, min_ts, ts, max_ts, flags)) \
    X(format, int, avformat_write_header, (AVFormatContext* s, AVDictionary** options), (s, options)) \
    X(format, int, avio_closep, (AVIOContext** s), (s)) \
    X(format, int, avio_open, (AVIOContext** s, const char* url, int flags), (s, url, flags)) \
    X(codec, AVPacket*, av_packet_alloc, (void), ()) \
    X(codec, void, av_packet_free, (AVPacket** pkt), (pkt)) \
    X(codec, uint8_t*, av_packet_get_side_data, (const AVPacket* pkt, enum AVPacketSideDataType type, size_t* size), (pkt, type, size)) \
    X(codec, void, av_packet_move_ref, (AVPacket* dst, AVPacket* src), (dst, src)) \
    X(codec, void, av_packet_rescale_ts, (AVPacket* pkt, AVRational tb_src, AVRational tb_dst), (pkt, tb_src, tb_dst)) \
    X(codec, void, av_packet_unref, (AVPacket* pkt), (pkt)) \
    X(codec, AVCodecContext*, avcodec_alloc_context3, (const AVCodec* codec), (codec)) \
    X(codec, const AVCodec*, avcodec_find_decoder, (enum AVCodecID id), (id)) \
    X(codec, const AVCodec*, avcodec_find_encoder, (enum AVCodecID id), (id)) \
    X(codec, const AVCodec*, avcodec_find_encoder_by_name, (const char* name), (name)) \
    X(codec, void, avcodec_flush_buffers, (AVCodecContext* avctx), (avctx)) \
    X(codec, void, avcodec_free_context, (AVCodecContext** avctx), (avctx)) \
    X(codec, const char*, avcodec_get_name, (enum AVCodecID id), (id)) \
    X(codec, int, avcodec_open2, (AVCodecContext* avctx, const AVCodec* codec, AVDictionary** options), (avctx, codec, options)) \
    X(codec, int, avcodec_parameters_copy, (AVCodecParameters* dst, const AVCodecParameters* src), (dst, src)) \
    X(codec, int, avcodec_parameters_from_context, (AVCodecParameters* par, const AVCodecContext* codec), (par, codec)) \
    X(codec, int, avcodec_parameters_to_context, (AVCodecContext* codec, const AVCodecParameters* par), (codec, par)) \
    X(codec, int, avcodec_receive_frame, (AVCodecContext* avctx, AVFrame* frame), (avctx, frame)) \
    X(codec, int, avcodec_receive_packet, (AVCodecContext* avctx, AVPacket* avpkt), (avctx, avpkt)) \
    X(codec, int, avcodec_send_frame, (AVCodecContext* avctx, const AVFrame* frame), (avctx, frame)) \
    X(codec, int, avcodec_send_packet, (AVCodecContext* avctx, const AVPacket* avpkt), (avctx, avpkt)) \
    X(util, AVBufferRef*, av_buffer_pool_get, (AVBufferPool* pool), (pool)) \
    X(util, AVBufferPool*, av_buffer_pool_init, (size_t size, AVBufferRef* (*alloc)(size_t size)), (size, alloc)) \
    X(util, void, av_buffer_pool_uninit, (AVBufferPool** pool), (pool)) \
    X(util, int, av_channel_layout_compare, (const AVChannelLayout* chl, const AVChannelLayout* chl1), (chl, chl1)) \
    X(util, int, av_channel_layout_copy, (AVChannelLayout* dst, const AVChannelLayout* src), (dst, src)) \
    X(util, void, av_channel_layout_default, (AVChannelLayout* ch_layout, int nb_channels), (ch_layout, nb_channels)) \
    X(util, int, av_channel_layout_describe, (const AVChannelLayout* channel_layout, char* buf, size_t buf_size), (channel_layout, buf, buf_size)) \
    X(util, void, av_channel_layout_uninit, (AVChannelLayout* channel_layout), (channel_layout)) \
    X(util, void, av_dict_free, (AVDictionary** m), (m)) \
    X(util, AVDictionaryEntry*, av_dict_get, (const AVDictionary* m, const char* key, const AVDictionaryEntry* prev, int flags), (m, key, prev, flags)) \
    X(util, int, av_dict_set, (AVDictionary** pm, const char* key, const char* value, int flags), (pm, key, value, flags)) \
    X(util, double, av_display_rotation_get, (const int32_t matrix[9]), (matrix)) \
    X(util, AVFrame*, av_frame_alloc, (void), ()) \
    X(util, AVFrame*, av_frame_clone, (const AVFrame* src), (src)) \
    X(util, void, av_frame_free, (AVFrame** frame), (frame)) \
    X(util, int, av_frame_get_buffer, (AVFrame* frame, int align), (frame, align)) \
    X(util, void, av_frame_remove_side_data, (AVFrame* frame, enum AVFrameSideDataType type), (frame, type)) \
    X(util, void, av_frame_unref, (AVFrame* frame), (frame)) \
    X(util, int, av_image_fill_arrays, (uint8_t* dst_data[4], int dst_linesize[4], const uint8_t* src, enum AVPixelFormat pix_fmt, int width, int height, int align), (dst_data, dst_linesize, src, pix_fmt, width, height, align)) \
    X(util, int, av_image_get_buffer_size, (enum AVPixelFormat pix_fmt, int width, int height, int align), (pix_fmt, width, height, align)) \
    X(util, void, av_log_set_level, (int level), (level)) \
    X(util, int, av_opt_set, (void* obj, const char* name, const char* val, int search_flags), (obj, name, val, search_flags)) \
    X(util, const AVPixFmtDescriptor*, av_pix_fmt_desc_get, (enum AVPixelFormat pix_fmt), (pix_fmt)) \
    X(util, int, av_strerror, (int errnum, char* errbuf, size_t errbuf_size), (errnum, errbuf, errbuf_size)) \
    X(scale, void, sws_freeContext, (SwsContext* swsContext), (swsContext)) \
    X(scale, SwsContext*, sws_getCachedContext, (SwsContext* context, int srcW, int srcH, enum AVPixelFormat srcFormat, int dstW, int dstH, enum AVPixelFormat dstFormat, int flags, SwsFilter* srcFilter, SwsFilter* dstFilter, const double* param), (context, srcW, srcH, srcFormat, dstW, dstH, dstFormat, flags, srcFilter, dstFilter, param)) \
    X(scale, const int*, sws_getCoefficients, (int colorspace), (colorspace)) \
    X(scale, SwsContext*, sws_getContext, (int srcW, int srcH, enum AVPixelFormat srcFormat, int dstW, int dstH, enum AVPixelFormat dstFormat, int flags, SwsFilter* srcFilter, SwsFilter* dstFilter, const double* param), (srcW, srcH, srcFormat, dstW, dstH, dstFormat, flags, srcFilter, dstFilter, param)) \
    X(scale, int, sws_scale, (SwsContext* c, const uint8_t* const srcSlice[], const int srcStride[], int srcSliceY, int srcSliceH, uint8_t* const dst[], const int dstStride[]), (c, srcSlice, srcStride, srcSliceY, srcSliceH, dst, dstStride)) \
    X(scale, int, sws_setColorspaceDetails, (SwsContext* c, const int inv_table[4], int srcRange, const int table[4], int dstRange, int brightness, int contrast, int saturation), (c, inv_table, srcRange, table, dstRange, brightness, contrast, saturation)) \
    X(resample, int, swr_alloc_set_opts2, (SwrContext** ps, AVChannelLayout* out_ch_layout, enum AVSampleFormat out_sample_fmt, int out_sample_rate, AVChannelLayout* in_ch_layout, enum AVSampleFormat in_sample_fmt, int in_sample_rate, int log_offset, void* log_ctx), (ps, out_ch_layout, out_sample_fmt, out_sample_rate, in_ch_layout, in_sample_fmt, in_sample_rate, log_offset, log_ctx)) \
    X(resample, int, swr_convert, (SwrContext* s, uint8_t** out, int out_count, const uint8_t** in, int in_count), (s, out, out_count, in, in_count)) \
    X(resample, void, swr_free, (SwrContext** s), (s)) \
    X(resample, int, swr_get_out_samples, (SwrContext* s, int in_samples), (s, in_samples)) \
    X(resample, int, swr_init, (SwrContext* s), (s)) \
    X(resample, int, swr_set_matrix, (SwrContext* s, const double* matrix, int stride), (s, matrix, stride))


struct Functions {
#define MORVANE_FFMPEG_POINTER(lib, ret, name, params, args) decltype(&::name) name = nullptr;
    MORVANE_FFMPEG_FUNCTIONS(MORVANE_FFMPEG_POINTER)
#undef MORVANE_FFMPEG_POINTER
};

[[noreturn]] void cannotLoad(const std::string& what) {
    // As a program linked to the libraries would have, it cannot run
    // without them; said plainly rather than as a crash in a call.
    std::fprintf(stderr, "Morvane: cannot load FFmpeg: %s\n", what.c_str());
    std::abort();
}

Functions load() {
    auto open = [](const char* name) {
        platform::SharedLibrary lib(name);
        if (!lib.opened()) cannotLoad(lib.error().isEmpty() ? name : lib.error().toStdString());
        return lib;
    };
    platform::SharedLibrary util = open(kUtil);
    platform::SharedLibrary resample = open(kResample);
    platform::SharedLibrary scale = open(kScale);
    platform::SharedLibrary codec = open(kCodec);
    platform::SharedLibrary format = open(kFormat);
    Functions f;
    auto find = [](platform::SharedLibrary& lib, auto& fn, const char* symbol) {
        if (!lib.find(fn, symbol)) cannotLoad(lib.name().toStdString() + " has no " + symbol);
    };
#define MORVANE_FFMPEG_FIND(lib, ret, name, params, args) find(lib, f.name, #name);
    MORVANE_FFMPEG_FUNCTIONS(MORVANE_FFMPEG_FIND)
#undef MORVANE_FFMPEG_FIND
    // FFmpeg's own chatter (the encoder's statistics, the muxer's passes)
    // stays out of the log, whatever the first call is; errors still show.
    f.av_log_set_level(AV_LOG_ERROR);
    return f;
}

const Functions& functions() {
    static const Functions f = load();
    return f;
}

}  // namespace

bool loaded() {
    // What the first call would load is in the process already.
    void* handle = dlopen(kFormat, RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD);
    if (handle) dlclose(handle);
    return handle != nullptr;
}

void load() { (void)functions(); }

void preloadSoon() {
    std::thread([] { (void)functions(); }).detach();
}

}  // namespace morvane::media::ffmpeg

// The definitions the program's calls bind to. Hidden: the libraries, once
// open, keep calling each other directly.
#pragma GCC visibility push(hidden)
extern "C" {
#define MORVANE_FFMPEG_DEFINE(lib, ret, name, params, args) \
    ret name params { return morvane::media::ffmpeg::functions().name args; }
MORVANE_FFMPEG_FUNCTIONS(MORVANE_FFMPEG_DEFINE)
#undef MORVANE_FFMPEG_DEFINE
}
#pragma GCC visibility pop
