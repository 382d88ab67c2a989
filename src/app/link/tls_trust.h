#pragma once

namespace tallowin {

// Adds the certificate authorities named by SSL_CERT_FILE (a PEM file) and SSL_CERT_DIR (folders
// of PEM files, separated by ':') to those that every TLS connection of this process trusts, as
// OpenSSL's own tools do: a self-hosted service behind a private authority. Verification stays on;
// a server still needs a chain to one of them. Called once at start, before any connection.
// Returns how many certificates were added.
int trustCertificatesFromEnvironment();

} // namespace tallowin
