// The rules of remote input capture as tables: the macOS key map with left and right modifiers, what goes
// as text, the letterboxed pointer mapping, button reports, wheel amounts, and the session labels.
#include "ui/remote_input.h"
#include "ui/session_labels.h"

#include <QTest>

namespace ri = koravent::remote_input;

// Checks plain functions of the remote-input and session-label code against tables: each _data
// slot adds one row per case, and the matching slot fetches the columns, calls the function and
// compares.
class RemoteInputTest : public QObject {
    Q_OBJECT

private slots:
    // The columns are the lookup's four inputs, Qt key, modifiers, native scan code and native
    // keysym, plus the expected code; zero scan code and keysym mean none was given.
    void keyCodes_data() {
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<uint>("scanCode");
        QTest::addColumn<uint>("keysym");
        QTest::addColumn<int>("code"); // -1: no code
        const int none = Qt::NoModifier;
        const int pad = Qt::KeypadModifier;
        struct Row {
            const char* name;
            int key;
            int modifiers;
            uint scan;
            uint sym;
            int code;
        };
        // Letters and digits keep their code with Shift held, and a shifted symbol such as ! takes
        // its unshifted key's code, 18 like 1. Keypad Enter shares Enter's 36, yet other keys
        // carrying the keypad modifier get none. For modifier keys the native values tell left
        // from right: Control with scan code 37 gives 59 and with 105 gives 62, and with no scan
        // code the keysym alone decides.
        const Row rows[] = {
            {"A", Qt::Key_A, none, 38, 0x61, 0},
            {"B", Qt::Key_B, none, 0, 0, 11},
            {"I", Qt::Key_I, none, 0, 0, 34},
            {"Q", Qt::Key_Q, none, 0, 0, 12},
            {"Z", Qt::Key_Z, none, 0, 0, 6},
            {"shifted A", Qt::Key_A, Qt::ShiftModifier, 0, 0, 0},
            {"0", Qt::Key_0, none, 0, 0, 29},
            {"1", Qt::Key_1, none, 0, 0, 18},
            {"5", Qt::Key_5, none, 0, 0, 23},
            {"9", Qt::Key_9, none, 0, 0, 25},
            {"shifted 1 (!)", Qt::Key_Exclam, Qt::ShiftModifier, 0, 0, 18},
            {"Enter", Qt::Key_Return, none, 0, 0, 36},
            {"pad Enter", Qt::Key_Enter, pad, 0, 0, 36},
            {"pad 5", Qt::Key_5, pad, 0, 0, -1},
            {"pad plus", Qt::Key_Plus, pad, 0, 0, -1},
            {"pad minus", Qt::Key_Minus, pad, 0, 0, -1},
            {"Tab", Qt::Key_Tab, none, 0, 0, 48},
            {"Shift+Tab", Qt::Key_Backtab, Qt::ShiftModifier, 0, 0, 48},
            {"Space", Qt::Key_Space, none, 0, 0, 49},
            {"Backspace", Qt::Key_Backspace, none, 0, 0, 51},
            {"Escape", Qt::Key_Escape, none, 0, 0, 53},
            {"Delete", Qt::Key_Delete, none, 0, 0, 117},
            {"Left", Qt::Key_Left, none, 0, 0, 123},
            {"Right", Qt::Key_Right, none, 0, 0, 124},
            {"Down", Qt::Key_Down, none, 0, 0, 125},
            {"Up", Qt::Key_Up, none, 0, 0, 126},
            {"Home", Qt::Key_Home, none, 0, 0, 115},
            {"End", Qt::Key_End, none, 0, 0, 119},
            {"PageUp", Qt::Key_PageUp, none, 0, 0, 116},
            {"PageDown", Qt::Key_PageDown, none, 0, 0, 121},
            {"Control left (scan)", Qt::Key_Control, Qt::ControlModifier, 37, 0, 59},
            {"Control right (scan)", Qt::Key_Control, Qt::ControlModifier, 105, 0, 62},
            {"Control right (keysym)", Qt::Key_Control, none, 0, 0xffe4, 62},
            {"Shift left", Qt::Key_Shift, none, 50, 0xffe1, 56},
            {"Shift right", Qt::Key_Shift, none, 62, 0xffe2, 60},
            {"Alt left", Qt::Key_Alt, none, 64, 0xffe9, 58},
            {"Alt right", Qt::Key_Alt, none, 108, 0xffea, 61},
            {"AltGr", Qt::Key_AltGr, none, 108, 0xfe03, 61},
            {"Meta left", Qt::Key_Meta, none, 133, 0xffeb, 55},
            {"Meta right", Qt::Key_Meta, none, 134, 0xffec, 54},
            {"Super left", Qt::Key_Super_L, none, 0, 0, 55},
            {"Super right", Qt::Key_Super_R, none, 0, 0, 54},
            {"Caps Lock", Qt::Key_CapsLock, none, 0, 0, 57},
            {"F1", Qt::Key_F1, none, 0, 0, 122},
            {"F2", Qt::Key_F2, none, 0, 0, 120},
            {"F5", Qt::Key_F5, none, 0, 0, 96},
            {"F10", Qt::Key_F10, none, 0, 0, 109},
            {"F12", Qt::Key_F12, none, 0, 0, 111},
            {"F13", Qt::Key_F13, none, 0, 0, -1},
            {"Insert", Qt::Key_Insert, none, 0, 0, -1},
            {"Print", Qt::Key_Print, none, 0, 0, -1},
            {"Pause", Qt::Key_Pause, none, 0, 0, -1},
            {"NumLock", Qt::Key_NumLock, none, 0, 0, -1},
            {"Menu", Qt::Key_Menu, none, 0, 0, -1},
            {"minus", Qt::Key_Minus, none, 0, 0, 27},
            {"equal", Qt::Key_Equal, none, 0, 0, 24},
            {"bracket left", Qt::Key_BracketLeft, none, 0, 0, 33},
            {"bracket right", Qt::Key_BracketRight, none, 0, 0, 30},
            {"backslash", Qt::Key_Backslash, none, 0, 0, 42},
            {"semicolon", Qt::Key_Semicolon, none, 0, 0, 41},
            {"quote", Qt::Key_Apostrophe, none, 0, 0, 39},
            {"comma", Qt::Key_Comma, none, 0, 0, 43},
            {"period", Qt::Key_Period, none, 0, 0, 47},
            {"slash", Qt::Key_Slash, none, 0, 0, 44},
            {"backquote", Qt::Key_QuoteLeft, none, 0, 0, 50},
            // Turkish letters have no code of their own; they travel as text.
            {"Turkish s-cedilla", 0x15e, none, 0, 0, -1},
            {"Turkish g-breve", 0x11e, none, 0, 0, -1},
            {"Turkish u-umlaut", Qt::Key_Udiaeresis, none, 0, 0, -1},
            {"Turkish c-cedilla", Qt::Key_Ccedilla, none, 0, 0, -1},
            {"dead acute", Qt::Key_Dead_Acute, none, 0, 0, -1},
            {"unknown", Qt::Key_unknown, none, 0, 0, -1},
        };
        // Each row name becomes the data tag shown in failure messages.
        for (const Row& row : rows) {
            QTest::newRow(row.name) << row.key << row.modifiers << row.scan << row.sym << row.code;
        }
    }

    void keyCodes() {
        QFETCH(int, key);
        QFETCH(int, modifiers);
        QFETCH(uint, scanCode);
        QFETCH(uint, keysym);
        QFETCH(int, code);
        // The lookup takes one brace-initialised value of key, modifiers, scan code and keysym and
        // returns an optional code.
        const auto got = ri::macKeyCode({key, Qt::KeyboardModifiers(modifiers), scanCode, keysym});
        // A negative expected code means the lookup must give no value; the failure message shows
        // any code it returned.
        if (code < 0) {
            QVERIFY2(!got.has_value(), qPrintable(QString::number(got.value_or(0))));
        } else {
            QVERIFY(got.has_value());
            QCOMPARE(*got, static_cast<quint32>(code));
        }
    }

    // Counts the toolkit keys that map to a code with no modifiers and no native values, scanning
    // printable ASCII and the named-key block from Escape through Direction_R.
    void everyMappedKeyIsOneOfTheEightyThree() {
        // All keys the toolkit can name (below the unicode range) and the modifier variants.
        QSet<int> keysWithCode;
        for (int key = 0x20; key <= 0x7e; ++key) {
            if (ri::macKeyCode({key, {}, 0, 0})) {
                keysWithCode.insert(key);
            }
        }
        for (int key = Qt::Key_Escape; key <= Qt::Key_Direction_R; ++key) {
            if (ri::macKeyCode({key, {}, 0, 0})) {
                keysWithCode.insert(key);
            }
        }
        // Printable keys named by a shifted symbol borrow their unshifted key's code and are not entries.
        const QList<int> shifted{
            Qt::Key_Exclam,     Qt::Key_At,          Qt::Key_NumberSign, Qt::Key_Dollar,
            Qt::Key_Percent,    Qt::Key_AsciiCircum, Qt::Key_Ampersand,  Qt::Key_Asterisk,
            Qt::Key_ParenLeft,  Qt::Key_ParenRight,  Qt::Key_Underscore, Qt::Key_Plus,
            Qt::Key_BraceLeft,  Qt::Key_BraceRight,  Qt::Key_Bar,        Qt::Key_Colon,
            Qt::Key_QuoteDbl,   Qt::Key_Less,        Qt::Key_Greater,    Qt::Key_Question,
            Qt::Key_AsciiTilde, Qt::Key_Backtab};
        // Removing the shifted aliases, Backtab among them, leaves one entry per key; Return and
        // Enter still count separately though both give 36, and the expected sum totals 81.
        for (int key : shifted) {
            keysWithCode.remove(key);
        }
        // Entries: 26 letters, 10 digits, 11 punctuation, Enter/pad Enter (one toolkit key each), Tab,
        // Space, Backspace, Escape, Delete, 8 navigation, 12 function keys, Caps Lock and 4 modifier
        // keys (their left and right sides told apart by the native codes) plus Super left/right;
        // AltGr lies beyond the scanned range.
        QCOMPARE(keysWithCode.size(), 26 + 10 + 11 + 2 + 5 + 8 + 12 + 1 + 4 + 2);
    }

    // The columns are the key event's text, the modifiers held and the text expected to be sent.
    void printableText_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<QString>("sent"); // null: goes as a key code
        // Plain, shifted and AltGr (group switch) input send their text unchanged, Turkish letters
        // and composed characters included.
        QTest::newRow("a") << "a" << 0 << "a";
        QTest::newRow("shifted A") << "A" << int(Qt::ShiftModifier) << "A";
        QTest::newRow("space") << " " << 0 << " ";
        QTest::newRow("Turkish g-breve") << "ğ" << 0 << "ğ";
        QTest::newRow("Turkish dotted capital I") << "İ" << int(Qt::ShiftModifier) << "İ";
        QTest::newRow("Turkish dotless i") << "ı" << 0 << "ı";
        QTest::newRow("AltGr at sign") << "@" << int(Qt::GroupSwitchModifier) << "@";
        QTest::newRow("composed e-acute") << "é" << 0 << "é";
        // With Control, Alt or Meta held nothing goes as text, not even a printable letter.
        QTest::newRow("Control+V") << "\x16" << int(Qt::ControlModifier) << QString();
        QTest::newRow("Control+v text") << "v" << int(Qt::ControlModifier) << QString();
        QTest::newRow("Alt+a") << "a" << int(Qt::AltModifier) << QString();
        QTest::newRow("Meta+a") << "a" << int(Qt::MetaModifier) << QString();
        // C0 controls, DEL and C1 controls never go as text, and neither does an empty string.
        QTest::newRow("Enter") << "\r" << 0 << QString();
        QTest::newRow("Tab") << "\t" << 0 << QString();
        QTest::newRow("Escape") << "\x1b" << 0 << QString();
        QTest::newRow("Delete") << QString(QChar(0x7f)) << 0 << QString();
        QTest::newRow("C1 control") << QString(QChar(0x85)) << 0 << QString();
        QTest::newRow("no text") << "" << 0 << QString();
    }

    void printableText() {
        QFETCH(QString, text);
        QFETCH(int, modifiers);
        QFETCH(QString, sent);
        const auto got = ri::printableText(text, Qt::KeyboardModifiers(modifiers));
        // QString() is null while the empty-text input is not, so isNull separates "no text
        // expected" from any expected string.
        if (sent.isNull()) {
            QVERIFY(!got.has_value());
        } else {
            QVERIFY(got.has_value());
            QCOMPARE(*got, sent);
        }
    }

    // The columns are the pointer position in the view, the view area, the remote frame size and
    // the expected fraction of the frame on each axis, from 0 to 1.
    void letterbox_data() {
        QTest::addColumn<QPointF>("position");
        QTest::addColumn<QSizeF>("area");
        QTest::addColumn<QSizeF>("frame");
        QTest::addColumn<QPointF>("sent");
        // Wider frame: shown 1000 x 562.5 with a top offset of 218.75.
        QTest::newRow("wider, top edge")
            << QPointF(500, 218.75) << QSizeF(1000, 1000) << QSizeF(1920, 1080) << QPointF(0.5, 0);
        // Scale is min(1000 / 1920, 1000 / 1080), so the 1080 height shows as 562.5 with (1000 -
        // 562.5) / 2 = 218.75 above it; y 10 lies on that bar and clamps to 0.
        QTest::newRow("wider, on the bar")
            << QPointF(500, 10) << QSizeF(1000, 1000) << QSizeF(1920, 1080) << QPointF(0.5, 0);
        // y 990 lies below the picture's bottom at 218.75 + 562.5 = 781.25, so it clamps to 1,
        // while x 250 / 1000 gives 0.25.
        QTest::newRow("wider, bottom bar")
            << QPointF(250, 990) << QSizeF(1000, 1000) << QSizeF(1920, 1080) << QPointF(0.25, 1);
        // y (500 - 218.75) / 562.5 = 0.5 and x 750 / 1000 = 0.75.
        QTest::newRow("wider, middle")
            << QPointF(750, 500) << QSizeF(1000, 1000) << QSizeF(1920, 1080) << QPointF(0.75, 0.5);
        // Taller frame: shown 506.25 x 900 with a left offset of 546.875.
        QTest::newRow("taller, centre")
            << QPointF(800, 450) << QSizeF(1600, 900) << QSizeF(1080, 1920) << QPointF(0.5, 0.5);
        // Scale is min(1600 / 1080, 900 / 1920) = 0.46875, so the width is 506.25 and the offset
        // (1600 - 506.25) / 2 = 546.875; x 100 lies left of it and clamps to 0, and y 900 / 900 =
        // 1.
        QTest::newRow("taller, left bar")
            << QPointF(100, 900) << QSizeF(1600, 900) << QSizeF(1080, 1920) << QPointF(0, 1);
        QTest::newRow("taller, picture left edge")
            << QPointF(546.875, 0) << QSizeF(1600, 900) << QSizeF(1080, 1920) << QPointF(0, 0);
        // With area and frame equal there are no bars: 480 / 1920 = 0.25 and 270 / 1080 = 0.25.
        QTest::newRow("exact fit") << QPointF(480, 270) << QSizeF(1920, 1080) << QSizeF(1920, 1080)
                                   << QPointF(0.25, 0.25);
        // A half-size area with the same aspect gives scale 0.5 and no bars, so (960, 540) is the
        // bottom-right corner.
        QTest::newRow("exact fit, scaled")
            << QPointF(960, 540) << QSizeF(960, 540) << QSizeF(1920, 1080) << QPointF(1, 1);
        // With no usable frame size, or a zero frame height, the whole area counts as picture: 250
        // / 1000 = 0.25 and 500 / 1000 = 0.5.
        QTest::newRow("no frame size")
            << QPointF(250, 500) << QSizeF(1000, 1000) << QSizeF() << QPointF(0.25, 0.5);
        QTest::newRow("zero frame height")
            << QPointF(250, 500) << QSizeF(1000, 1000) << QSizeF(1920, 0) << QPointF(0.25, 0.5);
        // A zero area side gives 0 on that axis, and the other axis is still mapped.
        QTest::newRow("zero area") << QPointF(250, 500) << QSizeF(0, 0) << QSizeF(1920, 1080)
                                   << QPointF(0, 0);
        QTest::newRow("zero area width")
            << QPointF(250, 500) << QSizeF(0, 1000) << QSizeF() << QPointF(0, 0.5);
        // Points outside the area on any side clamp into the range 0 to 1, and NaN coordinates
        // give 0.
        QTest::newRow("outside, left and above")
            << QPointF(-40, -3) << QSizeF(1000, 1000) << QSizeF(1920, 1080) << QPointF(0, 0);
        QTest::newRow("outside, right and below")
            << QPointF(1400, 2000) << QSizeF(1000, 1000) << QSizeF(1920, 1080) << QPointF(1, 1);
        QTest::newRow("not a number")
            << QPointF(qQNaN(), qQNaN()) << QSizeF(1000, 1000) << QSizeF(1920, 1080) << QPointF(0, 0);
    }

    void letterbox() {
        QFETCH(QPointF, position);
        QFETCH(QSizeF, area);
        QFETCH(QSizeF, frame);
        QFETCH(QPointF, sent);
        const QPointF got = ri::remoteFraction(position, area, frame);
        QCOMPARE(got.x(), sent.x());
        QCOMPARE(got.y(), sent.y());
    }

    // before and now are button bitmasks, bit 0 primary, bit 1 secondary and bit 2 middle; each of
    // these bits that changes yields one report of its index and new state.
    void buttonTransitions_data() {
        QTest::addColumn<int>("before");
        QTest::addColumn<int>("now");
        QTest::addColumn<QString>("reports"); // "button:down" separated by blanks
        QTest::newRow("primary down") << 0 << 1 << "0:1";
        QTest::newRow("primary up") << 1 << 0 << "0:0";
        QTest::newRow("secondary down") << 0 << 2 << "1:1";
        QTest::newRow("secondary up") << 2 << 0 << "1:0";
        QTest::newRow("primary while secondary held") << 2 << 3 << "0:1";
        QTest::newRow("middle down") << 0 << 4 << "2:1";
        // Reports come in ascending button index, as the mask 7 shows, and a swap yields a release
        // and a press from one call.
        QTest::newRow("all down at once, in order") << 0 << 7 << "0:1 1:1 2:1";
        QTest::newRow("swap primary for middle") << 1 << 4 << "0:0 2:1";
        // Bit value 8 is carried in the mask but never reported, so going from 8 to 9 reports only
        // the primary press.
        QTest::newRow("back button carried, not reported") << 0 << 8 << "";
        QTest::newRow("back with primary") << 8 << 9 << "0:1";
        QTest::newRow("no change") << 3 << 3 << "";
    }

    void buttonTransitions() {
        QFETCH(int, before);
        QFETCH(int, now);
        QFETCH(QString, reports);
        QStringList got;
        // Each report becomes index:state, joined by spaces, so a call with no reports gives an
        // empty string.
        for (const auto& r : ri::buttonReports(before, now)) {
            got << QStringLiteral("%1:%2").arg(r.button).arg(r.down ? 1 : 0);
        }
        QCOMPARE(got.join(' '), reports);
    }

    void wheel() {
        // One notch towards the user (the toolkit's -120) scrolls down: (0, -3).
        QCOMPARE(ri::remoteScroll(QPointF(0, -120)), QPointF(0, -3));
        QCOMPARE(ri::remoteScroll(QPointF(0, 120)), QPointF(0, 3));
        // The expected values imply one remote step per 40 units with the sign kept: -120 / 40 =
        // -3 and -80 / 40 = -2.
        QCOMPARE(ri::remoteScroll(QPointF(-80, 0)), QPointF(-2, 0));
    }

    // state is the session state's index from 0 to 7, attempt the reconnect attempt, and hosting
    // whether this side hosts; each row expects a label and a tone.
    void statusLabels_data() {
        QTest::addColumn<int>("state");
        QTest::addColumn<int>("attempt");
        QTest::addColumn<bool>("hosting");
        QTest::addColumn<QString>("label");
        QTest::addColumn<int>("tone");
        const int good = int(SessionLabels::Tone::Good);
        const int faint = int(SessionLabels::Tone::Faint);
        const int warn = int(SessionLabels::Tone::Warning);
        QTest::newRow("idle") << 0 << 0 << false << "Hazır" << faint;
        QTest::newRow("idle hosting") << 0 << 0 << true << "Hazır" << faint;
        // While hosting, the signaling and connecting states read as listening with a good tone
        // instead of a warning.
        QTest::newRow("signaling") << 1 << 0 << false << "Signaling" << warn;
        QTest::newRow("signaling hosting") << 1 << 0 << true << "Dinleniyor" << good;
        QTest::newRow("iceConnecting") << 2 << 0 << false << "Bağlanıyor" << warn;
        QTest::newRow("iceConnecting hosting") << 2 << 0 << true << "Dinleniyor" << good;
        QTest::newRow("handshake") << 3 << 0 << false << "Şifreleniyor (DTLS)" << warn;
        QTest::newRow("authChallenge") << 4 << 0 << false << "Onay bekleniyor" << warn;
        QTest::newRow("active") << 5 << 0 << false << "Bağlı" << good;
        QTest::newRow("active hosting") << 5 << 0 << true << "Bağlı" << good;
        // A reconnecting session shows a nonzero attempt as a count out of 6; with attempt 0 the
        // count is left off.
        QTest::newRow("reconnecting, third attempt") << 6 << 3 << false << "Yeniden bağlanıyor (3/6)" << warn;
        QTest::newRow("reconnecting, last attempt") << 6 << 6 << false << "Yeniden bağlanıyor (6/6)" << warn;
        QTest::newRow("reconnecting, no attempt yet") << 6 << 0 << false << "Yeniden bağlanıyor" << warn;
        QTest::newRow("closed") << 7 << 0 << false << "Kapandı" << faint;
    }

    void statusLabels() {
        QFETCH(int, state);
        QFETCH(int, attempt);
        QFETCH(bool, hosting);
        QFETCH(QString, label);
        QFETCH(int, tone);
        QCOMPARE(SessionLabels::statusText(state, attempt, hosting), label);
        QCOMPARE(int(SessionLabels::statusTone(state, hosting)), tone);
    }

    // stateLabel names the same eight states but differs from statusText for idle; indices outside
    // 0 to 7, and quality indices past 3, give empty strings.
    void stateAndQualityTables() {
        const QStringList states{"Boşta",           "Signaling", "Bağlanıyor",         "Şifreleniyor (DTLS)",
                                 "Onay bekleniyor", "Bağlı",     "Yeniden bağlanıyor", "Kapandı"};
        for (int i = 0; i < states.size(); ++i) {
            QCOMPARE(SessionLabels::stateLabel(i), states[i]);
        }
        QCOMPARE(SessionLabels::stateLabel(8), QString());
        QCOMPARE(SessionLabels::stateLabel(-1), QString());
        const QStringList profiles{"Otomatik", "Yüksek kalite", "Dengeli", "Veri tasarrufu"};
        for (int i = 0; i < profiles.size(); ++i) {
            QCOMPARE(SessionLabels::qualityLabel(i), profiles[i]);
        }
        QCOMPARE(SessionLabels::qualityLabel(4), QString());
    }
};

// Builds a main on a QCoreApplication with no GUI, which is enough here since every slot only
// calls plain functions.
QTEST_GUILESS_MAIN(RemoteInputTest)
#include "remote_input_test.moc"
