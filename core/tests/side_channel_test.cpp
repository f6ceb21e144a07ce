// Clipboard, chat and files between two real transports over loopback, through the C functions.
#include "side_util.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

using namespace side;

TEST(SideChannels, ClipboardHostTakesTheLatestViewerPollsInOrder) {
    Session s;
    ASSERT_TRUE(s.isReady);
    // The third text mixes multi-byte UTF-8 letters and an emoji to check that the bytes pass
    // unchanged.
    for (const char* text : {"bir", "iki", "üç ğüşıöç 😀"}) {
        koravent_transport_send_text(s.viewer, text);
    }
    // A fixed wait lets all three texts arrive before the take.
    std::this_thread::sleep_for(300ms);
    // The host keeps only the latest text, replacing earlier ones, so the second take finds
    // nothing.
    EXPECT_EQ(take(koravent_transport_take_clipboard(s.host)), "üç ğüşıöç 😀");
    EXPECT_FALSE(take(koravent_transport_take_clipboard(s.host)));
    koravent_transport_send_text(s.host, "x");
    // Text that contains a newline still arrives as one item.
    koravent_transport_send_text(s.host, "y\nz");
    std::optional<std::string> first;
    ASSERT_TRUE(
        waitFor([&] { return (first = take(koravent_transport_poll_text(s.viewer))).has_value(); }, 3s));
    // The viewer receives the host's texts as a queue, in sending order.
    EXPECT_EQ(first, "x");
    ASSERT_TRUE(
        waitFor([&] { return (first = take(koravent_transport_poll_text(s.viewer))).has_value(); }, 3s));
    EXPECT_EQ(first, "y\nz");
    // Each side reads only its own kind of queue.
    EXPECT_FALSE(take(koravent_transport_poll_text(s.host)));
    EXPECT_FALSE(take(koravent_transport_take_clipboard(s.viewer)));
}

TEST(SideChannels, TakenClipboardTextsGiveBackTheirBudget) {
    // More clipboard text than the session's reliable budget (16 MiB), taken as it comes: each take must
    // return its bytes, or the host would end a long session.
    Session s;
    ASSERT_TRUE(s.isReady);
    // 24 texts of about 1,000,000 bytes total about 24 MB; with a budget of 16,777,216 bytes, the
    // 17th text would already overflow it if takes gave nothing back.
    const std::string big(1000 * 1000, 'k');
    for (int i = 0; i < 24; ++i) {
        koravent_transport_send_text(s.viewer, (std::to_string(i) + big).c_str());
        std::optional<std::string> got;
        // Each text is taken before the next is sent, so at most one is outstanding at a time.
        ASSERT_TRUE(
            waitFor([&] { return (got = take(koravent_transport_take_clipboard(s.host))).has_value(); }, 5s))
            << "clipboard " << i;
        // The index prefix shows that the current text arrived and not an earlier one.
        EXPECT_EQ(got->substr(0, std::to_string(i).size()), std::to_string(i));
    }
    EXPECT_EQ(koravent_transport_status(s.host), KORAVENT_STATUS_CONNECTED);
    EXPECT_EQ(koravent_transport_status(s.viewer), KORAVENT_STATUS_CONNECTED);
}

TEST(SideChannels, ChatArrivesIntactAndInOrderBothWays) {
    Session s;
    ASSERT_TRUE(s.isReady);
    // Leading and trailing spaces and a 60000-byte message must come through unchanged.
    const std::vector<std::string> messages = {"merhaba", "  boşluklu  ", std::string(60000, 'c'), "son"};
    for (const auto& m : messages) {
        koravent_transport_send_chat(s.viewer, m.c_str());
        // The host's copies get a "!" so the two directions can be told apart.
        koravent_transport_send_chat(s.host, (m + "!").c_str());
    }
    std::vector<std::string> atHost;
    std::vector<std::string> atViewer;
    ASSERT_TRUE(waitFor(
        [&] {
            while (auto m = take(koravent_transport_poll_chat(s.host)))
                atHost.push_back(*m);
            while (auto m = take(koravent_transport_poll_chat(s.viewer)))
                atViewer.push_back(*m);
            return atHost.size() == messages.size() && atViewer.size() == messages.size();
        },
        3s));
    for (std::size_t i = 0; i < messages.size(); ++i) {
        EXPECT_EQ(atHost[i], messages[i]);
        EXPECT_EQ(atViewer[i], messages[i] + "!");
    }
}

TEST(SideChannels, ClipboardNeedsItsPermissionBothWaysChatDoesNot) {
    // With only the view permission, clipboard text is refused both ways while chat still flows.
    Session s(KORAVENT_PERM_VIEW);
    ASSERT_TRUE(s.isReady);
    koravent_transport_send_text(s.viewer, "gizli");
    koravent_transport_send_text(s.host, "gizli");
    koravent_transport_send_chat(s.viewer, "selam");
    ASSERT_TRUE(waitFor([&] { return take(koravent_transport_poll_chat(s.host)) == "selam"; }, 3s));
    // The clipboard texts were sent before the chat that has arrived; the extra 100 ms leaves room
    // for any late clipboard text before its absence is checked.
    std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(take(koravent_transport_take_clipboard(s.host)));
    EXPECT_FALSE(take(koravent_transport_poll_text(s.viewer)));
}

TEST(SideChannels, NothingFlowsBeforeTheGrant) {
    const auto port = freePort();
    // A plain host start with no auth exchange: the transports connect, but nothing is granted.
    Handle host(koravent_transport_host_start(port));
    koravent_transport_set_paused(host, 1);
    Handle viewer(koravent_transport_connect(("127.0.0.1:" + std::to_string(port)).c_str()));
    ASSERT_TRUE(waitFor([&] { return koravent_transport_status(host) == KORAVENT_STATUS_CONNECTED; }, 5s));
    koravent_transport_send_chat(viewer, "erken");
    koravent_transport_send_chat(host, "erken");
    // A one-byte file offer is held back as well.
    koravent_transport_send_file_offer(viewer, 1, "a.txt", 1);
    std::this_thread::sleep_for(300ms);
    EXPECT_FALSE(take(koravent_transport_poll_chat(host)));
    EXPECT_FALSE(take(koravent_transport_poll_chat(viewer)));
    WFileEvent event{};
    std::array<std::uint8_t, 16> buffer{};
    EXPECT_EQ(koravent_transport_poll_file(host, &event, buffer.data(), buffer.size()), KORAVENT_FILE_NONE);
}

TEST(Files, EdgeSizesAndA50MbFileArriveByteIdenticalWithTheirNames) {
    Session s;
    ASSERT_TRUE(s.isReady);
    const std::vector<std::pair<std::string, std::size_t>> files = {
        {"boş.txt", 0}, {"tam.bin", 16384}, {"bir fazla.bin", 16385}, {"büyük.bin", 50u * 1000u * 1000u}};
    std::vector<std::vector<std::uint8_t>> contents;
    for (std::size_t i = 0; i < files.size(); ++i) {
        // Each file gets a different pattern seed, so a mix-up between files shows in the byte
        // comparison.
        contents.push_back(pattern(files[i].second, static_cast<std::uint32_t>(i)));
    }
    std::map<std::uint32_t, ReceivedFile> received;
    std::atomic<bool> isSending = true;
    // Sending on its own thread lets the host drain at the same time.
    std::thread sender([&] {
        for (std::size_t i = 0; i < files.size(); ++i) {
            // File ids run from 1 to 4, and the checks below look them up by the same numbers.
            sendFile(s.viewer, static_cast<std::uint32_t>(i + 1), files[i].first, contents[i]);
        }
        isSending = false;
    });
    const auto begin = Clock::now();
    const bool isDone = waitFor(
        [&] {
            drainFiles(s.host, received);
            return received.size() == files.size() &&
                   std::all_of(received.begin(), received.end(),
                               [](const auto& f) { return f.second.isEnded; });
        },
        30s);
    // The thread is joined before the ASSERT, so it is never destroyed while still joinable, which
    // would call std::terminate.
    sender.join();
    ASSERT_TRUE(isDone);
    const double seconds = std::chrono::duration<double>(Clock::now() - begin).count();
    // The size printed is the constant 50.0, not a measured value.
    std::printf("files: %.1f MB in %.2f s\n", 50.0, seconds);
    for (std::size_t i = 0; i < files.size(); ++i) {
        const auto& got = received.at(static_cast<std::uint32_t>(i + 1));
        EXPECT_EQ(got.name, files[i].first);
        EXPECT_EQ(got.size, files[i].second);
        EXPECT_TRUE(got.bytes == contents[i]) << files[i].first;
    }
    EXPECT_EQ(koravent_transport_status(s.viewer), KORAVENT_STATUS_CONNECTED);
}

TEST(Files, HostToViewerAndAChunkLargerThanTheBufferComesInPieces) {
    Session s;
    ASSERT_TRUE(s.isReady);
    const auto data = pattern(200000, 7);
    koravent_transport_send_file_offer(s.host, 9, "rapor.pdf", data.size());
    // All 200000 bytes go in a single call.
    koravent_transport_send_file_chunk(s.host, 9, data.data(), data.size()); // one oversized chunk
    koravent_transport_send_file_end(s.host, 9);
    std::vector<std::uint8_t> got;
    std::vector<std::uint8_t> buffer(1000);
    bool isEnded = false;
    std::string name;
    ASSERT_TRUE(waitFor(
        [&] {
            WFileEvent event{};
            const auto kind = koravent_transport_poll_file(s.viewer, &event, buffer.data(), buffer.size());
            if (kind == KORAVENT_FILE_OFFER) {
                // The name can be taken once after an offer; a second take is empty.
                name = take(koravent_transport_take_file_name(s.viewer)).value_or("");
                EXPECT_FALSE(take(koravent_transport_take_file_name(s.viewer))); // once
            } else if (kind == KORAVENT_FILE_CHUNK) {
                // Pieces of the chunk never exceed the 1000-byte buffer.
                EXPECT_LE(event.length, 1000);
                got.insert(got.end(), buffer.begin(), buffer.begin() + event.length);
            } else if (kind == KORAVENT_FILE_END) {
                isEnded = true;
            }
            return isEnded;
        },
        5s));
    EXPECT_EQ(name, "rapor.pdf");
    EXPECT_TRUE(got == data);
}

TEST(Files, WithoutTheFilePermissionNothingArrives) {
    // View and control without the file permission: files are dropped in both directions.
    Session s(KORAVENT_PERM_VIEW | KORAVENT_PERM_CONTROL);
    ASSERT_TRUE(s.isReady);
    sendFile(s.viewer, 1, "a.bin", pattern(100, 1));
    sendFile(s.host, 1, "b.bin", pattern(100, 2));
    std::this_thread::sleep_for(300ms);
    std::map<std::uint32_t, ReceivedFile> atHost;
    std::map<std::uint32_t, ReceivedFile> atViewer;
    drainFiles(s.host, atHost);
    drainFiles(s.viewer, atViewer);
    EXPECT_TRUE(atHost.empty());
    EXPECT_TRUE(atViewer.empty());
}

TEST(Files, AViewerThatNeverDrainsFilesStillGetsVideoAndThenEveryByte) {
    Session s;
    ASSERT_TRUE(s.isReady);
    // 40,000,000 bytes are queued from the host while the viewer ignores files.
    const auto data = pattern(40u * 1000u * 1000u, 3);
    sendFile(s.host, 1, "yığın.bin", data);
    // The viewer takes only frames for a while: its credit is used up, video keeps coming.
    std::vector<std::uint8_t> frame(20000, 0x42);
    std::vector<std::uint8_t> buffer(KORAVENT_MAX_FRAME_BYTES);
    int pushed = 0;
    int polled = 0;
    const auto until = Clock::now() + 1500ms;
    while (Clock::now() < until) {
        // The first byte carries the push count, so consecutive frames differ.
        frame[0] = static_cast<std::uint8_t>(pushed);
        // push returns 1 for each accepted frame, so pushed counts accepted frames.
        pushed += koravent_transport_push_frame(s.host, frame.data(), frame.size(), true);
        std::this_thread::sleep_for(10ms);
        while (koravent_transport_poll_frame(s.viewer, buffer.data(), buffer.size()) > 0) {
            ++polled;
        }
    }
    // At about one push per 10 ms over 1.5 s, up to about 150 frames are pushed; more than 100
    // shows the file did not hold video back.
    EXPECT_GT(pushed, 100);
    // Allows for two frames still in flight when the loop ends.
    EXPECT_GE(polled, pushed - 2);
    EXPECT_EQ(koravent_transport_status(s.host), KORAVENT_STATUS_CONNECTED);
    std::map<std::uint32_t, ReceivedFile> received;
    ASSERT_TRUE(waitFor(
        [&] {
            drainFiles(s.viewer, received);
            // Once the viewer starts draining, every byte of the file must still arrive within 20
            // s.
            return received.count(1) != 0 && received[1].isEnded;
        },
        20s));
    EXPECT_TRUE(received[1].bytes == data);
}

} // namespace
