// The floor of a program start: a minimal Qt widget program, a main window
// with a table, shown maximized; ends after the table's first paint and
// prints the time from the process start (QUILLON_FIRST_PAINT_EXIT).

#include "ui/firstpaintexit.h"

#include <QApplication>
#include <QMainWindow>
#include <QTableWidget>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QMainWindow window;
    auto *table = new QTableWidget(60, 20, &window);
    window.setCentralWidget(table);
    const auto exit = ui::FirstPaintExit::install(table->viewport());
    window.showMaximized();
    return app.exec();
}
