// The installed prompter and the file-dialog filter helpers every prompter
// shares.

#include "ui/prompter.h"

#include "ui/qtprompter.h"

#include <QDir>
#include <QUrl>

#include <algorithm>

namespace ui {

namespace {
// Not owned; null means instance() returns the built-in QtPrompter.
Prompter *g_installed = nullptr;
}

Prompter::~Prompter() = default;

QStringList filterPatterns(const QString &filter)
{
    QString patterns = filter.trimmed();
    const qsizetype close = patterns.lastIndexOf(u')');
    // Uses the last ")" and the last "(" before it. "CSV文件 (*.CSV *.csv)" gives "*.CSV *.csv".
    // Text with no ")" or no matching "(" is split whole.
    const qsizetype open = close < 0 ? -1 : patterns.lastIndexOf(u'(', close);
    if (open >= 0)
        patterns = patterns.mid(open + 1, close - open - 1);
    return patterns.split(u' ', Qt::SkipEmptyParts);
}

QString filterSuffix(const QString &filter)
{
    const QString first = filterPatterns(filter).value(0);
    const qsizetype dot = first.lastIndexOf(u'.');
    const QString suffix = dot < 0 ? QString() : first.mid(dot + 1);
    // "*.tar.gz" gives "gz", "*" has no dot and gives empty, and "*.*" gives "*", which is
    // rejected as a wildcard. An empty filter list also gives empty.
    return suffix.contains(u'*') || suffix.contains(u'?') ? QString() : suffix;
}

int filterMatching(const QString &filterText, const QString &fileName)
{
    const QStringList filters = filterText.split(QStringLiteral(";;"));
    // Keeps the text after the last "/"; with no "/" the index is -1 + 1 = 0, so the whole name is
    // kept.
    const QString name = fileName.mid(fileName.lastIndexOf(u'/') + 1);
    for (int i = 0; i < filters.size(); ++i)
        for (const QString &pattern : filterPatterns(filters[i]))
            if (pattern != QStringLiteral("*") && pattern != QStringLiteral("*.*")
                && QDir::match(pattern, name))
                return i;
    return -1;
}

QString Prompter::saveFileAndFilter(const FileDialogOptions &options, int &filterIndex)
{
    const QString file = saveFile(options);
    // An empty result (cancelled) or a file no filter matches gives -1, which is clamped to 0.
    filterIndex = std::max(0, filterMatching(options.filter, file));
    return file;
}

void Prompter::information(const QString &text, const QString &caption)
{
    message(text, caption, Icon::Information, Button::Ok, Button::Ok);
}

void Prompter::warning(const QString &text, const QString &caption)
{
    message(text, caption, Icon::Warning, Button::Ok, Button::Ok);
}

void Prompter::error(const QString &text, const QString &caption)
{
    message(text, caption, Icon::Critical, Button::Ok, Button::Ok);
}

bool Prompter::shellOpenOrTell(const QString &fileOrUrl)
{
    if (shellOpen(fileOrUrl))
        return true;
    const QUrl url(fileOrUrl);
    const QString name = url.isLocalFile() ? QDir::toNativeSeparators(url.toLocalFile()) : fileOrUrl;
    information(QStringLiteral("没有找到可以打开它的浏览器或桌面程序，请自行打开：\r\n") + name);
    return false;
}

bool Prompter::question(const QString &text, const QString &caption, Button defaultButton)
{
    // Any answer but Yes, including No given for Escape, counts as false.
    return message(text, caption, Icon::Question, Button::Yes | Button::No, defaultButton)
        == Button::Yes;
}

Prompter &Prompter::instance()
{
    if (g_installed)
        return *g_installed;
    // A function-local static, built on first use when nothing is installed and kept until the
    // program exits.
    static QtPrompter qtPrompter;
    return qtPrompter;
}

void Prompter::setInstance(Prompter *prompter)
{
    // The previous prompter is only replaced, never deleted.
    g_installed = prompter;
}

Prompter *Prompter::installedInstance()
{
    return g_installed;
}

ScopedPrompter::ScopedPrompter(Prompter &prompter)
    : m_previous(Prompter::installedInstance())
{
    Prompter::setInstance(&prompter);
}

ScopedPrompter::~ScopedPrompter()
{
    Prompter::setInstance(m_previous);
}

} // namespace ui
