/*
 * Records the stack at every throw by defining __cxa_throw, which the C++ runtime calls for each
 * throw expression, and then forwards to the next definition that dlsym finds. The frames go into
 * a thread-local buffer of up to 64 addresses, which lastThrowStackTrace formats later;
 * currentStackTrace captures the stack on demand. Each frame prints as an index, the demangled
 * symbol when there is one, and the library file name with an offset from its load base.
 */
#include "shell/stack_trace.h"

#include <QStringList>

#include <cxxabi.h>
#include <dlfcn.h>
#include <execinfo.h>

#include <array>
#include <cstdlib>
#include <memory>

namespace koravent::shell {

namespace {

constexpr int kMaxFrames = 64;

struct RecordedStack {
    std::array<void*, kMaxFrames> frames{};
    int count = 0;
};

thread_local RecordedStack lastThrow;

QString describeFrame(void* address) {
    Dl_info info{};
    if (dladdr(address, &info) == 0) {
        return QStringLiteral("0x%1").arg(reinterpret_cast<quintptr>(address), 0, 16);
    }
    QString function = QStringLiteral("??");
    if (info.dli_sname != nullptr) {
        int status = 0;
        std::unique_ptr<char, decltype(&std::free)> demangled(
            abi::__cxa_demangle(info.dli_sname, nullptr, nullptr, &status), &std::free);
        function = QString::fromUtf8(status == 0 && demangled ? demangled.get() : info.dli_sname);
    }
    const QString module = info.dli_fname != nullptr ? QString::fromUtf8(info.dli_fname).section('/', -1)
                                                     : QStringLiteral("?");
    const auto base = reinterpret_cast<quintptr>(info.dli_fbase);
    return QStringLiteral("%1 (%2+0x%3)")
        .arg(function, module)
        .arg(reinterpret_cast<quintptr>(address) - base, 0, 16);
}

QString format(void* const* frames, int count, int skip) {
    QStringList lines;
    for (int i = skip; i < count; ++i) {
        lines << QStringLiteral("#%1 %2").arg(i - skip, -3).arg(describeFrame(frames[i]));
    }
    return lines.join('\n');
}

} // namespace

// Skips one frame, the __cxa_throw override that did the recording.
QString lastThrowStackTrace() { return format(lastThrow.frames.data(), lastThrow.count, 1); }

QString currentStackTrace(int skipFrames) {
    std::array<void*, kMaxFrames> frames{};
    const int count = backtrace(frames.data(), kMaxFrames);
    // The one extra skipped frame is this function itself.
    return format(frames.data(), count, skipFrames + 1);
}

} // namespace koravent::shell

// Every throw in this program passes through here first; the frames are recorded before the real
// runtime function unwinds them away.
// (The type-info parameter is spelled void* to match the compiler's own implicit declaration.)
extern "C" [[noreturn]] void __cxa_throw(void* exception, void* type, void (*destructor)(void*)) {
    using RealThrow = void (*)(void*, void*, void (*)(void*));
    static const auto realThrow = reinterpret_cast<RealThrow>(dlsym(RTLD_NEXT, "__cxa_throw"));
    koravent::shell::lastThrow.count = backtrace(koravent::shell::lastThrow.frames.data(),
                                                 koravent::shell::kMaxFrames);
    realThrow(exception, type, destructor);
    std::abort(); // the real function never returns
}
