/*
 * Starts the application with one main window showing a fixed label and runs the event loop; under
 * the offscreen platform with QUILLON_SMOKE set, a zero-delay timer quits that loop on its first
 * pass.
 */
#include <QApplication>
#include <QLabel>
#include <QMainWindow>
#include <QTimer>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Quillon"));
    QMainWindow window;
    window.setWindowTitle(QStringLiteral("Tessaro"));
    window.setCentralWidget(new QLabel(QStringLiteral("工资统计报表")));
    window.resize(800, 600);
    window.show();
    // Under the offscreen platform (CI smoke runs) close again at once.
    if (QGuiApplication::platformName() == QLatin1String("offscreen")
        && qEnvironmentVariableIsSet("QUILLON_SMOKE"))
        QTimer::singleShot(0, &app, &QApplication::quit);
    return app.exec();
}
