// Host video figures at 1920×1080 on this machine: capture (MIT-SHM from a private Xvfb), conversion
// (and scaling), pointer blending and encoding per picture (median, p95); what one small change costs
// as a key frame and as any other picture (encode, bytes, the viewer's decode); then the bitrate of a
// still screen, typing-like changes and full-screen scrolling as the capture loop would send them
// (repeats every 500 ms, a key frame at least every second), each with the PSNR of the decoded luma,
// over the whole run and over its last five seconds (the scrolled page is full of text by then).
#include "c_handle.h"
#include "capture/cursor_overlay.h"
#include "capture/x_display.h"
#include "capture/x_monitor_grabber.h"
#include "h264_picture_decoder.h"
#include "picture_encoder.h"
#include "xvfb_server.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

using namespace koravent::media;
using Clock = std::chrono::steady_clock;

namespace {

// Every buffer is sized from these; pictures are BGRA, 4 bytes a pixel, so one is 1920*1080*4 =
// 8,294,400 bytes.
constexpr uint32_t kWidth = 1920;
constexpr uint32_t kHeight = 1080;

// Sorts a copy; for an even count it returns the upper middle value (4 values give index 2), not a
// mean; empty gives 0.
double median(std::vector<double> values) {
    if (values.empty()) {
        return 0;
    }
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Nearest rank: index is ceil(share*n)-1, so 120 samples at share 0.95 give index 113 and share
// 1.0 gives index 119, the maximum; empty gives 0.
double percentile(std::vector<double> values, double share) {
    if (values.empty()) {
        return 0;
    }
    std::sort(values.begin(), values.end());
    const auto index = static_cast<size_t>(std::ceil(share * static_cast<double>(values.size()))) - 1;
    return values[std::min(index, values.size() - 1)];
}

double msSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// An office-like screen: white page with lines of dark "glyphs", a title bar and a side panel.
class Desktop {
public:
    Desktop() : pixels_(size_t{kWidth} * kHeight * 4, 255) {
        fill(0, 0, kWidth, 40, 0x30, 0x50, 0x80);
        fill(0, 40, 260, kHeight - 40, 0xEE, 0xEE, 0xF2);
        std::mt19937 random(3);
        for (uint32_t line = 0; line < 45; ++line) {
            uint32_t x = 300;
            while (x < kWidth - 80 && random() % 13 != 0) {
                glyph(x, 70 + line * 22, random);
                x += 10;
            }
        }
    }
    // Writes B, G, R in BGRA order and leaves alpha; the min bounds cut rectangles at the right
    // and bottom screen edges.
    void fill(uint32_t left, uint32_t top, uint32_t width, uint32_t height, uint8_t r, uint8_t g, uint8_t b) {
        for (uint32_t y = top; y < std::min(top + height, kHeight); ++y) {
            for (uint32_t x = left; x < std::min(left + width, kWidth); ++x) {
                uint8_t* p = &pixels_[(size_t{y} * kWidth + x) * 4];
                p[0] = b;
                p[1] = g;
                p[2] = r;
            }
        }
    }
    // A letter-like mark: two to four strokes (stems, bars, a diagonal) with a grey anti-aliased edge.
    void glyph(uint32_t left, uint32_t top, std::mt19937& random) {
        // Only the low six bits matter, one per stroke in an 8×14 cell: left stem, right stem,
        // top, middle and bottom bar, diagonal; with none set the cell stays blank.
        const uint32_t strokes = random();
        for (uint32_t y = 0; y < 14; ++y) {
            for (uint32_t x = 0; x < 8; ++x) {
                // The diagonal runs x = (12-y)/2+1 for rows 3 to 12: row 3 gives x 5, row 12 gives
                // x 1.
                const bool on = ((strokes & 1U) != 0 && (x == 1 || x == 2) && y >= 3 && y <= 12) ||
                                ((strokes & 2U) != 0 && (x == 5 || x == 6) && y >= 3 && y <= 12) ||
                                ((strokes & 4U) != 0 && y == 3 && x >= 1 && x <= 6) ||
                                ((strokes & 8U) != 0 && y == 7 && x >= 1 && x <= 6) ||
                                ((strokes & 16U) != 0 && y == 12 && x >= 1 && x <= 6) ||
                                ((strokes & 32U) != 0 && x == (12 - y) / 2 + 1 && y >= 3);
                // The grey column sits at x 3, right beside the left stem, and only where no
                // stroke covers it.
                const bool edge = !on && ((strokes & 1U) != 0 && x == 3 && y >= 3 && y <= 12);
                if (on) {
                    fill(left + x, top + y, 1, 1, 0x20, 0x20, 0x20);
                } else if (edge) {
                    fill(left + x, top + y, 1, 1, 0xA0, 0xA0, 0xA0);
                }
            }
        }
    }
    // Moves the page body up by rows, new rows of text entering at the bottom.
    void scroll(uint32_t rows, std::mt19937& random) {
        // memmove because source and destination rows overlap; the 40-row title bar stays and the
        // freed bottom rows are repainted as panel and page. rows must not exceed 1040.
        const size_t stride = size_t{kWidth} * 4;
        std::memmove(&pixels_[40 * stride], &pixels_[(40 + rows) * stride], (kHeight - 40 - rows) * stride);
        fill(260, kHeight - rows, kWidth - 260, rows, 255, 255, 255);
        fill(0, kHeight - rows, 260, rows, 0xEE, 0xEE, 0xF2);
        // The counter resets to 0, dropping any rows past 22: with 4-row steps it reaches 24 after
        // six scrolls, so a new line comes every 24 rows. Unlike the constructor's lines it always
        // spans x 300 to 1830, 154 glyphs.
        scrolled_ += rows;
        if (scrolled_ >= 22) {
            scrolled_ = 0;
            for (uint32_t x = 300; x < kWidth - 80; x += 10) {
                glyph(x, kHeight - 16, random);
            }
        }
    }
    std::vector<uint8_t>& pixels() { return pixels_; }

private:
    std::vector<uint8_t> pixels_;
    uint32_t scrolled_ = 0;
};

// Decodes the stream and measures luma PSNR against the pictures that went in.
class QualityMeter {
public:
    // The handles free the context, frame and packet with the meter.
    QualityMeter() {
        const AVCodec* decoder = avcodec_find_decoder(AV_CODEC_ID_H264);
        context_.reset(avcodec_alloc_context3(decoder));
        avcodec_open2(context_.get(), decoder, nullptr);
        frame_.reset(av_frame_alloc());
        packet_.reset(av_packet_alloc());
    }
    // Each access unit goes to FFmpeg's decoder whole, and every frame it returns is compared with
    // sourceBgra converted here to YUV 4:2:0.
    void decode(std::span<const uint8_t> bytes, const std::vector<uint8_t>& sourceBgra) {
        packet_->data = const_cast<uint8_t*>(bytes.data());
        packet_->size = static_cast<int>(bytes.size());
        avcodec_send_packet(context_.get(), packet_.get());
        while (avcodec_receive_frame(context_.get(), frame_.get()) >= 0) {
            std::vector<uint8_t> y(size_t{kWidth} * kHeight), u(y.size() / 4), v(y.size() / 4);
            convertBgraToYuv420(sourceBgra.data(), kWidth * 4, kWidth, kHeight,
                                {y.data(), kWidth, u.data(), v.data(), kWidth / 2, 1});
            double squared = 0;
            // Only even rows, 540 × 1920 = 1,036,800 samples, which is the divisor below.
            for (uint32_t row = 0; row < kHeight; row += 2) { // every other row is plenty
                for (uint32_t x = 0; x < kWidth; ++x) {
                    const double d =
                        double(frame_->data[0][row * frame_->linesize[0] + x]) - y[size_t{row} * kWidth + x];
                    squared += d * d;
                }
            }
            const double mse = squared / (double(kWidth) * kHeight / 2);
            // PSNR = 10·log10(255²/MSE): MSE 6.5 gives about 40 dB; identical pictures get 99 in
            // place of infinity.
            psnr_.push_back(mse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse));
        }
    }
    size_t pictures() const { return psnr_.size(); }
    // Mean over the pictures from index first on.
    double meanPsnr(size_t first = 0) const {
        double sum = 0;
        for (size_t i = first; i < psnr_.size(); ++i) {
            sum += psnr_[i];
        }
        // first at or past the end gives 0; bitrate() passes the picture count from halfway to get
        // the last five seconds.
        return first >= psnr_.size() ? 0 : sum / static_cast<double>(psnr_.size() - first);
    }
    double minPsnr() const { return psnr_.empty() ? 0 : *std::min_element(psnr_.begin(), psnr_.end()); }

private:
    CAddressHandle<AVCodecContext, avcodec_free_context> context_;
    CAddressHandle<AVFrame, av_frame_free> frame_;
    CAddressHandle<AVPacket, av_packet_free> packet_;
    std::vector<double> psnr_;
};

// What a small change costs on its way through, split by picture kind: the page stays, a 64×64 mark
// flips on every picture (as the glass-to-glass run does), a key frame every 16th picture (about one a
// second at that run's pace). Encode, bytes, decode + convert on the viewer's decoder.
void changeCost(const char* pageName, Desktop desktop, uint32_t targetBitrate) {
    // One per kept picture; bytes is the size of the unit the encoder handed back for it.
    struct Sample {
        double encodeMs;
        double decodeMs;
        size_t bytes;
    };
    std::vector<Sample> keys, others;
    std::vector<uint8_t> unit;
    bool isKey = false;
    auto encoder = PictureEncoder::create({kWidth, kHeight}, {kWidth, kHeight}, targetBitrate,
                                          [&](std::span<const uint8_t> au, bool keyframe) {
                                              unit.assign(au.begin(), au.end());
                                              isKey = keyframe;
                                          });
    auto decoder = H264PictureDecoder::create();
    std::vector<uint8_t> rgba(size_t{kWidth} * kHeight * 4);
    // Desktop comes by value, so the flipping mark never touches the caller's page.
    for (int i = 0; i < 160; ++i) {
        // White and black alternate, so each picture differs from the last in just the 64×64
        // square at (64, 64).
        const uint8_t level = (i % 2 == 0) ? 255 : 0;
        desktop.fill(64, 64, 64, 64, level, level, level);
        // Cleared so a picture the encoder emits nothing for records 0 bytes and decodes nothing,
        // not the previous unit.
        unit.clear();
        auto start = Clock::now();
        encoder->encode(desktop.pixels(), kWidth * 4, i % 16 == 0);
        const double encodeMs = msSince(start);
        start = Clock::now();
        // Times decode plus conversion to RGBA, as the viewer does.
        decoder->decode(unit.data(), unit.size(), [&](const DecodedYuv& planes, uint32_t w, uint32_t h) {
            convertYuv420ToRgba(planes, w, h, rgba.data());
        });
        const double decodeMs = msSince(start);
        // If keys come only where asked, ticks 16 to 159 leave 9 key frames and 135 others.
        if (i >= 16) { // the first second warms up the rate control
            (isKey ? keys : others).push_back({encodeMs, decodeMs, unit.size()});
        }
    }
    const auto line = [](const char* name, const std::vector<Sample>& samples) {
        std::vector<double> encode, decode, bytes;
        for (const auto& s : samples) {
            encode.push_back(s.encodeMs);
            decode.push_back(s.decodeMs);
            bytes.push_back(static_cast<double>(s.bytes));
        }
        // percentile 1.0 is the maximum; bytes are the median in KB.
        std::printf(
            "    %-10s encode median %5.2f ms max %5.2f ms | %7.1f KB | decode+convert median %5.2f ms "
            "max %5.2f ms (%zu pictures)\n",
            name, median(encode), percentile(encode, 1.0), median(bytes) / 1024, median(decode),
            percentile(decode, 1.0), samples.size());
    };
    std::printf("  a 64x64 change on the %s at %u kbit/s:\n", pageName, targetBitrate / 1000);
    line("key frame", keys);
    line("other", others);
}

void stageTimes(video_test::XvfbServer& xvfb) {
    std::string step;
    uint32_t code = 0;
    // Points DISPLAY at the private Xvfb so the connect below reaches it; step and code carry the
    // failing step.
    setenv("DISPLAY", xvfb.display().c_str(), 1);
    auto display = XDisplay::connect(step, code);
    std::vector<double> capture, convert, scale, pointer, encode;
    if (display) {
        const auto monitors = display->monitors();
        auto grabber = XMonitorGrabber::create(*display, monitors.at(0), step, code);
        // Without a grabber capture stays empty, so its median is 0 and the total leaves capture
        // out.
        for (int i = 0; grabber && i < 60; ++i) {
            const auto start = Clock::now();
            grabber->grab(code);
            capture.push_back(msSince(start));
        }
        std::printf("capture: %s\n", grabber && grabber->usesSharedMemory() ? "MIT-SHM" : "GetImage");
    } else {
        std::printf("capture: no X display (%s 0x%08X)\n", step.c_str(), code);
    }
    Desktop desktop;
    size_t bytes = 0;
    // Both encoders share the byte counter.
    auto full = PictureEncoder::create({kWidth, kHeight}, {kWidth, kHeight}, 4'000'000,
                                       [&](std::span<const uint8_t> au, bool) { bytes += au.size(); });
    auto scaled = PictureEncoder::create({kWidth, kHeight}, {1280, 720}, 4'000'000,
                                         [&](std::span<const uint8_t> au, bool) { bytes += au.size(); });
    CursorOverlay overlay;
    // A 24×24 black square with alpha 200 on every pixel.
    std::vector<uint8_t> arrow(24 * 24 * 4, 0);
    for (size_t i = 0; i < arrow.size(); i += 4) {
        arrow[i + 3] = 200;
    }
    overlay.updateShape({2, 24, 24, 96}, arrow);
    std::mt19937 random(5);
    // Each of the 120 pictures scrolls 4 rows and moves the pointer one pixel down and right; keys
    // are asked at 0 and 60.
    for (int i = 0; i < 120; ++i) {
        desktop.scroll(4, random);
        overlay.updatePosition(500 + i, 400 + i, true);
        // Draw and restore are timed together; the pointer is restored before encoding, so the
        // encoded pictures carry no pointer.
        auto start = Clock::now();
        overlay.draw(desktop.pixels(), kWidth, kHeight, kWidth * 4);
        overlay.restore(desktop.pixels(), kWidth * 4);
        pointer.push_back(msSince(start));
        full->encode(desktop.pixels(), kWidth * 4, i % 60 == 0);
        convert.push_back(full->lastTimes().convertMs);
        encode.push_back(full->lastTimes().encodeMs);
        // Only the scaling encoder's conversion time is kept, for the side figure.
        scaled->encode(desktop.pixels(), kWidth * 4, i % 60 == 0);
        scale.push_back(scaled->lastTimes().convertMs);
    }
    // Scaling is left out. The sum is compared with 1000/60 = 16.67 ms; the 8 ms target is printed
    // text only.
    const double total = median(capture) + median(convert) + median(pointer) + median(encode);
    std::printf("per picture, median of 120 (scrolling content, 1920x1080):\n");
    std::printf("  capture               %6.2f ms\n", median(capture));
    std::printf("  convert BT.709        %6.2f ms (scale to 1280x720 + convert: %.2f ms)\n", median(convert),
                median(scale));
    std::printf("  pointer blend         %6.3f ms\n", median(pointer));
    std::printf("  encode x264           %6.2f ms (p95 %.2f ms, max %.2f ms)\n", median(encode),
                percentile(encode, 0.95), percentile(encode, 1.0));
    std::printf("  host pipeline         %6.2f ms  (target <= 8 ms, 60 fps sustained: %s)\n", total,
                total <= 1000.0 / 60 ? "yes" : "no");
}

struct Scenario {
    const char* name;
    // Called once per 1/60 s tick; true when the screen changed.
    std::function<bool(int tick, Desktop&, std::mt19937&)> step;
    // Printed beside the result to compare against.
    const char* target;
};

void bitrate(const Scenario& scenario, uint32_t targetBitrate = 4'000'000) {
    constexpr int kSeconds = 10;
    Desktop desktop;
    std::mt19937 random(11);
    QualityMeter quality;
    size_t bytes = 0;
    std::vector<uint8_t> lastBytes;
    auto encoder = PictureEncoder::create({kWidth, kHeight}, {kWidth, kHeight}, targetBitrate,
                                          [&](std::span<const uint8_t> au, bool) {
                                              bytes += au.size();
                                              lastBytes.assign(au.begin(), au.end());
                                          });
    // The -1000 starts make tick 0 a key frame and let the first tick always submit.
    int lastSubmit = -1000;
    int lastKey = -1000;
    int pictures = 0;
    size_t bytesAtHalf = 0;
    size_t picturesAtHalf = 0;
    // 600 ticks of 1/60 s, 10 s of screen time.
    for (int tick = 0; tick < kSeconds * 60; ++tick) {
        // Taken before tick 300's step, so the last five seconds cover ticks 300 to 599.
        if (tick == kSeconds * 30) {
            bytesAtHalf = bytes;
            picturesAtHalf = quality.pictures();
        }
        // Tick 0 always counts as changed so a picture is sent at once.
        const bool changed = scenario.step(tick, desktop, random) || tick == 0;
        // As the capture loop: a changed screen now, a still one every 500 ms; key frames every second.
        if (!changed && tick - lastSubmit < 30) {
            continue;
        }
        // For a still screen submits fall at 0, 30, …, 570, 20 pictures, and keys at 0, 60, …,
        // 540, 10 of them.
        const bool key = tick - lastKey >= 60;
        encoder->encode(desktop.pixels(), kWidth * 4, key);
        // Decodes the unit just emitted against the picture that produced it.
        quality.decode(lastBytes, desktop.pixels());
        lastSubmit = tick;
        lastKey = key ? tick : lastKey;
        ++pictures;
    }
    // kbit/s is bytes*8/10/1000: 500,000 bytes give 400 kbit/s; the last five seconds divide by 5.
    std::printf("  %-10s %7.0f kbit/s  %4.1f pictures/s  luma PSNR mean %.1f dB, min %.1f dB; last 5 s: %.0f "
                "kbit/s, %.1f dB  (%s)\n",
                scenario.name, bytes * 8.0 / kSeconds / 1000, pictures / double(kSeconds), quality.meanPsnr(),
                quality.minPsnr(), (bytes - bytesAtHalf) * 8.0 / (kSeconds / 2) / 1000,
                quality.meanPsnr(picturesAtHalf), scenario.target);
}

} // namespace

int main() {
    // A 1920×1080 screen at 24 bits; stageTimes still runs if it fails and reports the failed
    // connect.
    video_test::XvfbServer xvfb("1920x1080x24");
    if (!xvfb.isRunning()) {
        std::printf("Xvfb could not start: the capture stage is left out\n");
    }
    stageTimes(xvfb);
    std::printf("cost of one small change by picture kind (1920x1080, viewer decoder with its threads):\n");
    Desktop office;
    Desktop dense; // a page scrolled until every line is full of text
    std::mt19937 random(7);
    // 280 × 4 = 1120 rows is more than the 1040-row body, so every line left was added by scroll,
    // each full width.
    for (int i = 0; i < 280; ++i) {
        dense.scroll(4, random);
    }
    // Each page is copied into changeCost, so both bitrates start from the same picture.
    for (const uint32_t bitrate : {8'000'000U, 4'000'000U}) {
        changeCost("office page", office, bitrate);
        changeCost("dense page", dense, bitrate);
    }
    std::printf(
        "bitrate at 1920x1080 (encoder target 4,000,000 bit/s unless a cap is named), key frame at least "
        "every second:\n");
    // Nothing changes, so only tick 0 and the 500 ms repeats are sent.
    bitrate({"still", [](int, Desktop&, std::mt19937&) { return false; }, "target <= 300 kbit/s"});
    bitrate({"typing",
             [](int tick, Desktop& desktop, std::mt19937& random) {
                 // About seven characters a second along a line.
                 if (tick % 9 != 0) {
                     return false;
                 }
                 const int n = tick / 9;
                 // Blanks the cell first so the new glyph does not pile onto the old one.
                 desktop.fill(300 + (n % 140) * 10, 70 + (n / 140) * 22, 8, 14, 255, 255, 255);
                 desktop.glyph(300 + (n % 140) * 10, 70 + (n / 140) * 22, random);
                 return true;
             },
             "target <= 600 kbit/s"});
    bitrate({"scrolling",
             [](int, Desktop& desktop, std::mt19937& random) {
                 // Changes every tick: 600 pictures, 240 rows a second.
                 desktop.scroll(4, random);
                 return true;
             },
             "within the viewer's cap: 4000 kbit/s here"});
    for (const uint32_t cap : {8'000'000U, 12'000'000U}) {
        // note lives through the call, so the c_str pointer is valid when bitrate prints it.
        const std::string note = "viewer cap " + std::to_string(cap / 1000) + " kbit/s";
        bitrate({"scrolling",
                 [](int, Desktop& desktop, std::mt19937& random) {
                     desktop.scroll(4, random);
                     return true;
                 },
                 note.c_str()},
                cap);
    }
    return 0;
}
