// The yardstick for bench_footprint: the least a Qt program can do and still be a tray alarm
// receiver. A tray icon, one WebSocket to the hub, and for each ring a desktop notification, a
// one-second tone and a "rang" receipt; no store, no history, no card, no reconnects.
// bench_footprint starts it (BENCH_REFERENCE=1) with the hub's socket address in
// MINIMAL_CLIENT_URL, so that both programs are measured the same way on the same desktop.
#include <QApplication>
#include <QAudioFormat>
#include <QAudioSink>
#include <QBuffer>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMediaDevices>
#include <QPainter>
#include <QPixmap>
#include <QSystemTrayIcon>
#include <QWebSocket>

#include <cmath>
#include <memory>

namespace {

QByteArray tone(const QAudioFormat &format)
{
    const int frames = format.sampleRate();
    QByteArray pcm(frames * format.bytesPerFrame(), Qt::Uninitialized);
    auto *out = reinterpret_cast<qint16 *>(pcm.data());
    for (int i = 0; i < frames; ++i) {
        const auto sample = qint16(8000 * std::sin(2 * M_PI * 880.0 * i / format.sampleRate()));
        for (int c = 0; c < format.channelCount(); ++c)
            *out++ = sample;
    }
    return pcm;
}

void notify(const QString &title)
{
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.Notifications"),
        QStringLiteral("/org/freedesktop/Notifications"),
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("Notify"));
    call << QStringLiteral("minimal") << 0u << QString() << title << QString() << QStringList()
         << QVariantMap() << -1;
    QDBusConnection::sessionBus().asyncCall(call);
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    app.setQuitOnLastWindowClosed(false);

    QPixmap icon(22, 22);
    icon.fill(Qt::transparent);
    QPainter(&icon).fillRect(3, 3, 16, 16, Qt::darkRed);
    QSystemTrayIcon tray{QIcon(icon)};
    tray.show();

    QAudioFormat format;
    format.setSampleRate(48000);
    format.setChannelCount(2);
    format.setSampleFormat(QAudioFormat::Int16);
    const QByteArray pcm = tone(format);
    std::unique_ptr<QAudioSink> sink;
    QBuffer buffer;

    QWebSocket socket;
    QObject::connect(&socket, &QWebSocket::textMessageReceived, &app, [&](const QString &text) {
        const QJsonObject frame = QJsonDocument::fromJson(text.toUtf8()).object();
        if (frame.value(QStringLiteral("t")).toString() != QStringLiteral("ring"))
            return;
        notify(frame.value(QStringLiteral("title")).toString());
        if (sink)
            sink->stop();
        buffer.close();
        buffer.setData(pcm);
        buffer.open(QIODevice::ReadOnly);
        sink = std::make_unique<QAudioSink>(QMediaDevices::defaultAudioOutput(), format);
        sink->start(&buffer);
        const QJsonObject receipt{{QStringLiteral("t"), QStringLiteral("ack")},
                                  {QStringLiteral("id"), frame.value(QStringLiteral("id"))},
                                  {QStringLiteral("outcome"), QStringLiteral("rang")}};
        socket.sendTextMessage(
            QString::fromUtf8(QJsonDocument(receipt).toJson(QJsonDocument::Compact)));
    });
    QObject::connect(&socket, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), &app,
                     [&] { qWarning("link: %s", qPrintable(socket.errorString())); });
    socket.open(QUrl(qEnvironmentVariable("MINIMAL_CLIENT_URL")));
    return app.exec();
}
