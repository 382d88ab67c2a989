#pragma once

#include "core/failure.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>

#include <optional>

namespace tallowin {

// A chime whose acknowledgement timings are of an unusable type; the store treats it as an
// unreadable chime cache.
class ChimeFormatError : public Failure {
public:
    using Failure::Failure;
};

// Chime JSON is lenient: these readers turn any decoded value into the wanted type or a default.
class ChimeJson {
public:
    // The value when it is a text of at least one character (not trimmed), else the default.
    static QString _string(const QJsonValue &value, const QString &fallback);
    // A number rounded to the nearest integer, halves away from zero; else the default. Numbers
    // beyond the qint64 range saturate; NaN gives the default.
    static qint64 _int(const QJsonValue &value, qint64 fallback);
    // A number as a real; else the default (NaN included, so clamps stay meaningful).
    static double _double(const QJsonValue &value, double fallback);
    // A copy of the value when it is an object, else an empty object.
    static QJsonObject _map(const QJsonValue &value);
    // The numbers of a list, rounded as by _int and narrowed to int, others dropped; when the value
    // is not a list, the default vibration pattern.
    static QList<int> _intList(const QJsonValue &value);
};

// An opaque ARGB colour from "#abc", "abc", "#1F6FEB" and the like; eight-digit forms are refused.
std::optional<quint32> parseHexColor(const QString &text);

struct TonePair {
    int frequencyHz = 0;
    int durationMs = 100;
    bool operator==(const TonePair &) const = default;
};

class ChimeAudio {
public:
    ChimeAudio() = default; // the defaults, as for an empty object
    static ChimeAudio fromJson(const QJsonObject &object);

    const QString &source() const { return _source; }
    double volume() const { return _volume; }
    int loop() const { return _loop; }
    int gapMs() const { return _gapMs; }
    const QString &stream() const { return _stream; }
    const QList<TonePair> &tones() const { return _tones; }

    // "sounds/<name>.wav" for a "builtin:<name>" source.
    std::optional<QString> builtinAsset() const;
    bool isTones() const;
    bool isSilent() const;

    bool operator==(const ChimeAudio &) const = default;

private:
    QString _source = QStringLiteral("builtin:chime");
    double _volume = 0.8;
    int _loop = 1;
    int _gapMs = 300;
    QString _stream = QStringLiteral("alarm");
    QList<TonePair> _tones;
};

class ChimeVisual {
public:
    ChimeVisual();
    static ChimeVisual fromJson(const QJsonObject &object);

    const QString &mode() const { return _mode; }
    // Never empty.
    const QList<quint32> &colors() const { return _colors; }
    double hz() const { return _hz; }
    int durationMs() const { return _durationMs; }
    const QString &text() const { return _text; }
    bool wakeScreen() const { return _wakeScreen; }
    bool fullScreen() const { return _fullScreen; }

    bool isVisible() const;

    bool operator==(const ChimeVisual &) const = default;

private:
    QString _mode = QStringLiteral("flash");
    QList<quint32> _colors;
    double _hz = 2.0;
    int _durationMs = 4000;
    QString _text = QStringLiteral("{{title}}");
    bool _wakeScreen = true;
    bool _fullScreen = false;
};

class ChimeNotify {
public:
    ChimeNotify() = default;
    // Throws ChimeFormatError when autoExpireSec or ringSeconds is neither a number nor null.
    static ChimeNotify fromJson(const QJsonObject &object);

    const QString &title() const { return _title; }
    const QString &body() const { return _body; }
    bool persistent() const { return _persistent; }
    bool requireAck() const { return _requireAck; }
    // 0 or less: the notification never removes itself.
    qint64 autoExpireSec() const { return _autoExpireSec; }
    int ringSeconds() const { return _ringSeconds; }

    bool operator==(const ChimeNotify &) const = default;

private:
    QString _title = QStringLiteral("{{title}}");
    QString _body = QStringLiteral("{{body}}");
    bool _persistent = false;
    bool _requireAck = false;
    qint64 _autoExpireSec = 0;
    int _ringSeconds = 180;
};

class ChimeSpec {
public:
    ChimeSpec();
    // Throws ChimeFormatError (see ChimeNotify::fromJson).
    static ChimeSpec fromJson(const QJsonObject &object);
    // The parse of an empty object, built once.
    static const ChimeSpec &defaultChime();

    const ChimeAudio &audio() const { return _audio; }
    const QList<int> &vibrate() const { return _vibrate; }
    const ChimeVisual &visual() const { return _visual; }
    const ChimeNotify &notify() const { return _notify; }
    const QString &priority() const { return _priority; }
    bool ringWhenStale() const { return _ringWhenStale; }

    bool isCritical() const;

    bool operator==(const ChimeSpec &) const = default;

private:
    ChimeAudio _audio;
    QList<int> _vibrate;
    ChimeVisual _visual;
    ChimeNotify _notify;
    QString _priority = QStringLiteral("normal");
    bool _ringWhenStale = false;
};

class CachedChime {
public:
    CachedChime() = default;
    // Throws ChimeFormatError (see ChimeNotify::fromJson).
    static CachedChime fromJson(const QJsonObject &object);

    const QString &slug() const { return _slug; }
    const QString &name() const { return _name; }
    qint64 version() const { return _version; }
    const ChimeSpec &spec() const { return _spec; }

    bool operator==(const CachedChime &) const = default;

private:
    QString _slug;
    QString _name;
    qint64 _version = 1;
    ChimeSpec _spec;
};

} // namespace tallowin
