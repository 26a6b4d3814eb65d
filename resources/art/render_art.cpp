// Renders one of the program's SVG pictures into the PNG the program ships:
//   morvane_render_art <in.svg> <out.png> <width> <height>
// The picture is drawn at the given size with Qt's SVG renderer, on a
// transparent background. Exits non-zero when the SVG cannot be read or the
// PNG cannot be written.
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>

#include <cstdio>

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: morvane_render_art <in.svg> <out.png> <width> <height>\n");
        return 2;
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const QString in = QString::fromLocal8Bit(argv[1]);
    const QString out = QString::fromLocal8Bit(argv[2]);
    const int width = QString::fromLatin1(argv[3]).toInt();
    const int height = QString::fromLatin1(argv[4]).toInt();
    QSvgRenderer svg(in);
    if (!svg.isValid() || width <= 0 || height <= 0) {
        std::fprintf(stderr, "morvane_render_art: cannot read %s\n", argv[1]);
        return 1;
    }
    QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        svg.render(&p, QRectF(0, 0, width, height));
    }
    QDir().mkpath(QFileInfo(out).absolutePath());
    if (!image.save(out, "PNG")) {
        std::fprintf(stderr, "morvane_render_art: cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
