// The C entry points of libDorvix.so, the data-preview library: each shows its
// window and lets no exception out.

#include "preview/dorvix.h"

#include "preview/fieldcaptions.h"
#include "preview/formdataview.h"

#include "ui/application.h"
#include "ui/prompter.h"

#include <QApplication>
#include <QStringList>

// The four entry points.  Nothing may cross the C boundary as an exception:
// each one catches everything, shows it and returns its failure value.

namespace {

// The library's own application object, for a host that has none (a plain C
// program): made on the first call that shows a window and kept for the rest
// of the process; the library is never unloaded (linked with -z nodelete), so
// nothing of it outlives its code.  A host with an application object keeps
// using its own.  Windows shown modally run their own event loop, so the
// library's events are processed while its window is open.
bool g_ownApplication = false;

bool haveApplication()
{
    if (qobject_cast<QApplication *>(QCoreApplication::instance()))
        return true;
    if (QCoreApplication::instance())
        return false;   // a console application object: no window can be shown
    static int argc = 1;
    static char name[] = "Dorvix";
    static char *argv[] = {name, nullptr};
    new ui::Application(argc, argv);
    g_ownApplication = true;
    return true;
}

// Around each call that shows windows: the application object is there
// before, and in the library's own application what the closed windows left
// to do (deferred deletions) is done before control goes back to the host.
class WindowCall
{
public:
    WindowCall() : m_ready(haveApplication()) {}
    ~WindowCall()
    {
        if (g_ownApplication) {
            try {
                QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            } catch (...) {
            }
        }
    }
    WindowCall(const WindowCall &) = delete;
    WindowCall &operator=(const WindowCall &) = delete;
    bool ready() const { return m_ready; }

private:
    bool m_ready;
};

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
        const WindowCall call;
        if (!call.ready())
            return false;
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
        const WindowCall call;
        if (!Style || !call.ready())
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
        const WindowCall call;
        if (!call.ready())
            return;
        preview::FillTableFileNames(AppHandle, Connection, FileNames ? *FileNames : QStringList());
    } catch (const std::exception &e) {
        showUnexpected(e.what());
    } catch (...) {
        showUnexpected(nullptr);
    }
}
