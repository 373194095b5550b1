// screen_grab FILE.png [x y w h | --window ID]: saves the primary screen (or a part of it,
// or one X window with what covers it) as a PNG.
// scripts/screenshot uses it under a virtual X server to show the window in README.md.
#include <QApplication>
#include <QPixmap>
#include <QScreen>
#include <cstdio>
#include <cstdlib>
#include <string_view>

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QScreen* screen = QGuiApplication::primaryScreen();
  if (argc == 4 && std::string_view(argv[2]) == "--window") {
    QPixmap window = screen->grabWindow(static_cast<WId>(std::strtoull(argv[3], nullptr, 0)));
    return window.save(argv[1], "PNG") ? 0 : 1;
  }
  if (argc != 2 && argc != 6) {
    std::fprintf(stderr, "usage: screen_grab FILE.png [x y w h | --window ID]\n");
    return 2;
  }
  QPixmap picture = argc == 6 ? screen->grabWindow(0, std::atoi(argv[2]), std::atoi(argv[3]),
                                                   std::atoi(argv[4]), std::atoi(argv[5]))
                              : screen->grabWindow(0);
  return picture.save(argv[1], "PNG") ? 0 : 1;
}
