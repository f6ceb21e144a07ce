// LoadCoreLibrary's search order: unit tests of the search with stand-in steps, and whole processes that
// load the real plugin library with stand-in core libraries.
#include "core_library.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using koravent::media::CoreLibrarySearch;
using koravent::media::SearchCoreLibrary;

namespace {

int moduleA = 0;
int moduleB = 0;

// Each lambda logs its step and returns a configured result: the first gets a soname and returns
// loadedAlready, the second gets a variable name and returns environment, the third gets a path
// and looks it up in loadable.
struct Recorder {
    void* loadedAlready = nullptr;
    const char* environment = nullptr;
    std::map<std::string, void*> loadable;
    std::vector<std::string> steps;

    CoreLibrarySearch search() {
        return CoreLibrarySearch{
            [this](const char* soname) {
                steps.push_back(std::string("loaded? ") + soname);
                return loadedAlready;
            },
            [this](const char* variable) {
                steps.push_back(std::string("env ") + variable);
                return environment;
            },
            [this](const char* path) -> void* {
                steps.push_back(std::string("load ") + path);
                const auto found = loadable.find(path);
                // A path missing from loadable fails the way a missing file would.
                return found == loadable.end() ? nullptr : found->second;
            },
        };
    }
};

} // namespace

TEST(CoreLibrarySearch, AlreadyLoadedModuleWinsWithoutReadingTheVariable) {
    Recorder recorder;
    recorder.loadedAlready = &moduleA;
    recorder.environment = "/x/libkoravent_ffi.so";
    recorder.loadable["/x/libkoravent_ffi.so"] = &moduleB;
    EXPECT_EQ(SearchCoreLibrary(recorder.search()), &moduleA);
    // Once the already-loaded check succeeds, the search stops, and the variable is never read.
    EXPECT_EQ(recorder.steps, std::vector<std::string>{"loaded? libkoravent_ffi.so"});
}

TEST(CoreLibrarySearch, VariableBeforeBareName) {
    Recorder recorder;
    recorder.environment = "/x/libkoravent_ffi.so";
    recorder.loadable["/x/libkoravent_ffi.so"] = &moduleB;
    recorder.loadable["libkoravent_ffi.so"] = &moduleA;
    EXPECT_EQ(SearchCoreLibrary(recorder.search()), &moduleB);
    // The variable's path is tried before the bare name, and the bare name is never tried once the
    // variable's path loads.
    EXPECT_EQ(recorder.steps, (std::vector<std::string>{"loaded? libkoravent_ffi.so", "env KORAVENT_CORE_LIB",
                                                        "load /x/libkoravent_ffi.so"}));
}

TEST(CoreLibrarySearch, MissingVariablePathFallsBackToBareName) {
    Recorder recorder;
    recorder.environment = "/missing/libkoravent_ffi.so";
    recorder.loadable["libkoravent_ffi.so"] = &moduleA;
    EXPECT_EQ(SearchCoreLibrary(recorder.search()), &moduleA);
    // After the variable's path fails, the bare soname is the last attempt.
    EXPECT_EQ(recorder.steps.back(), "load libkoravent_ffi.so");
}

TEST(CoreLibrarySearch, VariableLengthLimits) {
    for (const auto& [length, tried] :
         std::vector<std::pair<size_t, bool>>{{0, false}, {1, true}, {259, true}, {260, false}}) {
        Recorder recorder;
        const std::string value(length, 'p');
        recorder.environment = value.c_str();
        recorder.loadable["libkoravent_ffi.so"] = &moduleA;
        EXPECT_EQ(SearchCoreLibrary(recorder.search()), &moduleA);
        const std::vector<std::string> expected =
            tried ? std::vector<std::string>{"loaded? libkoravent_ffi.so", "env KORAVENT_CORE_LIB",
                                             "load " + value, "load libkoravent_ffi.so"}
                  : std::vector<std::string>{"loaded? libkoravent_ffi.so", "env KORAVENT_CORE_LIB",
                                             "load libkoravent_ffi.so"};
        EXPECT_EQ(recorder.steps, expected) << "length " << length;
    }
}

TEST(CoreLibrarySearch, NothingLoadable) {
    Recorder recorder;
    // When every step returns null, the search returns null.
    EXPECT_EQ(SearchCoreLibrary(recorder.search()), nullptr);
}

namespace {

// Runs the probe in a new process with a clean environment plus the given variables.
class ProbeRun : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id and the test name make the directory unique, so parallel runs and
        // separate tests do not share files.
        dir_ = fs::temp_directory_path() / ("koravent-probe-" + std::to_string(::getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // This removes anything left behind by an earlier run that crashed before TearDown.
        fs::remove_all(dir_);
        fs::create_directories(dir_ / "plugin");
        // A private copy: the core beside the build's plugin must not be found through $ORIGIN.
        plugin_ = dir_ / "plugin" / "libkoravent_media_plugin.so";
        fs::copy_file(KORAVENT_TEST_PLUGIN, plugin_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    std::string run(const std::string& environment, const std::string& preload = {}) {
        // env -i clears the environment, so only the variables passed here reach the probe. The
        // macros are joined with the surrounding text as adjacent string literals, so they must
        // expand to literals.
        std::string command = "env -i " + environment + " " KORAVENT_TEST_PROBE " ";
        if (!preload.empty()) {
            command += "--preload " + preload + " ";
        }
        // stderr is discarded, so only the probe's reply and core lines are parsed.
        command += plugin_.string() + " 2>/dev/null";
        std::string output;
        FILE* pipe = popen(command.c_str(), "r");
        if (pipe == nullptr) {
            // If popen fails, the output is empty, and the caller's find expectations then fail.
            return output;
        }
        char buffer[512];
        while (fgets(buffer, sizeof buffer, pipe) != nullptr) {
            output += buffer;
        }
        // A nonzero probe exit, such as 2 for a load failure, fails the test even when the output
        // looks right.
        EXPECT_EQ(pclose(pipe), 0) << command;
        return output;
    }

    static std::string dirOf(const char* file) { return fs::path(file).parent_path().string(); }

    fs::path dir_;
    fs::path plugin_;
};

const std::string kHostOk = "reply startHostCapture success true\n";

} // namespace

TEST_F(ProbeRun, AlreadyLoadedCoreWinsOverTheVariable) {
    // The full core is loaded before the plugin, while the variable points at the other core; only
    // the preloaded one may appear.
    const std::string out = run("KORAVENT_CORE_LIB=" KORAVENT_TEST_CORE_OTHER, KORAVENT_TEST_CORE_FULL);
    EXPECT_NE(out.find(kHostOk), std::string::npos) << out;
    EXPECT_NE(out.find("core " KORAVENT_TEST_CORE_FULL "\n"), std::string::npos) << out;
    EXPECT_EQ(out.find(KORAVENT_TEST_CORE_OTHER), std::string::npos) << out;
}

TEST_F(ProbeRun, VariableIsUsedWhenNothingIsLoaded) {
    // LD_LIBRARY_PATH would let the bare name find the full core, so seeing the other core proves
    // the variable was used first.
    const std::string out = run("KORAVENT_CORE_LIB=" KORAVENT_TEST_CORE_OTHER " LD_LIBRARY_PATH=" +
                                dirOf(KORAVENT_TEST_CORE_FULL));
    EXPECT_NE(out.find(kHostOk), std::string::npos) << out;
    EXPECT_NE(out.find("core " KORAVENT_TEST_CORE_OTHER "\n"), std::string::npos) << out;
    EXPECT_EQ(out.find(KORAVENT_TEST_CORE_FULL), std::string::npos) << out;
}

TEST_F(ProbeRun, MissingVariablePathFallsBackToTheBareName) {
    const std::string out = run("KORAVENT_CORE_LIB=" + (dir_ / "missing" / "libkoravent_ffi.so").string() +
                                " LD_LIBRARY_PATH=" + dirOf(KORAVENT_TEST_CORE_PARTIAL));
    EXPECT_NE(out.find(kHostOk), std::string::npos) << out;
    // With the partial core, which lacks two receive functions, host capture still succeeds but
    // startAudioPlayback reports false.
    EXPECT_NE(out.find("reply startAudioPlayback success false\n"), std::string::npos) << out;
    EXPECT_NE(out.find("/fake_core_partial/libkoravent_ffi.so\n"), std::string::npos) << out;
}

TEST_F(ProbeRun, PathsUpTo259BytesAreTried) {
    // Pads a directory name with 'x' so the whole path is exactly length bytes, then places a copy
    // of the other core there.
    const auto placeAt = [this](size_t length) {
        const std::string tail = "/libkoravent_ffi.so";
        const std::string base = (dir_ / "l").string();
        const fs::path path = base + std::string(length - base.size() - tail.size(), 'x') + tail;
        fs::create_directories(path.parent_path());
        fs::copy_file(KORAVENT_TEST_CORE_OTHER, path);
        EXPECT_EQ(path.string().size(), length);
        return path.string();
    };
    const std::string fits = placeAt(259);
    std::string out = run("KORAVENT_CORE_LIB=" + fits + " LD_LIBRARY_PATH=" + dirOf(KORAVENT_TEST_CORE_FULL));
    EXPECT_NE(out.find("core " + fits + "\n"), std::string::npos) << out;
    const std::string tooLong = placeAt(260);
    out = run("KORAVENT_CORE_LIB=" + tooLong + " LD_LIBRARY_PATH=" + dirOf(KORAVENT_TEST_CORE_FULL));
    // The 260-byte path is never loaded, so the full core is found by bare name through
    // LD_LIBRARY_PATH.
    EXPECT_EQ(out.find(tooLong), std::string::npos) << out;
    EXPECT_NE(out.find("core " KORAVENT_TEST_CORE_FULL "\n"), std::string::npos) << out;
}

TEST_F(ProbeRun, WithoutACoreEveryWorkerFailsToBind) {
    // With no variables at all and a plugin copy far from any core, nothing can be loaded, and
    // each method reports its own binding error.
    const std::string out = run("");
    EXPECT_NE(out.find("reply startHostCapture error ffi koravent_transport_push_frame sembolü çözülemedi\n"),
              std::string::npos)
        << out;
    EXPECT_NE(
        out.find(
            "reply createRemoteSurface error renderer koravent_transport_poll_frame sembolü çözülemedi\n"),
        std::string::npos)
        << out;
    EXPECT_NE(out.find("reply startAudioPlayback success false\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("core "), std::string::npos) << out;
}
