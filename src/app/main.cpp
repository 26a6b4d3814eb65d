#include <QApplication>
#include <QMainWindow>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName("Morvane");
    QMainWindow w;
    w.setWindowTitle("Morvane");
    w.setMinimumSize(1200, 700);
    w.show();
    return app.exec();
}
