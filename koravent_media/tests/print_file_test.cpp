// printFile through the real plugin library against the private cupsd of scripts/testenv/with-cupsd.sh.
#include "channel_client.h"
#include "hosted_plugin.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

using namespace testing_support;
namespace fs = std::filesystem;

namespace {

// Reads the whole file as raw bytes. A file that cannot be opened yields an empty string, which
// printed() treats as no job yet.
std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

// PostScript writes bytes outside ASCII in a string as octal escapes.
std::string postScriptString(const std::string& text) {
    std::string out = "(";
    // The byte is read as unsigned char so that UTF-8 bytes compare as 0x80 or above instead of
    // going negative. For example, "ç" is the two bytes 0xC3 0xA7, which become \303\247.
    for (const unsigned char c : text) {
        if (c >= 0x80) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\%03o", c);
            out += escaped;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + ")";
}

// Waits until the queue's output file holds a whole PostScript job with this title (the file's name).
bool printed(const std::string& title) {
    const char* output = std::getenv("KORAVENT_TEST_PRINT_OUTPUT");
    if (output == nullptr) {
        return false;
    }
    // The title line is matched whole, newline included, so a title that is only the start of a
    // longer one does not count.
    const std::string expectedTitle = "%%Title: " + postScriptString(title) + "\n";
    // Polls every 50 ms for up to 20 seconds. The queue's output file may not exist yet, or may be
    // only partly written.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < end) {
        const std::string content = fs::exists(output) ? readFile(output) : std::string();
        // All three checks must hold: the file starts with %!PS, the %%EOF appears within the last
        // 32 bytes (or anywhere when the file is 32 bytes or shorter) so a half-written job is not
        // accepted, and the title is this test's file name.
        if (content.rfind("%!PS", 0) == 0 &&
            content.find("%%EOF", content.size() > 32 ? content.size() - 32 : 0) != std::string::npos &&
            content.find(expectedTitle) != std::string::npos) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

// Removes the previous job's output, so printed() cannot pass on a file left behind by an earlier
// test.
void forgetLastOutput() {
    if (const char* output = std::getenv("KORAVENT_TEST_PRINT_OUTPUT")) {
        fs::remove(output);
    }
}

class PrintFile : public HostedPluginTest {
protected:
    void SetUp() override {
        ASSERT_NE(std::getenv("CUPS_SERVER"), nullptr) << "run under scripts/testenv/with-cupsd.sh";
        HostedPluginTest::SetUp();
        // The process ID in the directory name keeps the directories of concurrent test processes
        // apart.
        dir_ = fs::temp_directory_path() / ("koravent-print-" + std::to_string(::getpid()));
        fs::create_directories(dir_);
    }
    void TearDown() override {
        HostedPluginTest::TearDown();
        fs::remove_all(dir_);
    }

    fs::path write(const std::string& name, const std::string& content) {
        // u8path takes the name as UTF-8 whatever the locale is, which the Turkish file names
        // need.
        const fs::path path = dir_ / fs::u8path(name);
        std::ofstream(path, std::ios::binary) << content;
        return path;
    }

    fs::path dir_;
};

} // namespace

TEST_F(PrintFile, PrintsOnTheDefaultQueue) {
    const std::string content = "Koravent yazdırma sınaması\n";
    const fs::path path = write("belge.txt", content);
    forgetLastOutput();
    expectSuccess(call("printFile", argumentMap({{"path", EncodableValue(path.string())}})),
                  EncodableValue(true));
    // The job is recognised by its title, which is the printed file's name.
    EXPECT_TRUE(printed("belge.txt"));
}

TEST_F(PrintFile, TurkishFileNames) {
    const std::string content = "ikinci belge\n";
    const fs::path path = write("çıktı-ğüşö.txt", content);
    forgetLastOutput();
    expectSuccess(call("printFile", argumentMap({{"path", EncodableValue(path.string())}})),
                  EncodableValue(true));
    EXPECT_TRUE(printed("çıktı-ğüşö.txt"));
}

// A path that does not exist still gives a successful call, and the call answers false rather than
// an error.
TEST_F(PrintFile, MissingFileIsRefused) {
    expectSuccess(call("printFile", argumentMap({{"path", EncodableValue((dir_ / "yok.txt").string())}})),
                  EncodableValue(false));
}
