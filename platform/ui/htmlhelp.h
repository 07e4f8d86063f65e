#pragma once

// The program's help: topics as pages of the HTML folder ZORAZUD beside the
// program.

#include <QString>

namespace ui {

// The program's help is a folder of HTML pages, "ZORAZUD" in the program
// directory (the pages of the former compiled help file).  A topic such as
// "book030.htm#030020" is a page of that folder with an optional anchor.
QString HelpDirectory();
// The file of a topic (anchor removed), or empty for a topic that would
// leave the help folder.
QString HelpTopicFile(const QString &Topic);
// Opens the topic in the browser through the prompter's shellOpen.  A
// missing page is reported ("找不到帮助文件：" and the path, caption "信息")
// and nothing else happens; false then, or when the shell could not open it.
bool OpenHelpTopic(const QString &Topic);

} // namespace ui
