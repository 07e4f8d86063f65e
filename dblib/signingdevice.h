#pragma once

// The certificate signing device of the certificate login: the five
// operations the login relies on.  The implementation reads X.509
// certificates from PKCS#11 tokens (USB certificate keys) through p11-kit.

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <stdexcept>

namespace dblib {

// An error of the device (raised by SubjectItem and CertificateItem).
class SigningDeviceError : public std::runtime_error
{
public:
    explicit SigningDeviceError(const QString &message)
        : std::runtime_error(message.toStdString()), m_message(message) {}
    QString message() const { return m_message; }

private:
    QString m_message;
};

class TSigningDevice
{
public:
    virtual ~TSigningDevice();
    // Releases the device; the next count reads it again.
    virtual void Close() = 0;
    // The certificates found; 0 or less means none, below 0 that the device
    // layer itself failed.
    virtual int CertificateCount() = 0;
    // Why the last count was below 0 when the layer knows (a missing
    // library), else empty.
    virtual QString FailureText() const { return {}; }
    // The value of the subject item at Index (0 = first, in the order the
    // certificate's subject lists them) of the first certificate.
    virtual QString SubjectItem(int Index) = 0;
    // A named item of the first certificate: "SerialNumber" (hexadecimal),
    // "Subject", "Issuer", or a subject attribute by short name (CN, O, OU,
    // C, L, ST, E, SN, T) or dotted OID.  Arg is 0.
    virtual QString CertificateItem(const QString &Name, int Arg) = 0;
    // The token kind: 0 removable devices (USB keys) only, any other value
    // also software ("file") tokens.
    virtual int TokenKind() const = 0;
    virtual void SetTokenKind(int Kind) = 0;
};

// Certificates of PKCS#11 tokens.  Without module paths the modules that
// p11-kit has registered are used; otherwise the modules at those paths.
class TPkcs11SigningDevice : public TSigningDevice
{
public:
    explicit TPkcs11SigningDevice(QStringList modulePaths = {});
    ~TPkcs11SigningDevice() override;

    void Close() override;
    int CertificateCount() override;
    QString FailureText() const override { return m_failure; }
    QString SubjectItem(int Index) override;
    QString CertificateItem(const QString &Name, int Arg) override;
    int TokenKind() const override { return m_tokenKind; }
    void SetTokenKind(int Kind) override { m_tokenKind = Kind; }

    // The DER certificates read by the last count.
    const QList<QByteArray> &certificates() const { return m_certificates; }

private:
    bool readTokens();
    const QByteArray &firstCertificate() const;

    QStringList m_modulePaths;
    int m_tokenKind = 0;
    bool m_read = false;
    bool m_failed = false;
    QString m_failure;
    QList<QByteArray> m_certificates;
};

// The ordered subject items and a named item of a DER certificate; raise
// SigningDeviceError for a certificate that does not parse.
QStringList CertificateSubjectItems(const QByteArray &der);
QString CertificateNamedItem(const QByteArray &der, const QString &name);

// Creates the signing device of the certificate login (default: PKCS#11
// over the registered modules); tests install another factory.
using SigningDeviceFactory = std::function<std::unique_ptr<TSigningDevice>()>;
void SetSigningDeviceFactory(SigningDeviceFactory factory);
std::unique_ptr<TSigningDevice> CreateSigningDevice();

} // namespace dblib
