// The self-extracting stub base: reads what a stub says about itself.

#include "archive/sfxgenerator.h"
#include "archive/fileutils.h"

#include <QFileInfo>

namespace archive {

void TCustomSFXGenerator::ReadStubInfo(const QString &fileName)
{
    // A missing file takes the subclass defaults. An existing file starts both sizes at zero, so a
    // file with no SFXCodeSize or TagInfoSize line yields zero rather than the default.
    if (!QFileInfo::exists(fileName)) {
        m_codeSize = DefaultCodeSize();
        m_tagSize = DefaultTagSize();
        return;
    }
    QStringList list;
    ReadVersionStrings(fileName, list);
    m_codeSize = 0;
    m_tagSize = 0;
    for (const QString &line : list) {
        const int eq = line.indexOf(u'=');
        if (eq < 0)
            continue;
        bool ok = false;
        // A value that is not a number stores 0, and a key that appears again later overwrites the
        // earlier value.
        const int value = line.mid(eq + 1).toInt(&ok);
        if (line.left(eq) == u"SFXCodeSize")
            m_codeSize = ok ? value : 0;
        else if (line.left(eq) == u"TagInfoSize")
            m_tagSize = ok ? value : 0;
    }
}

} // namespace archive
