/*
 * Runs one TCP connection through a secure channel, moving it through the phases Handshake, Open,
 * Closing and Ended. Reads are issued one at a time and feed the channel, which collects handshake
 * replies in handshakeOut_ and yields records that go to the session only after admission. flush()
 * keeps at most one write in flight, and each completed write chains into the next batch. A 250 ms
 * timer enforces the handshake, silence and close deadlines and schedules keep-alives, and
 * end()/abort() report to the session and to the owner's onEnd callback.
 */
#include "transport/connection.h"

#include <atomic>

#include <linux/sockios.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>

namespace koravent::core::transport {

namespace {
using Clock = std::chrono::steady_clock;
// The size is checked before each fragment is sealed, so a batch can exceed it by one sealed
// fragment.
constexpr std::size_t kBatchBytes = 256 * 1024;
constexpr auto kTick = std::chrono::milliseconds(250);
// Keeps the kernel's unsent queue short so video backlog stays in our queue, where it can be dropped.
constexpr int kNotSentLowWater = 128 * 1024;
} // namespace

Connection::Connection(asio::ip::tcp::socket socket, channel::ChannelRole role,
                       std::shared_ptr<session::SessionState> state, ConnectionTimeouts timeouts)
    : socket_(std::move(socket)), role_(role), channel_(role), state_(std::move(state)), timeouts_(timeouts),
      timer_(socket_.get_executor()) {
    asio::error_code ignored;
    remote_ = socket_.remote_endpoint(ignored).address();
    socket_.set_option(asio::ip::tcp::no_delay(true), ignored);
    if (role == channel::ChannelRole::Host) {
        const int lowWater = kNotSentLowWater;
        ::setsockopt(socket_.native_handle(), IPPROTO_TCP, TCP_NOTSENT_LOWAT, &lowWater, sizeof lowWater);
    }
}

// Callbacks and timestamps are set before any handler is queued, so the silence and keep-alive
// clocks start counting here. The connection must already be owned by a shared_ptr, because the
// handlers capture shared_from_this().
void Connection::start(AdmitFn admit, EndFn onEnd) {
    admit_ = std::move(admit);
    onEnd_ = std::move(onEnd);
    lastReceive_ = lastSend_ = Clock::now();
    handshakeOut_ = channel_.start();
    armTimer();
    readMore();
    flush();
}

// Each pending read holds a strong reference that keeps the connection alive. A new read starts
// only from onRead, so at most one read is outstanding.
void Connection::readMore() {
    socket_.async_read_some(asio::buffer(readBuffer_),
                            [self = shared_from_this()](const asio::error_code& error, std::size_t bytes) {
                                self->onRead(error, bytes);
                            });
}

void Connection::onRead(const asio::error_code& error, std::size_t bytes) {
    if (phase_ == Phase::Ended) {
        return;
    }
    if (error) {
        // A peer that hangs up has left in order; anything else is a failure.
        end(error == asio::error::eof ? KORAVENT_STATUS_CLOSED : KORAVENT_STATUS_FAILED);
        return;
    }
    lastReceive_ = Clock::now();
    if (phase_ == Phase::Closing) {
        readMore(); // only waiting for the peer to hang up
        return;
    }
    std::vector<channel::Record> records;
    const bool wasOpen = channel_.isOpen();
    if (!channel_.receive(channel::ByteView(readBuffer_.data(), bytes), handshakeOut_, records)) {
        end(KORAVENT_STATUS_FAILED);
        return;
    }
    // The host only knows the viewer finished the handshake once a transport record authenticates.
    const bool isConfirmed = role_ == channel::ChannelRole::Viewer || !records.empty();
    if (phase_ == Phase::Handshake && channel_.isOpen() && isConfirmed) {
        // A refused or missing admission aborts while the phase is still Handshake, so the session
        // is never told about this connection.
        if (!admit_ || !admit_(shared_from_this())) {
            abort();
            return;
        }
        phase_ = Phase::Open;
        std::weak_ptr<Connection> weak = weak_from_this();
        auto executor = socket_.get_executor();
        // One pending wake-up at a time, however often the app queues.
        auto isPending = std::make_shared<std::atomic<bool>>(false);
        // The wake-up holds only a weak pointer, so the session state cannot keep an ended
        // connection alive. It posts to the executor so that flush() runs on the I/O thread.
        state_->setWakeup([weak, executor, isPending] {
            if (isPending->exchange(true)) {
                return;
            }
            asio::post(executor, [weak, isPending] {
                isPending->store(false);
                if (auto self = weak.lock()) {
                    self->flush();
                }
            });
        });
        state_->onConnected(channel_.handshakeHash());
    }
    if (!wasOpen && channel_.isOpen() && role_ == channel::ChannelRole::Viewer) {
        isKeepAliveDue_ = true; // confirms the handshake to the host at once
    }
    // phase_ became Open just above, so the records that confirmed the handshake are delivered in
    // this same read.
    if (phase_ == Phase::Open) {
        state_->noteBytesReceived(bytes);
        state_->setReceiveBuffered(channel_.bufferedBytes());
        if (!deliver(records)) {
            return;
        }
    }
    flush();
    readMore();
}

// Keep-alive records only refreshed lastReceive_ in onRead. A Goodbye ends the connection with
// status closed and drops any records after it in this read.
bool Connection::deliver(std::vector<channel::Record>& records) {
    for (auto& record : records) {
        if (record.type == channel::RecordType::KeepAlive) {
            continue;
        }
        if (record.type == channel::RecordType::Goodbye) {
            end(KORAVENT_STATUS_CLOSED);
            return false;
        }
        if (!state_->onRecord(std::move(record))) {
            end(KORAVENT_STATUS_FAILED);
            return false;
        }
    }
    return true;
}

void Connection::fillBatch() {
    batch_.clear();
    // batch_ was cleared first, so the swap moves pending handshake bytes into the batch and
    // leaves handshakeOut_ empty. Before Open, nothing else is sent.
    batch_.swap(handshakeOut_);
    if (phase_ != Phase::Open && phase_ != Phase::Closing) {
        return;
    }
    if (isKeepAliveDue_) {
        isKeepAliveDue_ = false;
        channel_.sealFragment(channel::RecordType::KeepAlive, false, {}, batch_);
    }
    while (batch_.size() < kBatchBytes && !isGoodbyeWritten_) {
        auto fragment = state_->nextFragment();
        if (!fragment) {
            break;
        }
        if (!channel_.sealFragment(fragment->type, fragment->hasMore, fragment->payload, batch_)) {
            break;
        }
        // The flag is set once the goodbye is sealed into the batch, and the loop adds nothing
        // after it. onWritten acts on the flag only after the write completes.
        isGoodbyeWritten_ = fragment->type == channel::RecordType::Goodbye;
    }
}

void Connection::flush() {
    if (isWriting_ || phase_ == Phase::Ended) {
        return;
    }
    if (phase_ == Phase::Open && state_->isBudgetExceeded()) {
        end(KORAVENT_STATUS_FAILED);
        return;
    }
    fillBatch();
    if (batch_.empty()) {
        return;
    }
    isWriting_ = true;
    asio::async_write(
        socket_, asio::buffer(batch_),
        [self = shared_from_this()](const asio::error_code& error, std::size_t) { self->onWritten(error); });
}

void Connection::onWritten(const asio::error_code& error) {
    isWriting_ = false;
    if (phase_ == Phase::Ended) {
        return;
    }
    if (error) {
        end(KORAVENT_STATUS_FAILED);
        return;
    }
    lastSend_ = Clock::now();
    updateSocketBacklog();
    // Once the goodbye has been written, only the send side is shut. Reading continues until the
    // peer hangs up or the close deadline passes in onTick.
    if (isGoodbyeWritten_) {
        asio::error_code ignored;
        socket_.shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
        return;
    }
    flush();
}

void Connection::updateSocketBacklog() {
    if (!isAdmitted()) {
        return;
    }
    int queued = 0;
    // SIOCOUTQ reports the bytes still held in the kernel send queue. A failed call is reported as
    // zero backlog.
    if (::ioctl(socket_.native_handle(), SIOCOUTQ, &queued) == 0 && queued > 0) {
        state_->setSocketBacklog(static_cast<std::size_t>(queued));
    } else {
        state_->setSocketBacklog(0);
    }
}

void Connection::armTimer() {
    timer_.expires_after(kTick);
    timer_.async_wait([self = shared_from_this()](const asio::error_code& error) {
        if (!error) {
            self->onTick();
        }
    });
}

void Connection::onTick() {
    if (phase_ == Phase::Ended) {
        return;
    }
    const auto now = Clock::now();
    if (phase_ == Phase::Handshake && now >= timeouts_.handshakeDeadline) {
        end(KORAVENT_STATUS_FAILED);
        return;
    }
    if (phase_ == Phase::Closing && now >= closeDeadline_) {
        end(KORAVENT_STATUS_CLOSED);
        return;
    }
    if (phase_ == Phase::Open) {
        if (now - lastReceive_ >= timeouts_.silence) {
            end(KORAVENT_STATUS_FAILED);
            return;
        }
        // lastSend_ moves only when a write completes. With the default 2000 ms and 250 ms ticks,
        // a keep-alive is queued 2000 to 2250 ms after the last send.
        if (now - lastSend_ >= timeouts_.keepAlive) {
            isKeepAliveDue_ = true;
        }
        updateSocketBacklog();
        flush();
    }
    armTimer();
}

void Connection::close() {
    // Calling close() during Handshake, or again while Closing, drops the connection at once.
    if (phase_ != Phase::Open) {
        abort();
        return;
    }
    phase_ = Phase::Closing;
    closeDeadline_ = Clock::now() + timeouts_.closeFlush;
    state_->beginClose();
    flush();
}

void Connection::abort() {
    if (phase_ == Phase::Ended) {
        return;
    }
    const bool wasAdmitted = isAdmitted();
    phase_ = Phase::Ended;
    if (wasAdmitted) {
        state_->onEnded(KORAVENT_STATUS_CLOSED);
    }
    asio::error_code ignored;
    timer_.cancel();
    socket_.close(ignored);
    // onEnd_ is moved out so the owner is called at most once. The shared_from_this() passed in
    // keeps the connection alive even if the owner drops its reference.
    if (auto onEnd = std::move(onEnd_)) {
        onEnd(shared_from_this());
    }
}

void Connection::end(std::int32_t status) {
    if (phase_ == Phase::Ended) {
        return;
    }
    if (isAdmitted()) {
        state_->onEnded(status);
    }
    abort();
}

} // namespace koravent::core::transport
