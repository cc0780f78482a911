// The desktop program: the main window until the windows land.
#include <QApplication>
#include <QMainWindow>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QMainWindow w;
    w.setWindowTitle(QStringLiteral("Morvela"));
    w.showMaximized();
    return QApplication::exec();
}
