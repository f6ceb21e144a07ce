// Remote commands reach logind: a private bus (with-private-bus.sh) with a stand-in that claims
// org.freedesktop.login1 and records the calls. Never the machine's own logind: without
// KORAVENT_LOGIND_BUS the test refuses to run.
#include "input/x_input_injector.h"
#include "logind_stand_in.h"
#include "scripted_core.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace koravent::media {
namespace {

using test::LogindCall;
using test::LogindStandIn;
using test::ScriptedCore;

class RemoteCommands : public ::testing::Test {
protected:
    void SetUp() override {
        const char* bus = std::getenv("KORAVENT_LOGIND_BUS");
        // Fails here rather than fall back to the machine's bus when the variable is missing or
        // empty.
        ASSERT_TRUE(bus != nullptr && *bus != '\0') << "run through scripts/testenv/with-private-bus.sh";
        ::unsetenv("DISPLAY"); // commands do not need the X display
        standIn_ = std::make_unique<LogindStandIn>(bus);
        ASSERT_TRUE(standIn_->isReady()) << "the stand-in cannot claim org.freedesktop.login1 on " << bus;
    }
    void TearDown() override {
        if (injector_) {
            injector_->stop();
        }
        ::unsetenv("XDG_SESSION_ID");
    }
    void startInjector() {
        injector_ = std::make_unique<XInputInjector>(&core_, core_.functions());
        injector_->start();
    }

    std::unique_ptr<LogindStandIn> standIn_;
    ScriptedCore core_;
    std::unique_ptr<XInputInjector> injector_;
};

TEST_F(RemoteCommands, EachCodeCallsItsLogindMethodForTheSession) {
    ::setenv("XDG_SESSION_ID", "c7", 1);
    // Queued before the injector starts, so they are handled once it runs; the test expects codes
    // 7 and 99 to produce no call, codes 0 to 4 to map onto the five methods, and calls to keep
    // queue order.
    for (const int32_t code : {0, 7, 1, 2, 99, 3, 4}) {
        core_.command(code);
    }
    startInjector();
    ASSERT_TRUE(standIn_->waitForCalls(5));
    const std::vector<LogindCall> expected{{"LockSession", "c7"},
                                           {"TerminateSession", "c7"},
                                           {"Reboot", "false"},
                                           {"PowerOff", "false"},
                                           {"Suspend", "false"}};
    EXPECT_EQ(standIn_->calls(), expected);
    EXPECT_TRUE(core_.isDrained());
}

TEST_F(RemoteCommands, WithoutASessionIdLogindPicksTheCallersSession) {
    ::unsetenv("XDG_SESSION_ID");
    startInjector();
    core_.command(0);
    core_.command(1);
    ASSERT_TRUE(standIn_->waitForCalls(2));
    EXPECT_EQ(standIn_->calls(),
              (std::vector<LogindCall>{{"LockSession", "auto"}, {"TerminateSession", "auto"}}));
}

TEST_F(RemoteCommands, ARefusalIsLoggedAndTheNextCommandStillRuns) {
    standIn_->refuse("Reboot");
    startInjector();
    core_.command(2);
    core_.command(0);
    ASSERT_TRUE(standIn_->waitForCalls(2));
    EXPECT_EQ(standIn_->calls()[0].method, "Reboot");
    EXPECT_EQ(standIn_->calls()[1].method, "LockSession");
}

TEST_F(RemoteCommands, CommandsRunAfterTheWaitingInput) {
    startInjector();
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    // DISPLAY was unset in SetUp, so the key cannot be injected; the test expects it to be taken
    // from the core before the command runs.
    core_.key(0, true); // no display: dropped, but drained first
    core_.command(4);
    ASSERT_TRUE(standIn_->waitForCalls(1));
    EXPECT_TRUE(core_.isDrained());
    EXPECT_EQ(standIn_->calls()[0].method, "Suspend");
}

TEST_F(RemoteCommands, ACoreWithoutTheOptionalFunctionsOnlyTakesInput) {
    CoreInputFunctions functions = core_.functions();
    functions.pollRemoteCommand = nullptr;
    functions.takeInputText = nullptr;
    functions.peekSelectedMonitor = nullptr;
    // Built with a copy of the function table whose three optional entries are null.
    injector_ = std::make_unique<XInputInjector>(&core_, functions);
    injector_->start();
    core_.command(0);
    core_.text("a");
    core_.move(0.5, 0.5);
    // A fixed wait, since with no poll function there is no logind call to wait for.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    injector_->stop();
    EXPECT_TRUE(standIn_->calls().empty()) << "no poll remote command: no commands";
    EXPECT_FALSE(core_.isDrained()) << "the command and the text stay with the core";
    // No string taken from the core is left outstanding, even though the text stays queued.
    EXPECT_EQ(core_.stringsOutstanding(), 0);
}

} // namespace
} // namespace koravent::media
