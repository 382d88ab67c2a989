#include "link/tls_trust.h"

#include "core/log.h"

#include <QDir>
#include <QFileInfo>
#include <QSslCertificate>
#include <QSslConfiguration>

#include <algorithm>

namespace tallowin {

using namespace Qt::StringLiterals;

namespace {

// Where distributions keep the system's trust, which Qt already reads on its own (the folders by
// hashed name, on demand). Many environments point the variables there; reading all of it again
// would only cost start-up time (more than a second here).
bool isSystemStore(const QString &path, bool folder)
{
    static const QStringList bundles{
        u"/etc/ssl/certs/ca-certificates.crt"_s, u"/etc/pki/tls/certs/ca-bundle.crt"_s,
        u"/etc/ssl/ca-bundle.pem"_s, u"/etc/pki/tls/cacert.pem"_s, u"/etc/ssl/cert.pem"_s};
    static const QStringList folders{u"/etc/ssl/certs"_s,     u"/usr/lib/ssl/certs"_s,
                                     u"/usr/share/ssl"_s,     u"/usr/local/ssl"_s,
                                     u"/var/ssl/certs"_s,     u"/usr/local/ssl/certs"_s,
                                     u"/etc/openssl/certs"_s, u"/opt/openssl/certs"_s,
                                     u"/etc/ssl"_s,           u"/etc/pki/tls/certs"_s};
    const QString canonical = QFileInfo(path).canonicalFilePath();
    if (canonical.isEmpty())
        return false;
    const QStringList &known = folder ? folders : bundles;
    return std::any_of(known.begin(), known.end(), [&canonical](const QString &candidate) {
        return QFileInfo(candidate).canonicalFilePath() == canonical;
    });
}

} // namespace

int trustCertificatesFromEnvironment()
{
    QList<QSslCertificate> added;
    const QString file = qEnvironmentVariable("SSL_CERT_FILE");
    if (!file.isEmpty() && !isSystemStore(file, false)) {
        const QList<QSslCertificate> certificates = QSslCertificate::fromPath(file, QSsl::Pem);
        if (certificates.isEmpty())
            logLine(u"no certificates in SSL_CERT_FILE "_s + file);
        added += certificates;
    }
    const QStringList folders =
        qEnvironmentVariable("SSL_CERT_DIR").split(QDir::listSeparator(), Qt::SkipEmptyParts);
    for (const QString &folder : folders) {
        if (isSystemStore(folder, true))
            continue;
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
