// Runs statements from files or tables on a read-only connection of their own,
// within time and memory limits.

#include "workbook/readonlyquery.h"

#include "ado/connection.h"
#include "ado/error.h"
#include "ado/recordset.h"
#include "ui/formwait.h"

#include <QApplication>
#include <QEventLoop>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <exception>
#include <functional>
#include <memory>

namespace workbook {

namespace {

// A statement that ends sooner shows no window.  The first statement (and
// the first after a cancel or a limit) includes the start of the statement
// program, a tenth of a second or more on a busy machine.
constexpr int kWaitDelayMs = 1000;

// The wait window while a statement runs: its button (and Escape) cancels
// the statement.  Shown modal, so nothing else starts meanwhile; left as it
// was found afterwards.
class StatementWait
{
public:
    explicit StatementWait(const std::shared_ptr<std::atomic_bool> &cancelled)
        : m_wait(ui::EnsureFormWait())
    {
        m_label = m_wait->Label1->text();
        m_button = m_wait->btnOK->text();
        m_buttonShown = !m_wait->btnOK->isHidden();
        m_barShown = !m_wait->ProgressBar1->isHidden();
        m_shown = m_wait->isVisible();
        m_modality = m_wait->windowModality();
        m_wait->Label1->setText(QStringLiteral("正在执行查询语句，请稍候..."));
        m_wait->btnOK->setText(QStringLiteral("取消"));
        m_wait->btnOK->show();
        m_wait->ProgressBar1->hide();
        m_cancel = QObject::connect(m_wait, &QDialog::finished, m_wait, [cancelled]() { cancelled->store(true); });
        if (!m_shown) {
            m_wait->setWindowModality(Qt::ApplicationModal);
            m_wait->show();
        }
    }
    ~StatementWait()
    {
        QObject::disconnect(m_cancel);
        if (!m_wait)
            return;
        if (!m_shown) {
            m_wait->hide();
            m_wait->setWindowModality(m_modality);
        }
        m_wait->Label1->setText(m_label);
        m_wait->btnOK->setText(m_button);
        m_wait->btnOK->setVisible(m_buttonShown);
        m_wait->ProgressBar1->setVisible(m_barShown);
    }
    StatementWait(const StatementWait &) = delete;
    StatementWait &operator=(const StatementWait &) = delete;

private:
    QPointer<ui::TFormWait> m_wait;
    QMetaObject::Connection m_cancel;
    QString m_label;
    QString m_button;
    bool m_buttonShown = false;
    bool m_barShown = false;
    bool m_shown = false;
    Qt::WindowModality m_modality = Qt::NonModal;
};

// Runs work on a worker thread while the events of this one go on: user
// input waits at first, then the wait window takes it.
void runWithWait(const std::function<void()> &work, const std::shared_ptr<std::atomic_bool> &cancelled)
{
    std::unique_ptr<QThread> thread(QThread::create(work));
    QEventLoop loop;
    QObject::connect(thread.get(), &QThread::finished, &loop, &QEventLoop::quit);
    QTimer::singleShot(kWaitDelayMs, &loop, &QEventLoop::quit);
    thread->start();
    loop.exec(QEventLoop::ExcludeUserInputEvents);
    if (!thread->isFinished()) {
        StatementWait wait(cancelled);
        if (!thread->isFinished())
            loop.exec();
    }
    thread->wait();
}

QString userMessage(const ado::Error &e, const ado::StatementGuard &guard)
{
    switch (e.stop()) {
    case ado::Error::Stop::WouldWrite: return QStringLiteral("该语句会修改数据，不能执行（只允许查询语句）。");
    case ado::Error::Stop::TimeLimit:
        return QStringLiteral("查询语句运行超过%1秒，已停止执行。").arg(guard.seconds);
    case ado::Error::Stop::MemoryLimit:
        return QStringLiteral("查询语句占用内存超过%1MB，已停止执行。").arg(guard.memoryBytes >> 20);
    case ado::Error::Stop::LengthLimit:
        return QStringLiteral("查询语句中的文本或二进制值过长（上限%1），已停止执行。")
            .arg(guard.valueBytes % (1 << 20) == 0 ? QStringLiteral("%1MB").arg(guard.valueBytes >> 20)
                                                   : QStringLiteral("%1KB").arg(guard.valueBytes >> 10));
    case ado::Error::Stop::Cancelled: return QStringLiteral("查询语句已取消。");
    case ado::Error::Stop::None: break;
    }
    return e.message();
}

} // namespace

ado::Recordset QueryReadOnly(ado::Connection &connection, const QString &sql, const ReadOnlyLimits &limits)
{
    ado::StatementGuard guard;
    guard.seconds = limits.seconds > 0 ? limits.seconds : connection.commandTimeout();
    guard.memoryBytes = limits.memoryBytes;
    guard.valueBytes = limits.valueBytes;
    guard.cancelled = std::make_shared<std::atomic_bool>(false);
    ado::ReadOnlyConnection copy = connection.openReadOnlyCopy(guard);
    ado::Recordset rows;
    std::exception_ptr error;
    const auto work = [&]() {
        try {
            rows = copy.query(sql);
        } catch (...) {
            error = std::current_exception();
        }
    };
    auto *app = qobject_cast<QApplication *>(QCoreApplication::instance());
    if (app && QThread::currentThread() == app->thread())
        runWithWait(work, guard.cancelled);
    else
        work();
    copy.close();
    if (error) {
        try {
            std::rethrow_exception(error);
        } catch (const ado::Error &e) {
            if (e.stop() == ado::Error::Stop::None)
                throw;
            throw ado::Error(userMessage(e, guard), e.sql(), e.stop());
        }
    }
    return rows;
}

bool IsCancelledStatement(const std::exception &e)
{
    const auto *error = dynamic_cast<const ado::Error *>(&e);
    return error && error->stop() == ado::Error::Stop::Cancelled;
}

} // namespace workbook
