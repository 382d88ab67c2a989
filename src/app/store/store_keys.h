#pragma once

#include <QString>

namespace tallowin::store_keys {

// The keys of the preference file.
inline const QString deviceToken = QStringLiteral("device_token");
inline const QString deviceId = QStringLiteral("device_id");
inline const QString deviceName = QStringLiteral("device_name");
inline const QString baseUrl = QStringLiteral("base_url");
inline const QString cursor = QStringLiteral("cursor");
inline const QString chimes = QStringLiteral("chimes");
inline const QString recentAlerts = QStringLiteral("recent_alerts");
inline const QString pendingDismissals = QStringLiteral("pending_dismissals");
inline const QString settings = QStringLiteral("settings");
inline const QString senders = QStringLiteral("senders");
inline const QString serviceGeneration = QStringLiteral("service_generation");
inline const QString dndBypassReady = QStringLiteral("dnd_bypass_ready");
// Start at login was switched on at the first pairing (never again after).
inline const QString startAtLoginOffered = QStringLiteral("start_at_login_offered");
// Where the secrets live (SecretsRecord).
inline const QString secrets = QStringLiteral("secrets");

} // namespace tallowin::store_keys
