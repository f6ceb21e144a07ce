// An error reply of a method channel, as the app sees it.
#pragma once

#include "koravent_embedding/encodable_value.h"

#include <QException>
#include <QString>

namespace koravent::embedding {

class PlatformException : public QException {
public:
    // text_ is built once from code and message, so "bad_args" and "missing id" give "bad_args:
    // missing id", and what() returns a pointer that stays valid as long as the exception.
    PlatformException(QString code, QString message, EncodableValue details = {})
        : code_(std::move(code)), message_(std::move(message)), details_(std::move(details)),
          text_((code_ + QStringLiteral(": ") + message_).toStdString()) {}

    const QString& code() const { return code_; }
    const QString& message() const { return message_; }
    const EncodableValue& details() const { return details_; }

    const char* what() const noexcept override { return text_.c_str(); }
    // raise and clone keep the exact type, so a copy rethrown through QException keeps its code,
    // message and details.
    void raise() const override { throw *this; }
    PlatformException* clone() const override { return new PlatformException(*this); }

private:
    QString code_;
    QString message_;
    EncodableValue details_;
    std::string text_;
};

} // namespace koravent::embedding
