// JSON objects whose member order matters (QJsonObject sorts its keys). Used for stored values whose
// member order is the display order, such as the trusted devices.
#pragma once

#include <QJsonValue>
#include <QList>
#include <QPair>
#include <QString>

#include <optional>

using OrderedJsonObject = QList<QPair<QString, QJsonValue>>;

namespace ordered_json {

// Members in text order; a repeated name keeps its first position and takes the last value.
// nullopt when the text is not exactly one JSON object.
std::optional<OrderedJsonObject> parseObject(const QString& text);
QString toJson(const OrderedJsonObject& object); // compact

qsizetype indexOf(const OrderedJsonObject& object, const QString& name);

} // namespace ordered_json
