/*
 * Reads and writes JSON objects while keeping member order. parseObject first lets QJsonDocument
 * check the whole text, then walks it with Scanner, which only finds where each name and value
 * starts and ends. decodeValue turns each raw slice back into a QJsonValue by parsing it inside a
 * one-element array. toJson does the reverse, encoding each name and value the same way and
 * joining them in list order.
 */
#include "store/ordered_json.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace {

class Scanner {
public:
    explicit Scanner(const QByteArray& text) : text_(text) {}

    void skipSpace() {
        while (pos_ < text_.size() &&
               (text_[pos_] == ' ' || text_[pos_] == '\t' || text_[pos_] == '\n' || text_[pos_] == '\r')) {
            ++pos_;
        }
    }
    bool take(char c) {
        skipSpace();
        if (pos_ < text_.size() && text_[pos_] == c) {
            ++pos_;
            return true;
        }
        return false;
    }
    bool atEnd() {
        skipSpace();
        return pos_ >= text_.size();
    }
    // The raw text of one JSON value (validated later by QJsonDocument); empty when malformed.
    QByteArray rawValue() {
        skipSpace();
        const qsizetype start = pos_;
        // depth counts open brackets, so commas and closers inside nested values do not end the
        // slice; strings are skipped whole, so brackets inside them are not counted. For
        // {"a":[1,2],"b":3}, the slice after the first colon is [1,2] and stops at the next comma
        // at depth 0.
        int depth = 0;
        while (pos_ < text_.size()) {
            const char c = text_[pos_];
            if (c == '"') {
                if (!skipString()) {
                    return {};
                }
                if (depth == 0) {
                    break;
                }
                continue;
            }
            if (c == '{' || c == '[') {
                ++depth;
            } else if (c == '}' || c == ']') {
                if (depth == 0) {
                    break;
                }
                --depth;
            } else if (c == ',' && depth == 0) {
                break;
            }
            ++pos_;
        }
        return depth == 0 ? text_.mid(start, pos_ - start) : QByteArray();
    }

private:
    // Expects pos_ on an opening quote. A backslash skips the byte after it, so an escaped quote
    // does not end the string. Returns false if the text ends first.
    bool skipString() {
        ++pos_; // opening quote
        while (pos_ < text_.size()) {
            const char c = text_[pos_++];
            if (c == '\\') {
                ++pos_;
            } else if (c == '"') {
                return true;
            }
        }
        return false;
    }

    const QByteArray& text_;
    qsizetype pos_ = 0;
};

std::optional<QJsonValue> decodeValue(const QByteArray& raw) {
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson("[" + raw + "]", &error);
    // An empty slice is rejected outright, and a slice holding more than one value fails the size
    // check.
    if (raw.trimmed().isEmpty() || error.error != QJsonParseError::NoError || doc.array().size() != 1) {
        return std::nullopt;
    }
    return doc.array().first();
}

} // namespace

namespace ordered_json {

std::optional<OrderedJsonObject> parseObject(const QString& text) {
    const QByteArray utf8 = text.toUtf8();
    // Full validation first; the scanner below then only has to find member boundaries.
    if (!QJsonDocument::fromJson(utf8).isObject()) {
        return std::nullopt;
    }
    Scanner scanner(utf8);
    OrderedJsonObject members;
    if (!scanner.take('{')) {
        return std::nullopt;
    }
    if (!scanner.take('}')) {
        do {
            const auto name = decodeValue(scanner.rawValue());
            if (!name || !name->isString() || !scanner.take(':')) {
                return std::nullopt;
            }
            const auto value = decodeValue(scanner.rawValue());
            if (!value) {
                return std::nullopt;
            }
            const qsizetype at = indexOf(members, name->toString());
            if (at >= 0) {
                members[at].second = *value;
            } else {
                members.append({name->toString(), *value});
            }
        } while (scanner.take(','));
        if (!scanner.take('}')) {
            return std::nullopt;
        }
    }
    if (!scanner.atEnd()) {
        return std::nullopt;
    }
    return members;
}

QString toJson(const OrderedJsonObject& object) {
    // QJsonDocument encodes only whole documents: encode each piece as a one-element array, unwrap it.
    const auto encode = [](const QJsonValue& value) {
        // The compact encoding of [v] is "[" followed by v and "]", so dropping the first and last
        // byte leaves v.
        const QByteArray array = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
        return array.mid(1, array.size() - 2);
    };
    QByteArray out = "{";
    for (qsizetype i = 0; i < object.size(); ++i) {
        out += (i == 0 ? "" : ",") + encode(object[i].first) + ':' + encode(object[i].second);
    }
    out += '}';
    return QString::fromUtf8(out);
}

// Linear search that returns -1 when the name is absent, which makes parseObject quadratic in the
// member count.
qsizetype indexOf(const OrderedJsonObject& object, const QString& name) {
    for (qsizetype i = 0; i < object.size(); ++i) {
        if (object[i].first == name) {
            return i;
        }
    }
    return -1;
}

} // namespace ordered_json
