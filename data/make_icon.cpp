// Writes the program's icon, a cassette, as an SVG file and as a PNG of
// 256 x 256 pixels, both drawn from the one list of shapes below so that the
// two always show the same picture.
//
//   make_icon OUT.svg OUT.png
#include <QColor>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

namespace {

constexpr int kSize = 256;

struct Shape {
    enum Kind { Rect, Circle, Polygon } kind;
    std::vector<double> v; // Rect: x y w h radius; Circle: cx cy r; Polygon: x y pairs
    const char *fill;
};

// On a 256-unit square: the cassette's body, its label with the stripes of
// the computer's colours, the two reels with their hubs, and the head window.
const std::vector<Shape> &shapes()
{
    static const std::vector<Shape> list = {
        {Shape::Rect, {16, 48, 224, 160, 18}, "#37474f"},
        {Shape::Rect, {32, 62, 192, 88, 8}, "#eceff1"},
        {Shape::Rect, {32, 74, 192, 8, 0}, "#e53935"},
        {Shape::Rect, {32, 82, 192, 8, 0}, "#fb8c00"},
        {Shape::Rect, {32, 90, 192, 8, 0}, "#fdd835"},
        {Shape::Rect, {76, 106, 104, 36, 18}, "#263238"},
        {Shape::Circle, {94, 124, 14}, "#fafafa"},
        {Shape::Circle, {162, 124, 14}, "#fafafa"},
        {Shape::Circle, {94, 124, 5}, "#263238"},
        {Shape::Circle, {162, 124, 5}, "#263238"},
        {Shape::Polygon, {64, 208, 84, 168, 172, 168, 192, 208}, "#546e7a"},
        {Shape::Circle, {104, 190, 6}, "#263238"},
        {Shape::Circle, {152, 190, 6}, "#263238"},
    };
    return list;
}

std::string num(double v)
{
    char buf[32];
    std::snprintf(buf, sizeof buf, "%g", v);
    return buf;
}

std::string svg()
{
    std::string o = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + num(kSize) +
                    "\" height=\"" + num(kSize) + "\" viewBox=\"0 0 " + num(kSize) + " " +
                    num(kSize) + "\">\n";
    for (const Shape &s : shapes()) {
        const std::vector<double> &v = s.v;
        switch (s.kind) {
        case Shape::Rect:
            o += "  <rect x=\"" + num(v[0]) + "\" y=\"" + num(v[1]) + "\" width=\"" + num(v[2]) +
                 "\" height=\"" + num(v[3]) + "\" rx=\"" + num(v[4]) + "\"";
            break;
        case Shape::Circle:
            o += "  <circle cx=\"" + num(v[0]) + "\" cy=\"" + num(v[1]) + "\" r=\"" + num(v[2]) +
                 "\"";
            break;
        case Shape::Polygon: {
            o += "  <polygon points=\"";
            for (size_t k = 0; k + 1 < v.size(); k += 2)
                o += (k ? " " : "") + num(v[k]) + "," + num(v[k + 1]);
            o += "\"";
            break;
        }
        }
        o += " fill=\"" + std::string(s.fill) + "\"/>\n";
    }
    return o + "</svg>\n";
}

QImage png()
{
    QImage image(kSize, kSize, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    for (const Shape &s : shapes()) {
        const std::vector<double> &v = s.v;
        p.setBrush(QColor(QString::fromLatin1(s.fill)));
        switch (s.kind) {
        case Shape::Rect: p.drawRoundedRect(QRectF(v[0], v[1], v[2], v[3]), v[4], v[4]); break;
        case Shape::Circle: p.drawEllipse(QPointF(v[0], v[1]), v[2], v[2]); break;
        case Shape::Polygon: {
            QPolygonF poly;
            for (size_t k = 0; k + 1 < v.size(); k += 2)
                poly << QPointF(v[k], v[k + 1]);
            p.drawPolygon(poly);
            break;
        }
        }
    }
    p.end();
    return image;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 3 || argv[1][0] == '-' || argv[2][0] == '-') {
        std::cerr << "usage: make_icon OUT.svg OUT.png\n";
        return 2;
    }
    std::ofstream out(argv[1], std::ios::binary);
    out << svg();
    out.close();
    if (!out) {
        std::cerr << "make_icon: cannot write " << argv[1] << '\n';
        return 1;
    }
    if (!png().save(QString::fromLocal8Bit(argv[2]), "PNG")) {
        std::cerr << "make_icon: cannot write " << argv[2] << '\n';
        return 1;
    }
    return 0;
}
