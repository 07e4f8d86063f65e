#pragma once

// The base of self-extracting stub writers; no stub exists here, the interface
// is kept.

#include "archive/archivetypes.h"

#include <QIODevice>
#include <QString>

namespace archive {

// Base of self-extracting stub writers.  No stub generator exists in this
// system, so archives never carry a stub; the base keeps the interface.
class TCustomSFXGenerator
{
public:
    TCustomSFXGenerator() = default;
    virtual ~TCustomSFXGenerator() = default;

    TLanguage Language() const { return m_language; }
    void setLanguage(TLanguage value)
    {
        m_language = value;
        LanguageChanged();
    }

    virtual void LanguageChanged() {}
    virtual void WriteStub(QIODevice &) {}
    virtual void UpdateStubTag(QIODevice &) {}
    // Reads the stub's code and tag sizes from the file's version strings
    // (none exist here: both take the default sizes).
    void ReadStubInfo(const QString &fileName);

    int CodeSize() const { return m_codeSize; }
    int TagSize() const { return m_tagSize; }

protected:
    virtual int DefaultCodeSize() const { return 0; }
    virtual int DefaultTagSize() const { return 0; }
    int m_codeSize = 0;
    int m_tagSize = 0;

private:
    TLanguage m_language = TLanguage::lgAutomatic;
};

} // namespace archive
