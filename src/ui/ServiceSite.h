#pragma once
// The base URL of the program's web service, worked out at every read: the
// environment variable MORVANE_SITE_URL, else the setting "MorvaneSiteURL",
// else the built-in default. A value that is empty or not a URL falls through
// to the next place; an accepted value is used unchanged (readers append
// their own paths).

#include <QString>
#include <QUrl>

namespace morvane::ServiceSite {

inline constexpr const char* kEnvironmentVariable = "MORVANE_SITE_URL";
inline constexpr const char* kSettingKey = "MorvaneSiteURL";
inline constexpr const char* kDefault = "https://morvane.app";
inline constexpr const char* kLinkText = "morvane.app";

QUrl siteURL();
// Whether a text is accepted as a URL (non-empty, strictly parsed).
bool parsesAsURL(const QString& text);

}  // namespace morvane::ServiceSite
