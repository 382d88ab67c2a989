#pragma once

#include <QList>
#include <QSslCertificate>
#include <QSslKey>
#include <QString>

#include <optional>

namespace tallowin::test {

// A throwaway certificate authority and a server certificate it signed for "localhost" and
// 127.0.0.1, made with the openssl command line.
struct TestCertificates {
    QSslCertificate ca;
    QSslCertificate server;
    QSslKey key;
    QString caFile; // PEM of the authority, for tools and child processes (curl --cacert ...)
    QString serverFile;
    QString keyFile;

    // A fresh set in a temporary directory that lives for the process; none when openssl fails.
    static std::optional<TestCertificates> create();
    // Adds the authority to this test process's default TLS configuration (never the product's
    // own code: the app keeps the system's trust).
    void trustInThisProcess() const;
};

} // namespace tallowin::test
