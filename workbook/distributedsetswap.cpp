// Puts a received report set in place through a staging folder and a
// journal, and mends a receipt interrupted at any step.

#include "workbook/distributedsetswap.h"

#include "workbook/reportset.h"

#include "text/oserror.h"
#include "text/savefile.h"
#include "ui/prompter.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QSet>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace workbook {

namespace {

const QString kStagingPrefix = QStringLiteral(".Quillon-receipt-");
const QString kJournal = QStringLiteral("journal");
const QByteArray kJournalHeader = "Quillon receipt journal 1";
// Files a database engine keeps beside a database: left beside the new
// database, an old journal would be rolled into it at its next use.
const QStringList kCompanionSuffixes = {QStringLiteral("-journal"), QStringLiteral("-wal"), QStringLiteral("-shm")};

[[noreturn]] void fail(const QString &text) { throw std::runtime_error(text.toStdString()); }

QByteArray encoded(const QString &path) { return QFile::encodeName(path); }

// The entry itself, never what a link points to.
bool present(const QString &path)
{
    struct stat st {};
    return ::lstat(encoded(path).constData(), &st) == 0;
}

bool isRealFolder(const QString &path)
{
    struct stat st {};
    return ::lstat(encoded(path).constData(), &st) == 0 && S_ISDIR(st.st_mode);
}

// A folder removed with its content; a link is never followed (the top is
// checked here, Qt leaves links below as links).
void removeFolder(const QString &path)
{
    if (isRealFolder(path))
        QDir(path).removeRecursively();
}

// A new folder named prefix + six random letters.
QString makeFolder(const QString &parent, mode_t mode)
{
    static const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    for (int attempt = 0; attempt < 100; ++attempt) {
        QString name = kStagingPrefix;
        for (int i = 0; i < 6; ++i)
            name += QLatin1Char(letters[QRandomGenerator::global()->bounded(int(sizeof letters - 1))]);
        const QString path = parent + u'/' + name;
        if (::mkdir(encoded(path).constData(), mode) == 0)
            return path;
        if (errno != EEXIST)
            fail(QStringLiteral("无法在“%1”中创建临时文件夹：%2")
                     .arg(QDir::toNativeSeparators(parent), text::systemErrorText(errno)));
    }
    fail(QStringLiteral("无法在“%1”中创建临时文件夹。").arg(QDir::toNativeSeparators(parent)));
}

// What a swap puts in place and takes away, as names in the set directory.
struct Plan
{
    QStringList files;
    QStringList removals;
};

QStringList entries(const QString &folder, QDir::Filters filters)
{
    return QDir(folder).entryList(filters | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

bool validName(const QString &name)
{
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..") && !name.contains(u'/')
           && !name.contains(u'\n') && !name.contains(u'\r') && !name.contains(QChar(0));
}

Plan makePlan(const QString &setDirectory, const QString &incoming)
{
    Plan plan;
    plan.files = entries(incoming, QDir::Files);
    QSet<QString> lower;
    for (const QString &f : plan.files) {
        if (!validName(f))
            fail(QStringLiteral("无法接收文件“%1”：文件名含有换行符。").arg(f));
        if (isRealFolder(setDirectory + u'/' + f))
            fail(QStringLiteral("无法写入文件“%1”：已有同名文件夹。")
                     .arg(QDir::toNativeSeparators(setDirectory + u'/' + f)));
        lower << f.toLower();
    }
    const QSet<QString> taken(plan.files.cbegin(), plan.files.cend());
    for (const QString &e : entries(setDirectory, QDir::AllEntries)) {
        if (taken.contains(e) || !validName(e) || isRealFolder(setDirectory + u'/' + e))
            continue;
        bool companion = false;
        for (const QString &suffix : kCompanionSuffixes)
            companion = companion || (e.endsWith(suffix) && taken.contains(e.chopped(suffix.size())));
        if (companion || lower.contains(e.toLower()))
            plan.removals << e;
    }
    return plan;
}

QByteArray journalText(const Plan &plan)
{
    QByteArray text = kJournalHeader + '\n';
    for (const QString &f : plan.files)
        text += "F " + f.toUtf8() + '\n';
    for (const QString &r : plan.removals)
        text += "R " + r.toUtf8() + '\n';
    return text;
}

enum class JournalState { Absent, Read, Unreadable };

// Reads a staging folder's journal without following a link; *reason says
// why one that is there cannot be used.
JournalState readJournal(const QString &staging, Plan &plan, QString *reason)
{
    const int fd = ::open(encoded(staging + u'/' + kJournal).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT)
            return JournalState::Absent;
        *reason = errno == ELOOP ? QStringLiteral("记录是一个符号链接") : text::systemErrorText(errno);
        return JournalState::Unreadable;
    }
    QByteArray bytes;
    struct stat st {};
    int err = 0;
    if (::fstat(fd, &st) != 0)
        err = errno;
    else if (!S_ISREG(st.st_mode))
        *reason = QStringLiteral("记录不是普通文件");
    else
        for (char buffer[4096];;) {
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                err = errno;
            if (n <= 0)
                break;
            bytes.append(buffer, n);
        }
    ::close(fd);
    if (err != 0)
        *reason = text::systemErrorText(err);
    if (!reason->isEmpty())
        return JournalState::Unreadable;
    const QList<QByteArray> lines = bytes.split('\n');
    bool valid = lines.value(0) == kJournalHeader && bytes.endsWith('\n');
    for (qsizetype i = 1; valid && i < lines.size(); ++i) {
        const QByteArray &line = lines.at(i);
        const QString name = QString::fromUtf8(line.mid(2));
        if (line.startsWith("F ") && validName(name))
            plan.files << name;
        else if (line.startsWith("R ") && validName(name))
            plan.removals << name;
        else
            valid = line.isEmpty() && i == lines.size() - 1;
    }
    if (!valid) {
        *reason = QStringLiteral("记录内容不完整或已损坏");
        return JournalState::Unreadable;
    }
    return JournalState::Read;
}

class Swap
{
public:
    Swap(const QString &setDirectory, const QString &staging) : m_set(setDirectory), m_staging(staging) {}

    // Completes the swap from wherever it stopped.
    void forward(const Plan &plan)
    {
        for (const QString &r : plan.removals)
            if (present(current(r)))
                move(current(r), old(r), r);
        for (const QString &f : plan.files) {
            if (!present(incoming(f)))
                continue; // already in place
            if (present(current(f)))
                move(current(f), old(f), f);
            move(incoming(f), current(f), f);
        }
    }

    // Puts back every file the swap has moved, last first.
    void backward(const Plan &plan)
    {
        for (qsizetype i = plan.files.size() - 1; i >= 0; --i) {
            const QString &f = plan.files.at(i);
            if (!present(incoming(f)) && present(current(f)))
                move(current(f), incoming(f), f);
            if (present(old(f)))
                move(old(f), current(f), f);
        }
        for (const QString &r : plan.removals)
            if (present(old(r)) && !present(current(r)))
                move(old(r), current(r), r);
    }

    // The journal goes once every folder the renames changed is synced, so
    // no power cut takes back a rename the journal could no longer mend; a
    // folder that cannot be synced keeps the journal of a finished swap for
    // the next start.  An undone swap's journal always goes: kept, it would
    // finish the swap the user was told did not happen.  Returns the reason
    // when the journal stays (the folder and the error), empty otherwise.
    QString clearUp(bool undone)
    {
        QString unsynced;
        for (const QString &folder : {m_set, m_staging + QStringLiteral("/new"), m_staging + QStringLiteral("/old")})
            if (isRealFolder(folder) && !text::syncFolder(folder) && unsynced.isEmpty())
                unsynced = QStringLiteral("无法同步文件夹“%1”：%2")
                               .arg(QDir::toNativeSeparators(folder), text::systemErrorText(errno));
        if (!unsynced.isEmpty() && !undone)
            return unsynced;
        if (::unlink(encoded(m_staging + u'/' + kJournal).constData()) != 0 && errno != ENOENT)
            return QStringLiteral("无法删除“%1”：%2")
                .arg(QDir::toNativeSeparators(m_staging + u'/' + kJournal), text::systemErrorText(errno));
        removeFolder(m_staging);
        text::syncFolder(m_set);
        return QString();
    }

private:
    QString current(const QString &f) const { return m_set + u'/' + f; }
    QString incoming(const QString &f) const { return m_staging + QStringLiteral("/new/") + f; }
    QString old(const QString &f) const { return m_staging + QStringLiteral("/old/") + f; }

    // A rename of the swap; a failure names the set's file it concerns.
    void move(const QString &from, const QString &to, const QString &name)
    {
        const QString shown = QDir::toNativeSeparators(current(name));
        if (isRealFolder(from))
            fail(QStringLiteral("无法写入文件“%1”：已有同名文件夹。").arg(shown));
        const QString folder = QFileInfo(to).path();
        if (!isRealFolder(folder) && ::mkdir(encoded(folder).constData(), 0700) != 0)
            fail(text::writeFailureText(shown, text::systemErrorText(errno)));
        if (::rename(encoded(from).constData(), encoded(to).constData()) != 0)
            fail(text::writeFailureText(shown, text::systemErrorText(errno)));
    }

    QString m_set;
    QString m_staging;
};

QString setName(const QString &setDirectory) { return QFileInfo(setDirectory).fileName(); }

} // namespace

bool IsReceiptStagingName(const QString &name) { return name.startsWith(kStagingPrefix); }

ReceiptStaging::ReceiptStaging(const QString &setDirectory) : m_setDirectory(QDir::cleanPath(setDirectory))
{
    m_newSet = !present(m_setDirectory);
    if (m_newSet) {
        // Made with the mode a set directory gets: it becomes the set.
        m_staging = makeFolder(QFileInfo(m_setDirectory).path(), 0777);
        m_folder = m_staging;
        return;
    }
    m_staging = makeFolder(m_setDirectory, 0700);
    m_folder = m_staging + QStringLiteral("/new");
    if (::mkdir(encoded(m_folder).constData(), 0700) != 0) {
        const int err = errno;
        removeFolder(m_staging);
        fail(QStringLiteral("无法在“%1”中创建临时文件夹：%2")
                 .arg(QDir::toNativeSeparators(m_setDirectory), text::systemErrorText(err)));
    }
}

ReceiptStaging::~ReceiptStaging()
{
    try {
        if (!m_keep && !m_staging.isEmpty())
            removeFolder(m_staging);
    } catch (...) {
    }
}

QString ReceiptStaging::shown(const QString &text) const
{
    QString out = text;
    out.replace(QDir::toNativeSeparators(m_folder), QDir::toNativeSeparators(m_setDirectory));
    return out.replace(m_folder, m_setDirectory);
}

QString ReceiptStaging::commit()
{
    if (m_newSet) {
        const QString root = QFileInfo(m_setDirectory).path();
        if (!text::syncFolder(m_staging) || ::rename(encoded(m_staging).constData(), encoded(m_setDirectory).constData()) != 0)
            fail(QStringLiteral("无法创建报表目录“%1”：%2")
                     .arg(QDir::toNativeSeparators(m_setDirectory), text::systemErrorText(errno)));
        m_staging.clear();
        if (!text::syncFolder(root))
            return QStringLiteral("无法同步文件夹“%1”：%2").arg(QDir::toNativeSeparators(root), text::systemErrorText(errno));
        return QString();
    }
    const Plan plan = makePlan(m_setDirectory, m_folder);
    QString error;
    if (!text::writeFileWhole(m_staging + u'/' + kJournal, journalText(plan), &error))
        fail(shown(error));
    // The staging folder's own entry, so that the journal is found after a
    // power cut.
    if (!text::syncFolder(m_setDirectory)) {
        const int err = errno;
        ::unlink(encoded(m_staging + u'/' + kJournal).constData());
        fail(text::writeFailureText(QDir::toNativeSeparators(m_setDirectory), text::systemErrorText(err)));
    }
    Swap swap(m_setDirectory, m_staging);
    try {
        swap.forward(plan);
    } catch (const std::exception &e) {
        const std::string failure = e.what();
        try {
            swap.backward(plan);
        } catch (const std::exception &) {
            m_keep = true;
            throw ReceiptNotUndone(failure);
        }
        m_keep = !swap.clearUp(true).isEmpty();
        throw std::runtime_error(failure);
    }
    const QString unsynced = swap.clearUp(false);
    m_keep = !unsynced.isEmpty();
    if (!m_keep)
        m_staging.clear();
    return unsynced;
}

bool ReceiptPending(const QString &setDirectory, QString *what)
{
    const QString set = QDir::cleanPath(setDirectory);
    for (const QString &name : entries(set, QDir::AllEntries)) {
        if (!IsReceiptStagingName(name))
            continue;
        const QString staging = set + u'/' + name;
        Plan plan;
        QString reason;
        if (!isRealFolder(staging) || readJournal(staging, plan, &reason) != JournalState::Absent) {
            if (what)
                *what = QDir::toNativeSeparators(staging);
            return true;
        }
    }
    return false;
}

namespace {

// Mends one staging folder of an existing set; appends what to tell.
void recoverStaging(const QString &set, const QString &staging, QStringList &told, bool &warning)
{
    const QString name = setName(set);
    const QString journal = QDir::toNativeSeparators(staging + u'/' + kJournal);
    Plan plan;
    QString reason;
    const JournalState state =
        isRealFolder(staging) ? readJournal(staging, plan, &reason) : JournalState::Unreadable;
    if (!isRealFolder(staging))
        reason = QStringLiteral("“%1”不是文件夹").arg(QDir::toNativeSeparators(staging));
    if (state == JournalState::Unreadable) {
        warning = true;
        told << QStringLiteral("无法读取上次被中断的接收报表[%1]的记录“%2”：%3。\r\n报表[%1]的文件可能不完整，"
                               "记录和临时文件夹都已保留，请检查后再使用这个报表。")
                    .arg(name, journal, reason);
        return;
    }
    if (state == JournalState::Absent) {
        // Without a journal the swap never began, or it ended and only the
        // clearing up was cut short: only new files that never reached the
        // set make a receipt that was stopped.
        const bool stopped = !entries(staging + QStringLiteral("/new"), QDir::Files).isEmpty();
        removeFolder(staging);
        if (stopped)
            told << QStringLiteral("上次接收报表[%1]在替换文件之前被中断，报表[%1]没有改变。如需接收，请重新接收报表。")
                        .arg(name);
        return;
    }
    Swap swap(set, staging);
    try {
        swap.forward(plan);
        swap.clearUp(false);  // what stays is gone over again next time
        told << QStringLiteral("上次被中断的接收报表[%1]已经完成，报表[%1]现在是新接收的内容。").arg(name);
    } catch (const std::exception &) {
        warning = true;
        try {
            swap.backward(plan);
            swap.clearUp(true);
            told << QStringLiteral("上次被中断的接收报表[%1]无法完成，已经撤销，报表[%1]仍是接收前的内容。").arg(name);
        } catch (const std::exception &e) {
            told << QStringLiteral("上次被中断的接收报表[%1]既无法完成也无法撤销：%2\r\n报表[%1]的文件可能不完整，"
                                   "下次启动时将再试一次。")
                        .arg(name, QString::fromUtf8(e.what()));
        }
    }
}

} // namespace

ReceiptRecovery RecoverInterruptedReceipts(const QString &reportSetRoot)
{
    ReceiptRecovery result;
    try {
        const QString root = QDir::cleanPath(reportSetRoot);
        QStringList told;
        for (const QString &name : entries(root, QDir::AllEntries)) {
            const QString path = root + u'/' + name;
            if (IsReceiptStagingName(name)) {
                // A new set built here never reached its place.
                if (isRealFolder(path)) {
                    removeFolder(path);
                    told << QStringLiteral("上次接收报表在完成之前被中断，没有接收任何报表。如需接收，请重新接收报表。");
                }
                continue;
            }
            if (!QFileInfo(path).isDir())
                continue;
            for (const QString &inner : entries(path, QDir::AllEntries))
                if (IsReceiptStagingName(inner))
                    recoverStaging(path, path + u'/' + inner, told, result.warning);
        }
        told.removeDuplicates();
        result.text = told.join(QStringLiteral("\r\n\r\n"));
    } catch (const std::exception &e) {
        result.text = QStringLiteral("无法检查上次被中断的接收报表：%1").arg(QString::fromUtf8(e.what()));
        result.warning = true;
    } catch (...) {
        result.text = QStringLiteral("无法检查上次被中断的接收报表。");
        result.warning = true;
    }
    return result;
}

void RecoverReceiptsAtStart()
{
    const ReceiptRecovery recovery = RecoverInterruptedReceipts(ReportSetRoot());
    if (!recovery.text.isEmpty())
        ui::prompter().message(recovery.text, QStringLiteral("信息"),
                               recovery.warning ? ui::Icon::Warning : ui::Icon::Information);
}

} // namespace workbook
