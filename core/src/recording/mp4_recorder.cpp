/*
 * Turns incoming H.264 Annex B access units into an MP4 track without decoding them. create sets
 * up the muxer and opens the output file. onFrame drops everything until a key frame:
 * parameterSets takes its SPS/PPS as extradata, pictureSize reads its dimensions, and beginLocked
 * adds the stream and writes the header. Each later unit goes through writeLocked, which holds the
 * packet back as pending_ until the next arrival gives it a duration, and writePendingLocked then
 * muxes it. finish flushes the held packet and writes the trailer, and it deletes the file if no
 * header was written; public entry points take mutex_, and the *Locked helpers assume it is held.
 */
#include "recording/mp4_recorder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/mem.h>
}

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <vector>

namespace koravent::core::recording {

namespace {
struct ParserDeleter {
    void operator()(AVCodecParserContext* p) const { av_parser_close(p); }
};
struct CodecDeleter {
    // avcodec_free_context takes a pointer to the pointer, so the by-value parameter c is passed
    // by address.
    void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};

// The SPS and PPS units of an Annex B access unit, each with a start code: the track's extradata.
std::vector<std::uint8_t> parameterSets(channel::ByteView unit) {
    std::vector<std::uint8_t> out;
    std::size_t i = 0;
    const auto startCodeAt = [&](std::size_t at) {
        return at + 3 <= unit.size() && unit[at] == 0 && unit[at + 1] == 0 && unit[at + 2] == 1;
    };
    // Bytes before the first three-byte start code are skipped; a unit with no start code yields
    // an empty result, which beginLocked treats as not usable.
    while (i < unit.size() && !startCodeAt(i)) {
        ++i;
    }
    // Each pass takes one NAL unit, from just after its start code up to the next start code or
    // the end of the input.
    while (i < unit.size()) {
        const std::size_t begin = i + 3;
        std::size_t end = begin;
        while (end < unit.size() && !startCodeAt(end)) {
            ++end;
        }
        std::size_t last = end;
        while (last > begin && unit[last - 1] == 0) {
            --last; // the zero of a four-byte start code belongs to the next unit
        }
        if (begin < last) {
            // The low five bits of the NAL header are the unit type, and only SPS (7) and PPS (8)
            // are kept, each with a four-byte start code whatever its prefix was; e.g. for units
            // starting 0x67, 0x68 and 0x65, the first two are kept and the slice (type 5) is
            // dropped.
            const int type = unit[begin] & 0x1f;
            if (type == 7 || type == 8) {
                out.insert(out.end(), {0, 0, 0, 1});
                out.insert(out.end(), unit.begin() + static_cast<std::ptrdiff_t>(begin),
                           unit.begin() + static_cast<std::ptrdiff_t>(last));
            }
        }
        // Resume at the next start code; the loop ends once end has reached the input size.
        i = end;
    }
    return out;
}

// Picture size from the access unit's SPS.
bool pictureSize(channel::ByteView unit, int& width, int& height) {
    // Runs libavcodec's H.264 parser once over the whole unit, which reads the size from the SPS
    // without decoding a picture.
    std::unique_ptr<AVCodecParserContext, ParserDeleter> parser(av_parser_init(AV_CODEC_ID_H264));
    std::unique_ptr<AVCodecContext, CodecDeleter> context(avcodec_alloc_context3(nullptr));
    if (!parser || !context) {
        return false;
    }
    parser->flags |= PARSER_FLAG_COMPLETE_FRAMES;
    // libavcodec may read past the end of its input, so the copy gets zero padding that is not
    // counted in the size passed below.
    std::vector<std::uint8_t> padded(unit.begin(), unit.end());
    padded.resize(unit.size() + AV_INPUT_BUFFER_PADDING_SIZE, 0);
    std::uint8_t* out = nullptr;
    int outSize = 0;
    av_parser_parse2(parser.get(), context.get(), &out, &outSize, padded.data(),
                     static_cast<int>(unit.size()), AV_NOPTS_VALUE, AV_NOPTS_VALUE, 0);
    // The parser's dimensions are preferred and the context's are the fallback; if neither gives a
    // positive width and height, the frame is unusable.
    width = parser->width > 0 ? parser->width : context->width;
    height = parser->height > 0 ? parser->height : context->height;
    return width > 0 && height > 0;
}
} // namespace

void Mp4Recorder::PacketDeleter::operator()(AVPacket* packet) const {
    av_packet_free(&packet);
}

void Mp4Recorder::FormatDeleter::operator()(AVFormatContext* context) const {
    // pb is opened separately by avio_open in create, so it is closed here before the context is
    // freed; it is null if create failed before opening.
    if (context->pb != nullptr) {
        avio_closep(&context->pb);
    }
    avformat_free_context(context);
}

Mp4Recorder::Mp4Recorder(std::string path) : path_(std::move(path)) {}

Mp4Recorder::~Mp4Recorder() {
    // Finalizes the file if the owner never called finish; a second finish returns at once.
    finish();
}

std::shared_ptr<Mp4Recorder> Mp4Recorder::create(const std::string& path) {
    // The constructor is private, so the shared_ptr is built with new; if create returns null
    // below, the recorder is destroyed and its destructor's finish frees the context and removes
    // any file at path.
    std::shared_ptr<Mp4Recorder> recorder(new Mp4Recorder(path));
    AVFormatContext* raw = nullptr;
    if (avformat_alloc_output_context2(&raw, nullptr, "mp4", path.c_str()) < 0 || raw == nullptr) {
        return nullptr;
    }
    // The context is owned before avio_open, so a failed open still frees it.
    recorder->format_.reset(raw);
    if (avio_open(&raw->pb, path.c_str(), AVIO_FLAG_WRITE) < 0) {
        return nullptr;
    }
    return recorder;
}

// Returns false without setting isFailed_ when the key frame lacks SPS/PPS or a readable size, so
// a later key frame can retry; failures from adding the stream onward set isFailed_, after which
// onFrame ignores every frame.
bool Mp4Recorder::beginLocked(channel::ByteView keyframe) {
    int width = 0;
    int height = 0;
    const auto extradata = parameterSets(keyframe);
    if (extradata.empty() || !pictureSize(keyframe, width, height)) {
        return false; // not a usable key frame; wait for the next one
    }
    stream_ = avformat_new_stream(format_.get(), nullptr);
    if (stream_ == nullptr) {
        isFailed_ = true;
        return false;
    }
    AVCodecParameters* par = stream_->codecpar;
    par->codec_type = AVMEDIA_TYPE_VIDEO;
    par->codec_id = AV_CODEC_ID_H264;
    par->width = width;
    par->height = height;
    // Allocated with av_mallocz so libavformat can free it with the stream; the padding bytes stay
    // zero.
    par->extradata = static_cast<std::uint8_t*>(av_mallocz(extradata.size() + AV_INPUT_BUFFER_PADDING_SIZE));
    if (par->extradata == nullptr) {
        isFailed_ = true;
        return false;
    }
    std::memcpy(par->extradata, extradata.data(), extradata.size());
    par->extradata_size = static_cast<int>(extradata.size());
    // Milliseconds match the stamps from writeLocked; avformat_write_header may change the time
    // base, which is why writePendingLocked rescales.
    stream_->time_base = AVRational{1, 1000};
    if (avformat_write_header(format_.get(), nullptr) < 0) {
        isFailed_ = true;
        return false;
    }
    isStarted_ = true;
    return true;
}

void Mp4Recorder::writeLocked(channel::ByteView accessUnit, bool isKeyframe,
                              std::chrono::steady_clock::time_point arrival) {
    std::unique_ptr<AVPacket, PacketDeleter> packet(av_packet_alloc());
    // An allocation failure drops only this frame and does not mark the recording failed.
    if (!packet || av_new_packet(packet.get(), static_cast<int>(accessUnit.size())) < 0) {
        return;
    }
    std::memcpy(packet->data, accessUnit.data(), accessUnit.size());
    // lastMs_ is -1 until the first frame is written, so that frame's arrival becomes time zero.
    if (lastMs_ < 0) {
        start_ = arrival;
    }
    // Arrival time in ms; two frames in the same millisecond still get increasing stamps.
    long long ms = std::chrono::duration_cast<std::chrono::milliseconds>(arrival - start_).count();
    // E.g. with lastMs_ at 40 and a new frame also at 40 ms, ms becomes 41.
    ms = std::max(ms, lastMs_ + 1);
    lastMs_ = ms;
    packet->pts = packet->dts = ms;
    packet->stream_index = stream_->index;
    if (isKeyframe) {
        packet->flags |= AV_PKT_FLAG_KEY;
    }
    // A frame lasts until the next one arrives, so each is written one frame late with its duration;
    // without durations the file's edit list would cut off the last frame.
    if (pending_) {
        // The held frame lasts until this one; e.g. pending at 40 ms and this frame at 73 ms gives
        // 33.
        lastDurationMs_ = ms - pending_->pts;
        writePendingLocked();
    }
    pending_ = std::move(packet);
}

// The final frame, flushed by finish, reuses the previous gap, or 33 ms if it was the only frame.
void Mp4Recorder::writePendingLocked() {
    const std::unique_ptr<AVPacket, PacketDeleter> packet = std::move(pending_);
    packet->duration = lastDurationMs_;
    av_packet_rescale_ts(packet.get(), AVRational{1, 1000}, stream_->time_base);
    // A write error marks the recording failed; onFrame then drops frames, but finish still writes
    // the trailer.
    if (av_write_frame(format_.get(), packet.get()) < 0) {
        isFailed_ = true;
    }
}

void Mp4Recorder::onFrame(channel::ByteView accessUnit, bool isKeyframe,
                          std::chrono::steady_clock::time_point arrival) {
    std::lock_guard lock(mutex_);
    if (isFinished_ || isFailed_ || !format_) {
        return;
    }
    // Before the header exists only a key frame can start the file; a rejected key frame is
    // dropped and the next one tries again.
    if (!isStarted_ && (!isKeyframe || !beginLocked(accessUnit))) {
        return;
    }
    writeLocked(accessUnit, isKeyframe, arrival);
}

void Mp4Recorder::finish() {
    std::lock_guard lock(mutex_);
    if (isFinished_) {
        return;
    }
    // Set first, so the destructor and later calls return early.
    isFinished_ = true;
    if (!format_) {
        return;
    }
    if (isStarted_) {
        if (pending_) {
            writePendingLocked();
        }
        av_write_trailer(format_.get());
    }
    format_.reset();
    // With no header nothing playable was written, so the file is deleted; errors from remove are
    // ignored.
    if (!isStarted_) {
        std::error_code ignored;
        std::filesystem::remove(path_, ignored);
    }
}

} // namespace koravent::core::recording
