// Opens topics of the program's help, a folder of HTML pages beside the
// program.

#include "ui/htmlhelp.h"

#include "text/paths.h"
#include "ui/prompter.h"

#include <QFileInfo>

namespace ui {

QString HelpDirectory()
{
    return paths::programPath(QStringLiteral("ZORAZUD"));
}

QString HelpTopicFile(const QString &Topic)
{
    // Takes the text before the first "#": "book030.htm#030020" gives "book030.htm", and a topic
    // that begins with "#" gives an empty page.
    const QString page = Topic.section(QLatin1Char('#'), 0, 0);
    if (page.isEmpty())
        return {};
    return paths::resolve(HelpDirectory(), page);
}

bool OpenHelpTopic(const QString &Topic)
{
    const QString file = HelpTopicFile(Topic);
    // When no file was resolved, the message names the topic itself instead of a path.
    if (file.isEmpty() || !QFileInfo(file).isFile()) {
        ui::prompter().message(QStringLiteral("找不到帮助文件：") + (file.isEmpty() ? Topic : file),
                               QStringLiteral("信息"), ui::Icon::Information);
        return false;
    }
    const int hash = Topic.indexOf(QLatin1Char('#'));
    // The anchor is copied from the topic onto the resolved path; QtPrompter::urlFor later splits
    // it back off as a URL fragment.
    const QString target = hash < 0 ? file : file + Topic.mid(hash);
    return ui::prompter().shellOpen(target);
}

} // namespace ui
