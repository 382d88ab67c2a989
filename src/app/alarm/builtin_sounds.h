#pragma once

#include "models/chime_spec.h"

#include <QList>
#include <QString>

namespace tallowin {

// The sound every chime falls back to.
inline const QString kFallbackSoundAsset = QStringLiteral("sounds/chime.wav");

// A sound shipped in the app's assets as "sounds/<name>.wav", made by the tone synthesiser from
// its tones (tallowin-soundgen writes the files).
struct BuiltinSound {
    QString name;
    QList<TonePair> tones;
};

const QList<BuiltinSound> &builtinSounds();

// The asset that a chime's source plays: the named built-in sound when the source is
// "builtin:<name>" with a plain name (letters, digits, '-', '_') of a sound we ship; otherwise the
// fallback chime. A server can never silence an alarm or reach outside our sounds by naming one.
QString soundAssetFor(const QString &source);

} // namespace tallowin
