// The reference of bench_app_startup: a bare Qt window program (a QApplication and a QMainWindow
// of the app's size, shown), linked to Qt Widgets alone.
#include <QApplication>
#include <QMainWindow>

int main(int argc, char* argv[]) {
  QApplication app(argc, argv);
  QMainWindow window;
  window.setCentralWidget(new QWidget);
  window.resize(1200, 800);
  window.show();
  return QApplication::exec();
}
