/*
 * Adds PEM certificates named by two environment variables to the authorities Qt's TLS connections
 * accept by default. Both sources feed one list, and the process-wide default configuration is
 * replaced once, at the end, if that list holds anything. A source that yields nothing is logged
 * and passed over. Call it before opening connections, since existing sockets keep the
 * configuration they have.
 */
#include "platform/tls_trust.h"

#include "platform/log.h"

#include <QDir>
#include <QFileInfo>
#include <QSslCertificate>
#include <QSslConfiguration>

namespace tallowin {

using namespace Qt::StringLiterals;

int trustCertificatesFromEnvironment()
{
    QList<QSslCertificate> added;
    const QString file = qEnvironmentVariable("SSL_CERT_FILE");
    if (!file.isEmpty()) {
        const QList<QSslCertificate> certificates = QSslCertificate::fromPath(file, QSsl::Pem);
        if (certificates.isEmpty())
            logLine(u"no certificates in SSL_CERT_FILE "_s + file);
        added += certificates;
    }
    // Where the separator is ':', "/a::/b" gives the two folders /a and /b; an unset variable
    // gives none.
    const QStringList folders =
        qEnvironmentVariable("SSL_CERT_DIR").split(QDir::listSeparator(), Qt::SkipEmptyParts);
    for (const QString &folder : folders) {
        // Counted per folder, so that certificates found earlier don't hide a folder that adds
        // none.
        const qsizetype before = added.size();
        const QFileInfoList entries = QDir(folder).entryInfoList(QDir::Files | QDir::Readable);
        for (const QFileInfo &entry : entries)
            added += QSslCertificate::fromPath(entry.absoluteFilePath(), QSsl::Pem);
        if (added.size() == before)
            logLine(u"no certificates in SSL_CERT_DIR folder "_s + folder);
    }
    if (added.isEmpty())
        return 0;
    // Adding to the default set would turn off Qt's loading of the system's authorities on demand:
    // name them explicitly, so that the system's trust is kept beside the added one.
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    config.setCaCertificates(QSslConfiguration::systemCaCertificates() + config.caCertificates() +
                             added);
    QSslConfiguration::setDefaultConfiguration(config);
    logLine(u"trusting %1 certificates from SSL_CERT_FILE and SSL_CERT_DIR"_s.arg(added.size()));
    return int(added.size());
}

} // namespace tallowin
