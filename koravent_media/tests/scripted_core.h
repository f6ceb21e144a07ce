// Stands in for the core library's host-side input queue: the test pushes events, texts and remote
// commands; the injector polls them through CoreInputFunctions with the ScriptedCore as its handle.
#pragma once

#include "input/core_input_functions.h"

#include <atomic>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>
#include <string>

namespace koravent::media::test {

// Keeps input events, texts and remote commands in FIFO queues, plus a monitor selection, all
// under one mutex, so the test thread can push while another thread polls.
class ScriptedCore {
public:
    // The event is zero-initialised, so fields that a kind does not use stay 0.
    void push(uint32_t kind, double x, double y, uint32_t code, uint32_t down) {
        InputEvent event{};
        event.kind = kind;
        event.x = x;
        event.y = y;
        event.code = code;
        event.down = down;
        const std::lock_guard lock(mutex_);
        events_.push_back(event);
    }
    void move(double x, double y) { push(KORAVENT_INPUT_MOVE, x, y, 0, 0); }
    void button(uint32_t code, bool isDown) { push(KORAVENT_INPUT_BUTTON, 0, 0, code, isDown ? 1 : 0); }
    void wheel(double x, double y) { push(KORAVENT_INPUT_WHEEL, x, y, 0, 0); }
    void key(uint32_t code, bool isDown) { push(KORAVENT_INPUT_KEY, 0, 0, code, isDown ? 1 : 0); }
    // The text is queued before its TEXT event, so a poller that sees the event finds the text
    // waiting. The inner scope drops the lock first because push takes the same non-recursive
    // mutex.
    void text(const std::string& text) {
        {
            const std::lock_guard lock(mutex_);
            texts_.push_back(text);
        }
        push(KORAVENT_INPUT_TEXT, 0, 0, 0, 0);
    }
    // Commands have their own queue, apart from the events.
    void command(int32_t code) {
        const std::lock_guard lock(mutex_);
        commands_.push_back(code);
    }
    // std::nullopt clears the selection, after which peek reports 0.
    void selectMonitor(std::optional<uint32_t> index) {
        const std::lock_guard lock(mutex_);
        monitor_ = index;
    }
    // The monitor selection plays no part in being drained.
    bool isDrained() const {
        const std::lock_guard lock(mutex_);
        return events_.empty() && texts_.empty() && commands_.empty();
    }
    int stringsOutstanding() const { return stringsOutstanding_; }

    // The lambdas capture nothing, so they convert to plain function pointers and reach this
    // object only through the handle. With hasPeek false, peekSelectedMonitor is left as
    // CoreInputFunctions initialises it. Each call also makes this object the one stringFree
    // counts against.
    CoreInputFunctions functions(bool hasPeek = true) const {
        CoreInputFunctions f;
        f.pollInput = [](void* h, InputEvent* e) -> int32_t {
            return self(h).pollInput(e);
        };
        f.takeInputText = [](void* h) -> char* {
            return self(h).takeText();
        };
        f.stringFree = [](char* text) {
            if (text != nullptr) {
                --current()->stringsOutstanding_;
                delete[] text;
            }
        };
        if (hasPeek) {
            f.peekSelectedMonitor = [](void* h, uint32_t* index) -> int32_t {
                return self(h).peek(index);
            };
        }
        f.pollRemoteCommand = [](void* h) -> int32_t {
            return self(h).pollCommand();
        };
        // const_cast is needed because stringFree must decrement the counter of a core reached
        // through a const method.
        current() = const_cast<ScriptedCore*>(this);
        return f;
    }

private:
    static ScriptedCore& self(void* handle) { return *static_cast<ScriptedCore*>(handle); }
    // string free gets no handle: the latest core handed out is the one.
    static ScriptedCore*& current() {
        // There is one pointer for the whole program, shared by every ScriptedCore.
        static ScriptedCore* core = nullptr;
        return core;
    }
    // Returns 1 with the oldest event copied out, or 0 with *event untouched when the queue is
    // empty.
    int32_t pollInput(InputEvent* event) {
        const std::lock_guard lock(mutex_);
        if (events_.empty()) {
            return 0;
        }
        *event = events_.front();
        events_.pop_front();
        return 1;
    }
    // The copy includes the terminating zero. Each returned string raises the outstanding count
    // until stringFree lowers it, so 0 means every handed-out text was freed.
    char* takeText() {
        const std::lock_guard lock(mutex_);
        if (texts_.empty()) {
            return nullptr;
        }
        const std::string text = texts_.front();
        texts_.pop_front();
        char* copy = new char[text.size() + 1]; // handed out as the core does; freed in stringFree
        std::memcpy(copy, text.c_str(), text.size() + 1);
        ++stringsOutstanding_;
        return copy;
    }
    // Peeking does not consume: the same index is reported until selectMonitor changes it.
    int32_t peek(uint32_t* index) {
        const std::lock_guard lock(mutex_);
        if (!monitor_) {
            return 0;
        }
        *index = *monitor_;
        return 1;
    }
    // -1 means no command is waiting.
    int32_t pollCommand() {
        const std::lock_guard lock(mutex_);
        if (commands_.empty()) {
            return -1;
        }
        const int32_t code = commands_.front();
        commands_.pop_front();
        return code;
    }

    mutable std::mutex mutex_;
    std::deque<InputEvent> events_;
    std::deque<std::string> texts_;
    std::deque<int32_t> commands_;
    std::optional<uint32_t> monitor_;
    // Atomic because stringFree decrements it without taking the mutex.
    std::atomic<int> stringsOutstanding_{0};
};

} // namespace koravent::media::test
