// screen_grab FILE.png [x y w h]: saves the primary screen (or a part of it) as a PNG.
// scripts/screenshot uses it under a virtual X server to show the window in README.md.
#include <QApplication>
#include <QPixmap>
#include <QScreen>
#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  if (argc != 2 && argc != 6) {
    std::fprintf(stderr, "usage: screen_grab FILE.png [x y w h]\n");
    return 2;
  }
  QScreen* screen = QGuiApplication::primaryScreen();
  QPixmap picture = argc == 6 ? screen->grabWindow(0, std::atoi(argv[2]), std::atoi(argv[3]),
                                                   std::atoi(argv[4]), std::atoi(argv[5]))
                              : screen->grabWindow(0);
  return picture.save(argv[1], "PNG") ? 0 : 1;
}
