// Draws the program's own pictures (splash backdrop and icons) as PNG files.
#include <QDir>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <cstdio>

namespace {

const QColor kGreen(0x70, 0xB3, 0x32);
const QColor kDarkGreen(0x3E, 0x6E, 0x14);
const QColor kWood(0xC8, 0x8A, 0x4A);
const QColor kWoodDark(0x8A, 0x55, 0x24);
const QColor kCard(0xFF, 0xFD, 0xF4);
const QColor kInk(0x33, 0x33, 0x33);

// Returns a w x h image cleared to transparent before any drawing, in premultiplied ARGB so
// antialiased edges keep partial alpha; without the fill the pixels would start with whatever data
// the buffer held.
QImage NewImage(int w, int h)
{
    QImage img(w, h, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    return img;
}

// A wooden box of index cards with tabs, in a 96 x 96 design square.
void DrawCardFileBox(QPainter& p)
{
    p.setRenderHint(QPainter::Antialiasing);
    // Cards standing in the box, back to front.
    const QColor tabs[] = { QColor(0xE5, 0x5A, 0x4E), QColor(0x4E, 0x9A, 0xE5), QColor(0xF2, 0xC1, 0x2E), kGreen };
    // Each later card sits 4 units right and 7 lower and is painted over the earlier ones, and its
    // tab moves a further 12 right, so the tabs start at x 22, 38, 54 and 70 with tops at y 11,
    // 18, 25 and 32 and never hide one another.
    for (int i = 0; i < 4; ++i) {
        const qreal x = 14 + i * 4;
        const qreal y = 18 + i * 7;
        // Pen and brush are set again on every pass because the ruled lines at the end of the pass
        // leave a thin grey pen behind.
        p.setPen(QPen(kInk, 1.5));
        p.setBrush(kCard);
        p.drawRoundedRect(QRectF(x, y, 64, 40), 3, 3);
        p.setBrush(tabs[i]);
        p.drawRoundedRect(QRectF(x + 8 + i * 12, y - 7, 16, 9), 2, 2);
        p.setPen(QPen(QColor(0xBB, 0xBB, 0xBB), 1));
        p.drawLine(QPointF(x + 6, y + 12), QPointF(x + 58, y + 12));
        p.drawLine(QPointF(x + 6, y + 20), QPointF(x + 50, y + 20));
    }
    // The box front.
    QPainterPath box;
    // The front is a trapezoid from y 52 down to 90, narrowing from 8–88 to 14–82; drawn after the
    // cards, it hides their lower edges, which end at y 58, 65, 72 and 79.
    box.moveTo(8, 52);
    box.lineTo(88, 52);
    box.lineTo(82, 90);
    box.lineTo(14, 90);
    box.closeSubpath();
    p.setPen(QPen(kWoodDark, 2));
    p.setBrush(kWood);
    p.drawPath(box);
    // Label holder on the front.
    p.setBrush(QColor(0xEE, 0xEE, 0xEE));
    p.setPen(QPen(kWoodDark, 1.5));
    p.drawRoundedRect(QRectF(36, 62, 24, 14), 2, 2);
    p.setPen(QPen(kInk, 1));
    p.drawLine(QPointF(40, 69), QPointF(56, 69));
}

// The card file box drawn size x size pixels.
QImage CardFileBox(int size)
{
    QImage img = NewImage(size, size);
    QPainter p(&img);
    // Maps the 96-unit design square onto size pixels: 96 gives a factor of 1, 192 gives 2 and 288
    // gives 3, and pen widths grow by the same factor.
    p.scale(size / 96.0, size / 96.0);
    DrawCardFileBox(p);
    return img;
}

// A sheet with a folded corner, in a 32 x 32 design square.
void DrawSheet(QPainter& p)
{
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath sheet;
    sheet.moveTo(6, 2);
    sheet.lineTo(20, 2);
    sheet.lineTo(27, 9);
    sheet.lineTo(27, 30);
    sheet.lineTo(6, 30);
    sheet.closeSubpath();
    p.setPen(QPen(kInk, 1.2));
    p.setBrush(Qt::white);
    p.drawPath(sheet);
    QPainterPath fold;
    fold.moveTo(20, 2);
    fold.lineTo(20, 9);
    fold.lineTo(27, 9);
    p.setBrush(QColor(0xDD, 0xDD, 0xDD));
    p.drawPath(fold);
}

// A 32 x 32 file icon: two grey rules on the sheet and a dark green badge whose left edge, at x 1,
// sticks out past the sheet's edge at x 6.
QImage CsvIcon()
{
    QImage img = NewImage(32, 32);
    QPainter p(&img);
    DrawSheet(p);
    p.setPen(QPen(QColor(0xAA, 0xAA, 0xAA), 1));
    // Runs only for y 12 and y 16.
    for (int y = 12; y <= 16; y += 4)
        p.drawLine(9, y, 24, y);
    p.setPen(Qt::NoPen);
    p.setBrush(kDarkGreen);
    p.drawRoundedRect(QRectF(1, 18, 26, 11), 2, 2);
    QFont f(QStringLiteral("DejaVu Sans"));
    f.setPixelSize(9);
    f.setBold(true);
    p.setFont(f);
    p.setPen(Qt::white);
    p.drawText(QRectF(1, 18, 26, 11), Qt::AlignCenter, QStringLiteral("CSV"));
    return img;
}

QImage OcrIcon()
{
    QImage img = NewImage(32, 32);
    QPainter p(&img);
    DrawSheet(p);
    QFont f(QStringLiteral("DejaVu Sans"));
    f.setPixelSize(10);
    f.setBold(true);
    p.setFont(f);
    p.setPen(kInk);
    p.drawText(QRectF(6, 6, 16, 12), Qt::AlignCenter, QStringLiteral("A"));
    // A magnifier over the lower right.
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(0x2A, 0x5D, 0xB0), 2.5, Qt::SolidLine, Qt::RoundCap));
    p.setBrush(QColor(0xD6, 0xE6, 0xFA, 200));
    p.drawEllipse(QPointF(18, 20), 6, 6);
    // The handle starts near the rim, about 6/√2 ≈ 4.2 from the centre on the diagonal, and runs
    // out to the corner.
    p.drawLine(QPointF(22.5, 24.5), QPointF(29, 31));
    return img;
}

// The splash backdrop; the band from y 120 to 152 stays clear for the version label.
QImage LaunchBackdrop()
{
    // Nothing here is opaque; only translucent bands, a box and text are drawn, so the backdrop's
    // colour has to come from whatever it is shown over.
    QImage img = NewImage(432, 290);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    // Soft lighter band at the top and a darker foot.
    QLinearGradient top(0, 0, 0, 110);
    top.setColorAt(0, QColor(255, 255, 255, 70));
    top.setColorAt(1, QColor(255, 255, 255, 0));
    p.fillRect(QRect(0, 0, 432, 110), top);
    p.fillRect(QRect(0, 236, 432, 54), QColor(0, 0, 0, 40));

    QFont title(QStringLiteral("DejaVu Sans"));
    title.setPixelSize(44);
    title.setBold(true);
    p.setFont(title);
    // A faint copy of the title, 2 pixels right and down, is drawn first so that the white title
    // on top of it gets a drop shadow.
    p.setPen(QColor(0, 0, 0, 60));
    p.drawText(QRect(2, 34, 432, 60), Qt::AlignCenter, QStringLiteral("Kestrovan"));
    p.setPen(Qt::white);
    p.drawText(QRect(0, 32, 432, 60), Qt::AlignCenter, QStringLiteral("Kestrovan"));

    QFont sub(QStringLiteral("Noto Sans CJK JP"));
    sub.setPixelSize(15);
    p.setFont(sub);
    p.setPen(Qt::white);
    // The box ends at y 116, just above the band kept clear from y 120 to 152.
    p.drawText(QRect(0, 92, 432, 24), Qt::AlignCenter, QStringLiteral("電子取引の記録と保存"));

    p.setPen(QPen(QColor(255, 255, 255, 160), 1));
    // The rule at y 158 lies just below the clear band.
    p.drawLine(60, 158, 372, 158);

    // The card-file box, small, above the foot.
    p.save();
    p.translate(180, 166);
    p.scale(0.75, 0.75);
    DrawCardFileBox(p);
    p.restore();

    QFont foot(QStringLiteral("DejaVu Sans"));
    foot.setPixelSize(12);
    p.setFont(foot);
    p.setPen(QColor(255, 255, 255, 220));
    p.drawText(QRect(0, 250, 432, 30), Qt::AlignCenter, QStringLiteral("Quenvallis K.K."));
    return img;
}

// Each file gets a line on stderr with "wrote" or "FAILED" and its path, and the result is
// returned so the caller can collect failures.
bool Save(const QImage& img, const QDir& dir, const QString& name)
{
    const bool ok = img.save(dir.filePath(name), "PNG");
    std::fprintf(stderr, "%s %s\n", ok ? "wrote" : "FAILED", qPrintable(dir.filePath(name)));
    return ok;
}

} // namespace

int main(int argc, char* argv[])
{
    // The application object is created first because QFont and QPainter text drawing need it.
    QGuiApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: makepictures <resources folder> [<icons folder>]\n");
        return 2;
    }
    const QDir dir(QString::fromLocal8Bit(argv[1]));
    // Each Save is called before the && ok test, so a failed file does not skip the rest, and ok
    // ends up false if any one of them failed.
    bool ok = Save(LaunchBackdrop(), dir, QStringLiteral("LaunchPicture.png"));
    ok = Save(CardFileBox(96), dir, QStringLiteral("CardFileBox.png")) && ok;
    ok = Save(CardFileBox(192), dir, QStringLiteral("CardFileBox@2x.png")) && ok;
    ok = Save(CardFileBox(288), dir, QStringLiteral("CardFileBox@3x.png")) && ok;
    ok = Save(CsvIcon(), dir, QStringLiteral("csv32.png")) && ok;
    ok = Save(OcrIcon(), dir, QStringLiteral("ocr32.png")) && ok;
    // The desktop icon at the sizes of the icon theme that the resources'
    // pictures do not give (packaging/icons).
    if (argc > 2) {
        const QDir icons(QString::fromLocal8Bit(argv[2]));
        // Only the 48 and 256 pixel sizes go to the second folder, and each file name carries its
        // size.
        for (const int size : { 48, 256 })
            ok = Save(CardFileBox(size), icons, QStringLiteral("kestrovan-%1.png").arg(size)) && ok;
    }
    // Exit codes are 0 if every file was written, 1 if any file failed, and 2 for a missing
    // argument.
    return ok ? 0 : 1;
}
