/*
 * Runs each candidate text through one shared acceptance test and takes the first that passes,
 * falling back to the built-in address.
 */
#include "ui/ServiceSite.h"

#include <QSettings>

namespace morvane::ServiceSite {

bool parsesAsURL(const QString& text) {
    if (text.isEmpty()) return false;
    const QUrl url(text, QUrl::StrictMode);
    // A strict parse still accepts a bare word as a relative path, so a scheme is required:
    // "morvane.app" is refused.
    return url.isValid() && !url.isRelative();
}

QUrl siteURL() {
    const QString env = qEnvironmentVariable(kEnvironmentVariable);
    if (parsesAsURL(env)) return QUrl(env, QUrl::StrictMode);
    const QVariant stored = QSettings().value(QString::fromUtf8(kSettingKey));
    if (stored.typeId() == QMetaType::QString || stored.typeId() == QMetaType::QByteArray) {
        const QString s = stored.toString();
        if (parsesAsURL(s)) return QUrl(s, QUrl::StrictMode);
    }
    return QUrl(QString::fromUtf8(kDefault));
}

}  // namespace morvane::ServiceSite
