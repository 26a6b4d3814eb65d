#pragma once
// One entry of a clip's effect stack: an effect registry name with its
// parameter values. Missing keys take the registry's defaults; the keys
// "_sec", "_t", "_w" and "_h" are written by the renderer at render time.

#include <QString>
#include <QUuid>

#include <map>

namespace morvane {

struct Effect {
    using Params = std::map<QString, double>;

    QUuid id = QUuid::createUuid();
    QString type;           // effect registry name, exact and case-sensitive
    bool enabled = true;    // disabled entries are skipped when the stack is applied
    Params params;

    bool operator==(const Effect&) const = default;

    static Effect make(QString type, bool enabled, Params params = {}) {
        Effect e;
        e.type = std::move(type);
        e.enabled = enabled;
        e.params = std::move(params);
        return e;
    }
};

}  // namespace morvane
