/*
 * Turns session state and quality profile indices from QML into Turkish display texts, and a state
 * into the status chip's text and tone. Each index is range-checked before it is cast, so an
 * out-of-range number gives an empty string instead of an invalid SessionState. The hosting flag
 * changes the reading: a host still in signalling or ICE connecting is shown as listening with a
 * good tone.
 */
#include "ui/session_labels.h"

#include "session/session.h"

#include <array>

namespace {

using State = SessionController::SessionState;

// Only a host waiting for a peer counts as listening; the same states on the viewer side keep
// their own label and the warning tone.
bool isListening(int state, bool hosting) {
    return hosting &&
           (state == static_cast<int>(State::signaling) || state == static_cast<int>(State::iceConnecting));
}

} // namespace

int SessionLabels::maxReconnects() {
    return SessionController::kMaxReconnects;
}

QString SessionLabels::stateLabel(int state) {
    // Depends on idle and closed being the lowest and highest SessionState values.
    if (state < static_cast<int>(State::idle) || state > static_cast<int>(State::closed)) {
        return {};
    }
    return SessionController::stateLabelOf(static_cast<State>(state));
}

QString SessionLabels::qualityLabel(int profile) {
    static const std::array<const char16_t*, 4> labels{u"Otomatik", u"Yüksek kalite", u"Dengeli",
                                                       u"Veri tasarrufu"};
    if (profile < 0 || profile >= static_cast<int>(labels.size())) {
        return {};
    }
    return QString::fromUtf16(labels[static_cast<size_t>(profile)]);
}

QString SessionLabels::statusText(int state, int reconnectAttempt, bool hosting) {
    // Listening is checked first, so for a host it wins over the state's own label.
    if (isListening(state, hosting)) {
        return QStringLiteral("Dinleniyor");
    }
    // Attempt 0 falls through to the plain label; attempt 2 gives the reconnecting label followed
    // by " (2/N)", where N is kMaxReconnects.
    if (state == static_cast<int>(State::reconnecting) && reconnectAttempt > 0) {
        return stateLabel(state) + QStringLiteral(" (%1/%2)").arg(reconnectAttempt).arg(maxReconnects());
    }
    if (state == static_cast<int>(State::idle)) {
        return QStringLiteral("Hazır");
    }
    return stateLabel(state);
}

SessionLabels::Tone SessionLabels::statusTone(int state, bool hosting) {
    if (state == static_cast<int>(State::active) || isListening(state, hosting)) {
        return Tone::Good;
    }
    if (state == static_cast<int>(State::idle) || state == static_cast<int>(State::closed)) {
        return Tone::Faint;
    }
    return Tone::Warning;
}
