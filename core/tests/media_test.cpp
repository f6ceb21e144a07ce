// Audio (Opus between the cores, silence suppressed) and recording (remuxed MP4) over loopback. The
// H.264 stream is made here with libx264 from synthetic pictures.
#include "side_util.h"

#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavcodec/bsf.h>
#include <libavformat/avformat.h>
#include <libavutil/opt.h>
}

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <numbers>
#include <thread>

namespace {

using namespace side;

// ---- Audio ----

std::vector<std::int16_t> sineBlock(std::size_t block, double frequency, double& phase) {
    // Each block holds 960 stereo frames as 1920 interleaved samples, so 960 / 48000 Hz = 20 ms,
    // the block size the sender accepts below.
    std::vector<std::int16_t> samples(1920);
    for (std::size_t i = 0; i < 960; ++i) {
        // An amplitude of 12000 stays well inside the int16 range, and both channels get the same
        // value.
        const auto v = static_cast<std::int16_t>(12000 * std::sin(phase));
        samples[2 * i] = v;
        samples[2 * i + 1] = v;
        // phase is passed by reference and carries over between calls, so consecutive blocks join
        // without a jump; at 1000 Hz it advances 2π·1000/48000 ≈ 0.131 rad per frame.
        phase += 2 * std::numbers::pi * frequency / 48000.0;
    }
    (void)block;
    return samples;
}

// Sends 20 ms blocks in real time for the given time; the viewer drains meanwhile.
void stream(Session& s, double frequency, std::chrono::milliseconds length,
            std::vector<std::int16_t>& received, std::vector<int>& counts) {
    double phase = 0;
    const auto begin = Clock::now();
    std::array<std::int16_t, 1920> buffer{};
    // The loop runs until wall time passes length, so 2100 ms gives about 105 blocks however long
    // each send takes.
    for (std::size_t block = 0; Clock::now() - begin < length; ++block) {
        const auto samples =
            frequency > 0 ? sineBlock(block, frequency, phase) : std::vector<std::int16_t>(1920, 0);
        EXPECT_EQ(koravent_transport_send_audio_pcm(s.host, samples.data(), samples.size()), 1);
        // Sleeping to an absolute deadline counted from begin keeps the 20 ms pace without drift,
        // where a relative sleep would add each block's send time.
        std::this_thread::sleep_until(begin + (block + 1) * 20ms);
        // Drains every block that is ready now; a result of zero or less ends the inner loop until
        // the next block has been sent.
        for (int got;
             (got = koravent_transport_recv_audio_pcm(s.viewer, buffer.data(), buffer.size())) > 0;) {
            received.insert(received.end(), buffer.begin(), buffer.begin() + got);
            counts.push_back(got);
        }
    }
}

TEST(Audio, ASineArrivesWithItsFrequencyAtAboutTheOpusRateAndSilenceCostsNothing) {
    Session s;
    ASSERT_TRUE(s.isReady);
    std::vector<std::int16_t> received;
    std::vector<int> counts;
    stream(s, 1000.0, 2100ms, received, counts);
    // The rate is read right after the tone, so it covers the sound and not the silent run that
    // follows.
    const auto soundKbps = koravent_transport_received_kbps(s.viewer);
    // 48000 samples are 24000 stereo frames, or 0.5 s of audio, the least accepted out of about
    // 2.1 s sent.
    ASSERT_GT(received.size(), 48000u);
    for (const int c : counts) {
        EXPECT_EQ(c, 1920); // blocks of the size sent
    }
    // Frequency from the left channel's rising zero crossings, past the decoder's start-up.
    int crossings = 0;
    // Skips 9600 samples, which is 4800 frames or 100 ms, where the decoder output may not yet
    // follow the sine.
    const std::size_t from = 2 * 4800;
    const std::size_t frames = (received.size() - from) / 2;
    for (std::size_t i = 1; i < frames; ++i) {
        // The comparison adds 0 or 1, and only the even, left-channel samples are read.
        crossings += received[from + 2 * (i - 1)] < 0 && received[from + 2 * i] >= 0;
    }
    // Crossings per second: for example, 2000 rising crossings over 96000 frames (2 s) give 1000
    // Hz.
    const double hz = crossings / (static_cast<double>(frames) / 48000.0);
    EXPECT_NEAR(hz, 1000.0, 15.0);
    std::printf("audio: %.1f Hz, %u kbit/s while sound plays\n", hz, soundKbps);
    EXPECT_GT(soundKbps, 48U);
    EXPECT_LT(soundKbps, 130U);

    std::vector<std::int16_t> silent;
    std::vector<int> silentCounts;
    // The same session goes on, so the silence follows the tone directly.
    stream(s, 0, 2100ms, silent, silentCounts);
    const auto silenceKbps = koravent_transport_received_kbps(s.viewer);
    std::printf("audio: %u kbit/s in silence, %zu blocks delivered\n", silenceKbps, silentCounts.size());
    EXPECT_LE(silenceKbps, 2U);
    EXPECT_LE(silentCounts.size(), 1u); // at most the block that carries the encoder's tail
}

TEST(Audio, NeedsThePermissionAndOpusSizedBlocks) {
    // Only the view permission is granted, so the host's send is refused with 0.
    Session s(KORAVENT_PERM_VIEW);
    ASSERT_TRUE(s.isReady);
    std::vector<std::int16_t> block(1920, 100);
    EXPECT_EQ(koravent_transport_send_audio_pcm(s.host, block.data(), block.size()), 0);
    Session t;
    ASSERT_TRUE(t.isReady);
    // 1000 samples is not a 20 ms stereo block and is refused, while 1920 is accepted.
    EXPECT_EQ(koravent_transport_send_audio_pcm(t.host, block.data(), 1000), 0);
    EXPECT_EQ(koravent_transport_send_audio_pcm(t.host, block.data(), 1920), 1);
    // The viewer side cannot send audio.
    EXPECT_EQ(koravent_transport_send_audio_pcm(t.viewer, block.data(), 1920), 0);
}

// ---- Recording ----

struct CodecDeleter {
    // The FFmpeg free functions take a pointer to the pointer; these deleters adapt them so that
    // unique_ptr releases codec contexts, frames and packets on every return path.
    void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct FrameDeleter {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct PacketDeleter {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};
using CodecPtr = std::unique_ptr<AVCodecContext, CodecDeleter>;
using FramePtr = std::unique_ptr<AVFrame, FrameDeleter>;
using PacketPtr = std::unique_ptr<AVPacket, PacketDeleter>;

// One encoder packet copied out of FFmpeg's buffer, together with its key flag.
struct AccessUnit {
    std::vector<std::uint8_t> bytes;
    bool isKeyframe = false;
};

// Encodes count synthetic 320x240 pictures and returns one unit per packet, in output order.
std::vector<AccessUnit> encodeTestStream(int count) {
    const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
    CodecPtr context(avcodec_alloc_context3(codec));
    context->width = 320;
    context->height = 240;
    context->pix_fmt = AV_PIX_FMT_YUV420P;
    context->time_base = {1, 30};
    // A key frame comes every 10 pictures; the recording test relies on frames 0, 10 and 20 being
    // key.
    context->gop_size = 10;
    // No B-frames plus zerolatency keep the output in display order with one packet per picture,
    // so units.size() equals count.
    context->max_b_frames = 0;
    av_opt_set(context->priv_data, "preset", "ultrafast", 0);
    av_opt_set(context->priv_data, "tune", "zerolatency", 0);
    EXPECT_EQ(avcodec_open2(context.get(), codec, nullptr), 0);
    FramePtr frame(av_frame_alloc());
    frame->format = AV_PIX_FMT_YUV420P;
    frame->width = 320;
    frame->height = 240;
    // Allocates the three planes; each plane's linesize may exceed its width, which is why the
    // writes below index by linesize.
    av_frame_get_buffer(frame.get(), 0);
    PacketPtr packet(av_packet_alloc());
    std::vector<AccessUnit> units;
    // Moves out every packet ready so far; receive_packet returns nonzero once the encoder needs
    // more input or has finished.
    const auto drain = [&] {
        while (avcodec_receive_packet(context.get(), packet.get()) == 0) {
            units.push_back({std::vector<std::uint8_t>(packet->data, packet->data + packet->size),
                             (packet->flags & AV_PKT_FLAG_KEY) != 0});
            av_packet_unref(packet.get());
        }
    };
    for (int n = 0; n < count; ++n) {
        // The encoder may still reference the previous buffer, so the frame is made writable
        // before it is overwritten.
        av_frame_make_writable(frame.get());
        for (int y = 0; y < 240; ++y) {
            for (int x = 0; x < 320; ++x) {
                // The luma ramp shifts by 7 per picture and wraps modulo 256 through the cast, so
                // every picture differs and decodes to a different hash.
                frame->data[0][y * frame->linesize[0] + x] = static_cast<std::uint8_t>(x + y * 2 + n * 7);
            }
        }
        // In 4:2:0 the chroma planes are half size in both directions, 160x120.
        for (int y = 0; y < 120; ++y) {
            for (int x = 0; x < 160; ++x) {
                frame->data[1][y * frame->linesize[1] + x] = static_cast<std::uint8_t>(128 + n);
                frame->data[2][y * frame->linesize[2] + x] = static_cast<std::uint8_t>(128 - x / 4);
            }
        }
        frame->pts = n;
        avcodec_send_frame(context.get(), frame.get());
        drain();
    }
    // A null frame starts the flush, and the final drain collects any packets still held in the
    // encoder.
    avcodec_send_frame(context.get(), nullptr);
    drain();
    return units;
}

// Hash of every decoded picture's luma, in order.
std::vector<std::uint64_t> decodeLuma(const std::vector<std::vector<std::uint8_t>>& units) {
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
    CodecPtr context(avcodec_alloc_context3(codec));
    avcodec_open2(context.get(), codec, nullptr);
    FramePtr frame(av_frame_alloc());
    PacketPtr packet(av_packet_alloc());
    std::vector<std::uint64_t> hashes;
    // Hashes only the visible width times height of the luma plane, skipping linesize padding,
    // with an xor-then-multiply step per byte, so equal pictures give equal hashes whatever their
    // buffer layout.
    const auto receive = [&] {
        while (avcodec_receive_frame(context.get(), frame.get()) == 0) {
            std::uint64_t h = 1469598103934665603ULL;
            for (int y = 0; y < frame->height; ++y) {
                for (int x = 0; x < frame->width; ++x) {
                    h = (h ^ frame->data[0][y * frame->linesize[0] + x]) * 1099511628211ULL;
                }
            }
            hashes.push_back(h);
        }
    };
    for (const auto& unit : units) {
        // Each unit is copied into a fresh packet buffer, and the packet is unreferenced after
        // sending so the next av_new_packet starts empty.
        av_new_packet(packet.get(), static_cast<int>(unit.size()));
        std::memcpy(packet->data, unit.data(), unit.size());
        avcodec_send_packet(context.get(), packet.get());
        av_packet_unref(packet.get());
        receive();
    }
    // A null packet flushes the decoder so that the last pictures are hashed too.
    avcodec_send_packet(context.get(), nullptr);
    receive();
    return hashes;
}

// The MP4's packets as Annex B units (the demuxer's avcC form converted back), and whether the first is key.
std::vector<std::vector<std::uint8_t>> readMp4(const std::string& path, bool& isFirstKey) {
    AVFormatContext* format = nullptr;
    std::vector<std::vector<std::uint8_t>> units;
    // If the file cannot be opened, the list comes back empty and isFirstKey keeps the value the
    // caller set.
    if (avformat_open_input(&format, path.c_str(), nullptr, nullptr) != 0) {
        return units;
    }
    avformat_find_stream_info(format, nullptr);
    // The MP4 demuxer yields length-prefixed units; this filter turns them back into start-code
    // form, the same form as the encoder's output that decodeLuma is also fed.
    const AVBitStreamFilter* filter = av_bsf_get_by_name("h264_mp4toannexb");
    AVBSFContext* bsf = nullptr;
    av_bsf_alloc(filter, &bsf);
    // Parameters are taken from the first stream only.
    avcodec_parameters_copy(bsf->par_in, format->streams[0]->codecpar);
    av_bsf_init(bsf);
    PacketPtr packet(av_packet_alloc());
    isFirstKey = false;
    bool isFirst = true;
    while (av_read_frame(format, packet.get()) == 0) {
        if (isFirst) {
            // The key flag is read from the demuxed packet, before filtering.
            isFirstKey = (packet->flags & AV_PKT_FLAG_KEY) != 0;
            isFirst = false;
        }
        av_bsf_send_packet(bsf, packet.get());
        // The filter may return zero or several packets for each input, and all of them are
        // collected.
        while (av_bsf_receive_packet(bsf, packet.get()) == 0) {
            units.emplace_back(packet->data, packet->data + packet->size);
            av_packet_unref(packet.get());
        }
    }
    av_bsf_free(&bsf);
    avformat_close_input(&format);
    return units;
}

std::string ffprobeFrameCount(const std::string& path) {
    const std::string command = "ffprobe -v error -count_frames -select_streams v:0 -show_entries "
                                "stream=nb_read_frames -of csv=p=0 '" +
                                path + "'";
    // pclose closes the pipe when the pointer leaves scope.
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
    std::array<char, 64> line{};
    if (!pipe || std::fgets(line.data(), line.size(), pipe.get()) == nullptr) {
        // An empty string stands for a failed start or no output, and never equals the expected
        // count.
        return "";
    }
    std::string text(line.data());
    // Strips the trailing newline and spaces; a line made only of those gives npos, and npos + 1
    // wraps to 0, so the whole text is erased.
    text.erase(text.find_last_not_of("\r\n ") + 1);
    return text;
}

TEST(Recording, StartsAtTheNextKeyFrameAndHoldsEveryPushedFrameUnchanged) {
    Session s;
    ASSERT_TRUE(s.isReady);
    const auto units = encodeTestStream(30);
    // 30 units confirm one packet per picture.
    ASSERT_EQ(units.size(), 30u);
    ASSERT_TRUE(units[0].isKeyframe && units[10].isKeyframe && !units[5].isKeyframe);
    const auto path =
        (std::filesystem::temp_directory_path() / ("koravent_rec_" + std::to_string(::getpid()) + ".mp4"))
            .string();
    std::vector<std::uint8_t> buffer(KORAVENT_MAX_FRAME_BYTES);
    // Each frame is awaited at the viewer before the next is pushed, so frames arrive in order and
    // the recording starts exactly between frames 4 and 5.
    const auto push = [&](std::size_t from, std::size_t to) {
        for (std::size_t i = from; i < to; ++i) {
            ASSERT_EQ(koravent_transport_push_frame(s.host, units[i].bytes.data(), units[i].bytes.size(),
                                                    units[i].isKeyframe),
                      1);
            ASSERT_TRUE(waitFor(
                [&] { return koravent_transport_poll_frame(s.viewer, buffer.data(), buffer.size()) > 0; },
                3s));
        }
    };
    push(0, 5);
    ASSERT_EQ(koravent_transport_start_recording(s.viewer, path.c_str()), 1);
    push(5, 30); // frames 5-9 precede the next key frame and are not recorded
    koravent_transport_stop_recording(s.viewer);
    koravent_transport_stop_recording(s.viewer); // a second stop does nothing

    // 30 pushed frames, minus frames 0 to 4 before the start and 5 to 9 before key frame 10, leave
    // 20 recorded.
    EXPECT_EQ(ffprobeFrameCount(path), "20");
    bool isFirstKey = false;
    const auto recorded = readMp4(path, isFirstKey);
    EXPECT_TRUE(isFirstKey);
    std::vector<std::vector<std::uint8_t>> pushed;
    for (std::size_t i = 10; i < 30; ++i) {
        pushed.push_back(units[i].bytes);
    }
    // Pictures are compared after decoding, so the check does not depend on the byte framing of
    // the units after the MP4 round trip.
    const auto expected = decodeLuma(pushed);
    EXPECT_EQ(expected.size(), 20u);
    EXPECT_EQ(decodeLuma(recorded), expected);
    std::filesystem::remove(path);
}

TEST(Recording, RefusedWhereItCannotWriteOrOnAHost) {
    Session s;
    ASSERT_TRUE(s.isReady);
    // A path in a folder that does not exist is refused at start.
    EXPECT_EQ(koravent_transport_start_recording(s.viewer, "/nonexistent-folder/x.mp4"), 0);
    // Only a viewer can record; on a host the start returns 0.
    EXPECT_EQ(koravent_transport_start_recording(s.host, "/tmp/never.mp4"), 0);
    const auto path =
        (std::filesystem::temp_directory_path() / ("koravent_empty_" + std::to_string(::getpid()) + ".mp4"))
            .string();
    EXPECT_EQ(koravent_transport_start_recording(s.viewer, path.c_str()), 1);
    koravent_transport_stop_recording(s.viewer);
    EXPECT_FALSE(std::filesystem::exists(path)); // no key frame came: no file is left behind
}

} // namespace
