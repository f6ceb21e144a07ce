// No plugin answered a method call: no handler on the channel, or the not-implemented reply.
#pragma once

#include <QException>
#include <QString>

#include <string>

namespace koravent::embedding {

class MissingPluginException : public QException {
public:
    explicit MissingPluginException(const QString& text) : text_(text.toStdString()) {}

    const char* what() const noexcept override { return text_.c_str(); }
    void raise() const override { throw *this; }
    MissingPluginException* clone() const override { return new MissingPluginException(*this); }

private:
    std::string text_;
};

} // namespace koravent::embedding
