// Chinese explanations of the common operating-system errors, with the
// system's own text.

#include "text/oserror.h"

#include <cerrno>
#include <cstring>

namespace text {

namespace {

struct Cause
{
    int err;
    const char16_t *text;
};

constexpr Cause kCauses[] = {
    {ENOSPC, u"磁盘空间不足"},
    {EDQUOT, u"超出磁盘配额"},
    {EACCES, u"没有访问权限"},
    {EPERM, u"不允许此操作"},
    {EROFS, u"磁盘是只读的"},
    {ENOENT, u"文件或文件夹不存在"},
    {ENOTDIR, u"路径中有一项不是文件夹"},
    {EISDIR, u"这是一个文件夹"},
    {EEXIST, u"已有同名文件"},
    {ENAMETOOLONG, u"文件名太长"},
    {EIO, u"磁盘读写错误"},
    {EBUSY, u"文件正在使用"},
    {EMFILE, u"打开的文件太多"},
    {EFBIG, u"文件太大"},
    {ENOLCK, u"没有可用的文件锁"},
};

QString withCause(const char16_t *cause, const QString &systemText)
{
    return QString::fromUtf16(cause) + u'（' + systemText + u'）';
}

} // namespace

QString systemErrorText(int err)
{
    const QString systemText = QString::fromLocal8Bit(std::strerror(err));
    for (const Cause &c : kCauses)
        if (c.err == err)
            return withCause(c.text, systemText);
    return systemText;
}

QString describeSystemError(const QString &systemText)
{
    for (const Cause &c : kCauses)
        if (systemText == QString::fromLocal8Bit(std::strerror(c.err)))
            return withCause(c.text, systemText);
    return systemText;
}

namespace {

bool hasChinese(QStringView text)
{
    for (const QChar c : text)
        if (c.unicode() >= 0x2E80)
            return true;
    return false;
}

} // namespace

QString withoutSystemWords(const QString &text)
{
    if (!text.endsWith(u'）'))
        return text;
    const qsizetype open = text.lastIndexOf(u'（');
    if (open <= 0)
        return text;
    const QStringView inner = QStringView(text).mid(open + 1, text.size() - open - 2);
    if (hasChinese(inner) || !hasChinese(QStringView(text).left(open)))
        return text;
    return text.left(open);
}

} // namespace text
