#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <memory>

class QNetworkAccessManager;

namespace tallowin::test {

// A program of this build tree, e.g. builtProgram("src/host/tallowin").
QString builtProgram(const QString &relativePath);

// tallowin-hub as a separate process on a free loopback port, driven through its control API.
// The calls block in a nested event loop (at most 10 s each).
class HubProcess {
public:
    HubProcess();
    ~HubProcess();

    // Starts the hub and waits until it listens. False (with the hub's output in `failure`) when it
    // did not come up.
    bool start(const QStringList &extraArguments = {});
    void stop();
    QString baseUrl() const { return _baseUrl; }
    QString failure() const { return _failure; }

    // POST /control/<route> with a JSON body; GET /control/<route>. An empty object on failure.
    QJsonObject post(const QString &route, const QJsonObject &body = {});
    QJsonObject get(const QString &route);

    QString newPairingCode();
    void defineChime(const QJsonObject &chime);
    // Rings one device; `fields` go over the hub's defaults. Returns the frame as sent.
    QJsonObject ring(const QString &deviceId, const QJsonObject &fields = {});
    void answered(const QString &deviceId, const QString &alertId);
    void dropConnections(const QString &deviceId);
    bool isConnected(const QString &deviceId);

    // The hub's event log so far (fetched incrementally).
    const QList<QJsonObject> &events();
    // Receipts ("ack" frames) from the device, optionally only those for one alert.
    QList<QJsonObject> receipts(const QString &deviceId, const QString &alertId = {});
    // Requests to a REST path (e.g. "/v1/device/sync") from any device.
    int requestCount(const QString &path);
    int connectCount(const QString &deviceId);
    // Waits until the alert's receipt with that outcome arrived; the receipt, or an empty object.
    QJsonObject waitForReceipt(const QString &deviceId, const QString &alertId,
                               const QString &outcome, int timeoutMs);

private:
    QJsonObject _request(const QByteArray &method, const QString &route, const QByteArray &body);

    QProcess _process;
    QString _baseUrl;
    QString _failure;
    std::unique_ptr<QNetworkAccessManager> _http;
    QList<QJsonObject> _events;
};

// Pairs a scratch configuration with the hub through tallowin-pair. Returns the device id, or an
// empty text (with the tool's output in `failure`).
QString pairWithTool(HubProcess &hub, const QString &configHome, const QString &name,
                     QString *failure);

// Environment for a program of ours using `configHome` as its XDG_CONFIG_HOME.
QProcessEnvironment programEnvironment(const QString &configHome);

} // namespace tallowin::test
