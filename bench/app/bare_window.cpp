// The reference of the start-up benchmark: a bare Qt Widgets window of the
// main window's first size, shown as soon as the application exists.
#include <QApplication>
#include <QWidget>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QWidget window;
    window.setWindowTitle(QStringLiteral("Bare window"));
    window.resize(1200, 700);
    window.show();
    return app.exec();
}
