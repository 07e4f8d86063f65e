// Tests of the PKCS#11 signing device against a software token.

#include "dblib/signingdevice.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace dblib;

namespace {

// A fixed path; SoftTokenTest skips when the module is not there.
const char *const kSoftHsmModule = "/usr/lib/softhsm/libsofthsm2.so";

// Runs a tool; false (with its output as the failure) when it fails.
bool run(const QString &program, const QStringList &arguments, const QProcessEnvironment &env)
{
    QProcess process;
    process.setProcessEnvironment(env);
    process.start(program, arguments);
    // A tool that runs longer than 60 seconds counts as failed, and so does a nonzero exit code;
    // both its error and normal output go into the failure message.
    if (!process.waitForFinished(60000) || process.exitCode() != 0) {
        ADD_FAILURE() << program.toStdString() << ": " << process.readAllStandardError().toStdString()
                      << process.readAllStandardOutput().toStdString();
        return false;
    }
    return true;
}

// A SoftHSM2 token holding one self-signed certificate made for the test.
class SoftTokenTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // GTEST_SKIP in SetUp skips the test body, so a machine without the tools reports a skip,
        // not a failure.
        for (const char *tool : {"softhsm2-util", "certtool", "p11tool"})
            if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty())
                GTEST_SKIP() << tool << " is not installed";
        if (!QFile::exists(QString::fromLatin1(kSoftHsmModule)))
            GTEST_SKIP() << "SoftHSM2 is not installed";
        ASSERT_TRUE(dir.isValid());
        QDir(dir.path()).mkpath(QStringLiteral("tokens"));
        const QString conf = dir.filePath(QStringLiteral("softhsm2.conf"));
        QFile file(conf);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QStringLiteral("directories.tokendir = %1\nobjectstore.backend = file\nlog.level = ERROR\n")
                       .arg(dir.filePath(QStringLiteral("tokens")))
                       .toUtf8());
        file.close();
        // The variable is set in this process for the module that the device loads, and also in
        // env for the child tools.
        qputenv("SOFTHSM2_CONF", conf.toLocal8Bit());
        env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("SOFTHSM2_CONF"), conf);
        env.insert(QStringLiteral("GNUTLS_PIN"), QStringLiteral("123456"));
        env.insert(QStringLiteral("GNUTLS_SO_PIN"), QStringLiteral("12345678"));

        QFile templ(dir.filePath(QStringLiteral("cert.cfg")));
        ASSERT_TRUE(templ.open(QIODevice::WriteOnly));
        // The serial 4660 is 0x1234, which the test reads back as "1234".
        templ.write("organization = \"Statistics Office\"\nunit = \"Wages\"\ncn = \"Zhang San\"\n"
                    "country = CN\nserial = 4660\nexpiration_days = 30\nsigning_key\n");
        templ.close();
        const QString key = dir.filePath(QStringLiteral("key.pem"));
        certificate = dir.filePath(QStringLiteral("cert.pem"));
        // Order matters: the token is initialised, then a key is made, then a self-signed
        // certificate from it, and only the certificate is written into the token.
        ASSERT_TRUE(run(QStringLiteral("softhsm2-util"),
                        {QStringLiteral("--init-token"), QStringLiteral("--free"), QStringLiteral("--label"),
                         QStringLiteral("quillon"), QStringLiteral("--so-pin"), QStringLiteral("12345678"),
                         QStringLiteral("--pin"), QStringLiteral("123456")},
                        env));
        ASSERT_TRUE(run(QStringLiteral("certtool"),
                        {QStringLiteral("--generate-privkey"), QStringLiteral("--key-type=ecdsa"),
                         QStringLiteral("--outfile"), key},
                        env));
        ASSERT_TRUE(run(QStringLiteral("certtool"),
                        {QStringLiteral("--generate-self-signed"), QStringLiteral("--load-privkey"), key,
                         QStringLiteral("--template"), templ.fileName(), QStringLiteral("--outfile"), certificate},
                        env));
        ASSERT_TRUE(run(QStringLiteral("p11tool"),
                        {QStringLiteral("--provider"), QString::fromLatin1(kSoftHsmModule), QStringLiteral("--login"),
                         QStringLiteral("--write"), QStringLiteral("--load-certificate"), certificate,
                         QStringLiteral("--label"), QStringLiteral("user"), QStringLiteral("pkcs11:token=quillon")},
                        env));
    }

    QTemporaryDir dir;
    QProcessEnvironment env;
    QString certificate;
};

} // namespace

TEST_F(SoftTokenTest, CertificatesOfAPkcs11Token)
{
    TPkcs11SigningDevice device({QString::fromLatin1(kSoftHsmModule)});
    // A software token counts only when file tokens are allowed.
    device.SetTokenKind(0);
    // Under kind 0 the software token is not counted, so no certificates are seen.
    EXPECT_EQ(device.CertificateCount(), 0);
    // The device is closed before the kind changes, and the count under kind 1 is taken after
    // that.
    device.Close();
    device.SetTokenKind(1);
    ASSERT_EQ(device.CertificateCount(), 1);
    EXPECT_EQ(device.CertificateItem(QStringLiteral("CN"), 0), QStringLiteral("Zhang San"));
    EXPECT_EQ(device.CertificateItem(QStringLiteral("o"), 0), QStringLiteral("Statistics Office"));
    EXPECT_EQ(device.CertificateItem(QStringLiteral("2.5.4.11"), 0), QStringLiteral("Wages"));
    EXPECT_EQ(device.CertificateItem(QStringLiteral("SerialNumber"), 0), QStringLiteral("1234"));
    EXPECT_TRUE(device.CertificateItem(QStringLiteral("Subject"), 0).contains(QStringLiteral("CN=Zhang San")));
    const QStringList subject = CertificateSubjectItems(device.certificates().first());
    EXPECT_TRUE(subject.contains(QStringLiteral("Zhang San")));
    // SubjectItem takes an index into the list that CertificateSubjectItems returns for the same
    // certificate.
    EXPECT_EQ(device.SubjectItem(int(subject.indexOf(QStringLiteral("Wages")))), QStringLiteral("Wages"));
    // An index past the end of the subject items, or an item name it does not know, throws
    // SigningDeviceError.
    EXPECT_THROW(device.SubjectItem(99), SigningDeviceError);
    EXPECT_THROW(device.CertificateItem(QStringLiteral("Nonsense"), 0), SigningDeviceError);
}

TEST(SigningDevice, MissingModuleAndBadCertificate)
{
    TPkcs11SigningDevice device({QStringLiteral("/nonexistent/libpkcs11.so")});
    device.SetTokenKind(1);
    // A module that cannot be loaded gives a negative count, which is told apart from a token with
    // zero certificates.
    EXPECT_LT(device.CertificateCount(), 0);
    EXPECT_THROW(device.SubjectItem(0), SigningDeviceError);
    // Bytes that do not parse as a certificate throw instead of giving an empty list.
    EXPECT_THROW(CertificateSubjectItems(QByteArray("not a certificate")), SigningDeviceError);
}
