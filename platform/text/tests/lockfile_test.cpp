// Lock files: holders, failures and contention told apart; new lock files
// made and old ones taken over; a failing flock leaves nothing behind.

#include "text/lockfile.h"

#include "testsupport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

using text::LockFile;
using State = LockFile::State;
using Kind = LockFile::Kind;

namespace {

// The system's reason as the user reads it: Chinese alone.
QString reason(const char16_t *chinese, int)
{
    return QString::fromUtf16(chinese);
}

QStringList entries(const QString &dir)
{
    return QDir(dir).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
}

} // namespace

TEST(LockFile, HoldersRefuseAndFailuresNameTheFile)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("a.lock"));
    EXPECT_EQ(LockFile::probe(path, Kind::Exclusive), State::Free);
    EXPECT_FALSE(QFileInfo::exists(path)) << "a probe makes no file";

    LockFile shared1, shared2, exclusive;
    ASSERT_EQ(shared1.lock(path, Kind::Shared), State::Locked) << shared1.errorText().toStdString();
    EXPECT_EQ(shared2.lock(path, Kind::Shared), State::Locked);
    EXPECT_EQ(exclusive.lock(path, Kind::Exclusive), State::Held);
    EXPECT_EQ(exclusive.error(), 0);
    EXPECT_TRUE(exclusive.errorText().isEmpty());
    EXPECT_EQ(LockFile::probe(path, Kind::Exclusive), State::Held);
    EXPECT_EQ(LockFile::probe(path, Kind::Shared), State::Free);
    shared1.unlock();
    shared2.unlock();
    ASSERT_EQ(exclusive.lock(path, Kind::Exclusive), State::Locked);
    EXPECT_EQ(LockFile::probe(path, Kind::Shared), State::Held);
    exclusive.unlock();

    // What cannot serve as a lock file is a failure, never a free lock.
    const QString folder = dir.filePath(QStringLiteral("folder.lock"));
    ASSERT_TRUE(QDir().mkdir(folder));
    // Links are never followed, dangling or not: nothing is made or locked
    // where they point.
    const QString dangling = dir.filePath(QStringLiteral("dangling.lock"));
    const QString linked = dir.filePath(QStringLiteral("linked.lock"));
    ASSERT_TRUE(QFile::link(dir.filePath(QStringLiteral("elsewhere")), dangling));
    ASSERT_TRUE(QFile::link(path, linked));
    const QString isLink = QStringLiteral("这是一个符号链接，不能用作锁文件");
    const struct
    {
        QString path;
        Kind kind;
        QString text;
    } failures[] = {
        {folder, Kind::Exclusive, QStringLiteral("无法打开文件 \"%1\"：%2").arg(folder, reason(u"这是一个文件夹", EISDIR))},
        {folder, Kind::Shared, QStringLiteral("无法打开文件 \"%1\"：%2").arg(folder, reason(u"这是一个文件夹", EISDIR))},
        {dir.filePath(QStringLiteral("missing/b.lock")), Kind::Shared,
         QStringLiteral("无法打开文件 \"%1\"：%2")
             .arg(dir.filePath(QStringLiteral("missing/b.lock")), reason(u"文件或文件夹不存在", ENOENT))},
        {dangling, Kind::Exclusive, QStringLiteral("无法打开文件 \"%1\"：%2").arg(dangling, isLink)},
        {linked, Kind::Shared, QStringLiteral("无法打开文件 \"%1\"：%2").arg(linked, isLink)},
    };
    for (const auto &f : failures) {
        LockFile lock;
        EXPECT_EQ(lock.lock(f.path, f.kind), State::Failed);
        EXPECT_FALSE(lock.isLocked());
        EXPECT_TRUE(lock.openFailed());
        EXPECT_EQ(lock.errorText(), f.text);
    }
    EXPECT_FALSE(QFileInfo::exists(dir.filePath(QStringLiteral("elsewhere"))));
    QString linkWhy;
    EXPECT_EQ(LockFile::probe(linked, Kind::Exclusive, &linkWhy), State::Failed);
    EXPECT_EQ(linkWhy, failures[4].text);
    QString why;
    EXPECT_EQ(LockFile::probe(folder, Kind::Exclusive, &why), State::Failed);
    EXPECT_EQ(why, failures[0].text);
}

// New lock files under free names, and leftovers taken over to be removed.
TEST(LockFile, MadeUnderAFreeNameAndTakenOverOnlyWhenNobodyHoldsThem)
{
    QTemporaryDir dir;
    const auto nameFor = [&](int i) { return dir.filePath(QStringLiteral("w%1.lock").arg(i)); };
    QFile(nameFor(0)).open(QIODevice::WriteOnly);  // taken: the next name is used
    LockFile made;
    ASSERT_EQ(made.create(nameFor, 5), State::Locked);
    EXPECT_EQ(made.path(), nameFor(1));
    struct stat st{};
    ASSERT_EQ(::stat(QFile::encodeName(nameFor(1)).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u) << "for the owner only";

    LockFile other;
    EXPECT_EQ(other.takeOver(nameFor(1)), State::Held);
    EXPECT_EQ(other.takeOver(nameFor(7)), State::Failed);
    EXPECT_EQ(other.error(), ENOENT);
    ASSERT_EQ(other.takeOver(nameFor(0)), State::Locked);
    EXPECT_TRUE(other.remove());
    EXPECT_TRUE(made.remove());
    EXPECT_TRUE(entries(dir.path()).isEmpty());

    // Every name taken: a failure after the given number of tries.
    QFile(nameFor(0)).open(QIODevice::WriteOnly);
    EXPECT_EQ(made.create(nameFor, 1), State::Failed);
    EXPECT_EQ(made.error(), EEXIST);
    // A link is never followed to a file of someone else's choosing.
    ASSERT_EQ(::symlink(QFile::encodeName(nameFor(0)).constData(), QFile::encodeName(nameFor(3)).constData()), 0);
    EXPECT_EQ(other.takeOver(nameFor(3)), State::Failed);
}

// flock failing for another reason than a holder (ENOLCK on network
// storage): every way of locking fails, naming the file and the reason, and
// a lock file made for the attempt is removed again.
TEST(LockFile, AFailingFlockIsAFailureAndLeavesNoFile)
{
    if (!testsupport::inChildWhereFlockFails(QStringLiteral("*/nolocks/*")))
        return;
    QTemporaryDir tmp;
    const QString dir = tmp.filePath(QStringLiteral("nolocks"));
    ASSERT_TRUE(QDir().mkdir(dir));
    const QString path = dir + QStringLiteral("/a.lock");
    const QString text = QStringLiteral("无法锁定文件 \"%1\"：%2").arg(path, reason(u"没有可用的文件锁", ENOLCK));
    for (const Kind kind : {Kind::Exclusive, Kind::Shared}) {
        LockFile lock;
        EXPECT_EQ(lock.lock(path, kind), State::Failed);
        EXPECT_EQ(lock.error(), ENOLCK);
        EXPECT_FALSE(lock.openFailed());
        EXPECT_EQ(lock.errorText(), text);
        QString why;
        EXPECT_EQ(LockFile::probe(path, kind, &why), State::Failed);
        EXPECT_EQ(why, text);
    }
    LockFile lock;
    EXPECT_EQ(lock.takeOver(path), State::Failed);
    EXPECT_EQ(lock.errorText(), text);
    ASSERT_TRUE(QFile::remove(path));

    int tries = 0;
    EXPECT_EQ(lock.create([&](int) { ++tries; return path; }, 1000), State::Failed);
    EXPECT_EQ(tries, 1) << "a failure is no reason to try other names";
    EXPECT_EQ(lock.errorText(), text);
    EXPECT_TRUE(entries(dir).isEmpty()) << entries(dir).join(u' ').toStdString();
}
