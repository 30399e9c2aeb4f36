#include "core/gui/LaunchWindow.h"

#include "core/gui/Pictures.h"

#include <QLabel>
#include <QPainter>

namespace {
const QColor kBackground(0x70, 0xB3, 0x32);
}

LaunchWindow::LaunchWindow()
    : QWidget(nullptr, Qt::SplashScreen | Qt::FramelessWindowHint)
{
    setObjectName(QStringLiteral("LaunchWindow"));
    setWindowTitle(QString());
    // Not resizable: the fixed 432 x 290 also stands above the 424 x 282 minimum.
    setFixedSize(432, 290);
    // The splash closing must not count as the last window closing.
    setAttribute(Qt::WA_QuitOnClose, false);

    m_versionLabel = new QLabel(QStringLiteral("Version"), this);
    m_versionLabel->setObjectName(QStringLiteral("VersionLabel"));
    m_versionLabel->setGeometry(69, 126, 292, 20);
    m_versionLabel->setAlignment(Qt::AlignCenter);
    m_versionLabel->setWordWrap(false);
    m_versionLabel->setTextInteractionFlags(Qt::NoTextInteraction);
    QFont font = m_versionLabel->font();
    font.setPointSize(16);
    font.setBold(false);
    font.setItalic(false);
    font.setUnderline(false);
    m_versionLabel->setFont(font);
    // White text on the splash's own colour (the label is not transparent).
    QPalette pal = m_versionLabel->palette();
    pal.setColor(QPalette::WindowText, Qt::white);
    pal.setColor(QPalette::Window, kBackground);
    m_versionLabel->setPalette(pal);
    m_versionLabel->setAutoFillBackground(true);
}

LaunchWindow::~LaunchWindow() = default;

void LaunchWindow::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), kBackground);
    const QPixmap& backdrop = LaunchPicture();
    if (!backdrop.isNull())
        painter.drawPixmap(0, 0, backdrop);
}
