// Reads X.509 certificates from PKCS#11 tokens (USB certificate keys) through
// p11-kit.

#include "dblib/signingdevice.h"
#include "text/systemlibrary.h"

#include <gnutls/x509.h>
#include <p11-kit/p11-kit.h>

#include <QHash>

#include <vector>

namespace dblib {

namespace {

// The factory sits in a function-local static, so it is built on first use; while it holds no
// function, CreateSigningDevice falls back to the PKCS#11 device.
SigningDeviceFactory &deviceFactory()
{
    static SigningDeviceFactory factory;
    return factory;
}

// GnuTLS (certificates) and p11-kit (tokens) are opened when a certificate
// login first needs them.
#define GNUTLS_FUNCTIONS(X) \
    X(gnutls_x509_crt_init) \
    X(gnutls_x509_crt_import) \
    X(gnutls_x509_crt_deinit) \
    X(gnutls_x509_crt_get_subject) \
    X(gnutls_x509_dn_get_rdn_ava) \
    X(gnutls_x509_crt_get_serial) \
    X(gnutls_x509_crt_get_dn) \
    X(gnutls_x509_crt_get_issuer_dn) \
    X(gnutls_x509_crt_get_dn_by_oid)

struct GnutlsApi
{
    // TEXT_SYSTEM_FUNCTION turns each entry of the list into one member for that GnuTLS function.
    GNUTLS_FUNCTIONS(TEXT_SYSTEM_FUNCTION)
};

const GnutlsApi &gnutls()
{
    // The static loads the library and resolves every listed symbol once, on the first call;
    // readTokens relies on apiOr raising SigningDeviceError when the library cannot be used, so
    // that it can report the reason.
    static const text::SystemLibrary<GnutlsApi> lib(
        "libgnutls.so.30", QStringLiteral("读取证书"), [](text::SymbolResolver &r, GnutlsApi &api) {
            GNUTLS_FUNCTIONS(TEXT_RESOLVE_SYSTEM_FUNCTION)
        });
    return lib.apiOr<SigningDeviceError>();
}

#define P11_KIT_FUNCTIONS(X) \
    X(p11_kit_modules_load_and_initialize) \
    X(p11_kit_modules_finalize_and_release) \
    X(p11_kit_module_load) \
    X(p11_kit_module_initialize) \
    X(p11_kit_module_finalize) \
    X(p11_kit_module_release)

struct P11KitApi
{
    P11_KIT_FUNCTIONS(TEXT_SYSTEM_FUNCTION)
};

const P11KitApi &p11kit()
{
    static const text::SystemLibrary<P11KitApi> lib(
        "libp11-kit.so.0", QStringLiteral("读取证书设备"), [](text::SymbolResolver &r, P11KitApi &api) {
            P11_KIT_FUNCTIONS(TEXT_RESOLVE_SYSTEM_FUNCTION)
        });
    return lib.apiOr<SigningDeviceError>();
}

// One parsed certificate, freed with the scope.
class Certificate
{
public:
    // The DER bytes are only read; the const_cast is needed because gnutls_datum_t holds a
    // non-const pointer.
    explicit Certificate(const QByteArray &der)
    {
        if (gnutls().gnutls_x509_crt_init(&m_crt) < 0)
            throw SigningDeviceError(QStringLiteral("证书解析器初始化失败。"));
        gnutls_datum_t data{reinterpret_cast<unsigned char *>(const_cast<char *>(der.constData())),
                            unsigned(der.size())};
        if (gnutls().gnutls_x509_crt_import(m_crt, &data, GNUTLS_X509_FMT_DER) < 0) {
            // A constructor that throws never reaches the destructor, so the handle is freed here
            // before raising the error.
            gnutls().gnutls_x509_crt_deinit(m_crt);
            throw SigningDeviceError(QStringLiteral("证书格式无效。"));
        }
    }
    ~Certificate() { gnutls().gnutls_x509_crt_deinit(m_crt); }
    // Copies are deleted so that each handle is deinitialised exactly once.
    Certificate(const Certificate &) = delete;
    Certificate &operator=(const Certificate &) = delete;
    gnutls_x509_crt_t get() const { return m_crt; }

private:
    gnutls_x509_crt_t m_crt = nullptr;
};

// Reads a variable-size text with gnutls's two-call convention.
template<class Call>
QString readText(Call call)
{
    // The first call passes a null buffer to learn the size; GNUTLS_E_SHORT_MEMORY_BUFFER is the
    // expected answer, and any other negative code gives an empty string.
    size_t size = 0;
    int rc = call(nullptr, &size);
    if (rc != GNUTLS_E_SHORT_MEMORY_BUFFER && rc < 0)
        return QString();
    // The buffer is one byte longer and zero-filled, so it always ends in a NUL; qstrnlen then
    // stops at the first NUL within size, which keeps any terminator out of the text.
    std::vector<char> buffer(size + 1);
    rc = call(buffer.data(), &size);
    if (rc < 0)
        return QString();
    return QString::fromUtf8(buffer.data(), qsizetype(qstrnlen(buffer.data(), size)));
}

const QHash<QString, QByteArray> &attributeOids()
{
    // Keys are upper case because CertificateNamedItem upper-cases the trimmed name before the
    // lookup.
    static const QHash<QString, QByteArray> oids{
        {QStringLiteral("CN"), "2.5.4.3"},  {QStringLiteral("C"), "2.5.4.6"},
        {QStringLiteral("L"), "2.5.4.7"},   {QStringLiteral("ST"), "2.5.4.8"},
        {QStringLiteral("O"), "2.5.4.10"},  {QStringLiteral("OU"), "2.5.4.11"},
        {QStringLiteral("T"), "2.5.4.12"},  {QStringLiteral("SN"), "2.5.4.4"},
        {QStringLiteral("E"), "1.2.840.113549.1.9.1"},
    };
    return oids;
}

} // namespace

TSigningDevice::~TSigningDevice() = default;

// Walks the RDNs in order and takes every AVA of each. The probe of AVA 0 ends the walk at the
// first RDN index past the end. Only the values are kept, not the attribute names, so a subject
// with a CN and then an O gives two items: the CN value, then the O value.
QStringList CertificateSubjectItems(const QByteArray &der)
{
    Certificate crt(der);
    gnutls_x509_dn_t dn = nullptr;
    if (gnutls().gnutls_x509_crt_get_subject(crt.get(), &dn) < 0)
        throw SigningDeviceError(QStringLiteral("证书没有主题信息。"));
    QStringList items;
    for (int rdn = 0;; ++rdn) {
        gnutls_x509_ava_st ava;
        if (gnutls().gnutls_x509_dn_get_rdn_ava(dn, rdn, 0, &ava) < 0)
            break;
        for (int i = 0; gnutls().gnutls_x509_dn_get_rdn_ava(dn, rdn, i, &ava) >= 0; ++i)
            items << QString::fromUtf8(reinterpret_cast<const char *>(ava.value.data), int(ava.value.size));
    }
    return items;
}

QString CertificateNamedItem(const QByteArray &der, const QString &name)
{
    Certificate crt(der);
    const QString key = name.trimmed();
    // Each name is trimmed and compared case-insensitively, so " serialnumber" also selects the
    // serial.
    if (key.compare(QLatin1String("SerialNumber"), Qt::CaseInsensitive) == 0) {
        // The serial may be up to 64 bytes. GnuTLS sets size to the real length, and two bytes
        // 0x01 0xAB give "01AB".
        unsigned char serial[64];
        size_t size = sizeof serial;
        if (gnutls().gnutls_x509_crt_get_serial(crt.get(), serial, &size) < 0)
            throw SigningDeviceError(QStringLiteral("证书没有序列号。"));
        return QByteArray(reinterpret_cast<const char *>(serial), int(size)).toHex().toUpper();
    }
    if (key.compare(QLatin1String("Subject"), Qt::CaseInsensitive) == 0)
        return readText([&](char *b, size_t *s) { return gnutls().gnutls_x509_crt_get_dn(crt.get(), b, s); });
    if (key.compare(QLatin1String("Issuer"), Qt::CaseInsensitive) == 0)
        return readText([&](char *b, size_t *s) { return gnutls().gnutls_x509_crt_get_issuer_dn(crt.get(), b, s); });
    QByteArray oid = attributeOids().value(key.toUpper());
    if (oid.isEmpty() && !key.isEmpty() && key.at(0).isDigit() && key.contains(QLatin1Char('.')))
        oid = key.toLatin1();
    if (oid.isEmpty())
        throw SigningDeviceError(QStringLiteral("证书项目“%1”未知。").arg(name));
    // Index 0 with raw flag 0 reads only the first value of that attribute, as text.
    return readText([&](char *b, size_t *s) {
        return gnutls().gnutls_x509_crt_get_dn_by_oid(crt.get(), oid.constData(), 0, 0, b, s);
    });
}

// ---------------------------------------------------------------- PKCS#11

TPkcs11SigningDevice::TPkcs11SigningDevice(QStringList modulePaths)
    : m_modulePaths(std::move(modulePaths))
{
}

TPkcs11SigningDevice::~TPkcs11SigningDevice() = default;

void TPkcs11SigningDevice::Close()
{
    // Clearing m_read makes the next CertificateCount read the tokens again.
    m_read = false;
    m_failed = false;
    m_failure.clear();
    m_certificates.clear();
}

namespace {

// The certificates on the tokens of one module.
void readModule(CK_FUNCTION_LIST *module, int tokenKind, QList<QByteArray> &certificates)
{
    CK_ULONG slotCount = 0;
    // CK_TRUE lists only slots that hold a token. The first call asks for the count and the second
    // fills the IDs, and the second may lower slotCount, which the loop then honours.
    if (module->C_GetSlotList(CK_TRUE, nullptr, &slotCount) != CKR_OK || slotCount == 0)
        return;
    std::vector<CK_SLOT_ID> slotIds(slotCount);
    if (module->C_GetSlotList(CK_TRUE, slotIds.data(), &slotCount) != CKR_OK)
        return;
    for (CK_ULONG s = 0; s < slotCount; ++s) {
        CK_SLOT_INFO info;
        if (module->C_GetSlotInfo(slotIds[s], &info) != CKR_OK)
            continue;
        // Token kind 0 skips every slot that is not flagged as a removable device.
        if (tokenKind == 0 && !(info.flags & CKF_REMOVABLE_DEVICE))
            continue;
        CK_SESSION_HANDLE session = 0;
        if (module->C_OpenSession(slotIds[s], CKF_SERIAL_SESSION, nullptr, nullptr, &session) != CKR_OK)
            continue;
        CK_OBJECT_CLASS cls = CKO_CERTIFICATE;
        CK_CERTIFICATE_TYPE type = CKC_X_509;
        // The template matches only certificate objects of type X.509.
        CK_ATTRIBUTE query[] = {{CKA_CLASS, &cls, sizeof cls}, {CKA_CERTIFICATE_TYPE, &type, sizeof type}};
        if (module->C_FindObjectsInit(session, query, 2) == CKR_OK) {
            CK_OBJECT_HANDLE objects[32];
            CK_ULONG found = 0;
            // Handles come in batches of up to 32 until a call returns none or fails.
            while (module->C_FindObjects(session, objects, 32, &found) == CKR_OK && found > 0) {
                for (CK_ULONG i = 0; i < found; ++i) {
                    CK_ATTRIBUTE value{CKA_VALUE, nullptr, 0};
                    // A null pValue asks only for the length. Objects with no available value or a
                    // zero length are skipped, and the second call fills der.
                    if (module->C_GetAttributeValue(session, objects[i], &value, 1) != CKR_OK
                        || value.ulValueLen == CK_UNAVAILABLE_INFORMATION || value.ulValueLen == 0)
                        continue;
                    QByteArray der(int(value.ulValueLen), Qt::Uninitialized);
                    value.pValue = der.data();
                    if (module->C_GetAttributeValue(session, objects[i], &value, 1) == CKR_OK)
                        certificates << der.left(int(value.ulValueLen));
                }
            }
            // Each successful FindObjectsInit is ended before the session closes.
            module->C_FindObjectsFinal(session);
        }
        module->C_CloseSession(session);
    }
}

} // namespace

// Returns false when p11-kit cannot be loaded (with m_failure set), when the registered modules
// cannot be loaded, or when none of the given paths initialises. A failing slot or session only
// skips that slot. The registered-module route returns true even if no certificate is found.
bool TPkcs11SigningDevice::readTokens()
{
    m_certificates.clear();
    m_failure.clear();
    // Without p11-kit the device layer fails as a whole (count below 0),
    // naming the missing library.
    try {
        p11kit();
    } catch (const SigningDeviceError &e) {
        m_failure = e.message();
        return false;
    }
    if (m_modulePaths.isEmpty()) {
        CK_FUNCTION_LIST **modules = p11kit().p11_kit_modules_load_and_initialize(0);
        if (!modules)
            return false;
        // p11-kit returns a null-terminated array of modules.
        for (CK_FUNCTION_LIST **m = modules; *m; ++m)
            readModule(*m, m_tokenKind, m_certificates);
        p11kit().p11_kit_modules_finalize_and_release(modules);
        return true;
    }
    bool loaded = false;
    for (const QString &path : std::as_const(m_modulePaths)) {
        CK_FUNCTION_LIST *module = p11kit().p11_kit_module_load(path.toLocal8Bit().constData(), 0);
        if (!module)
            continue;
        // Only a module that initialises counts as loaded; a loaded one is released either way.
        if (p11kit().p11_kit_module_initialize(module) == CKR_OK) {
            loaded = true;
            readModule(module, m_tokenKind, m_certificates);
            p11kit().p11_kit_module_finalize(module);
        }
        p11kit().p11_kit_module_release(module);
    }
    return loaded;
}

int TPkcs11SigningDevice::CertificateCount()
{
    // Tokens are read once and cached until Close; a failed read keeps returning -1 until then.
    if (!m_read) {
        m_failed = !readTokens();
        m_read = true;
    }
    return m_failed ? -1 : int(m_certificates.size());
}

const QByteArray &TPkcs11SigningDevice::firstCertificate() const
{
    // Every item lookup uses only the first certificate read. Before any count, or when nothing
    // was found, this throws.
    if (m_certificates.isEmpty())
        throw SigningDeviceError(QStringLiteral("没有找到证书。"));
    return m_certificates.first();
}

QString TPkcs11SigningDevice::SubjectItem(int Index)
{
    const QStringList items = CertificateSubjectItems(firstCertificate());
    if (Index < 0 || Index >= items.size())
        throw SigningDeviceError(QStringLiteral("证书主题没有第%1项。").arg(Index));
    return items.at(Index);
}

QString TPkcs11SigningDevice::CertificateItem(const QString &Name, int)
{
    // Arg is ignored.
    return CertificateNamedItem(firstCertificate(), Name);
}

void SetSigningDeviceFactory(SigningDeviceFactory factory)
{
    deviceFactory() = std::move(factory);
}

std::unique_ptr<TSigningDevice> CreateSigningDevice()
{
    // An installed factory takes precedence. Otherwise the device has no module paths and uses the
    // modules registered with p11-kit.
    if (deviceFactory())
        return deviceFactory()();
    return std::make_unique<TPkcs11SigningDevice>();
}

} // namespace dblib
