#include "preview/dorvix.h"

#include "preview/fieldcaptions.h"
#include "preview/formdataview.h"

#include "ui/application.h"
#include "ui/prompter.h"

#include <QStringList>

// The four entry points.  Nothing may cross the C boundary as an exception:
// each one catches everything, shows it and returns its failure value.

namespace {

QString fromUtf16(const char16_t *text) { return text ? QString::fromUtf16(text) : QString(); }

void showUnexpected(const char *what) noexcept
{
    try {
        ui::prompter().information(what ? QString::fromUtf8(what) : QStringLiteral("数据浏览失败。"),
                                   QStringLiteral("信息"));
    } catch (...) {
    }
}

} // namespace

extern "C" __attribute__((visibility("default"))) bool DataPreview(QWidget *AppHandle, ado::Connection *Connection,
                                                                   const char16_t *SQL, TDataStyleRec Style)
{
    try {
        return preview::DataPreview(AppHandle, Connection, fromUtf16(SQL), preview::DataStyle::fromRec(Style));
    } catch (const std::exception &e) {
        showUnexpected(e.what());
    } catch (...) {
        showUnexpected(nullptr);
    }
    return false;
}

extern "C" __attribute__((visibility("default"))) bool DataPreview2(QWidget *AppHandle, ado::Connection *Connection,
                                                                    const char16_t *SQL, const TDataStyleRec *Style,
                                                                    int32_t Mode, const char16_t *KeyField,
                                                                    QString *Value)
{
    try {
        if (!Style)
            return false;
        return preview::DataPreview2(AppHandle, Connection, fromUtf16(SQL), preview::DataStyle::fromRec(*Style),
                                     Mode, fromUtf16(KeyField), Value);
    } catch (const std::exception &e) {
        showUnexpected(e.what());
    } catch (...) {
        showUnexpected(nullptr);
    }
    return false;
}

extern "C" __attribute__((visibility("default"))) int32_t DataPreviewShowing()
{
    try {
        return preview::DataPreviewShowing();
    } catch (...) {
        return -1;
    }
}

extern "C" __attribute__((visibility("default"))) void FillTableFileNames(QWidget *AppHandle,
                                                                          ado::Connection *Connection,
                                                                          const QStringList *FileNames)
{
    try {
        preview::FillTableFileNames(AppHandle, Connection, FileNames ? *FileNames : QStringList());
    } catch (const std::exception &e) {
        showUnexpected(e.what());
    } catch (...) {
        showUnexpected(nullptr);
    }
}
