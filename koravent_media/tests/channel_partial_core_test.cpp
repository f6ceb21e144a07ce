// The media channel with a core library that lacks koravent_transport_poll_input and
// koravent_transport_recv_audio_pcm.
#include "channel_client.h"
#include "hosted_plugin.h"

using namespace testing_support;

namespace {
// The fixture loads a core that lacks the input-polling and audio-receive functions.
class MediaChannelPartialCore : public HostedPluginTest {};
} // namespace

// Host capture still starts and stops even though the core cannot poll input.
TEST_F(MediaChannelPartialCore, HostsWithoutInput) {
    expectSuccess(call("startHostCapture", argumentMap({{"handleAddress", EncodableValue(int64_t{1})}})),
                  EncodableValue(true));
    expectSuccess(call("stopHostCapture"), EncodableValue());
}

// Playback answers false instead of an error when the core cannot receive audio.
TEST_F(MediaChannelPartialCore, AudioPlaybackAnswersFalse) {
    expectSuccess(call("startAudioPlayback", argumentMap({{"handleAddress", EncodableValue(int64_t{1})}})),
                  EncodableValue(false));
}
