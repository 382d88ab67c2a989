/*
 * Makes a short-lived certificate authority and a server certificate by running openssl in a
 * temporary directory, then loads the results into Qt's types. create() gives either a complete
 * set or nothing: each step must succeed, and the loaded objects must not be null. The files stay
 * on disk for other tools, while trustInThisProcess() makes this process accept the authority.
 */
#include "test_certificates.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSslConfiguration>
#include <QTemporaryDir>

#include <memory>
#include <vector>

namespace tallowin::test {

namespace {

bool openssl(const QString &dir, const QStringList &args)
{
    QProcess process;
    process.setWorkingDirectory(dir);
    process.start(QStringLiteral("openssl"), args);
    // waitForFinished is also false when openssl could not be started, so a missing program ends
    // here like a failed one or one that takes over 30 s.
    if (!process.waitForFinished(30'000) || process.exitStatus() != QProcess::NormalExit ||
        process.exitCode() != 0) {
        qWarning().noquote() << "openssl" << args.join(QLatin1Char(' '))
                             << "failed:" << process.readAllStandardError();
        return false;
    }
    return true;
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

std::optional<TestCertificates> TestCertificates::create()
{
    // Kept, and removed, with the process.
    static std::vector<std::unique_ptr<QTemporaryDir>> dirs;
    // The pointer stays valid when a later call makes the vector grow, since only the unique_ptr
    // moves. Each directory is deleted by its destructor when the process exits normally.
    auto *temp = dirs.emplace_back(std::make_unique<QTemporaryDir>()).get();
    if (!temp->isValid())
        return std::nullopt;
    const QString dir = temp->path();
    const auto s = [](const char *text) { return QString::fromLatin1(text); };
    const QStringList ec{s("-newkey"), s("ec"), s("-pkeyopt"), s("ec_paramgen_curve:prime256v1"),
                         s("-nodes")};
    {
        // The block closes the file at its end, so the text is on disk before openssl reads it.
        QFile ext(dir + s("/ext.cnf"));
        if (!ext.open(QIODevice::WriteOnly))
            return std::nullopt;
        ext.write("subjectAltName=DNS:localhost,IP:127.0.0.1\nbasicConstraints=CA:FALSE\n"
                  "extendedKeyUsage=serverAuth\n");
    }
    if (!openssl(dir, QStringList{s("req"), s("-x509")} + ec +
                          QStringList{s("-keyout"), s("ca.key"), s("-out"), s("ca.pem"), s("-days"),
                                      s("2"), s("-subj"), s("/CN=Tallowin Test CA")}) ||
        !openssl(dir, QStringList{s("req")} + ec +
                          QStringList{s("-keyout"), s("server.key"), s("-out"), s("server.csr"),
                                      s("-subj"), s("/CN=localhost")}) ||
        !openssl(dir, {s("x509"), s("-req"), s("-in"), s("server.csr"), s("-CA"), s("ca.pem"),
                       s("-CAkey"), s("ca.key"), s("-CAcreateserial"), s("-out"), s("server.pem"),
                       s("-days"), s("2"), s("-extfile"), s("ext.cnf")}))
        return std::nullopt;

    TestCertificates out;
    out.caFile = dir + s("/ca.pem");
    out.serverFile = dir + s("/server.pem");
    out.keyFile = dir + s("/server.key");
    // An unreadable file arrives as empty bytes and gives a null object, which the check below
    // turns into no result.
    out.ca = QSslCertificate(readFile(out.caFile));
    out.server = QSslCertificate(readFile(out.serverFile));
    out.key = QSslKey(readFile(out.keyFile), QSsl::Ec);
    if (out.ca.isNull() || out.server.isNull() || out.key.isNull())
        return std::nullopt;
    return out;
}

void TestCertificates::trustInThisProcess() const
{
    // Sockets that already exist keep their old configuration, so call this before creating the
    // ones that should accept the authority.
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    config.addCaCertificate(ca);
    QSslConfiguration::setDefaultConfiguration(config);
}

} // namespace tallowin::test
