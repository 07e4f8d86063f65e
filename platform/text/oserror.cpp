// Chinese texts of the operating-system errors.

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
    {ENFILE, u"系统打开的文件太多"},
    {EFBIG, u"文件太大"},
    {EXDEV, u"不能跨磁盘移动文件"},
    {ENOTEMPTY, u"文件夹不是空的"},
    {ELOOP, u"符号链接太多或循环"},
    {ETXTBSY, u"程序文件正在运行"},
    {EMLINK, u"链接太多"},
    {EINVAL, u"参数无效"},
    {ENOMEM, u"内存不足"},
    {EAGAIN, u"资源暂时不可用"},
    {EINTR, u"操作被中断"},
    {ENOLCK, u"没有可用的文件锁"},
    {ESTALE, u"网络文件已经失效"},
    {ENXIO, u"设备不存在"},
    {ENODEV, u"设备不存在"},
    {EOVERFLOW, u"数值超出范围"},
    {ENOTSUP, u"不支持此操作"},
    {EBADF, u"文件没有打开"},
    {ETIMEDOUT, u"连接超时"},
    {ECONNREFUSED, u"连接被拒绝"},
    {EHOSTUNREACH, u"无法连接到主机"},
    {ENETUNREACH, u"网络不可达"},
};

// The error numbers the system has texts for lie below this.
constexpr int kErrorNumberEnd = 200;

} // namespace

// Scans kCauses in order and returns the first entry whose number equals err; a number without an
// entry keeps its value in the text, so 71 gives "系统错误（错误号 71）".
QString systemErrorText(int err)
{
    for (const Cause &c : kCauses)
        if (c.err == err)
            return QString::fromUtf16(c.text);
    return QStringLiteral("系统错误（错误号 %1）").arg(err);
}

// Each number from 1 up to kErrorNumberEnd is turned into the system's text (decoded with the
// local 8-bit encoding) and compared whole. The first exact match is translated, so a text with
// any extra words matches nothing and comes back unchanged.
QString describeSystemError(const QString &systemText)
{
    for (int err = 1; err < kErrorNumberEnd; ++err)
        if (systemText == QString::fromLocal8Bit(std::strerror(err)))
            return systemErrorText(err);
    return systemText;
}

namespace {

// True as soon as one UTF-16 code unit is at or above 0x2E80; surrogate halves also count.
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
    // Only full-width parentheses are considered, and the last opening one is used. An opening
    // parenthesis at position 0 leaves nothing before it to keep.
    const qsizetype open = text.lastIndexOf(u'（');
    if (open <= 0)
        return text;
    const QStringView inner = QStringView(text).mid(open + 1, text.size() - open - 2);
    // For "磁盘空间不足（No space left on device）", open is 6 and the inner text has no Chinese while the
    // part before does, so left(6) is returned. A Chinese inner text keeps the whole text.
    if (hasChinese(inner) || !hasChinese(QStringView(text).left(open)))
        return text;
    return text.left(open);
}

} // namespace text
