#include "alarm/builtin_sounds.h"

#include <QRegularExpression>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace tallowin {

namespace {

QList<TonePair> repeat(const QList<TonePair> &pattern, int times)
{
    QList<TonePair> out;
    for (int i = 0; i < times; ++i)
        out += pattern;
    return out;
}

QList<TonePair> rising()
{
    QList<TonePair> out;
    for (int step = 0; step < 25; ++step)
        out.append(TonePair{600 + step * 25, 40});
    return out;
}

} // namespace

const QList<BuiltinSound> &builtinSounds()
{
    static const QList<BuiltinSound> sounds{
        // A major arpeggio, bright and short: the default of every chime.
        {u"chime"_s, {{880, 160}, {0, 40}, {1109, 160}, {0, 40}, {1319, 400}, {0, 200}}},
        {u"beep"_s, repeat({{1000, 120}, {0, 80}}, 5)},
        // Three quick pips twice over: for alerts that must be noticed.
        {u"alert"_s, repeat({{988, 80}, {0, 40}, {988, 80}, {0, 40}, {988, 80}, {0, 180}}, 2)},
        {u"rise"_s, rising()},
        {u"soft"_s, {{523, 300}, {659, 300}, {784, 400}}},
    };
    return sounds;
}

QString soundAssetFor(const QString &source)
{
    static const QRegularExpression plainName(u"^[A-Za-z0-9_-]+$"_s);
    const QString prefix = u"builtin:"_s;
    if (source.startsWith(prefix)) {
        const QString name = source.mid(prefix.size());
        const QString path = u"sounds/"_s + name + u".wav"_s;
        // The sounds are compiled into the sound output, which loads on the first play: named
        // from the list they are made from, not looked up.
        const QList<BuiltinSound> &sounds = builtinSounds();
        if (plainName.match(name).hasMatch() &&
            std::any_of(sounds.begin(), sounds.end(),
                        [&name](const BuiltinSound &sound) { return sound.name == name; }))
            return path;
    }
    return kFallbackSoundAsset;
}

} // namespace tallowin
